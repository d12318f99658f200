#pragma once
// The sweep of a row as MIDI: the messages on the sound options' channel, and a Standard MIDI File.
#include "platform/MidiService.h"

#include <QByteArray>

// The sweep's messages, on the channel of the sound options (1 unless chosen).
platform::MidiWord SweepProgramChange();
platform::MidiWord SweepNoteOn(int key, int velocity);
platform::MidiWord SweepNoteOff(int key);

// The sweep of `row` at `stepDelay` ms a column, over the grid as it stands.
QByteArray SweepMidiFile(int row, int stepDelay);
