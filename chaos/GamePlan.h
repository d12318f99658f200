#pragma once
// The whole game made ready for a run of steps, for the window's Run and the poster alike: each
// slot a move (an affine map in the plan's units, a vertex's jump too) and each row of the table a
// draw by weight by Walker's alias method, one draw a step whatever the weights and the table.
#include "chaos/GameSlots.h"

#include <cstdint>

// x' = a x + b y + e, y' = c x + d y + f, y down as the area's rows go.
struct SlotMove {
    double a, b, c, d, e, f;
};

// Column i of a draw keeps i when the draw's fraction within it is below keep[i], else takes
// alias[i].
struct DrawRow {
    std::uint32_t keep[MaxGameSlots];
    std::uint8_t alias[MaxGameSlots];
};

constexpr int PlanRowStride = MaxGameSlots + 1;

// A column of a table that looks back, walked from state to state: a state is the last slot drawn
// (and the one before, for a table two jumps back), named by the offset in bytes of its first cell
// in GamePlan::follow, and each column names the state that follows either way of its draw. A step
// then waits for one load, one compare and two masks, not for the next row's arithmetic too.
struct FollowCell {
    std::uint32_t keep;
    std::uint32_t keptState;
    std::uint32_t stateFlip;   // keptState ^ the state after the alias
    std::uint32_t slotFlip;    // the column's slot ^ its alias
};
constexpr int MaxFollowCells = PlanRowStride * PlanRowStride * MaxGameSlots;

struct GamePlan {
    std::uint32_t count = 1;   // game drawn among; a plan over no vertex heads for slot 0
    // How far back the rows look: the row of (q, p) is (q + 1) * rowStride + p + 1, rowStride 0
    // when the table looks one jump back.
    std::uint32_t rowStride = 0;
    // Every row allows every slot: the draws come from row 0 alone, so that a draw need not wait
    // for the one before it.
    bool oneRow = false;
    SlotMove move[MaxGameSlots];
    // How far each jump moves the colour wheel's point, a fraction of 2^31: the vertex's ratio up
    // to 1, halfway for a map.
    std::int64_t wheelRatio[MaxGameSlots];
    DrawRow rows[PlanRowStride * PlanRowStride];
    // The same draws as rows', state by state: count cells a state, (count + 1) states, or
    // (count + 1)^2 for a table two jumps back.
    FollowCell follow[MaxFollowCells];
    // Every move a vertex's or a map that scales each coordinate alone and shrinks it (b = c = 0,
    // |a| < 1, |d| < 1): the point stays finite, so the products by 0 of the full move are exactly
    // 0 and a step may leave them out.
    bool diagonal = false;
};

// Fills `plan` for `count` game whose vertices are at (vertexX, vertexY), in units in which the
// drawing area is `extent` wide (500: its pixels; 1: a poster's fractions of its width), at the
// game's ratio and rule. The table must leave a slot in every row (GamePlanProblem).
void MakeGamePlan(GamePlan& plan, const GameSlots& game, const double* vertexX, const double* vertexY, int count,
                  int ratio, VertexRule rule, double extent);
// Empty when a game of these game can be played among `count`; else why not, as one sentence.
QString GamePlanProblem(const GameSlots& game, VertexRule rule, int count);
// What a Run of the whole game costs beside a Run halfway toward any vertex (see RunCost): the
// draws by weight and table and the moves in doubles, and where the point may leave the area (a
// ratio past the vertex, a map) the landings in and out that the processor cannot foresee.
// Measured on the Runs of bench/chaos_render.cpp's BM_RunWholeGame and rounded up.
double GamePlanRunCost(const GameSlots& game, int ratio, int count);

// The state after slot `last` and, for a table two jumps back, `before` (each -1 for none).
std::uint32_t FollowState(const GamePlan& plan, int before, int last);

// A slot drawn from row `row` by the 32-bit number u.
inline std::uint32_t DrawSlot(const DrawRow& row, std::uint32_t u, std::uint32_t count)
{
    const std::uint64_t t = std::uint64_t{u} * count;
    const auto i = static_cast<std::uint32_t>(t >> 32);
    // Without a branch: which way a draw goes is as random as the draw, and a mispredicted branch
    // would cost more than the rest of the step.
    const std::uint32_t other = -static_cast<std::uint32_t>(static_cast<std::uint32_t>(t) >= row.keep[i]);
    return i ^ ((i ^ row.alias[i]) & other);
}

// A slot drawn by the 32-bit number u in `state` (from FollowState), which moves on to the state
// after it: the same slot as DrawSlot from the state's row.
inline std::uint32_t DrawFollowing(const FollowCell* follow, std::uint32_t& state, std::uint32_t u, std::uint32_t count)
{
    const std::uint64_t t = std::uint64_t{u} * count;
    const auto i = static_cast<std::uint32_t>(t >> 32);
    const auto& cell = *reinterpret_cast<const FollowCell*>(reinterpret_cast<const char*>(follow) + state
                                                            + std::size_t{i} * sizeof(FollowCell));
    // In masks rather than a choice, which the compiler would make a branch: see DrawSlot.
    const std::uint32_t other = -static_cast<std::uint32_t>(static_cast<std::uint32_t>(t) >= cell.keep);
    state = cell.keptState ^ (cell.stateFlip & other);
    return i ^ (cell.slotFlip & other);
}
