// Choosing and opening MIDI outputs. Devices added by the test make the choices the same on
// every machine, whatever ports it has.
#include "platform/ports/MidiService.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace platform;

// An added device together with what its sink has received. The sink registered in recorders()
// appends to words, and the tests read them straight after sending, with no wait or lock.
struct Recorder {
    QString name;
    unsigned number = 0;
    std::vector<MidiWord> words;
};

// Synth to Plain double as indices into recorders(), Synth being the slot left unused since device
// 0 is not an added one. Nothing is 4, one past the end: it only marks a lookup that must fail and
// may not be passed to numberOf().
enum Which { Synth, Alpha, Beta, Plain, Nothing };

// Added once per process: added devices stay for its life.
std::vector<Recorder>& recorders()
{
    static std::vector<Recorder>* all = [] {
        // Sized once and never grown or freed: each sink keeps a reference to its element, which a
        // reallocation or a destructor at exit would leave dangling.
        auto* r = new std::vector<Recorder>(4);
        (*r)[Alpha].name = QStringLiteral("Ztest Qx-Alpha Recorder");
        (*r)[Beta].name = QStringLiteral("Ztest Qx-Beta Recorder");
        (*r)[Plain].name = QStringLiteral("Ztest Qx");
        // The order matters: Plain is added last, so it has the highest device number, which the
        // list test and the out-of-range test build on.
        for (int which : {Alpha, Beta, Plain}) {
            Recorder& rec = (*r)[std::size_t(which)];
            rec.number = addMidiOutputDevice(rec.name, [&rec](MidiWord w) { rec.words.push_back(w); });
        }
        return r;
    }();
    return *all;
}

// Every test sees the same devices, whichever of them runs alone.
class AddRecorders : public ::testing::Environment {
    void SetUp() override { recorders(); }
};
// The variable exists only so that registration runs during static initialization, before the
// tests start. GoogleTest takes ownership of the environment and deletes it.
const auto* const addRecorders = ::testing::AddGlobalTestEnvironment(new AddRecorders);

// Takes anything but Nothing, which would index past the end.
unsigned numberOf(Which which)
{
    return which == Synth ? 0 : recorders()[std::size_t(which)].number;
}

// "{alpha}" and the like stand for the device numbers, known only at run time.
QString resolve(const char* asked)
{
    // Text without a placeholder passes through unchanged. If Alpha were device 3, "{alpha}:
    // Ztest" would become "3: Ztest".
    QString s = QString::fromUtf8(asked);
    s.replace(QStringLiteral("{alpha}"), QString::number(numberOf(Alpha)));
    s.replace(QStringLiteral("{beta}"), QString::number(numberOf(Beta)));
    return s;
}

TEST(MidiOutputList, StartsWithTheSynthesizerAndEndsWithAddedDevices)
{
    const QStringList devices = midiOutputDevices();
    // The synthesizer and the three recorders make four; ports of the machine itself may add more
    // in between.
    ASSERT_GE(devices.size(), 4);
    EXPECT_TRUE(devices[0].contains(QStringLiteral("synthesizer"), Qt::CaseInsensitive)) << devices[0].toStdString();
    for (int which : {Alpha, Beta, Plain}) {
        const Recorder& rec = recorders()[std::size_t(which)];
        ASSERT_LT(rec.number, unsigned(devices.size()));
        EXPECT_EQ(devices[int(rec.number)], rec.name);
    }
    EXPECT_EQ(numberOf(Plain), unsigned(devices.size()) - 1);
}

// One query and the device it must find. With Nothing as expected, the lookup must return -1 and
// list the choices.
struct Lookup {
    const char* label;
    const char* asked;
    Which expected;
};

class FindMidiOutput : public ::testing::TestWithParam<Lookup> {};

TEST_P(FindMidiOutput, FindsTheMeantDeviceOrListsTheChoices)
{
    const QString asked = resolve(GetParam().asked);
    QString error;
    const int found = findMidiOutput(asked, &error);
    if (GetParam().expected != Nothing) {
        EXPECT_EQ(found, int(numberOf(GetParam().expected))) << error.toStdString();
        return;
    }
    EXPECT_EQ(found, -1);
    const QStringList devices = midiOutputDevices();
    // The whole list is checked, as "0: name", "1: name" and so on, so the machine's own ports
    // have to appear as well.
    for (int i = 0; i < devices.size(); ++i)
        EXPECT_TRUE(error.contains(QStringLiteral("%1: %2").arg(i).arg(devices[i])))
            << "choice " << i << " missing from:\n" << error.toStdString();
    // The error text is optional: a failed lookup must cope with a null pointer for it.
    EXPECT_EQ(findMidiOutput(asked, nullptr), -1);
}

