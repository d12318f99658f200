// The whole game: weights, the table of which vertex may follow which and its memory rules,
// ratios past the vertex and of each vertex's own, affine maps and their presets; each played by
// Run (and the poster) against a small simulation of its own written from the definitions and the
// published coefficients, with a generator of its own, the occupied cells and the densities compared.
#include "tests/support/Fixture.h"

#include "app/GameDialog.h"
#include "chaos/Chaos.h"
#include "chaos/GamePlan.h"
#include "poster/PosterEngine.h"
#include "session/Session.h"
#include "session/SessionFile.h"

#include <QAccessible>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <random>
#include <set>

namespace {

// An affine map in the publications' letters: (x, y) goes to (a x + b y + e, c x + d y + f). The
// order of the fields matters, since the tables below fill them by position.
struct Map {
    double a, b, c, d, e, f;
};

// A game for the reference: the slots' moves in the area's pixels (y down) and which may follow,
// by the rule's own definition: allowed(q, p, next), q and p -1 where no jump was made yet.
struct ReferenceGame {
    // Each move changes the point in place. The index of a move is its slot number, and weights
    // must hold one entry for each move, as Simulate uses one index for both.
    std::vector<std::function<void(double&, double&)>> moves;
    // Only the proportions count, because Simulate adds them up first: {1, 1} and {0.5, 0.5} play
    // the same game.
    std::vector<double> weights;
    // At least one slot of positive weight must be allowed in every state the game can reach, or
    // the redraw in Simulate would not end.
    std::function<bool(int, int, int)> allowed = [](int, int, int) { return true; };
};

// Moves the point the share r of its way to the vertex. At r = 0.5 it stops halfway; past 1 it
// overshoots: from x = 100 toward 250 at 1.5 it lands at 100 + 1.5 * 150 = 325. The vertex and
// ratio are captured by value, so the move outlives the call.
std::function<void(double&, double&)> Toward(double vx, double vy, double r)
{
    return [=](double& x, double& y) {
        x += r * (vx - x);
        y += r * (vy - y);
    };
}

// A published map (unit square, y up) seen through the fit q = s p + t, in the area's pixels.
std::function<void(double&, double&)> Published(const Map& m, const PresetFit& fit)
{
    // The map and the fit are copied into the move, which therefore stays valid when the caller's
    // objects are gone.
    return [=](double& x, double& y) {
        // The first two lines take the pixel to the published plane: divide by the area's size,
        // turn y up, undo the fit. The map is applied there, and the last two lines go the same
        // way back. Both new coordinates are computed before x and y are overwritten, as each
        // needs the old pair.
        const double px = (x / GridSize - fit.x) / fit.scale;
        const double py = ((1 - y / GridSize) - fit.y) / fit.scale;
        const double nx = m.a * px + m.b * py + m.e;
        const double ny = m.c * px + m.d * py + m.f;
        x = (fit.scale * nx + fit.x) * GridSize;
        y = (1 - (fit.scale * ny + fit.y)) * GridSize;
    };
}

// Plays the reference game and returns its landings per cell, stored as x * GridSize + y like the
// window's grid. It shares no drawing or moving code with the program, so an error there can't
// hide by being made twice. The fixed seed gives the same picture each time.
std::vector<std::int64_t> Simulate(const ReferenceGame& game, int steps)
{
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::vector<std::int64_t> grid(GridSize * GridSize);
    double total = 0;
    for (const double w : game.weights)
        total += w;
    double x = 250, y = 250;
    // -1 stands for a jump not made yet, so a rule that looks back must let the first one or two
    // jumps through.
    int q = -1, p = -1;
    for (int step = 0; step < steps; ++step) {
        int i;
        // Draws from all the slots by weight and draws again while the slot may not follow. This
        // gives the allowed slots their chances in proportion to their weights, without working
        // out a separate total for each row.
        do {
            // r is walked down through the weights. With weights 3, 1, 1 and r = 4.2, slot 0
            // leaves 1.2, slot 1 leaves 0.2, and slot 2 is chosen. The bound on i + 1 gives the
            // last slot whatever rounding leaves over.
            double r = uniform(random) * total;
            i = 0;
            while (i + 1 < static_cast<int>(game.weights.size()) && r >= game.weights[static_cast<std::size_t>(i)])
                r -= game.weights[static_cast<std::size_t>(i++)];
        } while (!game.allowed(q, p, i));
        game.moves[static_cast<std::size_t>(i)](x, y);
        q = p;
        p = i;
        // The first 100 landings are left out, as they may still show the way from the start at
        // (250, 250). The range is tested before the casts, because a negative double can't be
        // turned into an unsigned index. A landing outside isn't counted, but the point goes on
        // from it.
        if (step >= 100 && x >= 0 && x < GridSize && y >= 0 && y < GridSize)
            ++grid[static_cast<std::size_t>(x) * GridSize + static_cast<std::size_t>(y)];
    }
    return grid;
}

std::vector<std::int64_t> RunGrid()
{
    // Copies the window's grid as one run of cells, x first, in the layout Simulate uses. Being a
    // copy, it keeps its counts when the window plays on or is set up again.
    return std::vector<std::int64_t>(&HitGrid[0][0], &HitGrid[0][0] + GridSize * GridSize);
}

// How alike two pictures are: the share of each one's landings on cells that the other also
// reaches within a pixel, and the distance between their densities over blocks of 10 x 10.
struct Likeness {
    double covered = 0;   // the lower of the two shares
    double densityDistance = 0;   // half the sum of the blocks' differences of share: 0 alike, 1 apart
};

// Compares two grids of landings in two ways: covered finds cells reached by one and not the
// other, densityDistance finds the right shape with the wrong shading. Neither needs equal numbers
// of landings, since both work on shares.
Likeness Compare(const std::vector<std::int64_t>& one, const std::vector<std::int64_t>& other)
{
    // True if the cell or one of its eight neighbours was hit. The pixel of tolerance takes up
    // rounding at the cells' edges and thin parts that one of the random runs happened to miss.
    const auto near = [](const std::vector<std::int64_t>& grid, int x, int y) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                const int nx = x + dx, ny = y + dy;
                if (nx >= 0 && nx < GridSize && ny >= 0 && ny < GridSize && grid[static_cast<std::size_t>(nx * GridSize + ny)] > 0)
                    return true;
            }
        return false;
    };
    // Counts landings and not cells, so a few rare stray cells weigh little. An empty grid gives 0
    // and so fails the tests' limits instead of passing as alike.
    const auto share = [&near](const std::vector<std::int64_t>& from, const std::vector<std::int64_t>& to) {
        std::int64_t all = 0, met = 0;
        for (int x = 0; x < GridSize; ++x)
            for (int y = 0; y < GridSize; ++y) {
                const std::int64_t n = from[static_cast<std::size_t>(x * GridSize + y)];
                all += n;
                if (n > 0 && near(to, x, y))
                    met += n;
            }
        return all == 0 ? 0.0 : static_cast<double>(met) / static_cast<double>(all);
    };
    Likeness likeness;
    // Both directions are needed: a picture that holds only half of the other has a share of 1 one
    // way and a low one the other way.
    likeness.covered = std::min(share(one, other), share(other, one));
    // The block's side must divide GridSize, or the last cells would get a block number past the
    // end of a row of blocks.
    constexpr int block = 10, blocks = GridSize / block;
    std::vector<double> a(blocks * blocks), b(blocks * blocks);
    double totalA = 0, totalB = 0;
    for (int x = 0; x < GridSize; ++x)
        for (int y = 0; y < GridSize; ++y) {
            const std::size_t cell = static_cast<std::size_t>(x * GridSize + y);
            const std::size_t k = static_cast<std::size_t>((x / block) * blocks + y / block);
            a[k] += static_cast<double>(one[cell]);
            b[k] += static_cast<double>(other[cell]);
            totalA += static_cast<double>(one[cell]);
            totalB += static_cast<double>(other[cell]);
        }
    // Halving counts each displaced share once: blocks with 0.6 and 0.4 against 0.5 and 0.5 give
    // (0.1 + 0.1) / 2 = 0.1. If a grid is empty the division gives NaN, which fails the callers'
    // "less than" checks.
    for (std::size_t k = 0; k < a.size(); ++k)
        likeness.densityDistance += std::abs(a[k] / totalA - b[k] / totalB) / 2;
    return likeness;
}

