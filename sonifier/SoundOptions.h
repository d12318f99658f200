#pragma once
// What a sweep plays: the instrument and channel, the key range, the scale, how a density maps to a
// key, how long a note lasts and how loud it is. The defaults are the program's own voice: a marimba
// on channel 1, keys 35 to 82 rising linearly with the density, velocity 100, and no Note Off.
// NoteMapping.h turns them into a cell's key and velocity.
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

enum class PitchMapping { Linear, Log };

// Who plays a cell's note: the one instrument on the one channel, or the voice of the vertex that
// most of the cell's landings jumped toward, each vertex on a channel of its own.
enum class VoiceMode { One, Vertex };

// The channels the vertices' voices take, 1 upward without 10 (General MIDI's drums): fifteen,
// which vertices 16 and 17 share with vertices 1 and 2.
constexpr int VoiceChannels = 15;
// The vertices' voices by default, General MIDI programs counted from 0 that blend: marimba,
// xylophone, vibraphone, glockenspiel, celesta, kalimba, steel drums, tubular bells, music box,
// dulcimer, harp, pizzicato strings, koto, nylon guitar, tinkle bell.
constexpr std::array<int, VoiceChannels> DefaultVoices = {12, 13, 11, 9, 8, 108, 114, 14, 10, 15, 46, 45, 107, 24, 112};

enum class Scale {
    Chromatic, Major, Minor, HarmonicMinor, Dorian, MajorPentatonic, MinorPentatonic, Blues, WholeTone
};

// The note a tempo's step lasts, from a quarter to a thirty-second with the triplets between.
enum class StepNote { Quarter, Eighth, EighthTriplet, Sixteenth, SixteenthTriplet, ThirtySecond };
// Steps a quarter note: 1, 2, 3, 4, 6, 8.
int StepsPerQuarter(StepNote note);
QString StepNoteName(StepNote note);   // "1/4", "1/8", "1/8t", "1/16", "1/16t", "1/32"
QStringList StepNoteNames();
// A tempo in tenths of a beat (a quarter note) a minute: 20.0 to 300.0.
constexpr int MinTempoTenths = 200;
constexpr int MaxTempoTenths = 3000;
QString TempoText(int tenths);   // 1200 -> "120", 973 -> "97.3"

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
    VoiceMode voices = VoiceMode::One;
    std::array<int, VoiceChannels> voice = DefaultVoices;   // by voice, see VoiceOfSlot
    // With a tempo, a step is one `stepNote` at `tempoTenths` / 10 beats a minute, whatever the
    // slider says; 0 leaves the step to the slider.
    int tempoTenths = 0;
    StepNote stepNote = StepNote::Sixteenth;

    bool operator==(const SoundOptions&) const = default;
};

// The live options: the sweep reads them afresh at every column.
extern SoundOptions Sound;

constexpr int MaxNoteLength = 16;

// The voice (0..14) of vertex slot 0..16, and its channel 1..16.
constexpr int VoiceOfSlot(int slot)
{
    return slot % VoiceChannels;
}
constexpr int VoiceChannel(int voice)
{
    return voice < 9 ? voice + 1 : voice + 2;
}
// A channel and the program it plays.
struct ChannelProgram {
    int channel;
    int program;
    bool operator==(const ChannelProgram&) const = default;
};
// What the channels play under these options: the one channel's instrument, or every vertex's voice.
std::vector<ChannelProgram> ChannelPrograms(const SoundOptions& options);
// The program a note on `channel` plays.
int ProgramOnChannel(int channel, const SoundOptions& options);

// Whether `key` is a note of the options' scale on their root.
bool InScale(int key, const SoundOptions& options);
QString ScaleName(Scale scale);
QStringList ScaleNames();
QString RootName(int pitchClass);

// General MIDI programs 0..127 by the names the built-in synthesizer's SoundFont gives them (its
// bank 0); empty when that SoundFont cannot be read. Read once, then kept.
QStringList InstrumentNames();

// The options by name, in the order they are listed and written: instrument, channel, keys, scale,
// mapping, note-length, velocity, voices, voice, tempo.
QStringList SoundOptionNames();
// Those a command line takes, as --NAME VALUE: all but voice, whose vertex and instrument are two.
QStringList CommandLineSoundOptionNames();
bool IsSoundOptionWord(const QString& word);
// Reads the value of the option `name`, as words: `88` or `Yamaha Grand Piano`, `40 80`, `major D`,
// `density`, `vertex`, `3 xylophone` (voice: the vertex counted from 1, then the instrument), `120 1/16` or `off` (tempo), ... The session file and the command line both read through it. False, changing
// nothing, with what is wrong (naming the valid values) in `error`; the caller adds where it was.
bool ParseSoundOption(const QString& name, const QStringList& values, SoundOptions& options, QString* error);
