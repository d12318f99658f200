/*
 * Reads sound options from words, checks them and supplies the names and lookups that the rest of
 * the program uses for them. ParseSoundOption finds the option's reader in OptionReaders and lets
 * it change a copy, which replaces the caller's options only if the whole option was valid. The
 * readers share ParseNumberIn for ranges, FindInstrument for programs and Fail for messages. The
 * scale and step-note tables are indexed by enum value and searched by name, so their order has to
 * match the enums.
 */
#include "sonifier/SoundOptions.h"

#include "platform/ports/MidiService.h"
#include "platform/text/NameMatch.h"
#include "platform/text/OutsideText.h"
#include "platform/synth/SoundFontPresets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>

SoundOptions Sound;

namespace {

using platform::Quoted;
using platform::WholeNumber;

struct ScaleInfo {
    Scale scale;
    const char* name;
    std::array<bool, 12> notes;   // by semitones above the root
};

constexpr bool X = true, o = false;
// InfoOf indexes this table by the enum value and ReadScale casts a position back to Scale, so a
// new scale needs the same place in both. In the major row the notes are at 0, 2, 4, 5, 7, 9 and
// 11 semitones above the root.
constexpr ScaleInfo Scales[] = {
    {Scale::Chromatic, "chromatic", {X, X, X, X, X, X, X, X, X, X, X, X}},
    {Scale::Major, "major", {X, o, X, o, X, X, o, X, o, X, o, X}},
    {Scale::Minor, "minor", {X, o, X, X, o, X, o, X, X, o, X, o}},
    {Scale::HarmonicMinor, "harmonic-minor", {X, o, X, X, o, X, o, X, X, o, o, X}},
    {Scale::Dorian, "dorian", {X, o, X, X, o, X, o, X, o, X, X, o}},
    {Scale::MajorPentatonic, "major-pentatonic", {X, o, X, o, X, o, o, X, o, X, o, o}},
    {Scale::MinorPentatonic, "minor-pentatonic", {X, o, o, X, o, X, o, X, o, o, X, o}},
    {Scale::Blues, "blues", {X, o, o, X, o, X, X, X, o, o, X, o}},
    {Scale::WholeTone, "whole-tone", {X, o, X, o, X, o, X, o, X, o, X, o}},
};

const ScaleInfo& InfoOf(Scale scale)
{
    return Scales[static_cast<int>(scale)];
}

// Reads a capital letter with an optional # or b; lower-case letters are refused. The result is a
// pitch class 0..11, with C as 0.
std::optional<int> ParseRoot(const QString& text)
{
    static const QString letters = QStringLiteral("CDEFGAB");
    static constexpr int pitchClass[] = {0, 2, 4, 5, 7, 9, 11};
    if (text.isEmpty() || text.size() > 2)
        return std::nullopt;
    // The position in `letters` is also the index into `pitchClass`, so the two must stay in the
    // same order.
    const qsizetype letter = letters.indexOf(text[0]);
    if (letter < 0)
        return std::nullopt;
    int root = pitchClass[letter];
    if (text.size() == 2) {
        if (text[1] == u'#')
            ++root;
        else if (text[1] == u'b')
            --root;
        else
            return std::nullopt;
    }
    // Wraps the two ends of the octave: "Cb" gives -1 and becomes 11, "B#" gives 12 and becomes 0.
    return (root + 12) % 12;
}

// Returns false so that a reader can report and leave in one statement. Callers who want no
// message may pass a null `error`.
bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// A program number, or the program whose name is the text or the only one containing it.
std::optional<int> FindInstrument(const QString& wanted, QString* error)
{
    const auto invalid = [&] {
        Fail(error, QStringLiteral("the instrument is a General MIDI program 0..127 or a unique part of an "
                                   "instrument's name, not %1").arg(Quoted(wanted)));
        return std::nullopt;
    };
    if (wanted.isEmpty())
        return invalid();
    // A leading digit settles that the text is a number: "12" is program 12, while "128" is
    // refused and not searched for among the names.
    if (wanted.front().isDigit()) {
        const std::optional<long long> number = WholeNumber(wanted);
        if (!number || *number > 127)
            return invalid();
        return static_cast<int>(*number);
    }
    // An empty list means the SoundFont gave no usable names at all, which gets its own message;
    // numbers have been dealt with above and work without it.
    const QStringList names = InstrumentNames();
    if (names.isEmpty()) {
        Fail(error, QStringLiteral("the instrument %1 cannot be looked up: the built-in synthesizer's SoundFont "
                                   "cannot be read; give a General MIDI program 0..127").arg(Quoted(wanted)));
        return std::nullopt;
    }
    // Programs the SoundFont lacks have no name, which a non-empty text neither is nor is in.
    const platform::NameMatches matches = platform::matchNames(names, wanted);
    // The list is ordered by program, so the index of the match is the program number itself.
    if (matches.chosen() >= 0)
        return matches.chosen();
    const QList<int>& fits = matches.fits();
    if (fits.isEmpty()) {
        Fail(error, QStringLiteral("no instrument of the SoundFont has %1 in its name; give a General MIDI "
                                   "program 0..127 or part of a name, such as \"Marimba\"").arg(Quoted(wanted)));
        return std::nullopt;
    }
    QStringList listed;
    // Names at most six candidates to keep the message short; with eight fits, six are listed and
    // "..." follows.
    for (int program : fits.mid(0, 6))
        listed << QStringLiteral("%1 %2").arg(program).arg(platform::Escaped(names[program]));
    if (fits.size() > 6)
        listed << QStringLiteral("...");
    Fail(error, QStringLiteral("%1 fits more than one instrument (%2); give more of the name, or the program "
                               "0..127").arg(Quoted(wanted), listed.join(QStringLiteral(", "))));
    return std::nullopt;
}

constexpr int MaxVoiceVertices = 17;

// Accepts exactly one value, a whole number within low..high, and writes `*value` only on success.
// No value or several values fail with the same message as a bad number. `what` must have one
// place marker left for the rejected text.
bool ParseNumberIn(const QStringList& values, int low, int high, int* value, QString* error, const QString& what)
{
    const std::optional<long long> number = values.size() == 1 ? WholeNumber(values[0]) : std::nullopt;
    if (!number || *number < low || *number > high)
        return Fail(error, what.arg(Quoted(values.join(u' '))));
    *value = static_cast<int>(*number);
    return true;
}

bool ReadInstrument(const QStringList& values, SoundOptions& next, QString* error)
{
    // A name may hold spaces: "instrument Yamaha Grand Piano".
    const std::optional<int> program = FindInstrument(values.join(u' '), error);
    if (!program)
        return false;
    next.instrument = *program;
    return true;
}

bool ReadChannel(const QStringList& values, SoundOptions& next, QString* error)
{
    return ParseNumberIn(values, 1, 16, &next.channel, error, QStringLiteral("the channel is 1..16, not %1"));
}

// LOW may equal HIGH, which puts the whole range on one key. Both numbers are stored before they
// are compared, which does no harm because ParseSoundOption drops `next` on failure.
bool ReadKeys(const QStringList& values, SoundOptions& next, QString* error)
{
    if (values.size() != 2)
        return Fail(error, QStringLiteral("the keys are two numbers, LOW and HIGH, with 0 <= LOW <= HIGH <= 127"));
    const QString what = QStringLiteral("a key is a whole number 0..127, not %1");
    if (!ParseNumberIn({values[0]}, 0, 127, &next.lowKey, error, what)
        || !ParseNumberIn({values[1]}, 0, 127, &next.highKey, error, what))
        return false;
    if (next.lowKey > next.highKey)
        return Fail(error, QStringLiteral("LOW %1 is above HIGH %2; the keys are LOW HIGH with 0 <= LOW <= HIGH <= 127")
                               .arg(next.lowKey)
                               .arg(next.highKey));
    return true;
}

bool ReadScale(const QStringList& values, SoundOptions& next, QString* error)
{
    if (values.isEmpty() || values.size() > 2)
        return Fail(error, QStringLiteral("the scale is a NAME and an optional ROOT; the scales are %1")
                               .arg(ScaleNames().join(QStringLiteral(", "))));
    // The match is exact, case included, and the position found is the enum value.
    const qsizetype scale = ScaleNames().indexOf(values[0]);
    if (scale < 0)
        return Fail(error, QStringLiteral("unknown scale %1; the scales are %2")
                               .arg(Quoted(values[0]), ScaleNames().join(QStringLiteral(", "))));
    next.scale = static_cast<Scale>(scale);
    // A root left out means C, not the root chosen before: "scale major" after "scale major D"
    // gives C major.
    next.root = 0;
    if (values.size() == 2) {
        const std::optional<int> root = ParseRoot(values[1]);
        if (!root)
            return Fail(error, QStringLiteral("unknown root %1; a root is C, D, E, F, G, A or B, with # or b "
                                              "after it for sharp or flat (F#, Bb)").arg(Quoted(values[1])));
        next.root = *root;
    }
    // Every key belongs to the chromatic scale: its root changes nothing.
    if (next.scale == Scale::Chromatic)
        next.root = 0;
    return true;
}

bool ReadMapping(const QStringList& values, SoundOptions& next, QString* error)
{
    // Compares the whole list, so "linear" followed by another word is refused too.
    if (values == QStringList{QStringLiteral("linear")})
        next.mapping = PitchMapping::Linear;
    else if (values == QStringList{QStringLiteral("log")})
        next.mapping = PitchMapping::Log;
    else
        return Fail(error, QStringLiteral("the mapping is linear or log, not %1").arg(Quoted(values.join(u' '))));
    return true;
}

bool ReadNoteLength(const QStringList& values, SoundOptions& next, QString* error)
{
    return ParseNumberIn(values, 0, MaxNoteLength, &next.noteLength, error,
                         QStringLiteral("the note length is 0 (no Note Off) or 1..16 steps, not %1"));
}

// Either a fixed number or "density". Choosing density leaves the fixed velocity stored but
// unused; giving a number stores it and turns density off.
bool ReadVelocity(const QStringList& values, SoundOptions& next, QString* error)
{
    if (values == QStringList{QStringLiteral("density")}) {
        next.velocityFromDensity = true;
        return true;
    }
    if (!ParseNumberIn(values, 1, 127, &next.velocity, error, QStringLiteral("the velocity is 1..127 or density, not %1")))
        return false;
    next.velocityFromDensity = false;
    return true;
}

bool ReadVoices(const QStringList& values, SoundOptions& next, QString* error)
{
    if (values == QStringList{QStringLiteral("one")})
        next.voices = VoiceMode::One;
    else if (values == QStringList{QStringLiteral("vertex")})
        next.voices = VoiceMode::Vertex;
    else
        return Fail(error, QStringLiteral("the voices are one (one instrument) or vertex (each vertex its own), not %1")
                               .arg(Quoted(values.join(u' '))));
    return true;
}

// "voice V INSTRUMENT": V counts the vertices from 1, as they were placed.
bool ReadVoice(const QStringList& values, SoundOptions& next, QString* error)
{
    if (values.size() < 2)
        return Fail(error, QStringLiteral("a voice is a vertex 1..%1 and an instrument, such as \"voice 2 xylophone\"")
                               .arg(MaxVoiceVertices));
    int vertex = 0;
    // The first arg call fills the lowest marker, %1, with the vertex limit; %2 is left for
    // ParseNumberIn to fill with the rejected text.
    if (!ParseNumberIn({values[0]}, 1, MaxVoiceVertices, &vertex, error,
                       QStringLiteral("the vertex of a voice is 1..%1, not %2").arg(MaxVoiceVertices)))
        return false;
    // All words after the vertex form the name, so an instrument with spaces in its name needs no
    // quotes.
    const std::optional<int> program = FindInstrument(values.mid(1).join(u' '), error);
    if (!program)
        return false;
    // The user counts vertices from 1 and slots count from 0: "voice 2" is slot 1.
    next.voice[static_cast<std::size_t>(VoiceOfSlot(vertex - 1))] = *program;
    return true;
}

struct StepNoteInfo {
    StepNote note;
    const char* name;
    int perQuarter;
};
// Indexed by StepNote and searched by name, so the rows must follow the enum's order. `perQuarter`
// is how many such notes fill a quarter: at 120 BPM a quarter lasts 500 ms, so four sixteenths
// give steps of 125 ms.
constexpr StepNoteInfo StepNotes[] = {
    {StepNote::Quarter, "1/4", 1},        {StepNote::Eighth, "1/8", 2},
    {StepNote::EighthTriplet, "1/8t", 3}, {StepNote::Sixteenth, "1/16", 4},
    {StepNote::SixteenthTriplet, "1/16t", 6}, {StepNote::ThirtySecond, "1/32", 8},
};

// "tempo BPM [NOTE]", or "tempo off": the step back to the slider. NOTE is a sixteenth unless given.
bool ReadTempo(const QStringList& values, SoundOptions& next, QString* error)
{
    // Built before the checks because each of the three failures below quotes it.
    const QString shape = QStringLiteral("the tempo is BPM and a NOTE, BPM 20 to 300 with at most one decimal "
                                         "(97.3) and NOTE one of %1, such as \"120 1/16\", or off")
                              .arg(StepNoteNames().join(QStringLiteral(", ")));
    if (values == QStringList{QStringLiteral("off")}) {
        // Zero tenths stands for no tempo. The note goes back to the sixteenth as well, so an
        // earlier choice does not linger.
        next.tempoTenths = 0;
        next.stepNote = StepNote::Sixteenth;
        return true;
    }
    if (values.isEmpty() || values.size() > 2)
        return Fail(error, shape);
    // Tempos are held as whole tenths of a BPM, 97.3 as 973, so the limits are compared in tenths
    // too.
    const std::optional<int> tenths = platform::DecimalNumber(values[0], 1, 3, true);
    if (!tenths || *tenths < MinTempoTenths || *tenths > MaxTempoTenths)
        return Fail(error, QStringLiteral("%1 is no tempo: %2").arg(Quoted(values[0]), shape));
    // Starts from the sixteenth, not from the note now in `next`: "tempo 120" after "tempo 90 1/8"
    // gives sixteenths.
    StepNote note = StepNote::Sixteenth;
    if (values.size() == 2) {
        const qsizetype index = StepNoteNames().indexOf(values[1]);
        if (index < 0)
            return Fail(error, QStringLiteral("%1 is no note: %2").arg(Quoted(values[1]), shape));
        note = static_cast<StepNote>(index);
    }
    next.tempoTenths = *tenths;
    next.stepNote = note;
    return true;
}

// Each option's reader, in the order the options are listed and written.
struct OptionReader {
    const char* name;
    // Returns false after reporting through `error`; `next` may then be half changed and must be
    // thrown away.
    bool (*read)(const QStringList& values, SoundOptions& next, QString* error);
    // False keeps an option out of CommandLineSoundOptionNames; ParseSoundOption still accepts it.
    bool onCommandLine = true;
};
// A new option needs a reader and a row here; lookup and both name lists follow from the table.
// Names must differ, since the first match is taken.
constexpr OptionReader OptionReaders[] = {
    {"instrument", ReadInstrument}, {"channel", ReadChannel},         {"keys", ReadKeys},
    {"scale", ReadScale},           {"mapping", ReadMapping},         {"note-length", ReadNoteLength},
    {"velocity", ReadVelocity},     {"voices", ReadVoices},           {"voice", ReadVoice, false},
    {"tempo", ReadTempo},
};

} // namespace

