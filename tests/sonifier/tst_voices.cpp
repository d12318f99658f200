// Voices by vertex: the landings counted by the vertex they jumped toward, each cell's note on the
// channel of its vertex with that vertex's voice, live, for the keyboard's cursor and in sessions.
#include "tests/support/Fixture.h"

#include "app/AreaDescription.h"
#include "chaos/Chaos.h"
#include "session/Session.h"
#include "session/SessionFile.h"
#include "sonifier/CellNote.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SoundOptions.h"
#include "sonifier/SweepScore.h"

#include <QApplication>
#include <QTest>
#include <array>
#include <vector>

namespace {

using platform::MidiWord;
using Voices = WindowTest;

int StatusKind(MidiWord word)
{
    return static_cast<int>(word & 0xF0);
}
int ChannelOf(MidiWord word)
{
    return static_cast<int>(word & 0x0F) + 1;
}
int Data1(MidiWord word)
{
    return static_cast<int>(word >> 8 & 0x7F);
}

// The four corners of a square 400 wide: at halfway a jump toward a corner lands in that corner's
// quarter (x < 200 toward the left ones, y < 200 toward the top ones), so the quarter names the
// vertex of every landing.
void Square()
{
    AddVertex(0, 0);
    AddVertex(400, 0);
    AddVertex(0, 400);
    AddVertex(400, 400);
}
int SquareVertex(int x, int y)
{
    return (x >= 200 ? 1 : 0) + (y >= 200 ? 2 : 0);
}

void ChooseVoices(VoiceMode mode)
{
    SoundOptions options = Sound;
    options.voices = mode;
    ChangeSound(options);
}

// The Run worked out afresh from the generator as it stands: the landings by slot, as Run
// draws halfway toward any vertex.
using SlotCounts = std::vector<std::array<int, MaxVertices>>;
void CountRunByHand(SlotCounts& counts)
{
    RandomGenerator random = RandomSource;
    int x = PointX, y = PointY;
    for (int step = 0; step < IterationsPerRun; ++step) {
        const int slot = static_cast<int>(random() % static_cast<unsigned>(VertexCount));
        x = (VertexX[slot] + x) / 2;
        y = (VertexY[slot] + y) / 2;
        ++counts[static_cast<std::size_t>(x * GridSize + y)][static_cast<std::size_t>(slot)];
    }
}

TEST_F(Voices, EveryCellNamesTheVertexMostOfItsLandingsJumpedTowardTheLowerOfEquals)
{
    // A vertex placed twice splits its landings between its two slots, so that many cells hold
    // as many toward each: the lower slot must win those.
    const auto check = [](const SlotCounts& counts, int* ties) {
        for (int x = 0; x < GridSize; ++x)
            for (int y = 0; y < GridSize; ++y) {
                const auto& cell = counts[static_cast<std::size_t>(x * GridSize + y)];
                int expected = -1, most = 0;
                for (int slot = 0; slot < MaxVertices; ++slot)
                    if (cell[static_cast<std::size_t>(slot)] > most) {
                        most = cell[static_cast<std::size_t>(slot)];
                        expected = slot;
                    }
                *ties += most > 0 && cell[0] == cell[1] && cell[0] == most;
                ASSERT_EQ(DominantVertex(x, y), expected) << "cell (" << x << ", " << y << ")";
            }
    };
    AddVertex(100, 100);
    AddVertex(100, 100);
    AddVertex(420, 380);
    SlotCounts counts(GridSize * GridSize);
    for (int run = 0; run < 3; ++run) {
        CountRunByHand(counts);
        RunIterations();
    }
    int ties = 0;
    check(counts, &ties);
    EXPECT_GT(ties, 0) << "the fixture must hold cells whose two slots are equal";

    // Reset forgets them: the slots of a new set count from nothing.
    form->ButtonResetClick();
    for (int x = 0; x < GridSize; x += 7)
        for (int y = 0; y < GridSize; y += 7)
            ASSERT_EQ(DominantVertex(x, y), -1);
    AddVertex(400, 50);
    AddVertex(60, 60);
    SlotCounts afresh(GridSize * GridSize);
    CountRunByHand(afresh);
    RunIterations();
    ties = 0;
    check(afresh, &ties);
}

TEST_F(Voices, TheCountsAddUpToTheCellsUnderTheGamesOptions)
{
    PlacePolygon(5);
    JumpRatio = 6180;
    ChosenRule = VertexRule::NotSame;
    RunIterations();
    JumpRatio = HalfwayRatio;
    ChosenRule = VertexRule::NotNeighbour;
    RunIterations();
    long long mismatched = 0, lit = 0;
    for (int x = 0; x < GridSize; ++x)
        for (int y = 0; y < GridSize; ++y) {
            long long sum = 0;
            for (int slot = 0; slot < MaxVertices; ++slot)
                sum += VertexHits[slot][x][y];
            mismatched += sum != HitGrid[x][y];
            lit += HitGrid[x][y] != 0;
        }
    EXPECT_EQ(mismatched, 0);
    EXPECT_GT(lit, 1000);
}

TEST_F(Voices, VerticesTakeTheChannelsFromOneUpwardWithoutTheDrums)
{
    const std::array<int, MaxVertices> channels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 1, 2};
    for (int slot = 0; slot < MaxVertices; ++slot)
        EXPECT_EQ(VoiceChannel(VoiceOfSlot(slot)), channels[static_cast<std::size_t>(slot)]) << "vertex " << slot + 1;
}