// The coefficients as the publications give them (x right, y up), with their probabilities.
struct PublishedSystem {
    // The name under which GamePresetNamed finds the program's own version of the same system.
    const char* preset;
    std::vector<Map> maps;
    std::vector<double> weights;
};

std::vector<PublishedSystem> PublishedSystems()
{
    // The height of the Koch curve's peak, about 0.2887. With 1/6 it forms a third of the cosine
    // and sine of 60 degrees, so the two middle maps shrink to a third and turn by 60 degrees, one
    // each way.
    const double s = std::sqrt(3.0) / 6;
    // The nine cells of a 3 x 3 division without the middle one, i = j = 1. Eight maps are left,
    // which is the length of the weights given with them below.
    std::vector<Map> carpet;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (i != 1 || j != 1)
                carpet.push_back({1.0 / 3, 0, 0, 1.0 / 3, i / 3.0, j / 3.0});
    return {
        {"barnsley-fern", {{0, 0, 0, 0.16, 0, 0}, {0.85, 0.04, -0.04, 0.85, 0, 1.6}, {0.2, -0.26, 0.23, 0.22, 0, 1.6}, {-0.15, 0.28, 0.26, 0.24, 0, 0.44}},
         {0.01, 0.85, 0.07, 0.07}},
        {"maple-leaf", {{0.14, 0.01, 0, 0.51, -0.08, -1.31}, {0.43, 0.52, -0.45, 0.5, 1.49, -0.75}, {0.45, -0.49, 0.47, 0.47, -1.62, -0.74}, {0.49, 0, 0, 0.51, 0.02, 1.62}},
         {0.1, 0.35, 0.35, 0.2}},
        {"heighway-dragon", {{0.5, -0.5, 0.5, 0.5, 0, 0}, {-0.5, -0.5, 0.5, -0.5, 1, 0}}, {1, 1}},
        {"levy-c-curve", {{0.5, -0.5, 0.5, 0.5, 0, 0}, {0.5, 0.5, -0.5, 0.5, 0.5, 0.5}}, {1, 1}},
        {"koch-curve", {{1.0 / 3, 0, 0, 1.0 / 3, 0, 0}, {1.0 / 6, -s, s, 1.0 / 6, 1.0 / 3, 0}, {1.0 / 6, s, -s, 1.0 / 6, 0.5, s}, {1.0 / 3, 0, 0, 1.0 / 3, 2.0 / 3, 0}},
         {1, 1, 1, 1}},
        {"sierpinski-carpet", carpet, std::vector<double>(8, 1)},
    };
}

using WholeGame = WindowTest;

// Plays the Runs one after another on the same window, each going on from the point and the slots
// the one before left.
void RunTimes(int runs)
{
    for (int run = 0; run < runs; ++run)
        RunIterations();
}

// Plays each preset in a window of its own and compares it with the published maps, carried to
// pixels by the preset's fit. SetUp and TearDown are called by hand around each system, and the
// SetUp after the loop leaves a window for the framework's own TearDown.
TEST_F(WholeGame, EachMapPresetDrawsItsPublishedSystemFittedToTheArea)
{
    for (const PublishedSystem& system : PublishedSystems()) {
        SCOPED_TRACE(system.preset);
        SetUp();
        const int preset = *GamePresetNamed(QLatin1String(system.preset));
        ApplyGamePreset(preset);
        // The reference is built slot by slot from the published list, so the preset must have
        // placed just as many maps before the pictures can be compared.
        ASSERT_EQ(VertexCount, static_cast<int>(system.maps.size()));
        RunTimes(20);
        ReferenceGame reference;
        const PresetFit fit = FitOfPreset(preset);
        for (const Map& m : system.maps)
            reference.moves.push_back(Published(m, fit));
        reference.weights = system.weights;
        const Likeness likeness = Compare(RunGrid(), Simulate(reference, 20 * IterationsPerRun));
        EXPECT_GT(likeness.covered, 0.99);
        EXPECT_LT(likeness.densityDistance, 0.05);
        // Fitted: the picture spans the area's width or height, all but the margins, and no landing
        // falls outside it.
        int left = GridSize, right = -1, top = GridSize, bottom = -1;
        // Finds the smallest rectangle that holds every cell hit. Its longer side must exceed nine
        // tenths of the area, which a picture fitted too small would not reach.
        for (int x = 0; x < GridSize; ++x)
            for (int y = 0; y < GridSize; ++y)
                if (HitGrid[x][y] > 0) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        EXPECT_GT(std::max(right - left, bottom - top), GridSize * 9 / 10);
        EXPECT_GE(left, 0);
        // But for the first jumps from the corner (0, 0), on their way to the picture.
        EXPECT_GE(gridSum(), 20LL * IterationsPerRun - 20);
        // The maps' fixed points are the vertices shown.
        for (int i = 0; i < VertexCount; ++i)
            EXPECT_EQ(form->PaintBox1->image().pixel(VertexX[i], VertexY[i]) != Background, true) << i;
        TearDown();
    }
    SetUp();
}