int StepsPerQuarter(StepNote note)
{
    return StepNotes[static_cast<int>(note)].perQuarter;
}

QString StepNoteName(StepNote note)
{
    return QString::fromLatin1(StepNotes[static_cast<int>(note)].name);
}

QStringList StepNoteNames()
{
    QStringList names;
    for (const StepNoteInfo& info : StepNotes)
        names << QString::fromLatin1(info.name);
    return names;
}

QString TempoText(int tenths)
{
    return platform::DecimalText(tenths, 1);
}

// The remainder of a negative number is negative in C++, so 12 is added and the remainder taken
// again. For key 2 and root 5, -3 becomes 9, the sixth of F major, and the key is in the scale.
bool InScale(int key, const SoundOptions& options)
{
    return InfoOf(options.scale).notes[static_cast<std::size_t>(((key - options.root) % 12 + 12) % 12)];
}

QString ScaleName(Scale scale)
{
    return QString::fromLatin1(InfoOf(scale).name);
}

QStringList ScaleNames()
{
    QStringList names;
    for (const ScaleInfo& info : Scales)
        names << QString::fromLatin1(info.name);
    return names;
}

// Gives each pitch class one spelling, which ParseRoot can read back. A root typed as "Db" is
// therefore shown as "C#".
QString RootName(int pitchClass)
{
    static const char* const names[] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    return QString::fromLatin1(names[((pitchClass % 12) + 12) % 12]);
}

