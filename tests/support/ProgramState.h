#pragma once
// Puts every piece of the program's module state back to its value at program start, with MIDI
// going to `midiDevice`: a fresh program for each test and each benchmark run.
void ResetProgramState(unsigned midiDevice);