TEST_F(WholeGame, TheFernsFourMapsTakeTheirPublishedShares)
{
    ApplyGamePreset(*GamePresetNamed(QStringLiteral("barnsley-fern")));
    const std::vector<double> published = {0.01, 0.85, 0.07, 0.07};
    for (int i = 0; i < 4; ++i) {
        // Weights are kept as whole numbers in units of 1 / WeightScale. The product is rounded
        // because a decimal such as 0.07 has no exact double, and cutting it off could come out
        // one too low.
        EXPECT_EQ(ChosenSlots.weight[static_cast<std::size_t>(i)], std::lround(published[static_cast<std::size_t>(i)] * WeightScale));
        EXPECT_TRUE(ChosenSlots.isMap[static_cast<std::size_t>(i)]);
    }
    // The stem's map squashes everything onto the stem: a = b = c = 0, d = 0.16, as published.
    EXPECT_EQ(ChosenSlots.map[0].a, 0);
    EXPECT_EQ(ChosenSlots.map[0].d, 0.16);
    EXPECT_EQ(ChosenSlots.map[1].b, 0.04);
    RunTimes(10);
    // VertexHits counts the landings by the slot that made them, so the sum over one slot's cells,
    // divided by all the jumps of the ten Runs, is the share of draws that slot got.
    for (int i = 0; i < 4; ++i) {
        std::int64_t landings = 0;
        for (int x = 0; x < GridSize; ++x)
            for (int y = 0; y < GridSize; ++y)
                landings += VertexHits[i][x][y];
        EXPECT_NEAR(static_cast<double>(landings) / (10.0 * IterationsPerRun), published[static_cast<std::size_t>(i)], 0.003) << i;
    }
}

const std::vector<std::pair<int, int>> Triangle = {{250, 10}, {458, 370}, {42, 370}};
// The corners go round in order from the top, so that slots with neighbouring numbers are also
// neighbours on the figure, as the neighbour rules need.
const std::vector<std::pair<int, int>> Square = {{250, 10}, {490, 250}, {250, 490}, {10, 250}};

// Takes the corners from the program's own polygon, in whole pixels, so the reference and the
// window aim at the very same points.
std::vector<std::pair<int, int>> Pentagon()
{
    std::vector<std::pair<int, int>> corners;
    for (int k = 0; k < 5; ++k)
        corners.emplace_back(RegularPolygonCorner(5, k).x, RegularPolygonCorner(5, k).y);
    return corners;
}

