#include "chaos/Chaos.h"

#include "app/Unit1.h"
#include "chaos/GamePlan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

std::int32_t VertexX[MaxVertices];
std::int32_t VertexY[MaxVertices];
std::int32_t VertexCount = 0;
std::int32_t PointX = 0;
std::int32_t PointY = 0;
std::int32_t HitGrid[GridSize][GridSize];
std::int32_t LargestHits = 0;
std::int32_t VertexHits[MaxVertices][GridSize][GridSize];
bool KeepWheelSums = false;
std::int32_t WheelPointA[MaxVertices + 1][MaxVertices];
std::int32_t WheelPointB[MaxVertices + 1][MaxVertices];
std::int64_t WheelSumA[GridSize][GridSize];
std::int64_t WheelSumB[GridSize][GridSize];
RandomGenerator RandomSource;
int JumpRatio = HalfwayRatio;
VertexRule ChosenRule = VertexRule::Any;
GameSlots ChosenSlots;
int PreviousVertex = -1;
int VertexBeforePrevious = -1;
double PointRealX = 0;
double PointRealY = 0;

namespace {
constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb Red = qRgb(255, 0, 0);

// The slots whose planes of VertexHits may hold counts: a Reset clears those alone, not 17 MB.
int CountedSlots = 0;
// The landings' colour coordinate, going on from Run to Run as the point does, and whether any
// Run has added to the wheel sums since they were last cleared.
std::int32_t WheelStateA = 0;
std::int32_t WheelStateB = 0;
bool WheelSumsUsed = false;

// A colour coordinate, at the wheel's fine scale, in the sums' units, rounded.
std::int64_t WheelUnits(std::int32_t coordinate)
{
    constexpr std::int32_t half = 1 << (WheelPointShift - WheelSumShift - 1);
    return (std::int64_t{coordinate} + half) >> (WheelPointShift - WheelSumShift);
}

// Where a Run's landings go: the counts, the counts by vertex, the wheel sums, the red pixel, and
// the largest count, kept up to date here so that Render need not look for it. What stays the same
// for a whole Run (the pen, the largest count so far) lives in the lander, a local of the Run, and
// the point is passed in rather than read from PointX and PointY: the counts' stores could alias
// globals, which would make the compiler reload them at every step.
class Lander {
public:
    explicit Lander(platform::PaintBox& area)
        : pen_(area, Red)
        , largest_(LargestHits)
    {
    }
    Lander(const Lander&) = delete;
    Lander& operator=(const Lander&) = delete;
    ~Lander() { LargestHits = largest_; }

