#pragma once
// The sweep of a row as MIDI: the messages on the sound options' channels, and a Standard MIDI File.
#include "platform/midi/MidiWord.h"

#include <QByteArray>

// The sweep's messages on `channel` (1..16).
platform::MidiWord SweepProgramChange(int channel, int instrument);
platform::MidiWord SweepNoteOn(int channel, int key, int velocity);
platform::MidiWord SweepNoteOff(int channel, int key);

// The sweep of `row` at `stepDelay` ms a column, or at the sound options' tempo when they have one,
// over the grid as it stands.
QByteArray SweepMidiFile(int row, int stepDelay);