// Each case tells the same game twice: choose sets it in the program's state, while weights,
// ratios and allowed tell it to the reference. A change to one must be made in the other, or the
// comparison fails for no fault of the program.
TEST_F(WholeGame, WeightsRatiosAndTablesPlayAsTheirDefinitions)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> vertices;
        std::function<void()> choose;   // the options, as the window's state
        std::vector<double> weights;
        std::vector<double> ratios;
        std::function<bool(int, int, int)> allowed;
    };
    const auto any = [](int, int, int) { return true; };
    // The remainder closes the ring: on a square, 3 and 0 are neighbours because (3 + 1) % 4 = 0.
    // Testing both directions makes the order of a and b unimportant.
    const auto neighbour = [](int a, int b, int n) { return (a + 1) % n == b || (b + 1) % n == a; };
    const std::vector<Case> cases = {
        {"ratio 1.5 on a triangle", Triangle, [] { JumpRatio = 15000; }, {1, 1, 1}, {1.5, 1.5, 1.5}, any},
        {"ratio 1.3 on a square", Square, [] { JumpRatio = 13000; }, {1, 1, 1, 1}, {1.3, 1.3, 1.3, 1.3}, any},
        {"weights 3 1 1 on a triangle", Triangle,
         [] {
             ChosenSlots.weight[0] = 3 * WeightScale;
         },
         {3, 1, 1}, {0.5, 0.5, 0.5}, any},
        {"a ratio of its own, past the vertex", Triangle, [] { ChosenSlots.ratio[2] = 12000; }, {1, 1, 1}, {0.5, 0.5, 1.2}, any},
        {"not-neighbour-after-same on a square", Square,
         [] { ChosenSlots.memory = MemoryRule::NotNeighbourAfterSame; }, {1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5},
         [neighbour](int q, int p, int next) { return !(q >= 0 && q == p && neighbour(p, next, 4)); }},
        {"not-before-last on a pentagon", Pentagon(), [] { ChosenSlots.memory = MemoryRule::NotBeforeLast; },
         {1, 1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5, 0.5}, [](int q, int, int next) { return next != q; }},
        {"a table: after 1 only 2, weights 1 2 4", Triangle,
         [] {
             // Bit i of the mask allows slot i, so 0b010 lets only the second vertex follow the
             // first. The -1 stands for the slot before the last and makes this a row for one jump
             // back, which is why the reference ignores q.
             QString why;
             ASSERT_TRUE(SetFollowRow(ChosenSlots, ChosenRule, VertexCount, -1, 0, 0b010, &why));
             ChosenSlots.weight[1] = 2 * WeightScale;
             ChosenSlots.weight[2] = 4 * WeightScale;
         },
         {1, 2, 4}, {0.5, 0.5, 0.5}, [](int, int p, int next) { return p != 0 || next == 1; }},
        {"the rule not-same with a weight", Square,
         [] {
             ChosenRule = VertexRule::NotSame;
             ChosenSlots.weight[3] = 2 * WeightScale;
         },
         {1, 1, 1, 2}, {0.5, 0.5, 0.5, 0.5}, [](int, int p, int next) { return p != next; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The vertices are placed before choose is called, because a case that sets a row of the
        // table passes VertexCount along.
        for (const auto& [x, y] : c.vertices)
            AddVertex(x, y);
        c.choose();
        RunTimes(10);
        // A Run that is refused shows a message box, so an empty list means the Runs really
        // played.
        EXPECT_TRUE(errors->boxes.empty());
        ReferenceGame reference;
        for (std::size_t i = 0; i < c.vertices.size(); ++i)
            reference.moves.push_back(Toward(c.vertices[i].first, c.vertices[i].second, c.ratios[i]));
        reference.weights = c.weights;
        reference.allowed = c.allowed;
        const std::vector<std::int64_t> run = RunGrid();
        const Likeness likeness = Compare(run, Simulate(reference, 10 * IterationsPerRun));
        EXPECT_GT(likeness.covered, 0.99);
        EXPECT_LT(likeness.densityDistance, 0.05);
        TearDown();
    }
    SetUp();
}

// Each jump at 1.9 turns the point to the other side of its vertex at 0.9 of the distance. From 10
// toward 490 it lands at 10 + 1.9 * 480 = 922, and from there toward 10 at about -811, so it
// swings widely but doesn't run away.
TEST_F(WholeGame, PastTheVertexLandingsOutsideAreNotCountedAndThePointGoesOn)
{
    // From a corner vertex at 1.9 the point swings far outside and back.
    AddVertex(10, 10);
    AddVertex(490, 490);
    JumpRatio = 19000;
    RunIterations();
    const long long counted = gridSum();
    EXPECT_GT(counted, 0);
    // Jumps that land outside use up the Run's iterations without being counted, so the sum must
    // stay below the number of jumps.
    EXPECT_LT(counted, IterationsPerRun);
    for (int x = 0; x < GridSize; ++x)
        for (int y = 0; y < GridSize; ++y)
            ASSERT_GE(HitGrid[x][y], 0);
    // The next Run goes on from the real point, which may stand outside.
    const double realX = PointRealX;
    // Floor and a plain cast differ left of zero: -810.8 gives -811 by floor and -810 by the cast.
    // PointX must follow floor for points outside on that side.
    EXPECT_EQ(PointX, static_cast<int>(std::floor(realX)));
    RunIterations();
    EXPECT_GT(gridSum(), counted);
}

// The whole game's step as first defined: a draw by the row of the last two slots, the full
// affine move, a landing counted where it falls inside. Run's faster forms (the table walked state
// by state, diagonal moves, landings in batches, with and without the area's pixel log) must land
// exactly here, from the same generator, so that a session's picture never changes.
struct DefinedRun {
    // Only the landings of the steps played here, starting from zero, while the window's grid also
    // holds those of earlier Runs.
    std::vector<std::int32_t> grid = std::vector<std::int32_t>(GridSize * GridSize);
    double x = 0, y = 0;
    // The slots of the last jump and of the one before it, -1 where there was none.
    int last = -1, before = -1;
};

// Works out where the next Runs should land, from the window's present state and without changing
// it. It must be called before those Runs, as it starts from the point, the last two slots and the
// generator as they stand.
DefinedRun PlayAsDefined(int runs)
{
    // Static storage keeps the plan off the stack. MakeGamePlan is called on it each time, for the
    // game then chosen.
    static GamePlan plan;
    double vertexX[MaxVertices], vertexY[MaxVertices];
    for (int i = 0; i < MaxVertices; ++i) {
        vertexX[i] = VertexX[i];
        vertexY[i] = VertexY[i];
    }
    MakeGamePlan(plan, ChosenSlots, vertexX, vertexY, VertexCount, JumpRatio, ChosenRule, GridSize);
    DefinedRun played;
    // The real point is used only while its floor agrees with the whole-pixel point. With a real x
    // of 120.7 and PointX 120 the play goes on from 120.7; if PointX says 300, the point was moved
    // and starts at 300. A difference in either coordinate drops both fractions.
    const bool moved = std::floor(PointRealX) != PointX || std::floor(PointRealY) != PointY;
    played.x = moved ? PointX : PointRealX;
    played.y = moved ? PointY : PointRealY;
    played.last = PreviousVertex;
    played.before = VertexBeforePrevious;
    // A copy, so these draws don't advance the window's generator and the Runs that follow get the
    // same numbers.
    RandomGenerator random = RandomSource;
    for (long step = 0; step < static_cast<long>(runs) * IterationsPerRun; ++step) {
        // Rows are numbered from one lower, so that -1 becomes 0. With two jumps back, before = 1
        // and last = 2 give row 2 * PlanRowStride + 3; if the plan's stride is 0, only the last
        // slot counts and the row is 3.
        const int row = (plan.rowStride != 0 ? (played.before + 1) * PlanRowStride : 0) + played.last + 1;
        // One number is drawn for each step, and the shift leaves its lowest bit 0. Another
        // scaling or a second draw would choose other slots and every later landing would differ.
        const auto u = static_cast<std::uint32_t>(random()) << 1;
        const auto i = static_cast<int>(DrawSlot(plan.rows[row], u, plan.count));
        const SlotMove& m = plan.move[i];
        // The new x waits in a local, since the line for y still needs the old one. The end points
        // are compared exactly, so even the order of the additions matters here.
        const double x = m.a * played.x + m.b * played.y + m.e;
        played.y = m.c * played.x + m.d * played.y + m.f;
        played.x = x;
        if (played.x >= 0 && played.x < GridSize && played.y >= 0 && played.y < GridSize)
            ++played.grid[static_cast<std::size_t>(played.x) * GridSize + static_cast<std::size_t>(played.y)];
        played.before = played.last;
        played.last = i;
    }
    return played;
}

// Each case is meant for a different form of the step. One Run comes first, so that the comparison
// starts from a point with a fraction and from known last slots; then two Runs must match the
// defined play cell by cell, not just in likeness.
TEST_F(WholeGame, EveryFormOfTheStepLandsWhereTheDefinedStepDoes)
{
    struct Case {
        const char* name;
        std::function<void()> choose;
    };
    const auto polygon = [](const std::vector<std::pair<int, int>>& corners) {
        for (const auto& [x, y] : corners)
            AddVertex(x, y);
    };
    const std::vector<Case> cases = {
        {"weights on a pentagon (diagonal, one row)",
         [&] {
             polygon(Pentagon());
             for (int i = 0; i < 5; ++i)
                 ChosenSlots.weight[static_cast<std::size_t>(i)] = (i + 1) * WeightScale;
         }},
        {"a memory rule with weights (two jumps back)",
         [&] {
             polygon(Pentagon());
             ChosenSlots.memory = MemoryRule::NotNeighbourAfterSame;
             ChosenSlots.weight[2] = 3 * WeightScale;
         }},
        {"a table one jump back",
         [&] {
             polygon(Square);
             QString why;
             // After the first vertex only the second and third may follow, and after the third
             // only the first. The other rows keep what the rule in force allows.
             ASSERT_TRUE(SetFollowRow(ChosenSlots, ChosenRule, VertexCount, -1, 0, 0b0110, &why));
             ASSERT_TRUE(SetFollowRow(ChosenSlots, ChosenRule, VertexCount, -1, 2, 0b0001, &why));
         }},
        {"past the vertex, landings outside",
         [&] {
             polygon(Square);
             JumpRatio = 17000;
         }},
        {"the fern (full moves)", [] { ApplyGamePreset(*GamePresetNamed(QStringLiteral("barnsley-fern"))); }},
        {"the carpet (diagonal maps)", [] { ApplyGamePreset(*GamePresetNamed(QStringLiteral("sierpinski-carpet"))); }},
        {"a diagonal map that grows, now and then (full moves)",
         [] {
             // The growing map takes one jump in ten. The other halves the distances, so on
             // average the point is still drawn in, although single jumps may carry it outside.
             AddMap({1.5, 0, 0, 1.5, 0, 0}, WeightScale);
             AddMap({0.5, 0, 0, 0.5, 0.25, 0.25}, 9 * WeightScale);
         }},
        {"a memory rule while the area logs its pixels",
         [&] {
             polygon(Pentagon());
             ChosenSlots.memory = MemoryRule::NotBeforeLast;
             // The paint box keeps the pointer after this lambda has returned, so the log must
             // outlive it. The log is detached again after the Runs, before the window is taken
             // down.
             static std::vector<platform::PaintBox::PixelWrite> log;
             log.clear();
             form->PaintBox1->logPixels(&log);
         }},
    };
    // NaN isn't equal to itself, so two points that both ended as NaN are matched explicitly.
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.choose();
        RunIterations();   // the Runs compared go on from this one's point and slots
        // The landings so far, to be subtracted later: only what the next two Runs add is compared
        // with the defined play.
        const std::vector<std::int32_t> before(&HitGrid[0][0], &HitGrid[0][0] + GridSize * GridSize);
        const DefinedRun defined = PlayAsDefined(2);
        RunTimes(2);
        form->PaintBox1->logPixels(nullptr);
        EXPECT_TRUE(errors->boxes.empty());
        long differing = 0;
        long long landed = 0;
        for (std::size_t cell = 0; cell < before.size(); ++cell) {
            // Adds 1 for each cell whose increase isn't exactly the defined count.
            differing += (&HitGrid[0][0])[cell] - before[cell] != defined.grid[cell];
            landed += defined.grid[cell];
        }
        EXPECT_EQ(differing, 0);
        // Two empty grids would also agree, so some landings are required for the comparison to
        // mean anything.
        EXPECT_GT(landed, 0);
        EXPECT_TRUE(same(PointRealX, defined.x) && same(PointRealY, defined.y))
            << PointRealX << " " << defined.x << " " << PointRealY << " " << defined.y;
        EXPECT_EQ(PreviousVertex, defined.last);
        EXPECT_EQ(VertexBeforePrevious, defined.before);
        TearDown();
    }
    SetUp();
}