    template <bool Wheel, bool MayLog = true, bool MayClip = true>
    [[gnu::always_inline]] void land(std::int32_t x, std::int32_t y, int slot, std::int32_t wheelA, std::int32_t wheelB)
    {
        // The cell's place in a plane, worked out once for the count and the count by vertex.
        const std::ptrdiff_t cell = std::ptrdiff_t{x} * GridSize + y;
        std::int32_t& hits = (&HitGrid[0][0])[cell];
        // One vertex piles every hit on one cell; stop at the top instead of overflowing. The counts
        // by vertex and the wheel sums stop with it, so that they always go with the cell's count.
        if (hits != std::numeric_limits<std::int32_t>::max()) {
            const std::int32_t now = hits + 1;
            hits = now;
            // Seldom true once a Run is under way: a branch the processor predicts, not a
            // dependency from step to step.
            if (now > largest_) [[unlikely]]
                largest_ = now;
            ++(&VertexHits[slot][0][0])[cell];
            if constexpr (Wheel) {
                WheelSumA[x][y] += WheelUnits(wheelA);
                WheelSumB[x][y] += WheelUnits(wheelB);
            }
        }
        pen_.plot<MayLog, MayClip>(x, y);
    }

private:
    platform::PaintBox::Pen pen_;
    std::int32_t largest_;
};

void ClearWheelSums()
{
    if (WheelSumsUsed) {
        std::memset(WheelSumA, 0, sizeof WheelSumA);
        std::memset(WheelSumB, 0, sizeof WheelSumB);
    }
    WheelSumsUsed = false;
    WheelStateA = 0;
    WheelStateB = 0;
}

void ClearVertexHits()
{
    std::memset(VertexHits, 0, sizeof VertexHits[0] * static_cast<std::size_t>(CountedSlots));
    CountedSlots = 0;
}

// A Run's vertex is drawn as RandomVertexIndex draws it, generator value modulo the count, but
// faster: the generator's next values are worked out here and the modulo is a multiplication
// (exact for every 32-bit value). Two values are kept ahead, each the one two before times the
// multiplier squared, so that they come from two chains half as long. A few scalars, no arrays,
// so that the whole draw stays in registers for a Run. done() leaves RandomSource where the draws
// left it, so the same clicks give the same picture.
class VertexDraw {
public:
    explicit VertexDraw(int count)
        : magic_(~std::uint64_t{0} / static_cast<std::uint32_t>(std::max(count, 1)) + 1)
        , count_(static_cast<std::uint32_t>(std::max(count, 1)))
    {
        RandomGenerator ahead = RandomSource;
        next_ = static_cast<std::uint32_t>(ahead());
        afterNext_ = static_cast<std::uint32_t>(ahead());
    }
    // The generator's next number, as a fraction of 2^32: the whole game's draw by weight.
    std::uint32_t number() { return take() << 1; }
    int operator()() { return static_cast<int>(VertexOf(take())); }
    // The first `steps` vertices a Run under a rule chooses, into chosen: each the first drawn that
    // `allowed` holds, allowed being after[v + 1] once vertex v is chosen (and `allowed` left so for
    // the next batch). A draw is taken or not by selects, so that no branch waits on a draw's vertex:
    // the loop's only branch is its end, and the one step to step wait is a select of the mask, whose
    // next row is looked up as soon as the draw's vertex is known.
    [[gnu::always_inline]] void allowedInto(std::int32_t* chosen, int steps, std::uint32_t& allowed, const std::uint32_t* after)
    {
        std::uint32_t mask = allowed;
        for (int n = 0; n < steps;) {
            const std::uint32_t vertex = VertexOf(take());
            const std::uint32_t taken = (mask >> vertex) & 1;
            chosen[n] = static_cast<std::int32_t>(vertex);   // kept only if taken
            n += static_cast<int>(taken);
            Choose(taken, after[vertex + 1], mask);
        }
        allowed = mask;
    }
    // `drew`: whether the Run drew at all (a Run toward no vertex, under no rule, does not).
    // The last value drawn is the next one divided by the multiplier, which saves keeping it.
    void done(bool drew) const
    {
        if (drew)
            RandomSource.seed(TimesModulus(next_, MultiplierInverse));
    }

private:
    // to = from if `take` is not 0, by a conditional move: the compiler would branch, and the
    // branch would be mispredicted as often as the rule forbids.
    [[gnu::always_inline]] static void Choose(std::uint32_t take, std::uint32_t from, std::uint32_t& to)
    {
#if defined(__x86_64__)
        asm("test %[take], %[take]\n\tcmovnz %[from], %[to]" : [to] "+r"(to) : [take] "r"(take), [from] "r"(from) : "cc");
#else
        to = take != 0 ? from : to;
#endif
    }
    std::uint32_t take()
    {
        const std::uint32_t value = next_;
        next_ = afterNext_;
        afterNext_ = TimesModulus(value, MultiplierSquared);
        return value;
    }
    std::uint32_t VertexOf(std::uint32_t value) const
    {
        __extension__ using Wide = unsigned __int128;
        return static_cast<std::uint32_t>((static_cast<Wide>(magic_ * value) * count_) >> 64);
    }
    // minstd_rand0 multiplies by 16807 modulo 2^31 - 1; twice is once by its square.
    static constexpr std::uint64_t Modulus = 0x7FFFFFFF;
    static constexpr std::uint64_t MultiplierSquared = 16807 * 16807 % Modulus;
    static constexpr std::uint64_t MultiplierInverse = 1407677000;
    static_assert(16807 * MultiplierInverse % Modulus == 1);
    // x * factor modulo 2^31 - 1, for x and factor below it: 2^31 taken as 1, twice. The product
    // is never a multiple of the prime modulus, so the result is never 0 and never the modulus.
    static std::uint32_t TimesModulus(std::uint32_t x, std::uint64_t factor)
    {
        const std::uint64_t product = std::uint64_t{x} * factor;
        const std::uint64_t folded = (product & Modulus) + (product >> 31);
        return static_cast<std::uint32_t>((folded & Modulus) + (folded >> 31));
    }
    std::uint64_t magic_;
    std::uint32_t count_;
    // The generator's next two values.
    std::uint32_t next_;
    std::uint32_t afterNext_;
};

// Which vertices the chosen rule allows after each slot (row previous + 1, bit i for vertex i),
// worked out once a Run.
struct AllowedTable {
    explicit AllowedTable(int count)
    {
        const std::uint32_t all = count > 0 ? (std::uint32_t{1} << count) - 1 : 0;
        for (int previous = -1; previous < count; ++previous) {
            const ForbiddenVertices forbidden = ForbiddenAfter(ChosenRule, previous, count);
            std::uint32_t row = all;
            for (const int vertex : {forbidden.first, forbidden.second})
                if (vertex >= 0)
                    row &= ~(std::uint32_t{1} << vertex);
            after[previous + 1] = row;
        }
    }
    std::uint32_t after[MaxVertices + 1] = {};
};

// A Run under a rule draws this many steps' vertices at a time before it moves.
constexpr int RuledBatch = 250;

// The whole game can leave the point outside the area (past the vertex, or by a map). A plain Run
// from there takes its first steps one by one, inside(), a landing outside being neither counted
// nor drawn, as in the whole game, until the point is inside, where it stays; returns how many.
template <bool Ruled, typename Inside, typename Step>
int ComeInside(VertexDraw& draw, const AllowedTable& allowed, const int& previous, Inside inside, Step step)
{
    int steps = 0;
    for (; steps < IterationsPerRun && !inside(); ++steps) {
        int i = draw();
        if constexpr (Ruled)
            while (((allowed.after[previous + 1] >> i) & 1) == 0)
                i = draw();
        step(i);
    }
    return steps;
}

// The Run's steps from the first inside the area to the last: move(vertex, false) for each. Under
// a rule, a batch's vertices are drawn first, then moved to: drawn between the moves, each draw of
// a forbidden vertex was a mispredicted branch.
template <bool Ruled, typename Move>
[[gnu::always_inline]] inline void MoveTheRest(VertexDraw& draw, const AllowedTable& allowed, int previous,
                                               int firstInside, const Move& move)
{
    if constexpr (Ruled) {
        std::uint32_t mask = allowed.after[previous + 1];
        std::int32_t chosen[RuledBatch];
        for (int done = firstInside; done < IterationsPerRun;) {
            const int steps = std::min(RuledBatch, IterationsPerRun - done);
            draw.allowedInto(chosen, steps, mask, allowed.after);
            for (int k = 0; k < steps; ++k)
                move(chosen[k], false);
            done += steps;
        }
    } else {
        // With no vertex the draw gives 0 from a count of 1, and done() leaves the generator as
        // it was, as RandomVertexIndex(0) draws nothing.
        (void)allowed;
        (void)previous;
        for (int step = firstInside; step < IterationsPerRun; ++step)
            move(draw(), false);
    }
}

// The plain game's Runs, by whether a rule forbids vertices, whether the wheel sums are kept, and
// whether the area is Plain: neither logged nor clipped, so that a landing, always inside, is
// drawn unchecked. Each out of line, so that its loop has the registers to itself. The vertices
// are copied into the Run's frame: the counts' stores could alias the globals, and a local's
// address takes no register.
template <bool Ruled, bool Wheel, bool Plain>
[[gnu::noinline]] int RunHalfway(platform::PaintBox& area, int previous)
{
    Lander lander(area);
    const int count = VertexCount;
    VertexDraw draw(count);
    const AllowedTable allowed(Ruled ? count : -1);
    std::int32_t vertexX[MaxVertices];
    std::int32_t vertexY[MaxVertices];
    std::copy(std::begin(VertexX), std::end(VertexX), vertexX);
    std::copy(std::begin(VertexY), std::end(VertexY), vertexY);
    std::int32_t x = PointX;
    std::int32_t y = PointY;
    const std::int32_t* const toA = WheelPointA[count];
    const std::int32_t* const toB = WheelPointB[count];
    std::int32_t wheelA = WheelStateA;
    std::int32_t wheelB = WheelStateB;
    const auto inside = [&] { return x >= 0 && x < GridSize && y >= 0 && y < GridSize; };
    const auto move = [&](int i, bool mayLandOutside) {
        x = (vertexX[i] + x) / 2;
        y = (vertexY[i] + y) / 2;
        if constexpr (Wheel) {
            wheelA = static_cast<std::int32_t>((std::int64_t{wheelA} + toA[i]) >> 1);
            wheelB = static_cast<std::int32_t>((std::int64_t{wheelB} + toB[i]) >> 1);
        }
        if (!mayLandOutside || inside())
            lander.land<Wheel, !Plain, !Plain>(x, y, i, wheelA, wheelB);
        previous = i;
    };
    const int firstInside = ComeInside<Ruled>(draw, allowed, previous, inside, [&](int i) { move(i, true); });
    MoveTheRest<Ruled>(draw, allowed, previous, firstInside, move);
    PointX = x;
    PointY = y;
    WheelStateA = wheelA;
    WheelStateB = wheelB;
    draw.done(Ruled || count > 0);
    PointRealX = PointX;
    PointRealY = PointY;
    return previous;
}

template <bool Ruled, bool Wheel, bool Plain>
[[gnu::noinline]] int RunAtRatio(platform::PaintBox& area, int previous)
{
    Lander lander(area);
    // The real point goes on from where it stood, unless the point was moved in whole pixels since.
    if (std::floor(PointRealX) != PointX || std::floor(PointRealY) != PointY) {
        PointRealX = PointX;
        PointRealY = PointY;
    }
    const double ratio = static_cast<double>(JumpRatio) / RatioScale;
    const int count = VertexCount;
    VertexDraw draw(count);
    const AllowedTable allowed(Ruled ? count : -1);
    std::int32_t vertexX[MaxVertices];
    std::int32_t vertexY[MaxVertices];
    std::copy(std::begin(VertexX), std::end(VertexX), vertexX);
    std::copy(std::begin(VertexY), std::end(VertexY), vertexY);
    double x = PointRealX;
    double y = PointRealY;
    // The colour coordinate moves by the same ratio, in fixed point: a fraction of 2^31.
    const std::int64_t wheelRatio = (std::int64_t{JumpRatio} * (std::int64_t{1} << 31) + RatioScale / 2) / RatioScale;
    const std::int32_t* const toA = WheelPointA[count];
    const std::int32_t* const toB = WheelPointB[count];
    std::int32_t wheelA = WheelStateA;
    std::int32_t wheelB = WheelStateB;
    const auto inside = [&] { return x >= 0 && x < GridSize && y >= 0 && y < GridSize; };
    const auto move = [&](int i, bool mayLandOutside) {
        // Between the point and the vertex, both in 0..499 once the point is inside: the landing's
        // floor stays in the grid.
        x += ratio * (vertexX[i] - x);
        y += ratio * (vertexY[i] - y);
        if constexpr (Wheel) {
            wheelA = static_cast<std::int32_t>(wheelA + (((std::int64_t{toA[i]} - wheelA) * wheelRatio) >> 31));
            wheelB = static_cast<std::int32_t>(wheelB + (((std::int64_t{toB[i]} - wheelB) * wheelRatio) >> 31));
        }
        if (!mayLandOutside || inside())
            lander.land<Wheel, !Plain, !Plain>(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), i, wheelA, wheelB);
        previous = i;
    };
    const int firstInside = ComeInside<Ruled>(draw, allowed, previous, inside, [&](int i) { move(i, true); });
    MoveTheRest<Ruled>(draw, allowed, previous, firstInside, move);
    WheelStateA = wheelA;
    WheelStateB = wheelB;
    PointX = static_cast<std::int32_t>(x);
    PointY = static_cast<std::int32_t>(y);
    draw.done(Ruled || count > 0);
    PointRealX = x;
    PointRealY = y;
    return previous;
}

