#include "sonifier/SoundOptions.h"

#include "platform/ports/MidiService.h"
#include "platform/text/OutsideText.h"
#include "platform/synth/SoundFontPresets.h"

#include <QCommandLineParser>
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

bool InScale(int key, const SoundOptions& options)
{
    return InfoOf(options.scale).notes[static_cast<std::size_t>(((key - options.root) % 12 + 12) % 12)];
}

// Velocity that follows the density: the ear hears loudness roughly by the logarithm of the
// strength, and the counts of a row span several orders of magnitude.
constexpr int SoftestVelocity = 32;
constexpr int LoudestVelocity = 127;

// log(1 + count) / log(1 + max): 0 for no hits, 1 for the densest cell, above 1 past it.
double LogPosition(std::int32_t count, std::int32_t max)
{
    if (count <= 0 || max <= 0)
        return 0.0;
    return std::log1p(static_cast<double>(count)) / std::log1p(static_cast<double>(max));
}

const QStringList& OptionWords()
{
    static const QStringList words{QStringLiteral("instrument"), QStringLiteral("channel"),
                                   QStringLiteral("keys"),       QStringLiteral("scale"),
                                   QStringLiteral("mapping"),    QStringLiteral("note-length"),
                                   QStringLiteral("velocity")};
    return words;
}

std::optional<int> ParseRoot(const QString& text)
{
    static const QString letters = QStringLiteral("CDEFGAB");
    static constexpr int pitchClass[] = {0, 2, 4, 5, 7, 9, 11};
    if (text.isEmpty() || text.size() > 2)
        return std::nullopt;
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
    return (root + 12) % 12;
}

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
    if (wanted.front().isDigit()) {
        const std::optional<long long> number = WholeNumber(wanted);
        if (!number || *number > 127)
            return invalid();
        return static_cast<int>(*number);
    }
    const QStringList names = InstrumentNames();
    if (names.isEmpty()) {
        Fail(error, QStringLiteral("the instrument %1 cannot be looked up: the built-in synthesizer's SoundFont "
                                   "cannot be read; give a General MIDI program 0..127").arg(Quoted(wanted)));
        return std::nullopt;
    }
    QList<int> exact, partial;
    for (int program = 0; program < names.size(); ++program) {
        if (names[program].isEmpty())
            continue;
        if (names[program].compare(wanted, Qt::CaseInsensitive) == 0)
            exact << program;
        else if (names[program].contains(wanted, Qt::CaseInsensitive))
            partial << program;
    }
    if (exact.size() == 1)
        return exact.front();
    if (exact.isEmpty() && partial.size() == 1)
        return partial.front();
    if (exact.isEmpty() && partial.isEmpty()) {
        Fail(error, QStringLiteral("no instrument of the SoundFont has %1 in its name; give a General MIDI "
                                   "program 0..127 or part of a name, such as \"Marimba\"").arg(Quoted(wanted)));
        return std::nullopt;
    }
    const QList<int>& fits = exact.isEmpty() ? partial : exact;
    QStringList listed;
    for (int program : fits.mid(0, 6))
        listed << QStringLiteral("%1 %2").arg(program).arg(names[program]);
    if (fits.size() > 6)
        listed << QStringLiteral("...");
    Fail(error, QStringLiteral("%1 fits more than one instrument (%2); give more of the name, or the program "
                               "0..127").arg(Quoted(wanted), listed.join(QStringLiteral(", "))));
    return std::nullopt;
}

bool ParseNumberIn(const QStringList& values, int low, int high, int* value, QString* error, const QString& what)
{
    const std::optional<long long> number = values.size() == 1 ? WholeNumber(values[0]) : std::nullopt;
    if (!number || *number < low || *number > high)
        return Fail(error, what.arg(Quoted(values.join(u' '))));
    *value = static_cast<int>(*number);
    return true;
}

} // namespace

