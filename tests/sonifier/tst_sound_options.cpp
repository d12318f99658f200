// The sound options: the key and velocity of a cell, and the options read from a session line and
// from the command line.
#include "app/CommandLine.h"
#include "app/StartState.h"

#include "session/SessionFile.h"
#include "sonifier/Sonifier.h"
#include "sonifier/NoteMapping.h"
#include "sonifier/SoundOptions.h"

#include <QCommandLineParser>
#include <QFile>
#include <gtest/gtest.h>
#include <stdexcept>
#include <tuple>

namespace {

// Sets just the fields that decide a cell's key, so a case in the tables below reads as its range,
// mapping, scale and root. The other fields keep their defaults. With(40, 80) means a linear
// mapping on the chromatic scale with root 0, which leaves the mapped key as it is. The range
// isn't checked here, so a caller must pass low <= high within 0..127.
SoundOptions With(int low, int high, PitchMapping mapping = PitchMapping::Linear, Scale scale = Scale::Chromatic,
                  int root = 0)
{
    SoundOptions options;
    options.lowKey = low;
    options.highKey = high;
    options.mapping = mapping;
    options.scale = scale;
    options.root = root;
    return options;
}

// Ties two functions together: KeyForCount with untouched options must give what NoteForCount
// gives, so a change to a default range, mapping or scale fails here as well as a change to the
// arithmetic of either function.
TEST(KeyForCount, WithTheDefaultsIsTheProgramsOwnNoteForEveryCount)
{
    const SoundOptions defaults;
    // Counts run past three times the max, so the stretch above the range is compared as well as
    // the stretch inside it. For max 1 that is counts 0 to 8. The sweep makes over a hundred
    // thousand comparisons, and ASSERT ends it at the first mismatch where EXPECT would print each
    // one.
    for (std::int32_t max = 1; max <= 300; ++max)
        for (std::int32_t count = 0; count <= 3 * max + 5; ++count)
            ASSERT_EQ(KeyForCount(count, max, defaults), NoteForCount(count, max)) << count << "/" << max;
    // Pairs the sweep doesn't reach: a very sparse cell, one just under a large max, a negative
    // count, and values near the 32-bit limit. A count of 2000000000 times even a small key range
    // no longer fits in 32 bits, so these pairs catch a product computed too narrowly.
    for (const auto& [count, max] : std::vector<std::pair<std::int32_t, std::int32_t>>{
             {1, 100000}, {99999, 100000}, {2000000000, 2000000000}, {2000000000, 1}, {-100, 1}, {7, 2147483647}})
        EXPECT_EQ(KeyForCount(count, max, defaults), NoteForCount(count, max)) << count << "/" << max;
    // A max of 0 leaves no density to compute, since the count would be divided by zero. The call
    // has to throw rather than return some key.
    EXPECT_THROW(KeyForCount(5, 0, defaults), std::domain_error);
    // The same rule on the other path: with a log mapping the divisor would be the logarithm of 1
    // + 0, which is zero too, and the scale step must not hide that.
    EXPECT_THROW(KeyForCount(5, 0, With(40, 80, PitchMapping::Log, Scale::Major)), std::domain_error);
}

// Checks the two steps in order, first density to key and then key to scale note. Linear is LOW +
// (HIGH - LOW) * count / max, so 1 of 10 on 40..80 is 40 + 4 = 44. The log cases fit log(1 +
// count) / log(1 + max) as the share of the range: 3 of 15 is log 4 / log 16, one half, so key 60.
// Above the max the share passes 1 and the key climbs beyond HIGH until 127 stops it.
TEST(KeyForCount, MapsTheDensityIntoTheRangeAndOntoTheScale)
{
    using enum PitchMapping;
    using enum Scale;
    struct Case {
        const char* name;
        // A count above its max is allowed. 20 of 10 is a share of 2, so on 40..80 the key is 40 +
        // 80 = 120, and 100 of 10 would be 440 and is held at 127.
        std::int32_t count, max;
        SoundOptions options;
        // The key after the scale step. A key midway between two scale notes goes to the lower
        // one: 21 of 40 gives 61, a semitone from both 60 and 62 in C major, so 60 is expected.
        // The range comes before that rule: with LOW 61 the note 60 is out of reach, and 61 goes
        // up to 62.
        int key;
    };
    // With keys 40..80 and max 40, count c lands on key 40 + c before the scale takes the nearest note.
    const std::vector<Case> cases = {
        {"linear: a single hit in a dense row", 1, 10, With(40, 80), 44},
        {"linear: half the max", 5, 10, With(40, 80), 60},
        {"linear: max 1", 1, 1, With(40, 80), 80},
        {"linear: above the max rises past HIGH", 20, 10, With(40, 80), 120},
        {"linear: far above the max stops at 127", 100, 10, With(40, 80), 127},
        {"linear: LOW = HIGH", 3, 7, With(60, 60), 60},
        {"linear: LOW = HIGH above the max", 70, 7, With(60, 60), 60},
        {"linear: whole range", 127, 127, With(0, 127), 127},
        {"log: max 1", 1, 1, With(40, 80, Log), 80},
        {"log: 1 of 3 is halfway", 1, 3, With(40, 80, Log), 60},
        {"log: 3 of 15 is halfway, not a key below", 3, 15, With(40, 80, Log), 60},
        {"log: 7 of 63 is halfway", 7, 63, With(40, 80, Log), 60},
        {"log: 1 of 1023 is a tenth", 1, 1023, With(40, 80, Log), 44},
        {"log: the sparsest of many", 1, 100000, With(40, 80, Log), 42},
        {"log: the default range spreads a single hit", 1, 47, With(35, 82, Log), 43},
        {"log: above the max rises past HIGH", 15, 3, With(40, 80, Log), 120},
        {"log: LOW = HIGH", 5, 9, With(60, 60, Log), 60},
        {"C major: on the scale", 20, 40, With(40, 80, Linear, Major), 60},
        {"C major: C# ties between C and D and goes down", 21, 40, With(40, 80, Linear, Major), 60},
        {"C major: F# ties and goes down", 26, 40, With(40, 80, Linear, Major), 65},
        {"C major: the nearest in range when LOW is off the scale", 0, 40, With(61, 101, Linear, Major), 62},
        {"C major: the nearest in range when HIGH is off the scale", 33, 33, With(40, 73, Linear, Major), 72},
        {"C major: a range with no scale note keeps its key", 1, 1, With(61, 61, Linear, Major), 61},
        {"C major: above the max, the nearest scale note up there", 81, 40, With(40, 80, Linear, Major), 120},
        {"D major: C ties between B and C# and goes down", 20, 40, With(40, 80, Linear, Major, 2), 59},
        {"D major: F goes down to E", 25, 40, With(40, 80, Linear, Major, 2), 64},
        {"C minor: A goes down to Ab", 29, 40, With(40, 80, Linear, Minor), 68},
        {"C minor: E goes down to Eb", 24, 40, With(40, 80, Linear, Minor), 63},
        {"Eb harmonic minor: C goes to its leading note B", 20, 40, With(40, 80, Linear, HarmonicMinor, 3), 59},
        {"Eb harmonic minor: E ties and goes down to Eb", 24, 40, With(40, 80, Linear, HarmonicMinor, 3), 63},
        {"C dorian: B ties and goes down to Bb", 31, 40, With(40, 80, Linear, Dorian), 70},
        {"C dorian: Ab ties and goes down to G", 28, 40, With(40, 80, Linear, Dorian), 67},
        {"C major pentatonic: F to E", 25, 40, With(40, 80, Linear, MajorPentatonic), 64},
        {"C major pentatonic: F# to G", 26, 40, With(40, 80, Linear, MajorPentatonic), 67},
        {"C major pentatonic: B to C", 31, 40, With(40, 80, Linear, MajorPentatonic), 72},
        {"A minor pentatonic: F# to G", 26, 40, With(40, 80, Linear, MinorPentatonic, 9), 67},
        {"A minor pentatonic: F to E", 25, 40, With(40, 80, Linear, MinorPentatonic, 9), 64},
        {"A minor pentatonic: B to C", 31, 40, With(40, 80, Linear, MinorPentatonic, 9), 72},
        {"C blues: D up to Eb", 22, 40, With(40, 80, Linear, Blues), 63},
        {"C blues: F# is a blue note", 26, 40, With(40, 80, Linear, Blues), 66},
        {"C blues: A up to Bb", 29, 40, With(40, 80, Linear, Blues), 70},
        {"C whole-tone: C# ties and goes down", 21, 40, With(40, 80, Linear, WholeTone), 60},
        {"C# whole-tone: C ties and goes down to B", 20, 40, With(40, 80, Linear, WholeTone, 1), 59},
        {"log then scale: halfway on A minor pentatonic", 1, 3, With(40, 80, Log, MinorPentatonic, 9), 60},
        {"log then scale: a tenth of the way, G# ties and goes down", 1, 1023, With(40, 80, Log, MinorPentatonic, 9), 43},
    };
    // The name is printed with a failure because counts and keys alone don't tell which rule
    // broke. EXPECT lets the remaining cases run, so one changed rule shows every case it touches.
    for (const Case& c : cases)
        EXPECT_EQ(KeyForCount(c.count, c.max, c.options), c.key) << c.name;
}

// Checks bounds rather than exact keys, over combinations of scale, mapping, range, max and count
// that would be too many to list with expected values.
TEST(KeyForCount, NeverLeavesTheMidiRangeNorLowToHighUpToTheMax)
{
    // The loop counts through the enumerator values from 0 up to WholeTone. A scale placed after
    // WholeTone in the enum would not be visited, so the bound has to move with the last
    // enumerator.
    for (int scale = 0; scale <= static_cast<int>(Scale::WholeTone); ++scale) {
        for (const PitchMapping mapping : {PitchMapping::Linear, PitchMapping::Log}) {
            // The pairs hold both ends of the MIDI range as single keys, the full range, a
            // middling range and a very narrow one. At {127, 127} any step upward would leave the
            // range, and at {0, 0} any step downward would.
            for (const auto& [low, high] : std::vector<std::pair<int, int>>{{0, 0}, {0, 127}, {127, 127}, {35, 82}, {50, 52}}) {
                // Root 7 is G, so the scale notes don't start at key 0 and the shift by the root
                // is part of what is checked.
                const SoundOptions options = With(low, high, mapping, static_cast<Scale>(scale), 7);
                for (const std::int32_t max : {1, 2, 47, 1000, 2147483647}) {
                    // Includes counts far above the smaller maxima, such as 2147483647 of 1, where
                    // the unclamped key would be enormous. It must be limited before it is
                    // narrowed to an int, or it could wrap to a negative key.
                    for (const std::int32_t count : {1, 2, 5, 46, 47, 500, 999, 1000, 2000000000, 2147483647}) {
                        const int key = KeyForCount(count, max, options);
                        ASSERT_GE(key, 0);
                        ASSERT_LE(key, 127);
                        // LOW to HIGH is a promise only up to the max, because a count above it
                        // may rise past HIGH. Of the pairs above, only {0, 127} and {35, 82} are
                        // wide enough to pass this condition; the narrow ones are held just to
                        // 0..127.
                        if (count <= max && high - low >= 3) {
                            ASSERT_TRUE(key >= low && key <= high) << key << " for " << count << "/" << max;
                        }
                    }
                }
            }
        }
    }
}

// Covers both ways a velocity is chosen: a set number that ignores the count, or one that grows
// with the density when velocityFromDensity is on.
TEST(VelocityForCount, IsFixedOrFollowsTheLogOfTheDensity)
{
    SoundOptions fixed;
    fixed.velocity = 90;
    EXPECT_EQ(VelocityForCount(1, 1000, fixed), 90);
    EXPECT_EQ(VelocityForCount(1000, 1000, fixed), 90);
    // The default velocity is 100, and a count above its max, 7 of 3, doesn't raise it.
    EXPECT_EQ(VelocityForCount(7, 3, SoundOptions{}), 100);

    SoundOptions density;
    // Turns the fixed number off: velocity still holds its default here, yet the expected results
    // vary with the count.
    density.velocityFromDensity = true;
    struct Case {
        std::int32_t count, max;
        int velocity;
    };
    // The share is the same log share as for keys, reaching 127 at the max. 7 of 4095 is log 8 /
    // log 4096 = 3 / 12, a quarter of the way, and 56 fits a span from about 32 to 127, so even
    // the sparsest hit stays audible in the mix. 100 of 10 is above the max and stops at 127, the
    // highest velocity MIDI has.
    for (const Case c : std::vector<Case>{{1, 1, 127}, {1000, 1000, 127}, {1, 1000, 42}, {7, 4095, 56},
                                          {1, 100000, 38}, {100, 10, 127}, {2147483647, 2147483647, 127}})
        EXPECT_EQ(VelocityForCount(c.count, c.max, density), c.velocity) << c.count << "/" << c.max;
    // Only the density form is asked here, as it is the one that divides by the max.
    EXPECT_THROW(VelocityForCount(1, 0, density), std::domain_error);
}

// Words split as a session line splits them.
QStringList Words(const char* text)
{
    // Runs of spaces count as one separator, so no empty word reaches the parser. A name of
    // several words, such as Yamaha Grand Piano, arrives as several words and the parser has to
    // join them again.
    return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
}

// Each line is parsed into fresh options and compared as a whole with the expected set, so an
// option that also changed a field it doesn't own would fail.
TEST(SessionForm, ReadsEveryOptionWithItsValues)
{
    struct Case {
        const char* line;
        // A function rather than a value, so each case can start from the defaults and name only
        // the fields its line changes. The lambdas capture nothing, which is what lets them
        // convert to this plain function pointer.
        SoundOptions (*expected)();
    };
    // Some values are stored in another form than they are written. A tempo is kept in tenths, so
    // 97.3 becomes 973. A vertex counts from 1 and wraps after 15, so vertex 15 is voice[14] and
    // vertex 16 is voice[0]. A root is a semitone above C: Bb is 10, Cb is 11 and B# comes round
    // to 0. The chromatic scale drops its root, since every key belongs to it whatever the root.
    const std::vector<Case> cases = {
        {"instrument 88", [] { SoundOptions o; o.instrument = 88; return o; }},
        {"instrument 0", [] { SoundOptions o; o.instrument = 0; return o; }},
        {"channel 16", [] { SoundOptions o; o.channel = 16; return o; }},
        {"keys 40 80", [] { SoundOptions o; o.lowKey = 40; o.highKey = 80; return o; }},
        {"keys 60 60", [] { SoundOptions o; o.lowKey = 60; o.highKey = 60; return o; }},
        {"keys 0 127", [] { SoundOptions o; o.lowKey = 0; o.highKey = 127; return o; }},
        {"scale major D", [] { SoundOptions o; o.scale = Scale::Major; o.root = 2; return o; }},
        {"scale minor-pentatonic A", [] { SoundOptions o; o.scale = Scale::MinorPentatonic; o.root = 9; return o; }},
        {"scale blues Bb", [] { SoundOptions o; o.scale = Scale::Blues; o.root = 10; return o; }},
        {"scale harmonic-minor F#", [] { SoundOptions o; o.scale = Scale::HarmonicMinor; o.root = 6; return o; }},
        {"scale whole-tone Cb", [] { SoundOptions o; o.scale = Scale::WholeTone; o.root = 11; return o; }},
        {"scale dorian B#", [] { SoundOptions o; o.scale = Scale::Dorian; return o; }},
        {"scale major-pentatonic", [] { SoundOptions o; o.scale = Scale::MajorPentatonic; return o; }},
        {"scale minor E", [] { SoundOptions o; o.scale = Scale::Minor; o.root = 4; return o; }},
        {"scale chromatic E", [] { return SoundOptions{}; }},
        {"mapping log", [] { SoundOptions o; o.mapping = PitchMapping::Log; return o; }},
        {"mapping linear", [] { return SoundOptions{}; }},
        {"note-length 16", [] { SoundOptions o; o.noteLength = 16; return o; }},
        {"note-length 0", [] { return SoundOptions{}; }},
        {"velocity density", [] { SoundOptions o; o.velocityFromDensity = true; return o; }},
        {"velocity 1", [] { SoundOptions o; o.velocity = 1; return o; }},
        {"velocity 127", [] { SoundOptions o; o.velocity = 127; return o; }},
        {"voices vertex", [] { SoundOptions o; o.voices = VoiceMode::Vertex; return o; }},
        {"voices one", [] { return SoundOptions{}; }},
        {"voice 2 40", [] { SoundOptions o; o.voice[1] = 40; return o; }},
        {"voice 15 Yamaha Grand Piano", [] { SoundOptions o; o.voice[14] = 0; return o; }},
        // Vertices 16 and 17 share the channels, and so the voices, of vertices 1 and 2.
        {"voice 16 Xylophone", [] { SoundOptions o; o.voice[0] = 13; return o; }},
        {"voice 17 88", [] { SoundOptions o; o.voice[1] = 88; return o; }},
        {"tempo 120 1/16", [] { SoundOptions o; o.tempoTenths = 1200; return o; }},
        {"tempo 97.3 1/8t", [] { SoundOptions o; o.tempoTenths = 973; o.stepNote = StepNote::EighthTriplet; return o; }},
        {"tempo 20.0 1/4", [] { SoundOptions o; o.tempoTenths = 200; o.stepNote = StepNote::Quarter; return o; }},
        {"tempo 300 1/32", [] { SoundOptions o; o.tempoTenths = 3000; o.stepNote = StepNote::ThirtySecond; return o; }},
        {"tempo 140 1/16t", [] { SoundOptions o; o.tempoTenths = 1400; o.stepNote = StepNote::SixteenthTriplet; return o; }},
        {"tempo 60 1/8", [] { SoundOptions o; o.tempoTenths = 600; o.stepNote = StepNote::Eighth; return o; }},
        {"tempo 90", [] { SoundOptions o; o.tempoTenths = 900; return o; }},
        {"tempo off", [] { return SoundOptions{}; }},
    };
    for (const Case& c : cases) {
        const QStringList words = Words(c.line);
        // ASSERT because a word that isn't recognised makes the parse below pointless.
        ASSERT_TRUE(IsSoundOptionWord(words[0])) << c.line;
        SoundOptions options;
        QString error;
        EXPECT_TRUE(ParseSoundOption(words[0], words.mid(1), options, &error)) << c.line << ": " << error.toStdString();
        EXPECT_TRUE(options == c.expected()) << c.line;
    }
    // A value such as vertex is not an option word, and option words are case-sensitive, so Keys
    // is refused where keys is taken.
    EXPECT_FALSE(IsSoundOptionWord(QStringLiteral("vertex")));
    EXPECT_FALSE(IsSoundOptionWord(QStringLiteral("Keys")));
}

// Checks the exact text of each refusal and that the options passed in stay as they were, so a
// caller can go on using them after an error.
TEST(SessionForm, RefusesABadValueNamingTheValidOnesAndChangesNothing)
{
    const QString scales = QStringLiteral("chromatic, major, minor, harmonic-minor, dorian, major-pentatonic, "
                                          "minor-pentatonic, blues, whole-tone");
    // The %1 stands for what was typed, joined again with spaces and empty if nothing followed the
    // option. These texts are repeated here on purpose instead of taken from the parser, so a
    // change of wording has to be made in both places.
    const QString instrument = QStringLiteral("the instrument is a General MIDI program 0..127 or a unique part of "
                                              "an instrument's name, not \"%1\"");
    const QString keysShape = QStringLiteral("the keys are two numbers, LOW and HIGH, with 0 <= LOW <= HIGH <= 127");
    const QString root = QStringLiteral("unknown root \"%1\"; a root is C, D, E, F, G, A or B, with # or b after it "
                                        "for sharp or flat (F#, Bb)");
    // Used for two kinds of error. A wrong number of words gives this text alone, while a bad
    // tempo or note is quoted first and this text follows it.
    const QString tempoShape = QStringLiteral("the tempo is BPM and a NOTE, BPM 20 to 300 with at most one decimal "
                                              "(97.3) and NOTE one of 1/4, 1/8, 1/8t, 1/16, 1/16t, 1/32, such as "
                                              "\"120 1/16\", or off");
    struct Case {
        const char* line;
        QString message;
    };
    // The cases also fix which check speaks first. "keys 40 60 80" is refused for its number of
    // words, "keys 40 128" for the key itself, and "keys 80 40", with two good keys, for their
    // order. The tempo limits are tested one tenth outside, 19.9 and 300.1, which a comparison of
    // whole beats would let through.
    const std::vector<Case> cases = {
        {"instrument 128", instrument.arg("128")},
        {"instrument", instrument.arg("")},
        {"instrument 1x", instrument.arg("1x")},
        {"channel 0", "the channel is 1..16, not \"0\""},
        {"channel 17", "the channel is 1..16, not \"17\""},
        {"channel one", "the channel is 1..16, not \"one\""},
        {"channel 1 2", "the channel is 1..16, not \"1 2\""},
        {"channel", "the channel is 1..16, not \"\""},
        {"keys 40", keysShape},
        {"keys 40 60 80", keysShape},
        {"keys 40 128", "a key is a whole number 0..127, not \"128\""},
        {"keys -1 50", "a key is a whole number 0..127, not \"-1\""},
        {"keys 80 40", "LOW 80 is above HIGH 40; the keys are LOW HIGH with 0 <= LOW <= HIGH <= 127"},
        {"scale", "the scale is a NAME and an optional ROOT; the scales are " + scales},
        {"scale major C D", "the scale is a NAME and an optional ROOT; the scales are " + scales},
        {"scale Major", "unknown scale \"Major\"; the scales are " + scales},
        {"scale lydian", "unknown scale \"lydian\"; the scales are " + scales},
        {"scale major H", root.arg("H")},
        {"scale major c", root.arg("c")},
        {"scale major C##", root.arg("C##")},
        {"mapping cubic", "the mapping is linear or log, not \"cubic\""},
        {"mapping", "the mapping is linear or log, not \"\""},
        {"note-length 17", "the note length is 0 (no Note Off) or 1..16 steps, not \"17\""},
        {"note-length 1.5", "the note length is 0 (no Note Off) or 1..16 steps, not \"1.5\""},
        {"velocity 0", "the velocity is 1..127 or density, not \"0\""},
        {"velocity 128", "the velocity is 1..127 or density, not \"128\""},
        {"velocity loud", "the velocity is 1..127 or density, not \"loud\""},
        {"voices two", "the voices are one (one instrument) or vertex (each vertex its own), not \"two\""},
        {"voices", "the voices are one (one instrument) or vertex (each vertex its own), not \"\""},
        {"voice 3", "a voice is a vertex 1..17 and an instrument, such as \"voice 2 xylophone\""},
        {"voice 0 12", "the vertex of a voice is 1..17, not \"0\""},
        {"voice 18 12", "the vertex of a voice is 1..17, not \"18\""},
        {"voice two 12", "the vertex of a voice is 1..17, not \"two\""},
        {"voice 2 128", "the instrument is a General MIDI program 0..127 or a unique part of an instrument's name, "
                        "not \"128\""},
        {"swing 60", "unknown sound option \"swing\"; the sound options are instrument, channel, keys, scale, "
                     "mapping, note-length, velocity, voices, voice, tempo"},
        {"tempo 19.9 1/16", "\"19.9\" is no tempo: " + tempoShape},
        {"tempo 300.1", "\"300.1\" is no tempo: " + tempoShape},
        {"tempo 120.25 1/16", "\"120.25\" is no tempo: " + tempoShape},
        {"tempo 1e2", "\"1e2\" is no tempo: " + tempoShape},
        {"tempo 120. 1/16", "\"120.\" is no tempo: " + tempoShape},
        {"tempo 120 1/12", "\"1/12\" is no note: " + tempoShape},
        {"tempo 120 1/16T", "\"1/16T\" is no note: " + tempoShape},
        {"tempo 120 1/16 swing", tempoShape},
        {"tempo", tempoShape},
    };
    // Values other than the defaults, so a parser that reset the options on an error would be
    // noticed as well as one that stored half a value.
    SoundOptions before;
    before.instrument = 40;
    before.lowKey = 50;
    before.noteLength = 3;
    for (const Case& c : cases) {
        const QStringList words = Words(c.line);
        // Copied anew for each case, so a change leaked by one refusal can't affect the next.
        SoundOptions options = before;
        QString error;
        EXPECT_FALSE(ParseSoundOption(words[0], words.mid(1), options, &error)) << c.line;
        // Compared as std::string so that a failure prints readable text.
        EXPECT_EQ(error.toStdString(), c.message.toStdString()) << c.line;
        EXPECT_TRUE(options == before) << c.line;
    }
}

// Checks the lookup by name: upper and lower case don't matter, a part is enough if it fits one
// instrument, and a part that fits several or none is refused with its own message.
TEST(SessionForm, NamesAnInstrumentByAPartOfItsNameInTheSoundFont)
{
    // The names come from a SoundFont on the system. Without one the list is empty and there is
    // nothing to look up, so the test is skipped rather than failed.
    if (InstrumentNames().isEmpty())
        GTEST_SKIP() << "no General MIDI SoundFont (package fluid-soundfont-gm)";
    // The position in the list is the program number, so all 128 General MIDI programs must have
    // an entry. It is an ASSERT because the next line indexes the list.
    ASSERT_EQ(InstrumentNames().size(), 128);
    EXPECT_TRUE(InstrumentNames()[12].contains(QStringLiteral("Marimba"), Qt::CaseInsensitive));

    struct Case {
        const char* line;
        int program;
    };
    // The expected programs are what the names say in General MIDI.
    // A whole name wins over the names that contain it: Strings, not Slow Strings or Synth Strings 1.
    for (const Case c : std::vector<Case>{{"instrument Marimba", 12}, {"instrument marimba", 12},
                                          {"instrument Yamaha Grand Piano", 0}, {"instrument Glocken", 9},
                                          {"instrument strings", 48}}) {
        const QStringList words = Words(c.line);
        SoundOptions options;
        QString error;
        EXPECT_TRUE(ParseSoundOption(words[0], words.mid(1), options, &error)) << c.line << ": " << error.toStdString();
        EXPECT_EQ(options.instrument, c.program) << c.line;
    }

    SoundOptions options;
    QString error;
    EXPECT_FALSE(ParseSoundOption(QStringLiteral("instrument"), {QStringLiteral("Piano")}, options, &error));
    // The message lists the instruments that fit, beginning with program 0. Only its start and end
    // are compared, which leaves the list between them to the SoundFont's names.
    EXPECT_TRUE(error.startsWith(QStringLiteral("\"Piano\" fits more than one instrument (0 "))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral("; give more of the name, or the program 0..127"))) << error.toStdString();
    EXPECT_FALSE(ParseSoundOption(QStringLiteral("instrument"), {QStringLiteral("Theremin")}, options, &error));
    EXPECT_EQ(error.toStdString(), "no instrument of the SoundFont has \"Theremin\" in its name; give a General MIDI "
                                   "program 0..127 or part of a name, such as \"Marimba\"");
    // 12 is the default instrument. The same options went through both refusals above, and neither
    // may have moved it.
    EXPECT_EQ(options.instrument, 12);
}