// A point that may stand anywhere, even far outside the area, as a pixel that fits an int.
std::int32_t PixelOf(double v)
{
    return std::isfinite(v) ? static_cast<std::int32_t>(std::clamp(std::floor(v), -1e6, 1e6)) : 0;
}

// One Run of the whole game in the plan's form: every draw from row 0 (OneRow), every move
// diagonal (Diagonal: each coordinate scaled alone, one product and one sum a step, not three
// sums), and Logged where the area logs its pixels. The form changes only which sums of exact
// zeros are left out, so every form lands where the full move does.
template <bool Wheel, bool Logged, bool OneRow, bool Diagonal>
int RunGeneralPlan(platform::PaintBox& area, const GamePlan& plan, int previous, int beforePrevious)
{
    Lander lander(area);
    VertexDraw draw(VertexCount);
    const std::uint32_t count = plan.count;
    std::uint32_t state = FollowState(plan, beforePrevious, previous);
    std::uint32_t lastSlot = static_cast<std::uint32_t>(previous);
    std::uint32_t beforeSlot = lastSlot;
    double x = PointRealX;
    double y = PointRealY;
    const std::int32_t* const toA = WheelPointA[VertexCount];
    const std::int32_t* const toB = WheelPointB[VertexCount];
    std::int32_t wheelA = WheelStateA;
    std::int32_t wheelB = WheelStateB;
    // The steps in batches: first the moves, whose chain waits on nothing but itself, each landing's
    // count fetched ahead; then the landings, in the same order, into cells mostly in the cache by
    // then. Landing as each move is made would stall the moves on every miss.
    struct Landing {
        std::int32_t x, y, slot, wheelA, wheelB;
    };
    constexpr int BatchSteps = 250;
    Landing batch[BatchSteps];
    for (int done = 0; done < IterationsPerRun; done += BatchSteps) {
        const int steps = std::min(BatchSteps, IterationsPerRun - done);
        int landings = 0;
        for (int step = 0; step < steps; ++step) {
            const std::uint32_t i = OneRow ? DrawSlot(plan.rows[0], draw.number(), count)
                                           : DrawFollowing(plan.follow, state, draw.number(), count);
            const SlotMove& m = plan.move[i];
            if constexpr (Diagonal) {
                x = m.a * x + m.e;
                y = m.d * y + m.f;
            } else {
                const double nextX = m.a * x + m.b * y + m.e;
                y = m.c * x + m.d * y + m.f;
                x = nextX;
            }
            if constexpr (Wheel) {
                const std::int64_t ratio = plan.wheelRatio[i];
                wheelA = static_cast<std::int32_t>(wheelA + (((std::int64_t{toA[i]} - wheelA) * ratio) >> 31));
                wheelB = static_cast<std::int32_t>(wheelB + (((std::int64_t{toB[i]} - wheelB) * ratio) >> 31));
            }
            // Compared before the conversion: a point far out, or not a number, never lands.
            if (x >= 0 && x < GridSize && y >= 0 && y < GridSize) {
                const auto cellX = static_cast<std::int32_t>(x), cellY = static_cast<std::int32_t>(y);
                // The count's own cell alone: fetching the vertex's plane too costs the moves more
                // than it saves the landings.
                __builtin_prefetch(&HitGrid[cellX][cellY], 1);
                batch[landings++] = {cellX, cellY, static_cast<std::int32_t>(i), wheelA, wheelB};
            }
            beforeSlot = lastSlot;
            lastSlot = i;
        }
        for (int k = 0; k < landings; ++k)
            lander.land<Wheel, Logged>(batch[k].x, batch[k].y, batch[k].slot, batch[k].wheelA, batch[k].wheelB);
    }
    WheelStateA = wheelA;
    WheelStateB = wheelB;
    PointX = PixelOf(x);
    PointY = PixelOf(y);
    draw.done(true);   // a step of the whole game always draws
    PointRealX = x;
    PointRealY = y;
    VertexBeforePrevious = static_cast<int>(beforeSlot);
    return static_cast<int>(lastSlot);
}

