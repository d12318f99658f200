// The built-in synthesizer, rendered offline with the system's General MIDI SoundFont and
// listened to with a small pitch detector.
#include "platform/synth/SoftSynth.h"
#include "platform/synth/SoundFontPresets.h"
#include "platform/text/OutsideText.h"
#include "tests/platform/support/StderrCapture.h"
#include "tests/support/Pitch.h"
#include "tests/support/TinySoundFont.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using platform::MidiWord;
using platform::SoftSynth;
using platform::soundFontPresets;

// Only the tests on the SoftSynthTest fixture need this file and skip without it; the
// SoftSynthLoad and SoftSynthInstruments tests write their own small SoundFonts and run anywhere.
const QString kSoundFont = QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2");
constexpr int kRate = 48000;
// Program numbers count from 0, as they travel in a Program Change; General MIDI's printed list
// counts from 1 and has this one as 13.
constexpr int kMarimba = 12;
constexpr int kOrgan = 16;     // sounds for as long as the key is held
// FluidSynth's reverb keeps a tiny offset in its lines against denormals; silence is below this.
constexpr float kSilence = 1e-6f;

// Packs a MIDI message with the status in the lowest byte: message(0x90, 60, 100) is 0x643C90.
// Nothing is masked, so a data value above 0xFF would spill into the next byte.
constexpr MidiWord message(unsigned status, unsigned data1 = 0, unsigned data2 = 0)
{
    return status | data1 << 8 | data2 << 16;
}

// Moves the synthesizer on by this much time and returns the mean of both channels. Calls follow
// one another in the same stream, so a note still held goes on in the next call's samples.
std::vector<float> render(SoftSynth& synth, double seconds)
{
    const int frames = static_cast<int>(seconds * synth.sampleRate());
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size()), mono(left.size());
    synth.render(left.data(), right.data(), frames);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5f * (left[i] + right[i]);
    return mono;
}

float peak(const std::vector<float>& samples, std::size_t from = 0)
{
    float result = 0;
    for (std::size_t i = from; i < samples.size(); ++i)
        result = std::max(result, std::fabs(samples[i]));
    return result;
}

// A plain sum of squares, not divided by the length, so only recordings of equal length can be
// compared.
double energy(const std::vector<float>& samples)
{
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return sum;
}

// Signed distance on a scale where an octave is 12: 523.26 against 261.63 gives 12, the reverse
// -12. A pitch of 0 gives minus infinity, which fails the tests' bounds.
double semitonesBetween(double f, double reference)
{
    return 12.0 * std::log2(f / reference);
}

class SoftSynthTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test's body from running, so no derived test
    // plays a synthesizer without its SoundFont.
    void SetUp() override
    {
        if (!QFileInfo::exists(kSoundFont))
            GTEST_SKIP() << kSoundFont.toStdString()
                         << " is missing; install the package fluid-soundfont-gm to run this test";
        QString error;
        ASSERT_TRUE(synth.loadSoundFont(kSoundFont, &error)) << error.toStdString();
    }

    // An instrument, then a note: returns the first 0.5 s of it.
    std::vector<float> strike(int key, int program = kMarimba)
    {
        // The instrument has to come first, since a Program Change applies to notes struck after
        // it. No Note Off follows: the key is still down on return, which NoteEnding relies on.
        synth.send(message(0xC0, unsigned(program)));
        synth.send(message(0x90, unsigned(key), 100));
        return render(synth, 0.5);
    }

    // GoogleTest builds a new fixture for each test, so a bend or a held note cannot reach the
    // next one.
    SoftSynth synth{kRate};
};

struct Note {
    int key;
    double hertz;
};

// The parameter comes through WithParamInterface because SoftSynthTest already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class MarimbaPitch : public SoftSynthTest, public ::testing::WithParamInterface<Note> {};

TEST_P(MarimbaPitch, SoundsOnlyOnceStruckAndAtTheKeysPitch)
{
    synth.send(message(0xC0, kMarimba));
    EXPECT_LT(peak(render(synth, 0.1)), kSilence) << "sound before any note";

    synth.send(message(0x90, unsigned(GetParam().key), 100));
    const std::vector<float> note = render(synth, 0.5);
    EXPECT_GT(peak(note), 0.01f) << "the note is silent";
    const double pitch = EstimatePitch(note, static_cast<std::size_t>(0.05 * kRate), kRate);
    // Under one semitone either way, about 247 to 277 Hz for key 60, so a neighbouring key or a
    // wrong octave fails.
    EXPECT_LT(std::fabs(semitonesBetween(pitch, GetParam().hertz)), 1.0)
        << "key " << GetParam().key << " sounds at " << pitch << " Hz";
}

INSTANTIATE_TEST_SUITE_P(LowMiddleHigh, MarimbaPitch,
                         ::testing::Values(Note{35, 61.74}, Note{60, 261.63}, Note{82, 932.33}),
                         [](const auto& test) { return "Key" + std::to_string(test.param.key); });

