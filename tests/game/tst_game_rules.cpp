// The game's options in Run and in the poster engine: which vertex may follow which, the point at
// a ratio other than halfway, the regular polygons' corners, and a rule that leaves no vertex.
#include "tests/support/Fixture.h"

#include "chaos/Chaos.h"
#include "poster/PosterEngine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <set>

namespace {

// Treats the vertices as a ring in the order they were placed. With 5 vertices the one after slot
// 4 is slot 0, so not-next after 4 allows 1 to 4, and the neighbours of 0 are 1 and 4, which
// leaves 0, 2 and 3.
TEST(VertexRules, WhichVertexMayFollowWhich)
{
    // A previous vertex of -1 means that no step has been made yet; every rule then allows all the
    // vertices.
    struct Case {
        const char* name;
        VertexRule rule;
        int count;
        int previous;
        std::set<int> allowed;
    };
    const std::vector<Case> cases = {
        {"any, 3 vertices", VertexRule::Any, 3, 1, {0, 1, 2}},
        {"not-same, the first step", VertexRule::NotSame, 3, -1, {0, 1, 2}},
        {"not-same, 3 vertices", VertexRule::NotSame, 3, 1, {0, 2}},
        {"not-same, 4 vertices", VertexRule::NotSame, 4, 0, {1, 2, 3}},
        {"not-same, 5 vertices", VertexRule::NotSame, 5, 4, {0, 1, 2, 3}},
        {"not-next, 3 vertices, after the last the first", VertexRule::NotNext, 3, 2, {1, 2}},
        {"not-next, 4 vertices", VertexRule::NotNext, 4, 1, {0, 1, 3}},
        {"not-next, 5 vertices", VertexRule::NotNext, 5, 4, {1, 2, 3, 4}},
        {"not-next, 2 vertices: only the same", VertexRule::NotNext, 2, 0, {0}},
        {"not-neighbour, 3 vertices: only the same", VertexRule::NotNeighbour, 3, 0, {0}},
        {"not-neighbour, 4 vertices: the same or the opposite", VertexRule::NotNeighbour, 4, 0, {0, 2}},
        {"not-neighbour, 5 vertices, around the end", VertexRule::NotNeighbour, 5, 0, {0, 2, 3}},
        {"not-neighbour, 5 vertices", VertexRule::NotNeighbour, 5, 2, {0, 2, 4}},
        {"not-neighbour, 2 vertices", VertexRule::NotNeighbour, 2, 1, {1}},
        {"not-neighbour, the first step", VertexRule::NotNeighbour, 4, -1, {0, 1, 2, 3}},
        // Slots 1 and 2 on one pixel: two vertices, told apart by their order.
        {"a vertex placed twice, not-same: its twin may follow", VertexRule::NotSame, 4, 1, {0, 2, 3}},
        {"a vertex placed twice, not-next: not its twin", VertexRule::NotNext, 4, 1, {0, 1, 3}},
        {"a vertex placed twice, not-neighbour", VertexRule::NotNeighbour, 4, 2, {0, 2}},
    };
    for (const Case& c : cases) {
        // Asks about each slot in turn and collects the allowed ones, so a vertex wrongly allowed
        // fails just as one wrongly forbidden does.
        std::set<int> allowed;
        for (int next = 0; next < c.count; ++next)
            if (VertexAllowed(c.rule, c.previous, next, c.count))
                allowed.insert(next);
        EXPECT_EQ(allowed, c.allowed) << c.name;
    }
    // Two vertices are enough for all three rules, even if not-next and not-neighbour then leave
    // just the vertex chosen last. A single vertex is its own successor in the ring, so after the
    // first step nothing would be left to choose.
    for (const VertexRule rule : {VertexRule::NotSame, VertexRule::NotNext, VertexRule::NotNeighbour}) {
        EXPECT_TRUE(VertexRuleProblem(rule, 2).isEmpty());
        for (const int count : {0, 1})
            EXPECT_TRUE(VertexRuleProblem(rule, count).contains(VertexRuleName(rule))) << count;
    }
    EXPECT_TRUE(VertexRuleProblem(VertexRule::Any, 0).isEmpty());
}

TEST(GameOptionValues, RatiosAndRulesReadAndWrittenAsText)
{
    // A ratio is kept as a whole number of ten-thousandths, which is why four decimals are the
    // limit and why ratios can be compared exactly.
    EXPECT_EQ(ParseJumpRatio(QStringLiteral("0.5")), 5000);
    EXPECT_EQ(ParseJumpRatio(QStringLiteral("0.618")), 6180);
    EXPECT_EQ(ParseJumpRatio(QStringLiteral(".6667")), 6667);
    EXPECT_EQ(ParseJumpRatio(QStringLiteral("0.01")), 100);
    EXPECT_EQ(ParseJumpRatio(QStringLiteral("0.9900")), 9900);
    EXPECT_EQ(ParseJumpRatio(QStringLiteral("1")), 10000);
    EXPECT_EQ(ParseJumpRatio(QStringLiteral("1.99")), 19900);
    for (const char* bad : {"0", "2", "0.0099", "1.9901", "abc", "0.61803", "", ".", "-0.5", "+0.5", "5e-1", "0,5", "2.0"})
        EXPECT_EQ(ParseJumpRatio(QString::fromLatin1(bad)), std::nullopt) << bad;
    // Whatever RatioText writes must read back as the same number, or a saved session would replay
    // with another ratio. Trailing zeros are dropped, so 6180 becomes 0.618.
    for (const int ratio : {100, 5000, 6180, 6667, 9900, 1234, 15000, 19900})
        EXPECT_EQ(ParseJumpRatio(RatioText(ratio)), ratio) << RatioText(ratio).toStdString();
    EXPECT_EQ(RatioText(6180), QStringLiteral("0.618"));
    for (const QString& name : VertexRuleNames())
        EXPECT_EQ(VertexRuleName(*VertexRuleNamed(name)), name);
    EXPECT_EQ(VertexRuleNamed(QStringLiteral("Not-Same")), std::nullopt);
}

TEST(RegularPolygon, CornersForEveryN)
{
    // Worked out by hand: the first at the top, then clockwise.
    EXPECT_EQ(RegularPolygonCorner(3, 0).x, 250);
    // The circle has radius 240 around (250, 250). For the triangle's second corner, at 120
    // degrees, 240 times the sine is 207.85, rounded to 208, giving x = 458; 240 times the cosine
    // is -120, and as y grows downward, y = 370.
    const std::vector<std::pair<int, std::vector<std::pair<int, int>>>> known = {
        {3, {{250, 10}, {458, 370}, {42, 370}}},
        {4, {{250, 10}, {490, 250}, {250, 490}, {10, 250}}},
        {6, {{250, 10}, {458, 130}, {458, 370}, {250, 490}, {42, 370}, {42, 130}}},
    };
    for (const auto& [n, corners] : known)
        for (int k = 0; k < n; ++k) {
            const PolygonCorner corner = RegularPolygonCorner(n, k);
            EXPECT_EQ(std::pair(corner.x, corner.y), corners[static_cast<std::size_t>(k)]) << n << " " << k;
        }
    for (int n = MinPolygonVertices; n <= MaxVertices; ++n)
        for (int k = 0; k < n; ++k) {
            // In long double, rounded half away from zero by hand.
            const long double angle = 2 * 3.14159265358979323846264338327950288L * k / n;
            // Rounding away from zero on both sides keeps the polygon symmetric: 207.85 becomes
            // 208 and -207.85 becomes -208, so the triangle's lower corners are at 458 and 42. The
            // offset is rounded before the centre is added.
            const auto rounded = [](long double v) { return static_cast<int>(v < 0 ? -std::floor(-v + 0.5L) : std::floor(v + 0.5L)); };
            const PolygonCorner corner = RegularPolygonCorner(n, k);
            EXPECT_EQ(corner.x, 250 + rounded(240 * std::sin(angle))) << n << " " << k;
            EXPECT_EQ(corner.y, 250 - rounded(240 * std::cos(angle))) << n << " " << k;
        }
}

// The game as the options describe it, played apart from Run with the same generator: a vertex
// the rule forbids is drawn again.
struct Reference {
    // Starts in the generator's default state. A test whose window has a generator that stands
    // elsewhere must copy RandomSource into it first, or the two games draw different vertices.
    RandomGenerator random;
    std::vector<std::pair<int, int>> vertices;
    // Real numbers for all ratios; the halfway branch cuts them to whole pixels itself. The start
    // at (0, 0) and the -1 below are the state of a fresh window before its first Run.
    double x = 0, y = 0;
    int previous = -1;
    // One flat block in the order of HitGrid[x][y], with x as the outer index, so the tests can
    // compare the two from end to end.
    std::vector<std::int32_t> grid = std::vector<std::int32_t>(GridSize * GridSize);