// The whole game: weights, the table, ratios of their own or past the vertex, and maps. Its
// draws come from the same generator as Run's, so the same session gives the same picture; a
// landing outside the area is not counted and the point goes on from it.
// Out of line: inlined, it would grow RunIterations around the plain game's loops, which then
// ran a few per cent slower.
template <bool Wheel>
[[gnu::noinline]] int RunGeneral(platform::PaintBox& area, int previous, int beforePrevious)
{
    if (std::floor(PointRealX) != PointX || std::floor(PointRealY) != PointY) {
        PointRealX = PointX;
        PointRealY = PointY;
    }
    static GamePlan plan;
    double vertexX[MaxVertices], vertexY[MaxVertices];
    for (int i = 0; i < MaxVertices; ++i) {
        vertexX[i] = VertexX[i];
        vertexY[i] = VertexY[i];
    }
    MakeGamePlan(plan, ChosenSlots, vertexX, vertexY, VertexCount, JumpRatio, ChosenRule, GridSize);
    using Form = int (*)(platform::PaintBox&, const GamePlan&, int, int);
    constexpr Form forms[2][2][2] = {
        {{RunGeneralPlan<Wheel, false, false, false>, RunGeneralPlan<Wheel, false, false, true>},
         {RunGeneralPlan<Wheel, false, true, false>, RunGeneralPlan<Wheel, false, true, true>}},
        {{RunGeneralPlan<Wheel, true, false, false>, RunGeneralPlan<Wheel, true, false, true>},
         {RunGeneralPlan<Wheel, true, true, false>, RunGeneralPlan<Wheel, true, true, true>}}};
    return forms[area.logsPixels()][plan.oneRow][plan.diagonal](area, plan, previous, beforePrevious);
}

} // namespace