TEST(FollowTables, TheMemoryRulesAndTheRulesAsTables)
{
    struct Case {
        const char* name;
        MemoryRule memory;
        VertexRule rule;
        int count;
        // The slot before the last and the last one, counted from 0, with -1 for no jump. For
        // instance q = p = 0 among 5 has the neighbours 1 and 4, which leaves 0, 2 and 3.
        int q, p;
        std::set<int> allowed;
    };
    const std::vector<Case> cases = {
        {"not-neighbour-after-same, the last two the same", MemoryRule::NotNeighbourAfterSame, VertexRule::Any, 4, 1, 1, {1, 3}},
        {"not-neighbour-after-same, around the end", MemoryRule::NotNeighbourAfterSame, VertexRule::Any, 5, 0, 0, {0, 2, 3}},
        {"not-neighbour-after-same, the last two differ", MemoryRule::NotNeighbourAfterSame, VertexRule::Any, 4, 0, 1, {0, 1, 2, 3}},
        {"not-neighbour-after-same, the first jump", MemoryRule::NotNeighbourAfterSame, VertexRule::Any, 4, -1, 2, {0, 1, 2, 3}},
        {"not-before-last", MemoryRule::NotBeforeLast, VertexRule::Any, 5, 3, 1, {0, 1, 2, 4}},
        {"not-before-last, the last two the same", MemoryRule::NotBeforeLast, VertexRule::Any, 3, 2, 2, {0, 1}},
        {"the rule not-neighbour as a table", MemoryRule::None, VertexRule::NotNeighbour, 5, -1, 0, {0, 2, 3}},
        {"the rule not-next as a table", MemoryRule::None, VertexRule::NotNext, 4, -1, 3, {1, 2, 3}},
        {"the start allows any", MemoryRule::NotBeforeLast, VertexRule::Any, 4, -1, -1, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        GameSlots game;
        game.memory = c.memory;
        const std::uint32_t allowed = AllowedAfter(EffectiveTable(game, c.rule, c.count), c.q, c.p);
        // Only the bits of the count slots in play are read, because a row may also hold bits for
        // slots not placed.
        std::set<int> found;
        for (int i = 0; i < c.count; ++i)
            if (allowed & (1u << i))
                found.insert(i);
        EXPECT_EQ(found, c.allowed) << c.name;
    }

    // A row set is made from the table in force, and a row that allows none is refused with its name.
    GameSlots game;
    QString why;
    ASSERT_TRUE(SetFollowRow(game, VertexRule::NotSame, 3, -1, 0, 0b100, &why));
    // Compared without a mask: a row that was set holds exactly the bits given. The next check
    // masks to three slots, as a row made from a rule can allow higher ones too.
    EXPECT_EQ(AllowedAfter(game.table, -1, 0), 0b100u);
    EXPECT_EQ(AllowedAfter(game.table, -1, 1) & 0b111u, 0b101u);   // not-same's, kept
    // The row after slots 1 and 2, which the message names 2 and 3: people see vertices counted
    // from 1, the code counts from 0.
    EXPECT_FALSE(SetFollowRow(game, VertexRule::NotSame, 3, 1, 2, 0, &why));
    EXPECT_EQ(why, QStringLiteral("after 2, 3, no vertex may follow: a row allows at least one"));
    // Allowed only among slots not placed: the Run says which row.
    ASSERT_TRUE(SetFollowRow(game, VertexRule::NotSame, 3, -1, 1, 1u << 5, &why));
    EXPECT_EQ(FollowTableProblem(game.table, 3), QStringLiteral("after 2, no vertex may follow among the 3 placed"));
    GameSlots memory;
    memory.memory = MemoryRule::NotBeforeLast;
    // With one vertex the slot before the last is always that vertex, so after two jumps this rule
    // leaves nothing to draw.
    EXPECT_EQ(GamePlanProblem(memory, VertexRule::Any, 1), QStringLiteral("after 1, 1, no vertex may follow among the 1 placed"));
}

TEST(WholeGameLines, ReadWrittenAndReadAgainAlike)
{
    const QByteArray text = "zentrove-session 1\n"
                            "polygon 4\n"
                            "weight 2 0.25\n"
                            "ratio 3 1.5\n"
                            "ratio 3 game\n"
                            "ratio 1.99\n"
                            "follow 1 : 2 3\n"
                            "follow 2 1 : 1 4\n"
                            "map 0.5 -0.5 0.5 0.5 0 0 2\n"
                            "map 0.85 0.04 -0.04 0.85 0 0.16\n"
                            "run 2\n"
                            "preset not-before-last\n"
                            "run\n"
                            "preset barnsley-fern\n"
                            "run\n";
    SessionFile session;
    SessionProblem problem;
    ASSERT_TRUE(ParseSession(text, &session, &problem)) << problem.line << ": " << problem.what.toStdString();
    const QByteArray written = WriteSession(session);
    // Looking for the lines themselves is needed beside the round trip: if the reader dropped a
    // line, both readings would lack it and still be equal.
    for (const char* line : {"weight 2 0.25\n", "ratio 3 1.5\n", "ratio 3 game\n", "ratio 1.99\n", "follow 1 : 2 3\n",
                             "follow 2 1 : 1 4\n", "map 0.5 -0.5 0.5 0.5 0 0 2\n", "map 0.85 0.04 -0.04 0.85 0 0.16\n",
                             "preset not-before-last\n", "preset barnsley-fern\n"})
        EXPECT_TRUE(written.contains(line)) << line << written.toStdString();
    SessionFile again;
    ASSERT_TRUE(ParseSession(written, &again, &problem)) << problem.what.toStdString();
    EXPECT_EQ(again.actions, session.actions);
}

TEST(WholeGameLines, WrongValuesAreRefusedWithTheirLine)
{
    struct Case {
        const char* lines;   // after the header, on line 2 on
        int line;
        // A part of the message that is enough to tell the fault; it is searched for, not compared
        // whole.
        const char* message;
    };
    const std::vector<Case> cases = {
        {"weight 0 1\n", 2, "\"weight\": V is \"0\", outside 1..17"},
        {"weight 18 1\n", 2, "outside 1..17"},
        {"weight 1 0\n", 2, "\"weight\": \"0\" is no weight: a weight is a number from 0.0001 to 1000"},
        {"weight 1\n", 2, "\"weight\" takes 2 values (V W), found 1"},
        {"ratio 1 2\n", 2, "\"ratio\": \"2\" is no ratio"},
        {"follow 1 2 3\n", 2, "\"follow\" takes the row"},
        {"follow 1 :\n", 2, "\"follow\": after 1, no vertex may follow"},
        {"follow 2 1 :\n", 2, "\"follow\": after 2, 1, no vertex may follow"},
        {"follow 1 : 18\n", 2, "outside 1..17"},
        {"polygon 3\nfollow 1 : 5\nrun\n", 4, "\"run\": after 1, no vertex may follow among the 3 placed"},
        {"vertex 1 1\npreset not-before-last\nrun\n", 4, "after 1, 1, no vertex may follow among the 1 placed"},
        {"map 1 0 0 1 0\n", 2, "\"map\" takes 6 numbers (A B C D E F) and a weight W, found 5"},
        {"map 1 0 0 1 0 11\n", 2, "\"map\": F \"11\" is no coefficient"},
        {"map 1 0 0 1 0 0.1234567\n", 2, "with at most 6 decimals"},
        {"map 1 0 0 1 0 0 0\n", 2, "\"map\": W \"0\" is no weight"},
        {"polygon 17\nmap 1 0 0 1 0 0\n", 3, "\"map\": the 17 vertices and maps a game may have are placed already"},
        {"preset fern\n", 2, "\"preset\": \"fern\" is no preset: the presets are not-neighbour-after-same"},
        // Weights, tables and maps cost more per Run than the plain game: the cap holds their work.
        {"polygon 3\nweight 1 2\nrun 14000\n", 4, "a Run here, with weights, a table, maps or a ratio past 0.99, costs as much as 1.5"},
    };
    for (const Case& c : cases) {
        SessionFile session;
        SessionProblem problem;
        EXPECT_FALSE(ParseSession(QByteArray("zentrove-session 1\n") + c.lines, &session, &problem)) << c.lines;
        EXPECT_EQ(problem.line, c.line) << c.lines;
        EXPECT_TRUE(problem.what.contains(QLatin1String(c.message))) << c.lines << " -> " << problem.what.toStdString();
    }
}

using WholeGameSession = WindowTest;

TEST_F(WholeGameSession, ReplaysAsPlayedAndWeightOneIsThePlainGame)
{
    // Played in the window through the recorded operations, then saved, reopened and replayed.
    PlacePolygonAndRecord(3);
    ChangeWeightAndRecord(0, 2 * WeightScale);
    ChangeSlotRatioAndRecord(1, 13000);
    SetFollowRowAndRecord(-1, 2, 0b011);
    RunAndRecord();
    ApplyPresetAndRecord(*GamePresetNamed(QStringLiteral("heighway-dragon")));
    AddVertexAndRecord(250, 250);   // a click among maps: one more map, toward the click
    AddMapAndRecord({500000, 0, 0, 500000, 0, 0}, WeightScale / 2);
    RunAndRecord();
    // A deep copy, so that painting during the replay can't change the picture it is compared
    // with.
    const QImage played = form->PaintBox1->image().copy();
    const std::vector<std::int64_t> grid = RunGrid();
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("whole.zentrove"));
    SaveSession(file);
    OpenSession(file);
    EXPECT_EQ(form->PaintBox1->image(), played);
    EXPECT_EQ(RunGrid(), grid);
    // The dragon's two maps replaced the triangle, then came the clicked slot and the added map.
    // Slot 2, from the click, is the only one of the four not marked as a map.
    EXPECT_EQ(VertexCount, 4);
    EXPECT_TRUE(ChosenSlots.isMap[0] && ChosenSlots.isMap[1] && !ChosenSlots.isMap[2] && ChosenSlots.isMap[3]);

    // Every option at its default is the game as it always was, to the pixel.
    const auto plainGrid = [this](const QByteArray& extra) {
        SetUp();
        SessionFile session;
        SessionProblem problem;
        EXPECT_TRUE(ParseSession("zentrove-session 1\npolygon 5\nrule not-same\n" + extra + "run 2\n", &session, &problem));
        ApplySession(session);
        std::vector<std::int64_t> result = RunGrid();
        TearDown();
        return result;
    };
    // Naming the defaults outright must use the same draws as leaving them out, so the grids are
    // compared exactly. The next line shows that the comparison does notice a weight that isn't 1.
    EXPECT_EQ(plainGrid("weight 1 1\nratio 2 game\n"), plainGrid(""));
    EXPECT_NE(plainGrid("weight 1 1.5\n"), plainGrid(""));
    SetUp();

    // Reset forgets the maps, the weights and the ratios of their own; the table stays, as the rule does.
    ApplyPresetAndRecord(*GamePresetNamed(QStringLiteral("not-before-last")));
    ApplyPresetAndRecord(*GamePresetNamed(QStringLiteral("koch-curve")));
    // A map preset replaces the slots but leaves the memory rule standing, which is why the game
    // isn't plain after the reset until the rule is changed too.
    EXPECT_EQ(ChosenSlots.memory, MemoryRule::NotBeforeLast);
    ResetAndRecord();
    EXPECT_EQ(VertexCount, 0);
    EXPECT_TRUE(ChosenSlots.plain(MaxVertices) == false);
    EXPECT_FALSE(ChosenSlots.anyMap(MaxVertices));
    ChangeRuleAndRecord(VertexRule::Any);
    EXPECT_TRUE(ChosenSlots.plain(MaxVertices));
}