// One set of options shared by the session and command-line tests, which shows that both forms
// lead to the same result. A field changed here has to be changed in the written lines and in the
// argument list that are compared with it.
SoundOptions Everything()
{
    SoundOptions o;
    o.instrument = 88;
    o.channel = 3;
    o.lowKey = 40;
    o.highKey = 80;
    o.scale = Scale::MinorPentatonic;
    o.root = 9;
    o.mapping = PitchMapping::Log;
    o.noteLength = 4;
    o.velocityFromDensity = true;
    return o;
}

// Checks writing and reading as a pair: whatever SoundOptionLines writes, ParseSoundOption must
// turn back into equal options. Since only differences from the defaults are written, the reader
// has to start from the defaults.
TEST(SessionForm, WritesTheOptionsThatDifferFromTheDefaultsAndReadsThemBack)
{
    // Untouched options write no lines at all.
    EXPECT_TRUE(SoundOptionLines(SoundOptions{}).isEmpty());
    EXPECT_EQ(SoundOptionLines(Everything()),
              QStringList({"instrument 88", "channel 3", "keys 40 80", "scale minor-pentatonic A", "mapping log",
                           "note-length 4", "velocity density"}));

    std::vector<SoundOptions> sets{Everything()};
    // Only HIGH differs from the defaults, but a keys line has to carry both numbers, so LOW must
    // be written along with it. The scale is set without a root of its own.
    SoundOptions some;
    some.highKey = 90;
    some.scale = Scale::Major;
    some.velocity = 64;
    sets.push_back(some);
    SoundOptions rooted;
    rooted.scale = Scale::Blues;
    rooted.root = 10;
    // Program 0 is a real choice of instrument, so it must be written and not be taken for an
    // unset value.
    rooted.instrument = 0;
    sets.push_back(rooted);
    SoundOptions voiced;
    voiced.voices = VoiceMode::Vertex;
    // The first and last entries of the list with the lowest and highest programs, where a slip of
    // one between vertex and index would show.
    voiced.voice[0] = 0;
    voiced.voice[14] = 127;
    sets.push_back(voiced);
    SoundOptions inBeats;
    // Both fields travel in one tempo line. 973 has to be written with its decimal as 97.3, or the
    // tenths would be lost on the way back.
    inBeats.tempoTenths = 973;
    inBeats.stepNote = StepNote::SixteenthTriplet;
    sets.push_back(inBeats);
    SoundOptions chosenButOff;   // voices chosen in the dialog are kept while one instrument plays
    chosenButOff.voice[7] = 40;
    sets.push_back(chosenButOff);
    for (const SoundOptions& set : sets) {
        // Declared outside the inner loop because the lines build on each other: each adds its
        // option to what the earlier ones set.
        SoundOptions read;
        for (const QString& line : SoundOptionLines(set)) {
            // Unlike Words, this split keeps empty parts, so a doubled space in a written line
            // would reach the parser as an empty word.
            const QStringList words = line.split(u' ');
            QString error;
            ASSERT_TRUE(ParseSoundOption(words[0], words.mid(1), read, &error)) << line.toStdString();
        }
        EXPECT_TRUE(read == set) << SoundOptionLines(set).join(u'|').toStdString();
    }
}

