// The poster's whole game (weights, a table, ratios past the vertex, maps): its plan in the
// poster's units, and the check that it lands inside the poster often enough to be counted.
#include "poster/PosterInternal.h"
#include "poster/PosterStep.h"

#include <algorithm>

bool PosterPlaysWholeGame(const PosterJob& job)
{
    return !job.game.plain(static_cast<int>(job.vertices.size())) || job.ratio > MaxInsideRatio;
}

// A trial of the chains' first steps: at least one landing in a hundred falls inside.
bool WholeGameLandsInside(const PosterJob& job)
{
    GamePlan plan;
    MakeWholeGamePlan(job, plan);
    PosterWholeState state{PosterChainSeed(0), 0, 0, 0.5, 0.5};
    constexpr int steps = 20000;
    int inside = 0;
    for (int step = 0; step < steps; ++step) {
        const std::uint64_t r = NextPosterRandom(state.random);
        const std::uint32_t i = DrawSlot(plan.rows[state.row], static_cast<std::uint32_t>(r >> 32), plan.count);
        const SlotMove& m = plan.move[i];
        const double x = m.a * state.realX + m.b * state.realY + m.e;
        state.realY = m.c * state.realX + m.d * state.realY + m.f;
        state.realX = x;
        state.row = state.last * plan.rowStride + i + 1;
        state.last = i + 1;
        if (step >= PosterSkippedSteps && x >= 0 && x < 1 && state.realY >= 0 && state.realY < 1)
            ++inside;
    }
    return inside * 100 >= steps;
}

void MakeWholeGamePlan(const PosterJob& job, GamePlan& plan)
{
    const int count = static_cast<int>(std::min<std::size_t>(job.vertices.size(), MaxGameSlots));
    double vertexX[MaxGameSlots] = {}, vertexY[MaxGameSlots] = {};
    for (int i = 0; i < count; ++i) {
        vertexX[i] = PosterCoordinate(job.vertices[static_cast<std::size_t>(i)].x) / 4294967296.0;
        vertexY[i] = PosterCoordinate(job.vertices[static_cast<std::size_t>(i)].y) / 4294967296.0;
    }
    MakeGamePlan(plan, job.game, vertexX, vertexY, count, job.ratio, job.rule, 1.0);
}