// ---- posters ---------------------------------------------------------------------------------

const std::atomic<bool> NeverCancel{false};

TEST(WholeGamePoster, TheSameBytesWhateverTheThreadsAndTheWindowsShape)
{
    const QTemporaryDir dir;
    PosterJob job;
    job.size = 300;
    job.points = 400'000;
    // The dragon's maps, with a memory rule over them and a weight.
    const int dragon = *GamePresetNamed(QStringLiteral("heighway-dragon"));
    const std::vector<AffineMap> maps = FittedMaps(dragon);
    for (std::size_t i = 0; i < maps.size(); ++i) {
        job.game.isMap[i] = true;
        job.game.map[i] = maps[i];
        // A map's slot is listed as a vertex at the point the map leaves in place, as in the
        // window.
        const PolygonCorner fixed = MapFixedPoint(maps[i]);
        job.vertices.push_back({fixed.x, fixed.y});
    }
    job.game.weight[1] = 3 * WeightScale;
    job.game.memory = MemoryRule::NotBeforeLast;
    QByteArray first;
    // The file made with one thread is the measure for the other two. The bytes must be equal, so
    // neither the points nor the order of writing may depend on how the work was divided.
    for (const int threads : {1, 2, 3}) {
        job.threads = threads;
        const QString file = dir.filePath(QStringLiteral("p%1.png").arg(threads));
        QString error;
        ASSERT_EQ(RenderPoster(job, file, NeverCancel, {}, &error), PosterOutcome::Written) << error.toStdString();
        QFile png(file);
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        const QByteArray bytes = png.readAll();
        if (first.isEmpty())
            first = bytes;
        EXPECT_EQ(bytes, first) << threads;
    }

    // At the area's own size the poster holds the window's picture: ratio 1.5 on a triangle, each
    // landing counted inside.
    PosterJob triangle;
    triangle.size = 500;
    triangle.points = 2'000'000;
    triangle.threads = 2;
    triangle.ratio = 15000;
    for (const auto& [x, y] : Triangle)
        triangle.vertices.push_back({x, y});
    PosterGrid grid(500);
    ASSERT_TRUE(CountPosterPoints(triangle, grid, NeverCancel));
    std::vector<std::int64_t> poster(GridSize * GridSize);
    std::int64_t total = 0;
    for (int x = 0; x < GridSize; ++x)
        for (int y = 0; y < GridSize; ++y) {
            poster[static_cast<std::size_t>(x * GridSize + y)] = grid.at(x, y);
            total += grid.at(x, y);
        }
    // Unlike a Run, whose jumps outside are lost, the poster goes on until the asked number of
    // points has landed inside.
    EXPECT_EQ(total, triangle.points);
    ReferenceGame reference;
    for (const auto& [x, y] : Triangle)
        reference.moves.push_back(Toward(x + 0.5, y + 0.5, 1.5));
    reference.weights = {1, 1, 1};
    const Likeness likeness = Compare(poster, Simulate(reference, 2'000'000));
    EXPECT_GT(likeness.covered, 0.99);
    EXPECT_LT(likeness.densityDistance, 0.05);
}

