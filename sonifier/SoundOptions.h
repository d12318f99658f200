#pragma once
// What a sweep plays: the instrument and channel, the key range, the scale, how a density maps to a
// key, how long a note lasts and how loud it is. The defaults are the program's own voice: a marimba
// on channel 1, keys 35 to 82 rising linearly with the density, velocity 100, and no Note Off.
#include <QString>
#include <QStringList>
#include <cstdint>

class QCommandLineParser;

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

// The key of a cell: raises "Division by zero" when max is 0, as the heat map does. A count above
// max (a Run during a sweep makes one) rises past the top of the range, as the program's own voice
// always has; keys never leave 0..127.
int KeyForCount(std::int32_t count, std::int32_t max, const SoundOptions& options);
// The velocity of a cell: fixed, or 32 + 95 * log(1 + count) / log(1 + max), rounded, at most 127.
int VelocityForCount(std::int32_t count, std::int32_t max, const SoundOptions& options);

QString ScaleName(Scale scale);
QStringList ScaleNames();
QString RootName(int pitchClass);

// General MIDI programs 0..127 by the names the built-in synthesizer's SoundFont gives them (its
// bank 0); empty when that SoundFont cannot be read. Read once, then kept.
QStringList InstrumentNames();

// The session-file form, one option a line: `instrument 88`, `keys 40 80`, `scale major D`,
// `velocity density`, ... The error names the valid values; the caller adds where it was.
bool IsSoundOptionWord(const QString& word);
bool ParseSoundOption(const QString& word, const QStringList& values, SoundOptions& options, QString* error);
// The lines for the options that differ from the defaults, in a fixed order.
QStringList SoundOptionLines(const SoundOptions& options);

// The command-line form: --instrument N|NAME, --channel N, --keys LOW:HIGH, --scale NAME[:ROOT],
// --mapping linear|log, --note-length N, --velocity N|density.
void AddSoundOptions(QCommandLineParser& parser);
bool ApplySoundOptions(const QCommandLineParser& parser, SoundOptions& options, QString* error);
