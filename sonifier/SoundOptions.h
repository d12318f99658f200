#pragma once
// What a sweep plays: the instrument and channel, the key range, the scale, how a density maps to a
// key, how long a note lasts and how loud it is. The defaults are the program's own voice: a marimba
// on channel 1, keys 35 to 82 rising linearly with the density, velocity 100, and no Note Off.
// NoteMapping.h turns them into a cell's key and velocity.
#include <QString>
#include <QStringList>

enum class PitchMapping { Linear, Log };

enum class Scale {
    Chromatic, Major, Minor, HarmonicMinor, Dorian, MajorPentatonic, MinorPentatonic, Blues, WholeTone
};

struct SoundOptions {
    int instrument = 12;          // General MIDI program counted from 0: Marimba
    int channel = 1;              // 1..16
    int lowKey = 35;
    int highKey = 82;
    Scale scale = Scale::Chromatic;
    int root = 0;                 // pitch class of the scale's first note, 0 = C .. 11 = B
    PitchMapping mapping = PitchMapping::Linear;
    int noteLength = 0;           // steps from Note On to Note Off; 0 sends no Note Off
    int velocity = 100;           // 1..127, unless it follows the density
    bool velocityFromDensity = false;

    bool operator==(const SoundOptions&) const = default;
};

// The live options: the sweep reads them afresh at every column.
extern SoundOptions Sound;

constexpr int MaxNoteLength = 16;

// Whether `key` is a note of the options' scale on their root.
bool InScale(int key, const SoundOptions& options);
QString ScaleName(Scale scale);
QStringList ScaleNames();
QString RootName(int pitchClass);

// General MIDI programs 0..127 by the names the built-in synthesizer's SoundFont gives them (its
// bank 0); empty when that SoundFont cannot be read. Read once, then kept.
QStringList InstrumentNames();

// The options by name, in the order they are listed and written: instrument, channel, keys, scale,
// mapping, note-length, velocity.
QStringList SoundOptionNames();
bool IsSoundOptionWord(const QString& word);
// Reads the value of the option `name`, as words: `88` or `Yamaha Grand Piano`, `40 80`, `major D`,
// `density`, ... The session file and the command line both read through it. False, changing
// nothing, with what is wrong (naming the valid values) in `error`; the caller adds where it was.
bool ParseSoundOption(const QString& name, const QStringList& values, SoundOptions& options, QString* error);