int KeyForCount(std::int32_t count, std::int32_t max, const SoundOptions& options)
{
    if (max == 0)
        throw std::domain_error("Division by zero");
    const int span = options.highKey - options.lowKey;
    std::int64_t key = 0;
    if (options.mapping == PitchMapping::Linear) {
        key = options.lowKey + std::int64_t{count} * span / max;
    } else {
        // The small allowance keeps a product that is whole in exact arithmetic from truncating
        // one key low.
        const double position = LogPosition(count, max) * span + 1e-9;
        key = options.lowKey + static_cast<std::int64_t>(std::min(position, 256.0));
    }
    key = std::clamp<std::int64_t>(key, 0, 127);
    if (options.scale == Scale::Chromatic)
        return static_cast<int>(key);

    // The nearest note of the scale within the range (stretched to the key when a count above
    // the max took it past HIGH); of two at the same distance, the lower. A range that holds no
    // note of the scale keeps the key.
    const int k = static_cast<int>(key);
    const int lowest = std::min(options.lowKey, k);
    const int highest = std::max(options.highKey, k);
    for (int distance = 0; distance <= 127; ++distance) {
        if (k - distance >= lowest && InScale(k - distance, options))
            return k - distance;
        if (k + distance <= highest && InScale(k + distance, options))
            return k + distance;
    }
    return k;
}