TEST(WholeGamePoster, AGameThatNeverLandsInsideWritesNoFile)
{
    const QTemporaryDir dir;
    PosterJob job;
    job.size = 64;
    job.points = 1000;
    job.threads = 1;
    // A map whose fixed point lies far outside the unit square.
    job.game.isMap[0] = true;
    // Both coordinates go to 0.5 x + 5, whose fixed point is 10: from 0 the point goes to 5, 7.5,
    // 8.75 and on toward 10, never back to the range 0 to 1.
    job.game.map[0] = {0.5, 0, 0, 0.5, 5, 5};
    job.vertices.push_back({499, 0});
    const QString file = dir.filePath(QStringLiteral("none.png"));
    QString error;
    EXPECT_EQ(RenderPoster(job, file, NeverCancel, {}, &error), PosterOutcome::Failed);
    EXPECT_TRUE(error.contains(QLatin1String("almost never lands inside"))) << error.toStdString();
    EXPECT_FALSE(QFile::exists(file));
}

// ---- the Game dialog ---------------------------------------------------------------------------

using WholeGameDialog = WindowTest;

TEST_F(WholeGameDialog, TheTablesGridIsWalkedAndToggledByKeyboardAndNamedForAScreenReader)
{
    PlacePolygonAndRecord(3);
    QTest::keyClick(form.get(), Qt::Key_G, Qt::ControlModifier);
    TGameDialog* dialog = GameDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QTableWidget* grid = dialog->TableFollow;
    ASSERT_EQ(grid->rowCount(), 3);
    ASSERT_EQ(grid->columnCount(), 3);
    EXPECT_EQ(grid->item(1, 2)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("after 2, 3 allowed"));

    // The rule not-same shows as its table.
    dialog->ComboRule->setCurrentIndex(static_cast<int>(VertexRule::NotSame));
    EXPECT_EQ(grid->item(1, 1)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("after 2, 2 not allowed"));

    // Arrow keys walk the grid, Space forbids a cell: the table becomes the session's own.
    grid->setFocus();
    // One step down and two to the right lead from (0, 0) to row 1, column 2: the cell for the
    // third vertex after the second.
    grid->setCurrentCell(0, 0);
    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), 2);
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_TRUE(ChosenSlots.customTable);
    // Not-same allowed the first and third after the second; with the third forbidden only the
    // first is left, bit 0.
    EXPECT_EQ(AllowedAfter(ChosenSlots.table, -1, 1) & 0b111u, 0b001u);
    EXPECT_EQ(grid->item(1, 2)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("after 2, 3 not allowed"));
    // The list holds the vertex rules first, then the memory rules, and then the entry for a table
    // of one's own.
    EXPECT_EQ(dialog->ComboRule->currentIndex(), VertexRuleCount + 2);
    // The action records the whole row and not the one cell toggled. It keeps the bits of slots
    // not placed, so a vertex added later may follow.
    EXPECT_EQ(SessionActions.back(), (SessionAction{SessionStep::Follow, 1, -1, AllSlots & ~0b110u}));
    // Forbidding the last vertex a row allows is refused, naming the row.
    grid->setCurrentCell(1, 0);
    QTest::keyClick(grid, Qt::Key_Space);
    ASSERT_EQ(errors->boxes.size(), 1u);
    EXPECT_TRUE(errors->boxes[0].text.contains(QLatin1String("after 2, no vertex may follow"))) << errors->boxes[0].text.toStdString();
    EXPECT_EQ(AllowedAfter(ChosenSlots.table, -1, 1) & 0b111u, 0b001u);

    // Weights and ratios in the vertices' list.
    dialog->TableVertices->item(0, 1)->setText(QStringLiteral("2.5"));
    EXPECT_EQ(ChosenSlots.weight[0], 25000);
    dialog->TableVertices->item(2, 2)->setText(QStringLiteral("1.5"));
    EXPECT_EQ(ChosenSlots.ratio[2], 15000);
    // An empty cell gives the vertex back the game's ratio, which is stored as 0.
    dialog->TableVertices->item(2, 2)->setText(QString());
    EXPECT_EQ(ChosenSlots.ratio[2], 0);

    // A map preset: the maps' fixed points are listed as the vertices.
    dialog->ComboMaps->setCurrentIndex(dialog->ComboMaps->findData(QStringLiteral("barnsley-fern")));
    dialog->ButtonPlaceMaps->click();
    EXPECT_EQ(dialog->TableVertices->rowCount(), 4);
    EXPECT_TRUE(dialog->TableVertices->item(1, 0)->text().contains(QLatin1String("map, fixed point")));
    EXPECT_EQ(dialog->TableVertices->item(1, 1)->text(), QStringLiteral("0.85"));
    // Two jumps back: the memory rule's rows.
    dialog->ComboRule->setCurrentIndex(VertexRuleCount);
    EXPECT_TRUE(dialog->CheckTwoBack->isChecked());
    // Four rows for the last slot alone, then one for each pair of the last two, 4 * 4 = 16.
    EXPECT_EQ(grid->rowCount(), 4 + 16);
    // Row "after 2, 2" (the last two the same): the neighbours 1 and 3 not allowed.
    const int row = 4 + 1 * 4 + 1;
    EXPECT_EQ(grid->verticalHeaderItem(row)->text(), QStringLiteral("after 2, 2"));
    EXPECT_EQ(grid->item(row, 0)->checkState(), Qt::Unchecked);
    // Column 3 is the fourth vertex, which lies opposite the second and isn't its neighbour, so
    // the rule leaves it allowed.
    EXPECT_EQ(grid->item(row, 3)->checkState(), Qt::Checked);
}

} // namespace
