// The poster's whole game (weights, a table, ratios past the vertex, maps): its plan in the
// poster's units, and the check that it lands inside the poster often enough to be counted.
#include "poster/PosterInternal.h"
#include "poster/PosterStep.h"

#include <algorithm>
#include <cstdlib>

bool PosterPlaysWholeGame(const PosterJob& job)
{
    return !job.game.plain(static_cast<int>(job.vertices.size())) || job.ratio > MaxInsideRatio;
}

// A trial of the chains' first steps: at least one landing in a hundred falls inside.
bool WholeGameLandsInside(const PosterJob& job)
{
    static thread_local PosterWholePlan whole;
    MakeWholeGamePlan(job, whole);
    PosterWholeState state{PosterChainSeed(0), PosterWholeWidth / 2, PosterWholeWidth / 2, whole.start};
    constexpr int steps = 20000;
    int inside = 0;
    for (int step = 0; step < steps; ++step) {
        std::uint32_t slot = 0;
        if (PosterWholeJump<0>(state, whole, slot) && step >= PosterSkippedSteps)
            ++inside;
    }
    return inside * 100 >= steps;
}

void MakeWholeGamePlan(const PosterJob& job, PosterWholePlan& whole)
{
    const int count = static_cast<int>(std::min<std::size_t>(job.vertices.size(), MaxGameSlots));
    double vertexX[MaxGameSlots] = {}, vertexY[MaxGameSlots] = {};
    constexpr double toUnits = 1.0 / (std::int64_t{1} << (32 - PosterWholeShift));
    for (int i = 0; i < count; ++i) {
        vertexX[i] = PosterCoordinate(job.vertices[static_cast<std::size_t>(i)].x) * toUnits;
        vertexY[i] = PosterCoordinate(job.vertices[static_cast<std::size_t>(i)].y) * toUnits;
    }
    GamePlan& plan = whole.plan;
    MakeGamePlan(plan, job.game, vertexX, vertexY, count, job.ratio, job.rule, static_cast<double>(PosterWholeWidth));
    const auto fixed = [](double v) { return static_cast<std::int64_t>(std::llround(v * static_cast<double>(PosterWholeWidth))); };
    for (std::uint32_t i = 0; i < plan.count; ++i) {
        const SlotMove& m = plan.move[i];
        PosterWholeMoves& moves = whole.moves;
        moves.a[i] = fixed(m.a);
        moves.b[i] = fixed(m.b);
        moves.c[i] = fixed(m.c);
        moves.d[i] = fixed(m.d);
        moves.e[i] = std::llround(m.e);
        moves.f[i] = std::llround(m.f);
    }
    const std::uint32_t n = plan.count;
    const std::uint32_t states = plan.rowStride != 0 ? (n + 1) * (n + 1) : n + 1;
    whole.follow.assign(std::size_t{states} * n, PosterFollowCell{});
    const auto stateAt = [&whole](std::uint32_t offset) { return whole.follow.data() + offset / sizeof(FollowCell); };
    for (std::size_t k = 0; k < whole.follow.size(); ++k) {
        const FollowCell& cell = plan.follow[k];
        const std::uint32_t column = static_cast<std::uint32_t>(k % n);
        whole.follow[k] = {stateAt(cell.keptState), stateAt(cell.keptState ^ cell.stateFlip), column ^ cell.slotFlip,
                           cell.keep};
    }
    whole.start = stateAt(FollowState(plan, -1, -1));
}

namespace {

// Whether move i takes every point inside the poster to a point inside. The step's products and
// sums are exact there for coefficients within 2^32 (below 2^57), and the shift rounds down, so the
// move's lowest and highest landing are those of the square's corners, where each product is least
// or greatest.
bool TakesThePosterIntoItself(const PosterWholeMoves& m, std::uint32_t i)
{
    constexpr std::int64_t coefficientLimit = std::int64_t{1} << 32;
    for (const std::int64_t coefficient : {m.a[i], m.b[i], m.c[i], m.d[i], m.e[i], m.f[i]})
        if (std::abs(coefficient) >= coefficientLimit)
            return false;
    constexpr std::int64_t last = PosterWholeWidth - 1;
    const auto staysInside = [](std::int64_t toX, std::int64_t toY, std::int64_t offset) {
        const std::int64_t low = std::min<std::int64_t>(toX, 0) * last + std::min<std::int64_t>(toY, 0) * last;
        const std::int64_t high = std::max<std::int64_t>(toX, 0) * last + std::max<std::int64_t>(toY, 0) * last;
        return (low >> PosterWholeShift) + offset >= 0 && (high >> PosterWholeShift) + offset <= last;
    };
    return staysInside(m.a[i], m.b[i], m.e[i]) && staysInside(m.c[i], m.d[i], m.f[i]);
}

} // namespace

int PosterWholeForm(const PosterWholePlan& whole)
{
    bool diagonal = true;
    bool halving = true;
    bool contained = true;
    // A start within 2^24 and offsets within 2^38 keep a halving point within 2^24 + 2^39.
    constexpr std::int64_t offsetLimit = std::int64_t{1} << 38;
    for (std::uint32_t i = 0; i < whole.plan.count; ++i) {
        const PosterWholeMoves& m = whole.moves;
        diagonal = diagonal && m.b[i] == 0 && m.c[i] == 0;
        halving = halving && m.a[i] == PosterWholeWidth / 2 && m.d[i] == PosterWholeWidth / 2
                  && std::abs(m.e[i]) < offsetLimit && std::abs(m.f[i]) < offsetLimit;
        contained = contained && TakesThePosterIntoItself(m, i);
    }
    return (whole.plan.oneRow ? PosterWholeOneRow : 0) | (diagonal ? PosterWholeDiagonal : 0)
           | (diagonal && halving ? PosterWholeHalving : 0) | (contained ? PosterWholeContained : 0);
}