// The options as `zentrove ARGUMENTS` gives them, or the error.
std::pair<SoundOptions, QString> FromCommandLine(QStringList arguments, const SoundOptions& start = {})
{
    QCommandLineParser parser;
    AddOptions(parser);
    // QCommandLineParser takes the first argument for the program's name and skips it. Without
    // this the first real option would be lost.
    arguments.prepend(QStringLiteral("zentrove"));
    // parse only reports an error, where process would end the program and the test run with it.
    EXPECT_TRUE(parser.parse(arguments)) << parser.errorText().toStdString();
    SoundOptions options = start;
    QString error;
    const bool applied = ApplySoundOptions(parser, options, &error);
    // Holds for every command line tried through this helper: a refusal always comes with a
    // message, and a success never leaves one.
    EXPECT_EQ(applied, error.isEmpty());
    if (!applied) {
        // Options are applied all or none. A good option beside a bad one must not get through.
        EXPECT_TRUE(options == start) << "a refused command line changed the options";
    }
    return {options, error};
}

TEST(CommandLineForm, TakesTheSameOptionsWithColonsForRangeAndRoot)
{
    // A range and a root are joined to their value by a colon, because each option takes a single
    // argument here, where a session line would use further words.
    const auto [options, error] = FromCommandLine({"--instrument", "88", "--channel", "3", "--keys", "40:80", "--scale",
                                                   "minor-pentatonic:A", "--mapping", "log", "--note-length", "4",
                                                   "--velocity", "density"});
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(options == Everything());

    // They apply over what a session file set; an option given twice counts the last time.
    SoundOptions session;
    session.noteLength = 8;
    session.scale = Scale::Major;
    const auto [over, none] = FromCommandLine({"--scale", "dorian", "--channel", "2", "--channel", "5"}, session);
    EXPECT_EQ(over.noteLength, 8);
    // A new scale given without a root has root 0, while the note length from the session stays,
    // as no argument mentions it.
    EXPECT_EQ(over.scale, Scale::Dorian);
    EXPECT_EQ(over.root, 0);
    EXPECT_EQ(over.channel, 5);

    // With no arguments, the options from the session come through unchanged.
    EXPECT_TRUE(FromCommandLine({}, Everything()).first == Everything());

    // A tempo's note follows a colon, a sixteenth unless given; off gives the step back to the slider.
    EXPECT_EQ(FromCommandLine({"--tempo", "120"}).first.tempoTenths, 1200);
    EXPECT_EQ(FromCommandLine({"--tempo", "120"}).first.stepNote, StepNote::Sixteenth);
    const SoundOptions triplets = FromCommandLine({"--tempo", "97.3:1/16t"}).first;
    EXPECT_EQ(triplets.tempoTenths, 973);
    EXPECT_EQ(triplets.stepNote, StepNote::SixteenthTriplet);
    // Turning the tempo off resets the step note as well as the tempo: the triplet from the start
    // is gone and the result equals plain defaults.
    EXPECT_TRUE(FromCommandLine({"--tempo", "off"}, triplets).first == SoundOptions{});
}