    // landed(slot, x, y) at each step, in order.
    template <typename Landed = void (*)(int, int, int)>
    void run(int ratio, VertexRule rule, Landed landed = [](int, int, int) {})
    {
        // There must be at least one vertex, as the draws divide by this count, and the rule must
        // leave one to choose, or the loop that draws again would not end.
        const int n = static_cast<int>(vertices.size());
        for (int step = 0; step < IterationsPerRun; ++step) {
            int i = static_cast<int>(random() % static_cast<unsigned>(n));
            // Each forbidden draw uses up a value of the generator. The number of values spent is
            // therefore part of the result, and the tests compare the generators as well as the
            // grids.
            while (!VertexAllowed(rule, previous, i, n))
                i = static_cast<int>(random() % static_cast<unsigned>(n));
            const auto [vx, vy] = vertices[static_cast<std::size_t>(i)];
            // Halfway is worked out in whole numbers with the remainder dropped: toward 100 from 0
            // the point goes 50, 75, 87, 93. With fractions the fourth step would be 93.75 and the
            // later ones would drift from what Run does.
            if (ratio == HalfwayRatio) {
                x = (vx + static_cast<int>(x)) / 2;
                y = (vy + static_cast<int>(y)) / 2;
            } else {
                // Both the position and the fraction carry over to the next step; just the pixel
                // that is counted is rounded down. At 3000 a point at 0 moves to 30 and then 51
                // toward a vertex at 100.
                x = x + ratio / 10000.0 * (vx - x);
                y = y + ratio / 10000.0 * (vy - y);
            }
            ++grid[static_cast<std::size_t>(std::floor(x)) * GridSize + static_cast<std::size_t>(std::floor(y))];
            landed(i, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
            previous = i;
        }
    }
};

using RunWithOptions = WindowTest;

TEST_F(RunWithOptions, DrawsAgainWhatTheRuleForbidsAndMovesTheRatioOfTheWay)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> vertices;
        int ratio;
        VertexRule rule;
    };
    // In ring order, so the vertex after each corner is the next corner along the square and the
    // one left over by not-neighbour, besides the same, is the opposite one.
    const std::vector<std::pair<int, int>> square = {{40, 40}, {460, 40}, {460, 460}, {40, 460}};
    const std::vector<Case> cases = {
        {"a square, not-same", square, HalfwayRatio, VertexRule::NotSame},
        {"a square, not-next", square, HalfwayRatio, VertexRule::NotNext},
        {"a square, not-neighbour", square, HalfwayRatio, VertexRule::NotNeighbour},
        {"a doubled vertex, not-same", {{40, 40}, {460, 40}, {460, 40}, {250, 460}}, HalfwayRatio, VertexRule::NotSame},
        {"a pentagon at 0.618", {{250, 10}, {478, 176}, {391, 444}, {109, 444}, {22, 176}}, 6180, VertexRule::Any},
        {"a triangle at 0.3, not-next", {{250, 10}, {458, 370}, {42, 370}}, 3000, VertexRule::NotNext},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings back an empty grid, no vertices and a generator at its start, which the new
        // Reference needs to begin level with the window.
        SetUp();
        Reference reference;
        reference.vertices = c.vertices;
        for (const auto& [x, y] : c.vertices)
            AddVertex(x, y);
        // Set directly and not through the recording calls, as no session is saved or replayed
        // here.
        JumpRatio = c.ratio;
        ChosenRule = c.rule;
        // Two Runs: the second goes on from the first's point, fraction and last vertex.
        for (int run = 0; run < 2; ++run) {
            clickButton(form->ButtonRun);
            reference.run(c.ratio, c.rule);
        }
        EXPECT_TRUE(errors->boxes.empty());
        EXPECT_TRUE(std::equal(reference.grid.begin(), reference.grid.end(), &HitGrid[0][0]));
        EXPECT_EQ(PointX, static_cast<int>(reference.x));
        EXPECT_EQ(PointY, static_cast<int>(reference.y));
        EXPECT_EQ(PreviousVertex, reference.previous);
        // Takes one value from each generator. If Run had drawn one value more or less than the
        // reference, the two would be out of step here even with equal grids.
        EXPECT_EQ(RandomSource(), reference.random());
        TearDown();
    }
    SetUp();
}