// The two data bytes carry seven bits each, the low ones first: msb * 128 + lsb. 0x40, 0x00 is
// 8192, the centre; 0x7F, 0x7F is 16383, one step short of the full two semitones up.
struct Bend {
    const char* name;
    unsigned lsb, msb;
    double semitones;   // FluidSynth's default bend range is two semitones
};

class PitchBend : public SoftSynthTest, public ::testing::WithParamInterface<Bend> {};

TEST_P(PitchBend, MovesTheNote)
{
    // The bend is sent before strike() selects the instrument and plays, so it must outlast the
    // Program Change and apply to a note that starts later.
    synth.send(message(0xE0, GetParam().lsb, GetParam().msb));
    const double pitch = EstimatePitch(strike(60), static_cast<std::size_t>(0.05 * kRate), kRate);
    EXPECT_NEAR(semitonesBetween(pitch, 261.63), GetParam().semitones, 0.5) << pitch << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Extremes, PitchBend,
                         ::testing::Values(Bend{"Lowest", 0x00, 0x00, -2.0},
                                           Bend{"Centre", 0x00, 0x40, 0.0},
                                           Bend{"Highest", 0x7F, 0x7F, 2.0}),
                         [](const auto& test) { return std::string(test.param.name); });

struct Ending {
    const char* name;
    MidiWord word;
    bool stops;
};

class NoteEnding : public SoftSynthTest, public ::testing::WithParamInterface<Ending> {};

// An organ note lasts until it is ended; what ends it leaves a short release and some reverb.
TEST_P(NoteEnding, EndsTheNoteOrLeavesItSounding)
{
    const double before = energy(strike(60, kOrgan));
    synth.send(GetParam().word);
    // Rendered and thrown away: the release and the first of the reverb fall in these 0.3 s and
    // would otherwise count as a note still sounding.
    render(synth, 0.3);
    // As long as the recording in `before`, so the energies compare directly. Anything between 1%
    // and 30% of it fails both kinds of case.
    const double after = energy(render(synth, 0.5));
    if (GetParam().stops)
        EXPECT_LT(after, 0.01 * before);
    else
        EXPECT_GT(after, 0.3 * before);
}

// The note sounds on channel 0, key 60. A Note On with velocity 0 counts as a Note Off in MIDI,
// 0x81 addresses channel 1, and 0x3C lacks the high bit of a status byte, so it must be ignored.
INSTANTIATE_TEST_SUITE_P(
    Messages, NoteEnding,
    ::testing::Values(Ending{"NoteOff", message(0x80, 60, 64), true},
                      Ending{"NoteOnVelocityZero", message(0x90, 60, 0), true},
                      Ending{"AllSoundOff", message(0xB0, 120, 0), true},
                      Ending{"SystemReset", message(0xFF), true},
                      Ending{"NoteOffForAnotherKey", message(0x80, 61, 64), false},
                      Ending{"NoteOffOnAnotherChannel", message(0x81, 60, 64), false},
                      Ending{"TimingClock", message(0xF8), false},
                      Ending{"DataByteWithoutStatus", message(0x3C, 0x00), false}),
    [](const auto& test) { return std::string(test.param.name); });

// What the SoundFont has, for telling a user of a Program Change that cannot sound.
TEST_F(SoftSynthTest, KnowsWhichInstrumentsTheSoundFontHas)
{
    struct Case {
        int bank, program;
        bool has;
    };
    // Bank 128 is where FluidSynth keeps the drum kits. Bank 5 must not fall back to bank 0, and
    // programs outside 0 to 127 must be answered with false.
    for (const Case c : {Case{0, 12, true}, Case{0, 0, true}, Case{0, 127, true}, Case{128, 0, true},
                         Case{128, 20, false}, Case{5, 12, false}, Case{0, 128, false}, Case{0, -1, false}})
        EXPECT_EQ(synth.hasProgram(c.bank, c.program), c.has) << "bank " << c.bank << ", program " << c.program;
    EXPECT_FALSE(SoftSynth().hasProgram(0, 12)) << "a synthesizer without a SoundFont has nothing";
}