// The README's examples of instrument names, each run as a session line or as the command line it
// shows, against the system's SoundFont: each picks one instrument, a whole name its own.
TEST(CommandLineForm, TheReadmesInstrumentNamesPickOneInstrumentEach)
{
    if (InstrumentNames().isEmpty())
        GTEST_SKIP() << "no General MIDI SoundFont (package fluid-soundfont-gm)";
    QFile readme(QStringLiteral(ZENTROVE_README));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    QString row;
    // Stops at the first row that begins with the option's name, so later mentions of it in the
    // README aren't read.
    while (!readme.atEnd() && row.isEmpty()) {
        const QString line = QString::fromUtf8(readme.readLine());
        // The line starts with a bar, so part 0 is empty, part 1 is the option's name and part 2
        // is the cell that describes it. A bar inside that cell would cut the text short.
        if (line.startsWith(QLatin1String("| `instrument` |")))
            row = line.section(u'|', 2, 2);
    }
    ASSERT_FALSE(row.isEmpty()) << "the README's row of the instrument option";

    int names = 0;
    const QStringList pieces = row.split(u'`');   // the code spans are the odd pieces
    // Splitting "a `b` c" at the backticks gives "a ", "b" and " c", so the text between backticks
    // sits at index 1, then 3, and so on.
    for (qsizetype i = 1; i < pieces.size(); i += 2) {
        const QString example = pieces[i];
        // The test for empty comes first because front() must not be called on an empty string.
        if (example.isEmpty() || example.front().isDigit())
            continue;   // a program's number
        SoundOptions options;
        QString error, name = example;
        if (example.startsWith(QLatin1String("--instrument "))) {
            // 13 is the length of "--instrument " with its space, so what remains is the name
            // alone.
            name = example.mid(13);
            // A shell would remove these quotes before the program saw the argument, so they are
            // removed here too.
            if (name.startsWith(u'"') && name.endsWith(u'"'))
                name = name.mid(1, name.size() - 2);
            std::tie(options, error) = FromCommandLine({QStringLiteral("--instrument"), name});
        } else {
            // The result is not used here because the error is checked below for both branches
            // alike.
            ParseSoundOption(QStringLiteral("instrument"), name.split(u' ', Qt::SkipEmptyParts), options, &error);
        }
        EXPECT_TRUE(error.isEmpty()) << example.toStdString() << ": " << error.toStdString();
        const QString chosen = InstrumentNames()[options.instrument];
        EXPECT_TRUE(chosen.contains(name, Qt::CaseInsensitive)) << example.toStdString() << " chose " << chosen.toStdString();
        // If the example is the whole name of an instrument, exactly that one must be chosen, not
        // another whose name merely contains it.
        if (InstrumentNames().contains(name, Qt::CaseInsensitive)) {
            EXPECT_EQ(chosen.compare(name, Qt::CaseInsensitive), 0) << example.toStdString() << " chose " << chosen.toStdString();
        }
        ++names;
    }
    // Guards against an empty pass: if the row were reworded so that no names were found, the loop
    // would check nothing and still succeed.
    EXPECT_GE(names, 3) << "the README names instruments in its row: " << row.toStdString();
}