// Run draws a rule's vertices by its own means (a batch of them ahead of the moves, each draw taken
// or passed over without a branch); it must choose the vertices a loop drawing again would, from
// the same values, and leave the generator where that loop leaves it. Each case runs twice (the second going on from
// the first's last vertex), once with the area logging its pixels, which Run draws by another path,
// and the counts by vertex, the point and the generator are held against the reference's.
TEST_F(RunWithOptions, EveryRuleChoosesTheVerticesARedrawLoopWouldChoose)
{
    // The triangle leaves not-neighbour one vertex in three, the 17 corners are as many as can be
    // placed, and the last polygon has slots 1 and 2 on one pixel, where just the counts by slot
    // can tell which was chosen.
    struct Polygon {
        const char* name;
        std::vector<std::pair<int, int>> vertices;
    };
    const auto regular = [](int n) {
        std::vector<std::pair<int, int>> corners;
        for (int k = 0; k < n; ++k)
            corners.emplace_back(RegularPolygonCorner(n, k).x, RegularPolygonCorner(n, k).y);
        return corners;
    };
    const std::vector<Polygon> polygons = {
        {"a triangle", regular(3)},
        {"a square", regular(4)},
        {"a pentagon", regular(5)},
        {"17 corners", regular(17)},
        {"a vertex placed twice", {{40, 40}, {460, 40}, {460, 40}, {250, 460}, {40, 300}}},
    };
    for (const VertexRule rule : {VertexRule::NotSame, VertexRule::NotNext, VertexRule::NotNeighbour})
        for (const Polygon& polygon : polygons)
            for (const int ratio : {HalfwayRatio, 3000})
                for (const bool logged : {false, true}) {
                    SCOPED_TRACE(std::string(polygon.name) + ", " + VertexRuleName(rule).toStdString() + ", ratio "
                                 + std::to_string(ratio) + (logged ? ", logged" : ""));
                    SetUp();
                    const int n = static_cast<int>(polygon.vertices.size());
                    // The generator somewhere other than at its start, as after earlier Runs.
                    RandomSource.discard(static_cast<unsigned long long>(n) * 1000);
                    Reference reference;
                    // Copied after the values were skipped, so both games start from the same
                    // place in the sequence.
                    reference.random = RandomSource;
                    reference.vertices = polygon.vertices;
                    // One grid for each slot, one after the other, laid out like
                    // VertexHits[slot][x][y]. The comparison covers the slots in use, the first n.
                    std::vector<std::int32_t> slotGrids(static_cast<std::size_t>(n) * GridSize * GridSize);
                    std::vector<std::pair<int, int>> landings;
                    for (const auto& [x, y] : polygon.vertices)
                        AddVertex(x, y);
                    JumpRatio = ratio;
                    ChosenRule = rule;
                    std::vector<platform::PaintBox::PixelWrite> log;
                    // Logging starts once the vertices are placed, so the log is expected to hold
                    // the landings of the two Runs and nothing else.
                    if (logged)
                        form->PaintBox1->logPixels(&log);
                    for (int run = 0; run < 2; ++run) {
                        RunIterations();
                        // The lambda files each landing twice: under its slot, to check which
                        // vertex was chosen, and in a plain list, to check the order in which the
                        // pixels were written.
                        reference.run(ratio, rule, [&](int slot, int x, int y) {
                            ++slotGrids[(static_cast<std::size_t>(slot) * GridSize + static_cast<std::size_t>(x)) * GridSize
                                        + static_cast<std::size_t>(y)];
                            landings.emplace_back(x, y);
                        });
                    }
                    // The paint box was given a pointer to a vector local to this round, so it has
                    // to be let go before the vector is gone. It is called in the rounds without a
                    // log as well.
                    form->PaintBox1->logPixels(nullptr);
                    EXPECT_TRUE(std::equal(slotGrids.begin(), slotGrids.end(), &VertexHits[0][0][0]));
                    EXPECT_TRUE(std::equal(reference.grid.begin(), reference.grid.end(), &HitGrid[0][0]));
                    EXPECT_EQ(PointX, static_cast<int>(reference.x));
                    EXPECT_EQ(PointY, static_cast<int>(reference.y));
                    EXPECT_EQ(PreviousVertex, reference.previous);
                    // Compares the generators' whole state and takes nothing from them. Values
                    // drawn ahead for a batch but not used would show here.
                    EXPECT_EQ(RandomSource, reference.random);
                    if (logged) {
                        // Fatal, as the loop below reads landings by the log's index. The loop's
                        // own check is fatal too, so it stops at the first landing that differs
                        // and not at thousands after it.
                        ASSERT_EQ(log.size(), landings.size());
                        for (std::size_t k = 0; k < log.size(); ++k)
                            ASSERT_EQ(std::pair(log[k].x, log[k].y), landings[k]) << "landing " << k;
                    }
                    TearDown();
                }
    SetUp();
}