TEST_F(Voices, ASweepAnnouncesEveryVoiceFirstThenPlaysEachCellOnItsVertexsChannel)
{
    Square();
    RunIterations();
    StepDelay = 1;
    RecordedMidi().clear();
    ChooseVoices(VoiceMode::Vertex);
    SweepRowAt(300);

    std::vector<std::pair<int, int>> announced;   // channel, program
    std::vector<MidiWord> notes;
    for (const MidiEvent& event : RecordedMidi()) {
        if (StatusKind(event.word) == 0xC0) {
            EXPECT_TRUE(notes.empty()) << "a Program Change after the sweep's first note";
            announced.emplace_back(ChannelOf(event.word), Data1(event.word));
        } else if (StatusKind(event.word) == 0x90) {
            notes.push_back(event.word);
        }
    }
    std::vector<std::pair<int, int>> voices;
    for (int voice = 0; voice < VoiceChannels; ++voice)
        voices.emplace_back(VoiceChannel(voice), DefaultVoices[static_cast<std::size_t>(voice)]);
    EXPECT_EQ(announced, voices);

    // Row 300 crosses the lower quarters: vertex 3 left of column 200, vertex 4 from there on.
    const std::vector<ScoreNote> score = SweepScore(300, Sound);
    ASSERT_EQ(notes.size(), score.size());
    ASSERT_GT(score.size(), 100u);
    for (std::size_t i = 0; i < score.size(); ++i) {
        ASSERT_EQ(ChannelOf(notes[i]), SquareVertex(score[i].column, 300) + 1) << "column " << score[i].column;
        ASSERT_EQ(score[i].channel, ChannelOf(notes[i]));
        ASSERT_EQ(Data1(notes[i]), score[i].key);
    }

    // Back to one instrument: the chosen channel gets its instrument again.
    RecordedMidi().clear();
    ChooseVoices(VoiceMode::One);
    ASSERT_EQ(RecordedMidi().size(), 1u);
    EXPECT_EQ(RecordedMidi()[0].word & 0xFFFF, 0x0CC0u);
}