// Two kinds of message are expected. A value whose colons don't fit is refused in the command
// line's own words with an example, while a value that splits well but holds a bad part gets the
// session parser's message after the option's name. So "40-80" is the first kind, and ":80", which
// splits into an empty LOW and 80, is the second.
TEST(CommandLineForm, RefusesABadValueWithOneMessageAndAppliesNothing)
{
    struct Case {
        QStringList arguments;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--keys", "40-80"}, "--keys takes LOW:HIGH with 0 <= LOW <= HIGH <= 127, for example --keys 40:80, not \"40-80\""},
        {{"--keys", "40:60:80"}, "--keys takes LOW:HIGH with 0 <= LOW <= HIGH <= 127, for example --keys 40:80, not \"40:60:80\""},
        {{"--keys", "90:80"}, "--keys: LOW 90 is above HIGH 80; the keys are LOW HIGH with 0 <= LOW <= HIGH <= 127"},
        {{"--keys", ":80"}, "--keys: a key is a whole number 0..127, not \"\""},
        {{"--scale", "major:D:E"}, "--scale takes NAME or NAME:ROOT, for example --scale minor-pentatonic:A, not \"major:D:E\""},
        {{"--scale", "major:H"}, "--scale: unknown root \"H\"; a root is C, D, E, F, G, A or B, with # or b after it for sharp or flat (F#, Bb)"},
        {{"--channel", "0"}, "--channel: the channel is 1..16, not \"0\""},
        {{"--instrument", "200"}, "--instrument: the instrument is a General MIDI program 0..127 or a unique part of an instrument's name, not \"200\""},
        {{"--mapping", "exp"}, "--mapping: the mapping is linear or log, not \"exp\""},
        {{"--note-length", "-1"}, "--note-length: the note length is 0 (no Note Off) or 1..16 steps, not \"-1\""},
        {{"--velocity", "max"}, "--velocity: the velocity is 1..127 or density, not \"max\""},
        {{"--tempo", "120:1/16:1/8"}, "--tempo takes BPM or BPM:NOTE, for example --tempo 120:1/16, not \"120:1/16:1/8\""},
        {{"--tempo", "400"}, "--tempo: \"400\" is no tempo: the tempo is BPM and a NOTE, BPM 20 to 300 with at most "
                             "one decimal (97.3) and NOTE one of 1/4, 1/8, 1/8t, 1/16, 1/16t, 1/32, such as \"120 1/16\", "
                             "or off"},
        // One bad value refuses the good ones beside it.
        {{"--channel", "4", "--keys", "50:200", "--velocity", "60"}, "--keys: a key is a whole number 0..127, not \"200\""},
    };
    // FromCommandLine also checks that the options are unchanged after each refusal, so only the
    // text is left to compare here.
    for (const Case& c : cases)
        EXPECT_EQ(FromCommandLine(c.arguments).second.toStdString(), c.message) << c.arguments.join(u' ').toStdString();
}