TEST_F(RunWithOptions, TheRealPointLandsOnItsFloorAndHalfwayGoesOnInWholePixels)
{
    AddVertex(100, 200);
    JumpRatio = 2500;
    clickButton(form->ButtonRun);
    // From (0, 0) a quarter of the way: (25, 50), (43.75, 87.5), (57.8125, 115.625), ...
    EXPECT_EQ(HitGrid[25][50], 1);
    EXPECT_EQ(HitGrid[43][87], 1);
    EXPECT_EQ(HitGrid[57][115], 1);
    EXPECT_EQ(pixel(43, 87), Red);
    EXPECT_EQ(gridSum(), IterationsPerRun);
    // Each step leaves three quarters of the distance, so the point closes in on 100 from below
    // and can't pass it. The bounds leave room for how near the Run ends and for rounding.
    EXPECT_GE(PointRealX, 99.0);
    EXPECT_LE(PointRealX, 100.0);

    // Back at halfway the point moves from its pixel as Run always has.
    clickButton(form->ButtonReset);
    // A Reset clears the vertices and counts but leaves the point where it stood, so it is put
    // back by hand for the second half to start at (0, 0) again.
    PointX = 0;
    PointY = 0;
    JumpRatio = HalfwayRatio;
    AddVertex(100, 200);
    clickButton(form->ButtonRun);
    // In whole pixels the point stops one short of the vertex: (100 + 99) / 2 is 99 with the
    // remainder dropped, and (200 + 199) / 2 is 199. The first step, to (50, 100), is passed once
    // and not visited again.
    EXPECT_EQ(PointX, 99);
    EXPECT_EQ(PointY, 199);
    EXPECT_EQ(HitGrid[50][100], 1);
}

