#pragma once
// The whole program back at its start values, module by module, with MIDI going to `midiDevice`:
// a fresh program for each test and each benchmark run.
void RestoreProgramStartState(unsigned midiDevice = 0);