// "Ztest Qx" is part of all three recorder names but equals only Plain's, so an exact match has to
// win before parts are counted. "Qx-" is part of two names and equals none, so it is refused. The
// twenty-digit number exceeds even 64 bits and must fail rather than wrap round to a valid device.
INSTANTIATE_TEST_SUITE_P(
    Choices, FindMidiOutput,
    ::testing::Values(Lookup{"Zero", "0", Synth},
                      Lookup{"Number", "{alpha}", Alpha},
                      Lookup{"NumberInBlanks", " {beta}\t", Beta},
                      Lookup{"FullNameAnyCase", "ZTEST QX-ALPHA RECORDER", Alpha},
                      Lookup{"FullNameBeatsLongerNames", "Ztest Qx", Plain},
                      Lookup{"UniquePart", "qx-beta", Beta},
                      Lookup{"UniquePartOfTheSynthesizer", "built-in synth", Synth},
                      Lookup{"PartOfTwo", "Qx-", Nothing},
                      Lookup{"PartOfThree", "Recorder", Nothing},
                      Lookup{"Unknown", "no such output anywhere", Nothing},
                      Lookup{"NumberBeyond", "99999", Nothing},
                      Lookup{"NumberBeyondAnyInteger", "99999999999999999999", Nothing},
                      Lookup{"Negative", "-1", Nothing},
                      Lookup{"Blank", "  ", Nothing}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(FindMidiOutputError, NamesTheCandidatesOfAnAmbiguousName)
{
    QString error;
    ASSERT_EQ(findMidiOutput(QStringLiteral("qx-"), &error), -1);
    // Only the first line is held to the candidates: the full text lists every device, so the
    // synthesizer would turn up there in any case.
    const QString firstLine = error.section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(firstLine.contains(resolve("{alpha}: Ztest Qx-Alpha Recorder"))) << error.toStdString();
    EXPECT_TRUE(firstLine.contains(resolve("{beta}: Ztest Qx-Beta Recorder"))) << error.toStdString();
    EXPECT_FALSE(firstLine.contains(QStringLiteral("Built-in"))) << error.toStdString();
}

TEST(AddedMidiOutput, ReceivesEveryWordAsSentAndOpensOnce)
{
    Recorder& alpha = recorders()[Alpha];
    Recorder& beta = recorders()[Beta];
    // The recorders are shared by the whole process, so words left from an earlier run of this
    // test, as with --gtest_repeat, would spoil the comparison.
    alpha.words.clear();
    beta.words.clear();
    const MidiOutHandle a = openMidiOutput(alpha.number);
    const MidiOutHandle b = openMidiOutput(beta.number);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(openMidiOutput(alpha.number), a);

    // Not even malformed words are touched: the sink decides.
    const std::vector<MidiWord> toAlpha{0x00000CC0, 0x00643C90, 0x00003C80, 0xFFFFFFFF, 0x00000000};
    const std::vector<MidiWord> toBeta{0x000000F0, 0x7F7F7FE0, 0x00000045};
    // Sending alternates between the two devices, so a word that reached the wrong sink would show
    // in both lists.
    for (std::size_t i = 0; i < std::max(toAlpha.size(), toBeta.size()); ++i) {
        if (i < toAlpha.size())
            sendMidiMessage(a, toAlpha[i]);
        if (i < toBeta.size())
            sendMidiMessage(b, toBeta[i]);
    }
    // Compared without waiting, so this also requires that sendMidiMessage has called the sink
    // before it returns.
    EXPECT_EQ(alpha.words, toAlpha);
    EXPECT_EQ(beta.words, toBeta);
}

TEST(OpenMidiOutput, RefusesANumberBeyondTheDevices)
{
    // Plain has the highest number, so one more is the first that names no device.
    const unsigned beyond = numberOf(Plain) + 1;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(openMidiOutput(beyond), nullptr);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(std::to_string(beyond)), std::string::npos) << said;
    EXPECT_NE(said.find(resolve("{alpha}: Ztest Qx-Alpha Recorder").toStdString()), std::string::npos) << said;
}

// Kept before BuiltInSynthesizer below: on a machine with sound that one opens the synthesizer
// for the rest of the process.
TEST(BuiltInSynthesizer, WithoutItsSoundFontSaysWhatIsMissing)
{
    setSoundFont(QStringLiteral("/nonexistent.sf2"));
    EXPECT_EQ(soundFont(), QStringLiteral("/nonexistent.sf2"));
    ::testing::internal::CaptureStderr();
    const MidiOutHandle synth = openMidiOutput(0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The path is process-wide, so it is reset as soon as the attempt is over.
    setSoundFont(QString());

    EXPECT_EQ(synth, nullptr);
    EXPECT_NE(said.find("/nonexistent.sf2"), std::string::npos) << said;
    EXPECT_NE(said.find("fluid-soundfont-gm"), std::string::npos) << said;
    // The other choices, so the user can go on with one of them.
    EXPECT_NE(said.find(resolve("{alpha}: Ztest Qx-Alpha Recorder").toStdString()), std::string::npos) << said;
    EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 2) << said;

    // Passes by returning: a null handle, given directly or left by the failed opening, must be
    // ignored.
    sendMidiMessage(nullptr, 0x00643C90);
    sendMidiMessage(synth, 0x00643C90);
}

TEST(BuiltInSynthesizer, PlaysOrSaysWhyNot)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2")))
        GTEST_SKIP() << "no General MIDI SoundFont; install the package fluid-soundfont-gm";
    setSoundFont(QString());
    ::testing::internal::CaptureStderr();
    const MidiOutHandle synth = openMidiOutput(0);
    // Sent while the synthesizer gets ready: they wait for it, and nothing blocks.
    sendMidiMessage(synth, 0x00000CC0);
    // Read from the low byte up: 0x90 is note on for channel 1, 0x3C key 60, 0x64 velocity 100.
    sendMidiMessage(synth, 0x00643C90);
    ASSERT_NE(synth, nullptr);
    // The handle comes back before the audio is known to work; only this wait tells. The captured
    // text is read after it, so that complaints made while getting ready are included.
    const bool plays = waitForMidiOutput(synth);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Holds whether or not there is sound: a synthesizer without audio output keeps its handle.
    EXPECT_EQ(openMidiOutput(0), synth);
    if (plays) {   // a machine with sound
        EXPECT_EQ(said, "");
        // Velocity 0 makes this note on a note off for key 60, ending the note sent above.
        sendMidiMessage(synth, 0x00003C90);
    } else {       // no sound server, no sound card: where the tests usually run
        EXPECT_NE(said.find("audio"), std::string::npos) << said;
        EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 2) << said;
    }
}

} // namespace