TEST_F(RunWithOptions, ARuleThatLeavesNoVertexMovesNothingAndSaysSo)
{
    for (const int vertices : {0, 1}) {
        for (const VertexRule rule : {VertexRule::NotSame, VertexRule::NotNext, VertexRule::NotNeighbour}) {
            SCOPED_TRACE(VertexRuleName(rule).toStdString() + " with " + std::to_string(vertices));
            SetUp();
            if (vertices == 1)
                click(Qt::LeftButton, 100, 200);
            ChosenRule = rule;
            // The picture and the generator are kept from before the refused Run. A value drawn
            // before the refusal would change all later Runs, so the generator must be untouched
            // as well.
            const QImage before = form->PaintBox1->image().copy();
            const RandomGenerator random = RandomSource;
            clickButton(form->ButtonRun);
            ASSERT_EQ(errors->boxes.size(), 1u);
            EXPECT_TRUE(errors->boxes[0].text.contains(VertexRuleName(rule))) << errors->boxes[0].text.toStdString();
            EXPECT_EQ(gridSum(), 0);
            EXPECT_EQ(PointX, 0);
            EXPECT_EQ(RandomSource, random);
            EXPECT_EQ(form->PaintBox1->image(), before);
            TearDown();
        }
    }
    SetUp();
}

TEST_F(RunWithOptions, APolygonIsPlacedAsClicksOrNotAtAll)
{
    click(Qt::LeftButton, 5, 5);
    // The click took slot 0, so the hexagon's corners fill slots 1 to 6: slot 1 is the top one and
    // slot 3 is corner 2, at (458, 370).
    PlacePolygon(6);
    ASSERT_EQ(VertexCount, 7);
    EXPECT_EQ(std::pair(VertexX[1], VertexY[1]), std::pair(250, 10));
    EXPECT_EQ(std::pair(VertexX[3], VertexY[3]), std::pair(458, 370));
    EXPECT_EQ(pixel(458, 370), Black);
    // 7 and 10 make exactly the 17 allowed, so this one still fits and the next one is refused on
    // a full set.
    PlacePolygon(10);
    EXPECT_EQ(VertexCount, MaxVertices);
    EXPECT_THROW(PlacePolygon(3), std::runtime_error);
    clickButton(form->ButtonReset);
    click(Qt::LeftButton, 5, 5);
    // 1 and 17 would make 18. The count is checked before the first corner is placed, so neither
    // the vertices nor the pixel at (250, 10), where that corner would be, have changed.
    EXPECT_THROW(PlacePolygon(17), std::runtime_error);
    EXPECT_EQ(VertexCount, 1);
    EXPECT_EQ(pixel(250, 10), Background);
}