int VelocityForCount(std::int32_t count, std::int32_t max, const SoundOptions& options)
{
    if (!options.velocityFromDensity)
        return options.velocity;
    if (max == 0)
        throw std::domain_error("Division by zero");
    const double velocity = SoftestVelocity + (LoudestVelocity - SoftestVelocity) * LogPosition(count, max);
    return static_cast<int>(std::clamp(std::floor(velocity + 0.5), 1.0, 127.0));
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

QString RootName(int pitchClass)
{
    static const char* const names[] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    return QString::fromLatin1(names[((pitchClass % 12) + 12) % 12]);
}

QStringList InstrumentNames()
{
    static const QStringList names = [] {
        QStringList programs(128);
        bool any = false;
        for (const platform::SoundFontPreset& preset : platform::soundFontPresets(platform::soundFont())) {
            if (preset.bank == 0 && preset.program >= 0 && preset.program < 128) {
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
    return OptionWords().contains(word);
}

bool ParseSoundOption(const QString& word, const QStringList& values, SoundOptions& options, QString* error)
{
    SoundOptions next = options;
    if (word == u"instrument") {
        // A name may hold spaces: "instrument Yamaha Grand Piano".
        const std::optional<int> program = FindInstrument(values.join(u' '), error);
        if (!program)
            return false;
        next.instrument = *program;
    } else if (word == u"channel") {
        if (!ParseNumberIn(values, 1, 16, &next.channel, error, QStringLiteral("the channel is 1..16, not %1")))
            return false;
    } else if (word == u"keys") {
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
    } else if (word == u"scale") {
        if (values.isEmpty() || values.size() > 2)
            return Fail(error, QStringLiteral("the scale is a NAME and an optional ROOT; the scales are %1")
                                   .arg(ScaleNames().join(QStringLiteral(", "))));
        const qsizetype scale = ScaleNames().indexOf(values[0]);
        if (scale < 0)
            return Fail(error, QStringLiteral("unknown scale %1; the scales are %2")
                                   .arg(Quoted(values[0]), ScaleNames().join(QStringLiteral(", "))));
        next.scale = static_cast<Scale>(scale);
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
    } else if (word == u"mapping") {
        if (values == QStringList{QStringLiteral("linear")})
            next.mapping = PitchMapping::Linear;
        else if (values == QStringList{QStringLiteral("log")})
            next.mapping = PitchMapping::Log;
        else
            return Fail(error, QStringLiteral("the mapping is linear or log, not %1").arg(Quoted(values.join(u' '))));
    } else if (word == u"note-length") {
        if (!ParseNumberIn(values, 0, MaxNoteLength, &next.noteLength, error,
                           QStringLiteral("the note length is 0 (no Note Off) or 1..16 steps, not %1")))
            return false;
    } else if (word == u"velocity") {
        if (values == QStringList{QStringLiteral("density")}) {
            next.velocityFromDensity = true;
        } else {
            if (!ParseNumberIn(values, 1, 127, &next.velocity, error,
                               QStringLiteral("the velocity is 1..127 or density, not %1")))
                return false;
            next.velocityFromDensity = false;
        }
    } else {
        return Fail(error, QStringLiteral("unknown sound option %1; the sound options are %2")
                               .arg(Quoted(word), OptionWords().join(QStringLiteral(", "))));
    }
    options = next;
    return true;
}

QStringList SoundOptionLines(const SoundOptions& options)
{
    const SoundOptions defaults;
    QStringList lines;
    if (options.instrument != defaults.instrument)
        lines << QStringLiteral("instrument %1").arg(options.instrument);
    if (options.channel != defaults.channel)
        lines << QStringLiteral("channel %1").arg(options.channel);
    if (options.lowKey != defaults.lowKey || options.highKey != defaults.highKey)
        lines << QStringLiteral("keys %1 %2").arg(options.lowKey).arg(options.highKey);
    if (options.scale != defaults.scale || options.root != defaults.root) {
        lines << (options.scale == Scale::Chromatic
                      ? QStringLiteral("scale chromatic")
                      : QStringLiteral("scale %1 %2").arg(ScaleName(options.scale), RootName(options.root)));
    }
    if (options.mapping != defaults.mapping)
        lines << (options.mapping == PitchMapping::Log ? QStringLiteral("mapping log") : QStringLiteral("mapping linear"));
    if (options.noteLength != defaults.noteLength)
        lines << QStringLiteral("note-length %1").arg(options.noteLength);
    if (options.velocityFromDensity)
        lines << QStringLiteral("velocity density");
    else if (options.velocity != defaults.velocity)
        lines << QStringLiteral("velocity %1").arg(options.velocity);
    return lines;
}

void AddSoundOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {QStringLiteral("instrument"),
         QStringLiteral("The General MIDI program 0..127, or a unique part of an instrument's name in the "
                        "built-in synthesizer's SoundFont (default: 12, Marimba)."),
         QStringLiteral("N|NAME")},
        {QStringLiteral("channel"), QStringLiteral("The MIDI channel 1..16 (default: 1)."), QStringLiteral("N")},
        {QStringLiteral("keys"),
         QStringLiteral("The lowest and highest key, 0 <= LOW <= HIGH <= 127 (default: 35:82)."),
         QStringLiteral("LOW:HIGH")},
        {QStringLiteral("scale"),
         QStringLiteral("Play only the notes of a scale: %1; ROOT is C..B with # or b (default: chromatic).")
             .arg(ScaleNames().join(QStringLiteral(", "))),
         QStringLiteral("NAME[:ROOT]")},
        {QStringLiteral("mapping"),
         QStringLiteral("How a density maps to a key: linear, or log to spread the sparse cells (default: "
                        "linear)."),
         QStringLiteral("linear|log")},
        {QStringLiteral("note-length"),
         QStringLiteral("Steps a note lasts before its Note Off, 1..16; 0 sends no Note Off (default: 0)."),
         QStringLiteral("N")},
        {QStringLiteral("velocity"),
         QStringLiteral("The velocity 1..127 of every note, or density: soft for sparse cells, loud for dense "
                        "ones (default: 100)."),
         QStringLiteral("N|density")},
    });
}

bool ApplySoundOptions(const QCommandLineParser& parser, SoundOptions& options, QString* error)
{
    SoundOptions next = options;
    for (const QString& word : OptionWords()) {
        if (!parser.isSet(word))
            continue;
        const QString value = parser.value(word);
        QStringList values{value};
        if (word == u"keys" || word == u"scale") {
            values = value.split(u':');
            const bool shaped = word == u"keys" ? values.size() == 2 : values.size() <= 2;
            if (!shaped)
                return Fail(error, word == u"keys"
                                       ? QStringLiteral("--keys takes LOW:HIGH with 0 <= LOW <= HIGH <= 127, "
                                                        "for example --keys 40:80, not %1").arg(Quoted(value))
                                       : QStringLiteral("--scale takes NAME or NAME:ROOT, for example --scale "
                                                        "minor-pentatonic:A, not %1").arg(Quoted(value)));
        }
        QString why;
        if (!ParseSoundOption(word, values, next, &why))
            return Fail(error, QStringLiteral("--%1: %2").arg(word, why));
    }
    options = next;
    return true;
}