// The studio's options: --sync, --clock-out and --clock-in, each off unless given.
TEST(CommandLineForm, ReadsTheStudiosOptionsAndRefusesABadOneWithOneMessage)
{
    struct Case {
        QStringList arguments;
        TransportSync sync;
        bool clockOut;
        const char* clockIn;
        // An empty message marks a case that must be accepted; any other text is the whole error
        // expected.
        const char* message;
    };
    // Plain jack means the same as jack:bar. Values are case-sensitive, so jack:Beat is refused,
    // and a MIDI source of nothing but a space counts as no name. Refused cases list the default
    // values because nothing may be taken from them.
    const std::vector<Case> cases = {
        {{}, TransportSync::Free, false, "", ""},
        {{"--sync", "jack"}, TransportSync::JackBar, false, "", ""},
        {{"--sync", "jack:bar"}, TransportSync::JackBar, false, "", ""},
        {{"--sync", "jack:beat", "--clock-out"}, TransportSync::JackBeat, true, "", ""},
        {{"--sync", "free"}, TransportSync::Free, false, "", ""},
        {{"--clock-in", "Hydrogen"}, TransportSync::Free, false, "Hydrogen", ""},
        {{"--sync", "alsa"}, TransportSync::Free, false, "",
         "--sync: the sync is jack (from the transport's next bar), jack:beat (its next beat) or free, not \"alsa\""},
        {{"--sync", "jack:Beat"}, TransportSync::Free, false, "",
         "--sync: the sync is jack (from the transport's next bar), jack:beat (its next beat) or free, not \"jack:Beat\""},
        {{"--clock-in", " "}, TransportSync::Free, false, "",
         "--clock-in needs the name of a MIDI source, as --list-midi-outputs names ports"},
    };
    for (const Case& c : cases) {
        // A fresh parser and fresh options for each case, so nothing given in one case is still
        // set in the next.
        QCommandLineParser parser;
        AddOptions(parser);
        QStringList arguments = c.arguments;
        arguments.prepend(QStringLiteral("zentrove"));
        ASSERT_TRUE(parser.parse(arguments)) << parser.errorText().toStdString();
        StudioOptions options;
        QString error;
        const bool read = ReadStudioOptions(parser, options, &error);
        // Adds the arguments to any failure reported in the rest of this pass, so the comparisons
        // below don't have to name their case.
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(error.toStdString(), c.message);
        EXPECT_EQ(read, error.isEmpty());
        EXPECT_EQ(options.sync, c.sync);
        EXPECT_EQ(options.clockOut, c.clockOut);
        EXPECT_EQ(options.clockIn.toStdString(), c.clockIn);
    }
}

} // namespace