void AddVertex(int x, int y)
{
    if (VertexCount == MaxVertices)
        return;
    VertexX[VertexCount] = x;
    VertexY[VertexCount] = y;
    ++VertexCount;
    Form1->PaintBox1->setPixel(x, y, Black);
}

bool AddMap(const AffineMap& map, int weight)
{
    if (VertexCount == MaxVertices)
        return false;
    const auto slot = static_cast<std::size_t>(VertexCount);
    ChosenSlots.isMap[slot] = true;
    ChosenSlots.map[slot] = map;
    ChosenSlots.weight[slot] = weight;
    const PolygonCorner fixed = MapFixedPoint(map);
    AddVertex(fixed.x, fixed.y);
    return true;
}

void ApplyGamePreset(int preset)
{
    const GamePreset& chosen = GamePresets()[static_cast<std::size_t>(preset)];
    if (chosen.published.empty()) {
        UseRuleTable(ChosenSlots);
        ChosenSlots.memory = chosen.memory;
        return;
    }
    ResetSimulation();
    const std::vector<AffineMap> maps = FittedMaps(preset);
    const std::vector<int> weights = PresetWeights(preset);
    for (std::size_t i = 0; i < maps.size(); ++i)
        AddMap(maps[i], weights[i]);
}

int DominantVertex(int x, int y)
{
    if (HitGrid[x][y] == 0)
        return -1;
    int dominant = 0;
    for (int slot = 1; slot < CountedSlots; ++slot)
        if (VertexHits[slot][x][y] > VertexHits[dominant][x][y])
            dominant = slot;
    return dominant;
}

