// The heat map: the colour ramp, its failure on an empty grid, and Render through the window.
#include "tests/support/Fixture.h"

#include "chaos/Chaos.h"
#include "session/Session.h"
#include "session/SessionFile.h"
#include "visualizer/ColourMaps.h"
#include "visualizer/DensityRamp.h"
#include "visualizer/Visualizer.h"

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace {

TEST(DensityColor, FollowsTheSevenBandsAcrossTheirEdges)
{
    // With max = 1792 the scaled value is the count itself.
    struct Case {
        std::int32_t count;
        QRgb colour;
    };
    const std::vector<Case> cases = {
        {0, qRgb(0, 0, 0)},          {1, qRgb(0, 0, 1)},
        {255, qRgb(0, 0, 255)},      {256, qRgb(0, 0, 255)},
        {300, qRgb(0, 44, 255)},     {511, qRgb(0, 255, 255)},
        {512, qRgb(0, 255, 255)},    {767, qRgb(0, 255, 0)},
        {768, qRgb(0, 255, 0)},      {1023, qRgb(255, 255, 0)},
        {1024, qRgb(255, 255, 0)},   {1279, qRgb(255, 0, 0)},
        {1280, qRgb(255, 0, 0)},     {1535, qRgb(255, 0, 255)},
        {1536, qRgb(255, 0, 255)},   {1700, qRgb(255, 164, 255)},
        {1791, qRgb(255, 255, 255)}, {1792, qRgb(255, 255, 255)},
        {5000, qRgb(255, 255, 255)},
        // Components are taken as their low 8 bits.
        {-1, qRgb(0, 0, 255)},       {-255, qRgb(0, 0, 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DensityColor(c.count, 1792), c.colour) << "count " << c.count;
}

TEST(DensityColor, NothingIsBlackAndTheMaximumIsWhiteAtEveryScale)
{
    for (const std::int32_t max : {1, 2, 7, 47, 1000, 100000, 1200000, std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_EQ(DensityColor(0, max), qRgb(0, 0, 0)) << max;
        EXPECT_EQ(DensityColor(max, max), qRgb(255, 255, 255)) << max;
    }
    // Below 1/1792 of the maximum a cell stays black.
    EXPECT_EQ(DensityColor(1, 1793), qRgb(0, 0, 0));
    EXPECT_EQ(DensityColor(1, 1792), qRgb(0, 0, 1));
}

TEST(DensityColor, CountsAboveAMillionKeepTheirPlaceOnTheRamp)
{
    // 1,500,000 x 1792 does not fit 32 bits; it is half way up the ramp, in the green band.
    EXPECT_EQ(DensityColor(1500000, 3000000), qRgb(128, 255, 0));
    EXPECT_EQ(DensityColor(2000000000, 2000000000), qRgb(255, 255, 255));
    EXPECT_EQ(DensityColor(1999999999, 2000000000), qRgb(255, 255, 255));
}

TEST(DensityColor, AnEmptyScaleIsADivisionByZero)
{
    for (const std::int32_t count : {0, 1, 100}) {
        try {
            DensityColor(count, 0);
            ADD_FAILURE() << "no error for count " << count;
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "Division by zero");
        }
    }
}

TEST(DensityLogShare, RunsFromNothingToOneAtTheMaximumAndIsNothingWithoutHitsOrScale)
{
    for (const std::int32_t max : {1, 7, 1792, 1000000, std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_EQ(DensityLogShare(0, max), 0.0) << max;
        EXPECT_EQ(DensityLogShare(max, max), 1.0) << max;
    }
    // No hits and no scale are both nothing, never a NaN or an infinity.
    EXPECT_EQ(DensityLogShare(-5, 100), 0.0);
    EXPECT_EQ(DensityLogShare(5, 0), 0.0);
    EXPECT_EQ(DensityLogShare(5, -100), 0.0);
    EXPECT_EQ(DensityLogShare(0, 0), 0.0);
    // Past the maximum it goes on above 1; log 100 of log 10000 is half way.
    EXPECT_GT(DensityLogShare(20, 10), 1.0);
    EXPECT_DOUBLE_EQ(DensityLogShare(99, 9999), 0.5);
    // The posters' colours and the notes are built on these exact bits.
    for (const auto& [count, max] : {std::pair{1, 1000000}, std::pair{3, 17}, std::pair{1500000, 3000000}}) {
        const double share = std::log1p(static_cast<double>(count)) / std::log1p(static_cast<double>(max));
        EXPECT_EQ(DensityLogShare(count, max), share) << count;
    }
}

using HeatMap = WindowTest;

QImage Picture()
{
    return Form1->PaintBox1->image().copy();
}

void PlaceTriangleAndRun()
{
    AddVertex(250, 20);
    AddVertex(20, 480);
    AddVertex(480, 480);
    RunIterations();
}

TEST_F(HeatMap, AnEmptyGridFailsBeforeAnythingIsPainted)
{
    const QImage before = Picture();
    clickButton(form->ButtonRender);
    ASSERT_EQ(errors->boxes.size(), 1u);
    EXPECT_EQ(errors->boxes[0].text, "Division by zero.");
    EXPECT_EQ(form->EditMax->text(), "0");
    EXPECT_EQ(Picture(), before);

    // So does one after Reset, while Reset leaves the last maximum and its display alone.
    click(Qt::LeftButton, 100, 200);
    clickButton(form->ButtonRun);
    clickButton(form->ButtonRender);
    const QString shown = form->EditMax->text();
    const std::int32_t max = MaxHits;
    clickButton(form->ButtonReset);
    EXPECT_EQ(MaxHits, max);
    EXPECT_EQ(form->EditMax->text(), shown);
    const QImage afterReset = Picture();
    clickButton(form->ButtonRender);
    EXPECT_EQ(errors->boxes.size(), 2u);
    EXPECT_EQ(form->EditMax->text(), "0");
    EXPECT_EQ(Picture(), afterReset);
}

TEST_F(HeatMap, ThreeVerticesPaintTheDensestCellsWhiteAndTheMiddleBlack)
{
    PlaceTriangleAndRun();
    std::int32_t grid[GridSize][GridSize];
    std::memcpy(grid, HitGrid, sizeof grid);

    clickButton(form->ButtonRender);
    ASSERT_TRUE(errors->boxes.empty());
    std::int32_t max = 0;
    for (const auto& column : HitGrid)
        for (const std::int32_t hits : column)
            max = std::max(max, hits);
    EXPECT_EQ(MaxHits, max);
    EXPECT_EQ(form->EditMax->text(), QString::number(max));
    EXPECT_EQ(std::memcmp(grid, HitGrid, sizeof grid), 0) << "the grid changed";

    int white = 0;
    for (int x = 0; x < GridSize; ++x) {
        for (int y = 0; y < GridSize; ++y) {
            const std::int32_t hits = HitGrid[x][y];
            ASSERT_EQ(pixel(x, y), DensityColor(hits, max)) << x << "," << y;
            if (hits == max)
                white += pixel(x, y) == White;
            if (hits == 0) {
                ASSERT_EQ(pixel(x, y), Black);
            }
        }
    }
    EXPECT_GE(white, 1);
    for (int x = 235; x < 265; ++x)
        for (int y = 260; y < 420; ++y)
            ASSERT_EQ(pixel(x, y), Black);
    // The frame is painted over like every other pixel.
    EXPECT_EQ(pixel(250, 0), Black);
    EXPECT_NE(pixel(250, 20), Black);

    // A second render gives the same picture and the same maximum.
    const QImage first = Picture();
    clickButton(form->ButtonRender);
    EXPECT_EQ(Picture(), first);
    EXPECT_EQ(MaxHits, max);
}

TEST_F(HeatMap, OneVertexGivesOneWhiteCellAndBlackFootsteps)
{
    click(Qt::LeftButton, 100, 200);
    clickButton(form->ButtonRun);
    clickButton(form->ButtonRender);
    EXPECT_EQ(pixel(99, 199), White);
    EXPECT_EQ(HitGrid[50][100], 1);   // the first step from (0, 0)
    EXPECT_EQ(pixel(50, 100), Black);
    int notBlack = 0;
    for (int x = 0; x < GridSize; ++x)
        for (int y = 0; y < GridSize; ++y)
            notBlack += pixel(x, y) != Black;
    EXPECT_EQ(notBlack, 1);
}

TEST_F(HeatMap, HugeCountsStayOnTheRampInThePicture)
{
    HitGrid[10][10] = 1500000;
    HitGrid[20][20] = 3000000;
    HitGrid[30][30] = 1;
    RecountLargestHits();
    clickButton(form->ButtonRender);
    EXPECT_EQ(form->EditMax->text(), "3000000");
    EXPECT_EQ(pixel(10, 10), qRgb(128, 255, 0));
    EXPECT_EQ(pixel(20, 20), White);
    EXPECT_EQ(pixel(30, 30), Black);
}

// Render looks most counts up in a table and works out the rest, testing four pixels of a row at a
// time: whichever of the four are past the table, at the edge of the area or inside it, each pixel
// is its own count's colour. While a paint clips the area, only the clipped part is painted.
TEST_F(HeatMap, CountsPastTheColourTableAmongSmallOnesEachGetTheirOwnColour)
{
    for (int x = 0; x < GridSize; ++x)
        for (int y = 0; y < GridSize; ++y)
            HitGrid[x][y] = (x * 7 + y * 13) % 50 + ((x * GridSize + y) % 37 == 0 ? 70000 + x * y : 0);
    HitGrid[0][0] = 3000000;
    HitGrid[GridSize - 1][GridSize - 1] = 65536;
    HitGrid[GridSize - 2][GridSize - 1] = 65535;
    RecountLargestHits();
    clickButton(form->ButtonRender);
    ASSERT_TRUE(errors->boxes.empty());
    ASSERT_EQ(MaxHits, 3000000);
    const auto heatMapShown = [this](int x, int y) { return pixel(x, y) == DensityColor(HitGrid[x][y], MaxHits); };
    for (int x = 0; x < GridSize; ++x)
        for (int y = 0; y < GridSize; ++y)
            ASSERT_TRUE(heatMapShown(x, y)) << x << "," << y;

    form->PaintBox1->erase();
    const QRect clip(101, 99, 50, 7);
    {
        const platform::PaintBox::PaintClip painting(form->PaintBox1, clip);
        RenderDensity();
    }
    for (int x = 0; x < GridSize; ++x)
        for (int y = 0; y < GridSize; ++y)
            ASSERT_TRUE(clip.contains(x, y) ? heatMapShown(x, y) : pixel(x, y) == Background) << x << "," << y;
}

TEST_F(HeatMap, TheFrameComesBackAtTheNextRepaintOfTheWindow)
{
    // From (0, 0) toward a vertex in the top right corner every hit lands on the top edge.
    click(Qt::LeftButton, 499, 0);
    clickButton(form->ButtonRun);
    clickButton(form->ButtonRender);
    EXPECT_EQ(pixel(498, 0), White);
    // Hovering over and pressing buttons repaints them, not the drawing area.
    QTest::mouseMove(window(), form->ButtonRun->geometry().center());
    QApplication::processEvents();
    EXPECT_EQ(pixel(498, 0), White);
    form->update();
    QApplication::processEvents();
    EXPECT_EQ(pixel(498, 0), Black);
}

} // namespace

// A session coloured by vertex keeps where its landings' colour coordinates stood, so that a
// video's picture can show them: each corner's copy of the triangle takes its vertex's hue, since
// every landing there has just jumped toward that vertex. Without the colour the game is the same
// and nothing more is kept.
TEST_F(HeatMap, ASessionColouredByVertexGivesEachCornerCopyItsVertexsHue)
{
    const QByteArray game = "zentrove-session 1\nvertex 250 20\nvertex 20 480\nvertex 480 480\nrun 10\nrender\n";
    SessionFile plain;
    SessionFile coloured;
    SessionProblem problem;
    ASSERT_TRUE(ParseSession(game, &plain, &problem));
    ASSERT_TRUE(ParseSession(game + "colour vertex\n", &coloured, &problem));

    ApplySession(plain);
    EXPECT_FALSE(KeepWheelSums);
    std::vector<std::int32_t> plainHits(&HitGrid[0][0], &HitGrid[0][0] + GridSize * GridSize);
    EXPECT_TRUE(std::all_of(&WheelSumA[0][0], &WheelSumA[0][0] + GridSize * GridSize, [](std::int64_t s) { return s == 0; }));

    ApplySession(coloured);
    EXPECT_TRUE(KeepWheelSums);
    EXPECT_TRUE(std::equal(plainHits.begin(), plainHits.end(), &HitGrid[0][0])) << "the colour changed the game";
    const auto copyOf = [](int x, int y) { return y < 240 ? 0 : y > 260 && x < 240 ? 1 : y > 260 && x > 260 ? 2 : -1; };
    double sumA[3] = {};
    double sumB[3] = {};
    for (int x = 0; x < GridSize; ++x)
        for (int y = 0; y < GridSize; ++y) {
            const int copy = copyOf(x, y);
            if (copy < 0 || HitGrid[x][y] == 0)
                continue;
            sumA[copy] += static_cast<double>(WheelSumA[x][y]);
            sumB[copy] += static_cast<double>(WheelSumB[x][y]);
        }
    for (int i = 0; i < 3; ++i) {
        const WheelPoint vertex = VertexWheelPoint(i, 3);
        const double wanted = std::atan2(vertex.b, vertex.a);
        const double hue = std::atan2(sumB[i], sumA[i]);
        const double apart = std::abs(std::remainder(hue - wanted, 2 * std::numbers::pi)) * 180 / std::numbers::pi;
        EXPECT_LT(apart, 4.0) << "copy " << i;
    }
    // The picture is dark only where nothing landed.
    const QImage picture = DensityPicture(coloured.colours);
    EXPECT_EQ(picture.pixel(250, 300), qRgb(0, 0, 0)) << "the middle, where no landing is";
    EXPECT_NE(picture.pixel(250, 21), qRgb(0, 0, 0)) << "beside the top vertex";
}