// ---- posters ---------------------------------------------------------------------------------

const std::atomic<bool> NeverCancel{false};

PosterJob Job(std::vector<PosterVertex> vertices, int size, std::int64_t points, int ratio, VertexRule rule, int threads = 2)
{
    PosterJob job;
    job.vertices = std::move(vertices);
    job.size = size;
    job.points = points;
    job.threads = threads;
    job.ratio = ratio;
    job.rule = rule;
    return job;
}

// The right and lower bounds are left out of the sum, so 2 to 123 covers pixels 2 to 122.
std::int64_t Sum(const PosterGrid& grid, int x0, int y0, int x1, int y1)
{
    std::int64_t sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            sum += grid.at(x, y);
    return sum;
}

TEST(PosterWithOptions, TheRuleAndTheRatioShapeThePoster)
{
    constexpr int size = 500;
    const std::vector<PosterVertex> square = {{0, 0}, {499, 0}, {499, 499}, {0, 499}};
    // Under not-same the point never makes two steps toward one corner, so the quarter-size
    // squares at the corners stay empty; without the rule they fill.
    for (const VertexRule rule : {VertexRule::Any, VertexRule::NotSame}) {
        PosterGrid grid(size);
        ASSERT_TRUE(CountPosterPoints(Job(square, size, 2'000'000, HalfwayRatio, rule), grid, NeverCancel));
        // Two steps in a row toward (0, 0) bring any point to a quarter of its coordinates, at
        // most 499 / 4 = 124.75, and there is no other way into that square. The sums stay a
        // little inside its borders, at two opposite corners.
        const std::int64_t corner = Sum(grid, 2, 2, 123, 123) + Sum(grid, 377, 377, 498, 498);
        if (rule == VertexRule::Any)
            EXPECT_GT(corner, 100'000);
        else
            EXPECT_EQ(corner, 0);
    }
    // A pentagon at 0.618 leaves a hole in the middle, which halfway fills.
    std::vector<PosterVertex> pentagon;
    for (int k = 0; k < 5; ++k)
        pentagon.push_back({RegularPolygonCorner(5, k).x, RegularPolygonCorner(5, k).y});
    for (const int ratio : {HalfwayRatio, 6180}) {
        PosterGrid grid(size);
        ASSERT_TRUE(CountPosterPoints(Job(pentagon, size, 2'000'000, ratio, VertexRule::Any), grid, NeverCancel));
        // The patch reaches at most 50 from the centre. At 0.618 a step lands within 0.382 x 240,
        // about 92, of a spot 0.618 x 240, about 148, from the centre, so the points stay some 56
        // away from it.
        const std::int64_t middle = Sum(grid, 220, 230, 280, 290);
        if (ratio == HalfwayRatio)
            EXPECT_GT(middle, 1000);
        else
            EXPECT_EQ(middle, 0);
    }
}

TEST(PosterWithOptions, TheSameBytesWhateverTheThreads)
{
    const QTemporaryDir dir;
    const std::vector<PosterVertex> pentagon = {{250, 10}, {478, 176}, {391, 444}, {109, 444}, {22, 176}};
    QByteArray first;
    for (const int threads : {1, 2, 3}) {
        const QString file = dir.filePath(QStringLiteral("p%1.png").arg(threads));
        QString error;
        ASSERT_EQ(RenderPoster(Job(pentagon, 200, 300'000, 6180, VertexRule::NotNeighbour, threads), file, NeverCancel, {}, &error),
                  PosterOutcome::Written)
            << error.toStdString();
        QFile png(file);
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        const QByteArray bytes = png.readAll();
        // The first round, with one thread, gives the bytes that the rounds with two and three
        // threads are held against.
        if (first.isEmpty())
            first = bytes;
        EXPECT_EQ(bytes, first) << threads;
    }
}

TEST(PosterWithOptions, ARuleWithoutAVertexToChooseWritesNoFile)
{
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("none.png"));
    QString error;
    EXPECT_EQ(RenderPoster(Job({{100, 100}}, 64, 1000, HalfwayRatio, VertexRule::NotNext), file, NeverCancel, {}, &error),
              PosterOutcome::Failed);
    EXPECT_TRUE(error.contains(QLatin1String("not-next"))) << error.toStdString();
    // Hidden entries count too, so a temporary file left behind by the refused poster would fail
    // the test.
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

} // namespace