void RecountLargestHits()
{
    // The grid as one array, four cells a compare in the compiler's vectors, in two running
    // maxima so that one compare need not wait for the last.
    using Cells = std::int32_t __attribute__((vector_size(16)));
    constexpr int Lanes = sizeof(Cells) / sizeof(std::int32_t);
    static_assert(GridSize * GridSize % (2 * Lanes) == 0);
    const std::int32_t* cells = &HitGrid[0][0];
    Cells even{};
    Cells odd{};
    for (int i = 0; i < GridSize * GridSize; i += 2 * Lanes) {
        Cells first;
        Cells second;
        std::memcpy(&first, cells + i, sizeof first);
        std::memcpy(&second, cells + i + Lanes, sizeof second);
        even = first > even ? first : even;
        odd = second > odd ? second : odd;
    }
    std::int32_t largest = 0;
    for (int lane = 0; lane < Lanes; ++lane)
        largest = std::max({largest, even[lane], odd[lane]});
    LargestHits = largest;
}

int RandomVertexIndex(int n)
{
    if (n == 0)
        return 0;
    return static_cast<int>(RandomSource() % static_cast<unsigned>(n));
}

void RunIterations()
{
    const QString problem = GamePlanProblem(ChosenSlots, ChosenRule, VertexCount);
    if (!problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
    platform::PaintBox& area = *Form1->PaintBox1;
    // With no vertex the point heads for slot 0.
    CountedSlots = std::max(CountedSlots, std::max(VertexCount, 1));
    const bool ruled = ChosenRule != VertexRule::Any;
    int last;
    if (!ChosenSlots.plain(VertexCount) || JumpRatio > MaxInsideRatio) {
        WheelSumsUsed = WheelSumsUsed || KeepWheelSums;
        last = KeepWheelSums ? RunGeneral<true>(area, PreviousVertex, VertexBeforePrevious)
                             : RunGeneral<false>(area, PreviousVertex, VertexBeforePrevious);
        if (VertexCount == 0)
            VertexBeforePrevious = -1;
    } else {
        WheelSumsUsed = WheelSumsUsed || KeepWheelSums;
        using Run = int (*)(platform::PaintBox&, int);
        constexpr Run halfway[2][2][2] = {{{RunHalfway<false, false, false>, RunHalfway<false, false, true>},
                                           {RunHalfway<false, true, false>, RunHalfway<false, true, true>}},
                                          {{RunHalfway<true, false, false>, RunHalfway<true, false, true>},
                                           {RunHalfway<true, true, false>, RunHalfway<true, true, true>}}};
        constexpr Run atRatio[2][2][2] = {{{RunAtRatio<false, false, false>, RunAtRatio<false, false, true>},
                                           {RunAtRatio<false, true, false>, RunAtRatio<false, true, true>}},
                                          {{RunAtRatio<true, false, false>, RunAtRatio<true, false, true>},
                                           {RunAtRatio<true, true, false>, RunAtRatio<true, true, true>}}};
        const auto& runs = JumpRatio == HalfwayRatio ? halfway : atRatio;
        last = runs[ruled][KeepWheelSums][!area.logsPixels() && area.clipsNothing()](area, PreviousVertex);
    }
    // With no vertex the point heads for slot 0, which is no vertex chosen.
    PreviousVertex = VertexCount > 0 ? last : -1;
    // The paths of the plain game keep no memory of the jump before the last.
    if (ChosenSlots.plain(VertexCount) && JumpRatio <= MaxInsideRatio)
        VertexBeforePrevious = -1;
}

void ResetSimulation()
{
    VertexCount = 0;
    // The slots' order starts again: the last choice names no vertex of the next set.
    PreviousVertex = -1;
    VertexBeforePrevious = -1;
    ForgetPlacedSlots(ChosenSlots);
    Form1->Repaint();
    for (auto& column : HitGrid)
        for (std::int32_t& hits : column)
            hits = 0;
    LargestHits = 0;
    ClearVertexHits();
    ClearWheelSums();
}

void PlacePolygon(int n)
{
    if (n < MinPolygonVertices || n > MaxVertices)
        throw std::invalid_argument("a polygon has 3 to 17 vertices");
    if (VertexCount + n > MaxVertices)
        throw std::runtime_error(QStringLiteral("A polygon of %1 vertices beside the %2 placed would make %3, but at most "
                                                "%4 can be placed: press Reset first")
                                     .arg(n)
                                     .arg(VertexCount)
                                     .arg(VertexCount + n)
                                     .arg(MaxVertices)
                                     .toStdString());
    for (int k = 0; k < n; ++k) {
        const PolygonCorner corner = RegularPolygonCorner(n, k);
        AddVertex(corner.x, corner.y);
    }
}

void RestoreChaosStartState()
{
    std::memset(VertexX, 0, sizeof VertexX);
    std::memset(VertexY, 0, sizeof VertexY);
    VertexCount = 0;
    PointX = 0;
    PointY = 0;
    std::memset(HitGrid, 0, sizeof HitGrid);
    LargestHits = 0;
    ClearVertexHits();
    ClearWheelSums();
    KeepWheelSums = false;
    RandomSource = RandomGenerator{};
    JumpRatio = HalfwayRatio;
    ChosenRule = VertexRule::Any;
    ChosenSlots = {};
    PreviousVertex = -1;
    VertexBeforePrevious = -1;
    PointRealX = 0;
    PointRealY = 0;
}