// The names of bank 0, placed by program number, with an empty string where the SoundFont has no
// such program. The list itself is empty if no program was found.
QStringList InstrumentNames()
{
    // Worked out at the first call and kept for the rest of the run, an empty result included.
    static const QStringList names = [] {
        QStringList programs(128);
        bool any = false;
        for (const platform::SoundFontPreset& preset : platform::soundFontPresets(platform::soundFont())) {
            if (preset.bank == 0 && preset.program >= 0 && preset.program < 128) {
                // If two presets claim the same program, the later one's name stays.
                programs[preset.program] = preset.name;
                any = true;
            }
        }
        return any ? programs : QStringList();
    }();
    return names;
}

bool IsSoundOptionWord(const QString& word)
{
    return SoundOptionNames().contains(word);
}

QStringList SoundOptionNames()
{
    QStringList names;
    for (const OptionReader& reader : OptionReaders)
        names << QLatin1String(reader.name);
    return names;
}

QStringList CommandLineSoundOptionNames()
{
    QStringList names;
    for (const OptionReader& reader : OptionReaders)
        if (reader.onCommandLine)
            names << QLatin1String(reader.name);
    return names;
}

// One entry for a single voice; otherwise one for each voice, in voice order, whatever vertices
// are placed. ChangeSound compares two of these lists to decide whether to send Program Changes,
// so the order must stay fixed.
std::vector<ChannelProgram> ChannelPrograms(const SoundOptions& options)
{
    if (options.voices == VoiceMode::One)
        return {{options.channel, options.instrument}};
    std::vector<ChannelProgram> programs;
    for (int voice = 0; voice < VoiceChannels; ++voice)
        programs.push_back({VoiceChannel(voice), options.voice[static_cast<std::size_t>(voice)]});
    return programs;
}

int ProgramOnChannel(int channel, const SoundOptions& options)
{
    for (const ChannelProgram& program : ChannelPrograms(options))
        if (program.channel == channel)
            return program.program;
    // A channel that no voice uses reports the single-voice instrument.
    return options.instrument;
}

// Changes `options` completely or not at all.
bool ParseSoundOption(const QString& word, const QStringList& values, SoundOptions& options, QString* error)
{
    for (const OptionReader& reader : OptionReaders) {
        if (word != QLatin1String(reader.name))
            continue;
        // The reader works on a copy: "keys 80 40" has stored both numbers by the time it fails,
        // yet the caller's range stays as it was.
        SoundOptions next = options;
        if (!reader.read(values, next, error))
            return false;
        options = next;
        return true;
    }
    return Fail(error, QStringLiteral("unknown sound option %1; the sound options are %2")
                           .arg(Quoted(word), SoundOptionNames().join(QStringLiteral(", "))));
}