// A SoundFont that is missing, unreadable or broken is one reason, naming the file escaped, and
// nothing of the libraries' own on the terminal (libinstpatch, which FluidSynth tries a broken file
// with, warns through GLib).
TEST(SoftSynthLoad, ExplainsAMissingOrBrokenSoundFontAndLeavesTheTerminalAlone)
{
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray valid = TinySoundFont({{0, 40, "Tiny Violin"}});
    struct Case {
        const char* name;
        QByteArray contents;   // written unless the file is to be missing or a folder
    };
    // The length 29 is given because the constructor would otherwise stop at the first zero byte;
    // it includes the literal's closing zero. "no pdta" ends 8 bytes before that tag, ahead of its
    // LIST header, so the preset data is gone altogether while the chunks before it stay whole.
    const std::vector<Case> cases = {
        {"nonexistent.sf2", {}},
        {"folder.sf2", {}},
        {"empty.sf2", QByteArray("")},
        {"riff.sf2", QByteArray("RIFF\0\0\0\0this is no SoundFont", 29)},
        {"garbage.sf2", QByteArray(4000, '\x9c')},
        {"cut.sf2", valid.left(valid.size() / 2)},
        {"no pdta.sf2", valid.left(valid.indexOf("pdta") - 8)},
        {"retitles\x1b]0;owned\x07 the terminal.sf2", QByteArray(4000, '\x9c')},
    };
    // The control category includes line breaks as well as escape and bell, so the reason must
    // also stay on one line.
    const auto harmless = [](const QString& text) {
        return std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
    };
    // Made before the loop; its null contents keep the loop from trying to write a file over it.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder.sf2")));
    for (const Case& c : cases) {
        const QString file = folder.filePath(QString::fromLatin1(c.name));
        // Null and empty differ here: QByteArray("") is not null, so empty.sf2 is written with no
        // bytes, while nonexistent.sf2 never comes to be.
        if (!c.contents.isNull()) {
            ASSERT_TRUE(WriteTestFile(file, c.contents)) << c.name;
        }
        // Set up ahead of the synthesizer and read after both loadSoundFont() and
        // soundFontPresets(), so output from either one fails the case.
        StderrCapture terminal;
        SoftSynth synth;
        QString error;
        EXPECT_FALSE(synth.loadSoundFont(file, &error)) << c.name;
        EXPECT_TRUE(error.contains(platform::Escaped(file))) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(harmless(error)) << c.name << ": " << error.toStdString();
        // Program 40 is the one the intact fixture holds, so a cut file that was half loaded would
        // show up here.
        EXPECT_FALSE(synth.hasProgram(0, 40)) << c.name;
        QString presetsError;
        EXPECT_TRUE(soundFontPresets(file, &presetsError).empty()) << c.name;
        EXPECT_TRUE(presetsError.contains(platform::Escaped(file))) << c.name << ": " << presetsError.toStdString();
        EXPECT_TRUE(harmless(presetsError)) << c.name << ": " << presetsError.toStdString();
        EXPECT_EQ(terminal.text(), "") << c.name;
    }

    // The whole of the same file loads: the cases above are broken, not the fixture.
    const QString whole = folder.filePath(QStringLiteral("whole.sf2"));
    ASSERT_TRUE(WriteTestFile(whole, valid));
    SoftSynth synth;
    QString error;
    EXPECT_TRUE(synth.loadSoundFont(whole, &error)) << error.toStdString();
    EXPECT_TRUE(synth.hasProgram(0, 40));
    // Program 12 is in General MIDI but not in this fixture, so the answer must come from the
    // loaded file.
    EXPECT_FALSE(synth.hasProgram(0, 12));
}

// What a SoundFont lacks is said with its name escaped and whole, whatever the name holds (a "%2"
// is no placeholder), and General MIDI's name for the program.
TEST(SoftSynthInstruments, SaysWhichProgramTheSoundFontLacks)
{
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Were the name put in with QString::arg() ahead of another argument, its "%2" could be taken
    // for a place to fill; the escape sequence would switch a terminal to reverse video.
    const QString file = folder.filePath(QStringLiteral("50%2 off\x1b[7m.sf2"));
    ASSERT_TRUE(WriteTestFile(file, TinySoundFont({{0, 40, "Tiny Violin"}, {128, 0, "Tiny Kit"}})));
    SoftSynth synth;
    ASSERT_TRUE(synth.loadSoundFont(file));
    const QString named = QStringLiteral("the SoundFont ") + platform::Escaped(file);
    struct Case {
        int bank, program;
        QString says;   // empty: it has it
    };
    // General MIDI's names are expected in bank 0 only: bank 5 gets the bare number, and bank 128
    // speaks of a drum kit. Program 40 in bank 5 is lacking although bank 0 has it.
    for (const Case& c : {Case{0, 40, {}}, Case{128, 0, {}},
                          Case{0, 12, named + QStringLiteral(" has no instrument for program 12 (Marimba) in bank 0")},
                          Case{0, 127, named + QStringLiteral(" has no instrument for program 127 (Gunshot) in bank 0")},
                          Case{128, 8, named + QStringLiteral(" has no drum kit for program 8 in bank 128")},
                          Case{5, 40, named + QStringLiteral(" has no instrument for program 40 in bank 5")}})
        EXPECT_EQ(synth.missingProgram(c.bank, c.program).toStdString(), c.says.toStdString())
            << "bank " << c.bank << ", program " << c.program;
    EXPECT_EQ(SoftSynth().missingProgram(0, 12).toStdString(), "no SoundFont is loaded");
}

} // namespace
