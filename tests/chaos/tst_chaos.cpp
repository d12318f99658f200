// The chaos game through the window: vertices by left presses, Run and Reset by their buttons.
#include "tests/support/Fixture.h"

#include "chaos/Chaos.h"
#include "chaos/GameSlots.h"

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cstdlib>

namespace {

using ChaosGame = WindowTest;

TEST_F(ChaosGame, RunWithNoVerticesPilesEveryHitOnTheCorner)
{
    const int draws = static_cast<int>(RandomSource());
    RandomSource = RandomGenerator{};
    clickButton(form->ButtonRun);
    EXPECT_EQ(HitGrid[0][0], IterationsPerRun);
    EXPECT_EQ(gridSum(), IterationsPerRun);
    EXPECT_EQ(pixel(0, 0), Red);
    // No random number was drawn.
    EXPECT_EQ(static_cast<int>(RandomSource()), draws);
}

TEST_F(ChaosGame, OneVertexComesToRestOneShortOfItFromBelow)
{
    click(Qt::LeftButton, 100, 200);
    EXPECT_EQ(VertexCount, 1);
    EXPECT_EQ(VertexX[0], 100);
    EXPECT_EQ(VertexY[0], 200);
    EXPECT_EQ(pixel(100, 200), Black);

    clickButton(form->ButtonRun);
    EXPECT_EQ(gridSum(), IterationsPerRun);
    EXPECT_GE(HitGrid[99][199], IterationsPerRun - 9);
    EXPECT_EQ(HitGrid[100][200], 0);
    EXPECT_EQ(PointX, 99);
    EXPECT_EQ(PointY, 199);
    EXPECT_EQ(pixel(99, 199), Red);
    EXPECT_EQ(pixel(100, 200), Black);   // never landed on
}

TEST_F(ChaosGame, RunsAddUpAndACellCanHoldMoreThanOneRun)
{
    click(Qt::LeftButton, 100, 200);
    clickButton(form->ButtonRun);
    const std::int32_t afterOne = HitGrid[99][199];
    clickButton(form->ButtonRun);
    EXPECT_EQ(gridSum(), 2 * IterationsPerRun);
    EXPECT_EQ(HitGrid[99][199], afterOne + IterationsPerRun);
}

TEST_F(ChaosGame, AVertexPlacedTwiceIsTwiceAsLikelyToBeChosen)
{
    // A left double click places two vertices on the same pixel.
    doubleClick(Qt::LeftButton, 0, 0);
    click(Qt::LeftButton, 400, 0);
    ASSERT_EQ(VertexCount, 3);
    clickButton(form->ButtonRun);
    // A step toward (0, 0) lands left of x = 200, a step toward (400, 0) at or right of it.
    long long towardCorner = 0;
    for (int x = 0; x < 200; ++x)
        towardCorner += HitGrid[x][0];
    EXPECT_NEAR(static_cast<double>(towardCorner) / IterationsPerRun, 2.0 / 3.0, 0.01);
}

TEST_F(ChaosGame, ThreeVerticesDrawTheTriangleAndLeaveItsMiddleEmpty)
{
    click(Qt::LeftButton, 250, 20);
    click(Qt::LeftButton, 20, 480);
    click(Qt::LeftButton, 480, 480);
    clickButton(form->ButtonRun);
    EXPECT_EQ(gridSum(), IterationsPerRun);
    // The middle triangle of the gasket, with corners at the sides' midpoints (135, 250),
    // (365, 250) and (250, 480), stays empty.
    long long middle = 0;
    for (int x = 235; x < 265; ++x)
        for (int y = 260; y < 420; ++y)
            middle += HitGrid[x][y];
    EXPECT_EQ(middle, 0);
    int red = 0;
    for (int x = 0; x < 500; ++x)
        for (int y = 0; y < 500; ++y)
            red += pixel(x, y) == Red;
    EXPECT_GT(red, 10000);
}

TEST_F(ChaosGame, ResetForgetsTheVerticesAndCountsButKeepsThePointAndSlots)
{
    click(Qt::LeftButton, 100, 200);
    click(Qt::LeftButton, 300, 50);
    clickButton(form->ButtonRun);
    const int pointX = PointX;
    const int pointY = PointY;

    clickButton(form->ButtonReset);
    EXPECT_EQ(VertexCount, 0);
    EXPECT_EQ(gridSum(), 0);
    EXPECT_EQ(PointX, pointX);
    EXPECT_EQ(PointY, pointY);
    EXPECT_EQ(VertexX[1], 300);
    // The area is wiped at once and framed again.
    for (int x = 1; x < 499; ++x)
        for (int y = 1; y < 499; ++y)
            ASSERT_EQ(pixel(x, y), Background) << x << "," << y;
    EXPECT_EQ(pixel(0, 0), Black);
    EXPECT_EQ(pixel(499, 250), Black);

    // With no vertices the point heads for the first slot of the former set and stops at it, or
    // one short of it where it comes from below.
    clickButton(form->ButtonRun);
    EXPECT_NEAR(PointX, 100, 1);
    EXPECT_NEAR(PointY, 200, 1);
    EXPECT_EQ(gridSum(), IterationsPerRun);
}

TEST_F(ChaosGame, AfterSeventeenVerticesFurtherPressesAreIgnored)
{
    for (int i = 0; i < MaxVertices; ++i)
        click(Qt::LeftButton, 10 + 20 * i, 30);
    ASSERT_EQ(VertexCount, MaxVertices);
    click(Qt::LeftButton, 400, 400);
    EXPECT_EQ(VertexCount, MaxVertices);
    EXPECT_EQ(pixel(400, 400), Background);
    EXPECT_EQ(VertexX[MaxVertices - 1], 10 + 20 * (MaxVertices - 1));
}

TEST_F(ChaosGame, ALeftPressOutsideTheAreaPlacesNoVertex)
{
    // While the right button holds the mouse, a left press elsewhere still reaches the area.
    press(Qt::RightButton, 10, 600);   // row 600 is no row: no sweep
    press(Qt::LeftButton, 600, 20);
    release(Qt::LeftButton, 600, 20);
    release(Qt::RightButton, 10, 600);
    EXPECT_EQ(VertexCount, 0);
    EXPECT_TRUE(errors->boxes.empty());
}

TEST_F(ChaosGame, TheSameClicksGiveTheSamePicture)
{
    const auto play = [this] {
        click(Qt::LeftButton, 250, 20);
        click(Qt::LeftButton, 20, 480);
        click(Qt::LeftButton, 480, 480);
        clickButton(form->ButtonRun);
        return form->PaintBox1->image().copy();
    };
    const QImage first = play();
    ResetProgramState();
    clickButton(form->ButtonReset);
    EXPECT_EQ(play(), first);
}

// The whole game can carry the point outside the area (past the vertex, by maps); a plain Run
// from there lands outside for its first steps, which are not counted nor drawn, as the whole game
// does with its own, and then inside as ever.
TEST_F(ChaosGame, APlainRunFromAPointFarOutsideCountsOnlyItsLandingsInside)
{
    struct Case {
        const char* name;
        int ratio;
        VertexRule rule;
    };
    for (const Case c : {Case{"halfway", HalfwayRatio, VertexRule::Any}, Case{"at 0.4", 4000, VertexRule::Any},
                         Case{"halfway, not the same", HalfwayRatio, VertexRule::NotSame}}) {
        SCOPED_TRACE(c.name);
        clickButton(form->ButtonReset);
        PlacePolygon(3);
        JumpRatio = MaxJumpRatio;   // past the vertex, to its other side
        for (int run = 0; run < 20 && PointX >= 0 && PointX < GridSize && PointY >= 0 && PointY < GridSize; ++run)
            clickButton(form->ButtonRun);
        ASSERT_FALSE(PointX >= 0 && PointX < GridSize && PointY >= 0 && PointY < GridSize) << PointX << "," << PointY;
        clickButton(form->ButtonReset);
        PlacePolygon(3);
        JumpRatio = c.ratio;
        ChosenRule = c.rule;
        clickButton(form->ButtonRun);
        EXPECT_TRUE(errors->boxes.empty());
        EXPECT_GT(gridSum(), IterationsPerRun - 40);   // a few steps to come inside
        EXPECT_LE(gridSum(), IterationsPerRun);
        EXPECT_GE(PointX, 0);
        EXPECT_LT(PointX, GridSize);
        ChosenRule = VertexRule::Any;
    }
}

// Render reads the largest count as the Runs keep it, without a scan: after each Run, whatever the
// game's options, it must be what a scan finds, and nothing after a Reset.
TEST_F(ChaosGame, TheLargestCountIsKeptByEveryRunAndReset)
{
    const auto scanned = [] {
        std::int32_t largest = 0;
        for (const auto& column : HitGrid)
            for (const std::int32_t hits : column)
                largest = std::max(largest, hits);
        return largest;
    };
    struct Case {
        const char* what;
        int vertices;
        VertexRule rule;
        int ratio;
        bool wheel;
    };
    const Case cases[] = {
        {"no vertex", 0, VertexRule::Any, HalfwayRatio, false},
        {"one vertex", 1, VertexRule::Any, HalfwayRatio, false},
        {"a pentagon, not the same", 5, VertexRule::NotSame, HalfwayRatio, false},
        {"a pentagon at 0.618", 5, VertexRule::Any, 6180, false},
        {"a square, not a neighbour, at 0.4, with colour", 4, VertexRule::NotNeighbour, 4000, true},
    };
    for (const Case& c : cases) {
        clickButton(form->ButtonReset);
        EXPECT_EQ(LargestHits, 0) << c.what;
        if (c.vertices == 1)
            AddVertex(100, 200);
        else if (c.vertices > 1)
            PlacePolygon(c.vertices);
        ChosenRule = c.rule;
        JumpRatio = c.ratio;
        KeepWheelSums = c.wheel;
        for (int run = 0; run < 3; ++run) {
            clickButton(form->ButtonRun);
            EXPECT_EQ(LargestHits, scanned()) << c.what << ", Run " << run + 1;
        }
    }
    KeepWheelSums = false;

    // The whole game's own path: maps that carry the point outside, where nothing is counted.
    clickButton(form->ButtonReset);
    ChosenRule = VertexRule::Any;
    JumpRatio = HalfwayRatio;
    ApplyGamePreset(*GamePresetNamed(QStringLiteral("barnsley-fern")));
    for (int run = 0; run < 3; ++run) {
        clickButton(form->ButtonRun);
        EXPECT_EQ(LargestHits, scanned()) << "the fern, Run " << run + 1;
    }
}

} // namespace