TEST_F(Voices, TheCursorsCellPlaysInItsVertexsVoiceAndIsDescribedWithIt)
{
    Square();
    clickButton(form->ButtonRun);
    ChooseVoices(VoiceMode::Vertex);
    // A cell of the top right quarter, vertex 2's, and one of the bottom left, vertex 3's.
    int x = 300, lowerX = 100;
    while (HitGrid[x][120] < 2)
        ++x;
    while (HitGrid[lowerX][320] == 0)
        ++lowerX;
    ASSERT_LT(lowerX, 200);
    moveTo(x, 120);
    QTest::keyClick(window(), Qt::Key_F6);
    QApplication::processEvents();
    ASSERT_TRUE(form->PaintBox1->hasFocus());
    ASSERT_EQ(form->PaintBox1->cursorCell(), QPoint(x, 120));
    const QString count = QString::number(HitGrid[x][120]);
    EXPECT_EQ(DescribeDrawingArea(), QStringLiteral("column %1, row 120: %2 landings, vertex 2; 4 vertices, showing the "
                                                    "landings").arg(x).arg(count));

    RecordedMidi().clear();
    PlayCell(lowerX, 320);
    ASSERT_EQ(RecordedMidi().size(), 1u);
    EXPECT_EQ(StatusKind(RecordedMidi()[0].word), 0x90);
    EXPECT_EQ(ChannelOf(RecordedMidi()[0].word), 3);

    // One instrument: no vertex in the description, the chosen channel for the note.
    ChooseVoices(VoiceMode::One);
    EXPECT_EQ(DescribeDrawingArea(),
              QStringLiteral("column %1, row 120: %2 landings; 4 vertices, showing the landings").arg(x).arg(count));
    RecordedMidi().clear();
    PlayCell(lowerX, 320);
    ASSERT_EQ(RecordedMidi().size(), 1u);
    EXPECT_EQ(ChannelOf(RecordedMidi()[0].word), 1);
}

TEST_F(Voices, ASessionReadsSavesAndRefusesTheVoiceLines)
{
    const QByteArray file = "zentrove-session 1\n"
                            "vertex 0 0\nvertex 400 0\nrun\n"
                            "voices vertex\nvoice 2 xylophone\nvoice 17 40\n";
    SessionFile session;
    SessionProblem problem;
    ASSERT_TRUE(ParseSession(file, &session, &problem)) << problem.what.toStdString();
    EXPECT_EQ(session.sound.voices, VoiceMode::Vertex);
    // Vertex 17 shares vertex 2's channel: the later line wins.
    EXPECT_EQ(session.sound.voice[1], 40);
    const QByteArray written = WriteSession(session);
    EXPECT_TRUE(written.contains("\nvoices vertex\nvoice 2 40\n")) << written.toStdString();
    SessionFile reread;
    ASSERT_TRUE(ParseSession(written, &reread, &problem));
    EXPECT_TRUE(reread.sound == session.sound);

    // Applied, the voices are announced to the output at once.
    RecordedMidi().clear();
    ApplySession(session);
    EXPECT_EQ(Sound.voices, VoiceMode::Vertex);
    int announced = 0;
    for (const MidiEvent& event : RecordedMidi())
        announced += StatusKind(event.word) == 0xC0;
    EXPECT_EQ(announced, VoiceChannels);

    // The default is no line at all.
    SessionFile plain;
    EXPECT_FALSE(WriteSession(plain).contains("voice"));

    struct Refused {
        const char* line;
        const char* what;
    };
    const std::vector<Refused> refused = {
        {"voices both", "the voices are one (one instrument) or vertex (each vertex its own), not \"both\""},
        {"voice 18 12", "the vertex of a voice is 1..17, not \"18\""},
        {"voice 1", "a voice is a vertex 1..17 and an instrument, such as \"voice 2 xylophone\""},
        {"voice 1 theremin", "no instrument of the SoundFont has \"theremin\" in its name; give a General MIDI "
                             "program 0..127 or part of a name, such as \"Marimba\""},
    };
    for (const Refused& r : refused) {
        SessionFile untouched;
        untouched.speed = 9;
        EXPECT_FALSE(ParseSession(QByteArray("zentrove-session 1\nvoices vertex\n") + r.line + "\n", &untouched, &problem))
            << r.line;
        EXPECT_EQ(problem.line, 3) << r.line;
        EXPECT_EQ(problem.what.toStdString(), r.what);
        EXPECT_EQ(untouched.speed, 9) << "nothing of a refused file is applied";
    }
}

} // namespace
