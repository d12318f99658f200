#pragma once
// One step of the poster game, shared by the engine and its benchmarks so that both time the
// same generator and the same arithmetic.
//
// A coordinate is a 32-bit fraction of the poster's width: 2^32 is the far edge. Halving toward a
// vertex loses at most one unit of 2^-32, far below a pixel even at 16384 pixels (2^-14).
#include "chaos/GamePlan.h"

#include <cstdint>
#include <vector>

struct PosterChainState {
    std::uint64_t random; // xorshift64 state, never 0
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t previous = 0; // under a vertex rule: the slot chosen last, or the count for none
};

constexpr int PosterMaxVertices = 64;

// A vertex rule as a table, so that a step draws once: after slot p (row p; row `count` when none
// was chosen yet) the slots allowed, in order, and how many. Every row holds at least one.
struct PosterRuleTable {
    std::uint8_t allowed[PosterMaxVertices + 1][PosterMaxVertices];
    std::uint32_t allowedCount[PosterMaxVertices + 1];
};

// A ratio of ten-thousandths as a fraction of 2^31, so that a step's product fits in 64 bits.
constexpr std::int64_t PosterRatio(int tenThousandths)
{
    return (std::int64_t{tenThousandths} * (std::int64_t{1} << 31) + 5000) / 10000;
}

// splitmix64: turns a chain's number into a well-mixed, non-zero generator state.
constexpr std::uint64_t PosterChainSeed(std::uint64_t chain)
{
    std::uint64_t z = chain * 0x9E3779B97F4A7C15ull + 0x5A17C0DE2026ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z != 0 ? z : 1;
}

// The centre of pixel v of the 500-pixel area, as a fraction of the width: (v + 0.5) / 500,
// rounded up. Where that centre falls exactly on the edge between two poster pixels, the point
// settling on it (see PosterStep) then stays in the pixel after the edge, as the exact centre is.
constexpr std::uint32_t PosterCoordinate(int v)
{
    return static_cast<std::uint32_t>(((static_cast<std::uint64_t>(2 * v + 1) << 32) + 999) / 1000);
}

// xorshift64: advances the generator and returns its new state, which is the number drawn.
inline std::uint64_t NextPosterRandom(std::uint64_t& state)
{
    std::uint64_t r = state;
    r ^= r << 13;
    r ^= r >> 7;
    r ^= r << 17;
    state = r;
    return r;
}

// Moves the point halfway toward a vertex chosen from `count` (1..17) by the chain's generator;
// returns the vertex's slot.
inline std::uint32_t PosterStep(PosterChainState& s, const std::uint32_t* vertexX, const std::uint32_t* vertexY,
                       std::uint32_t count)
{
    const std::uint64_t r = NextPosterRandom(s.random);
    // The top 32 bits scaled to 0..count-1 by a multiply instead of a division.
    const auto i = static_cast<std::uint32_t>(((r >> 32) * count) >> 32);
    // Rounded up, so that a point settles on the vertex or one unit above it, never below.
    s.x = static_cast<std::uint32_t>((std::uint64_t{s.x} + vertexX[i] + 1) >> 1);
    s.y = static_cast<std::uint32_t>((std::uint64_t{s.y} + vertexY[i] + 1) >> 1);
    return i;
}

// The pixel (0..size-1) a coordinate falls in.
inline std::uint32_t PosterPixel(std::uint32_t coordinate, std::uint32_t size)
{
    return static_cast<std::uint32_t>((std::uint64_t{coordinate} * size) >> 32);
}

// A step with the game's options: halfway or `ratio` (from PosterRatio) of the way, toward any
// vertex or one the rule table allows. Halfway toward any vertex is PosterStep itself. Returns the
// slot of the vertex chosen.
template <bool Halfway, bool Ruled>
inline std::uint32_t PosterGameStep(PosterChainState& s, const std::uint32_t* vertexX, const std::uint32_t* vertexY,
                           std::uint32_t count, const PosterRuleTable& rules, std::int64_t ratio)
{
    if constexpr (Halfway && !Ruled) {
        return PosterStep(s, vertexX, vertexY, count);
    } else {
        const std::uint64_t r = NextPosterRandom(s.random);
        std::uint32_t i;
        if constexpr (Ruled) {
            const std::uint32_t row = s.previous;
            i = rules.allowed[row][((r >> 32) * rules.allowedCount[row]) >> 32];
            s.previous = i;
        } else {
            i = static_cast<std::uint32_t>(((r >> 32) * count) >> 32);
        }
        if constexpr (Halfway) {
            s.x = static_cast<std::uint32_t>((std::uint64_t{s.x} + vertexX[i] + 1) >> 1);
            s.y = static_cast<std::uint32_t>((std::uint64_t{s.y} + vertexY[i] + 1) >> 1);
        } else {
            // The move's size is below the distance to the vertex, so the point stays between them.
            s.x = static_cast<std::uint32_t>(std::int64_t{s.x} + (((std::int64_t{vertexX[i]} - s.x) * ratio) >> 31));
            s.y = static_cast<std::uint32_t>(std::int64_t{s.y} + (((std::int64_t{vertexY[i]} - s.y) * ratio) >> 31));
        }
        return i;
    }
}

// A chain's wheel point, in units of 2^-20 of the wheel's radius, moved toward the chosen
// vertex's point by the same ratio as the point itself: c = c + ratio * (vertex - c).
struct PosterWheelState {
    std::int32_t a = 0;
    std::int32_t b = 0;
};
constexpr int PosterWheelShift = 20;

template <bool Halfway>
inline void PosterWheelStep(PosterWheelState& c, std::int32_t toA, std::int32_t toB, std::int64_t ratio)
{
    if constexpr (Halfway) {
        c.a = static_cast<std::int32_t>((std::int64_t{c.a} + toA) >> 1);
        c.b = static_cast<std::int32_t>((std::int64_t{c.b} + toB) >> 1);
    } else {
        c.a = static_cast<std::int32_t>(c.a + (((std::int64_t{toA} - c.a) * ratio) >> 31));
        c.b = static_cast<std::int32_t>(c.b + (((std::int64_t{toB} - c.b) * ratio) >> 31));
    }
}

// The whole game (weights, a table, ratios past the vertex, maps) in fixed point, since the point
// may leave the poster: coordinates in units of 2^-24 of the width, as 64-bit integers that hold
// points far outside, and each move's coefficients as fractions of 2^24, so that a product fits in
// 64 bits. A move's products wait for the one before in integers, at a third of their time in
// doubles. 2^-24 of the width is below a thousandth of a pixel at 16384 pixels.
constexpr int PosterWholeShift = 24;
constexpr std::int64_t PosterWholeWidth = std::int64_t{1} << PosterWholeShift;

// x' = (a x + b y) / 2^24 + e, y' = (c x + d y) / 2^24 + f: slot i's at index i of each array, so
// that a step finds a coefficient by the slot alone, with no multiply for the address.
struct PosterWholeMoves {
    std::int64_t a[MaxGameSlots], b[MaxGameSlots], c[MaxGameSlots], d[MaxGameSlots], e[MaxGameSlots],
        f[MaxGameSlots];
};

// A column of the plan's table that looks back (GamePlan::follow) as the poster's step walks it: the
// states after either way of its draw by the address of their first cells, and the alias's slot
// itself. A draw that waits for the one before it then waits for one load and one conditional
// move, not for an offset's addition and a flip's too. 32 bytes, so that one shift finds a column.
struct alignas(32) PosterFollowCell {
    const PosterFollowCell* kept;
    const PosterFollowCell* alias;
    std::uint64_t aliasSlot;
    std::uint32_t keep;
};

struct PosterWholePlan {
    GamePlan plan;   // its draws, and its moves in units of 2^-24 of the width
    PosterWholeMoves moves;
    // plan.follow's cells, state by state as there, and the state before any slot is drawn.
    std::vector<PosterFollowCell> follow;
    const PosterFollowCell* start = nullptr;

    PosterWholePlan() = default;
    // Its cells point at each other: a copy's would point into the original.
    PosterWholePlan(const PosterWholePlan&) = delete;
    PosterWholePlan& operator=(const PosterWholePlan&) = delete;
};

// A chain of the whole game: the point itself, which may stand outside; the state of the plan's
// table the next draw comes from (at first the plan's start); and the poster's cell its last
// landing inside fell in, kept instead of that landing's coordinates so that a step carries one
// value fewer from one to the next.
struct PosterWholeState {
    std::uint64_t random;
    std::int64_t pointX = 0;
    std::int64_t pointY = 0;
    const PosterFollowCell* follow = nullptr;
    std::uint32_t cell = 0;
};

// The cell of a poster `size` pixels wide that a point inside falls in: PosterPixel's of its
// coordinates as fractions of 2^32, (v << 8) * size >> 32, in one shift.
inline std::uint32_t PosterWholeCell(std::int64_t x, std::int64_t y, std::uint32_t size)
{
    constexpr int shift = PosterWholeShift;
    const auto column = static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * size) >> shift);
    const auto row = static_cast<std::uint32_t>((static_cast<std::uint64_t>(y) * size) >> shift);
    return row * size + column;
}

// A landing outside the poster is not counted: the point goes on until one falls inside. A game
// that keeps it outside this long (PosterJobProblem refuses one that lands inside too rarely)
// counts its last landing inside again, so that a step always ends.
constexpr int PosterMaxMisses = 1 << 16;

// The forms a plan's step may take, as flags of the step's template: every draw from row 0 (the
// plan's oneRow); every move a vertex's, which scales each coordinate alone (b = c = 0); every
// move halving (a = d = 1/2 as well, with offsets that keep the point within 2^40, where the
// product by 2^23 and the shift by 24 are one shift by 1); and every move taking the poster into
// itself, so that a chain, which starts inside, never lands outside and the step need not look.
// Halving implies diagonal: the forms halving without it stand for none.
constexpr int PosterWholeOneRow = 1;
constexpr int PosterWholeDiagonal = 2;
constexpr int PosterWholeHalving = 4;
constexpr int PosterWholeContained = 8;
constexpr int PosterWholeForms = 16;
int PosterWholeForm(const PosterWholePlan& whole);

// `kept` where `fraction` is below `keep`, else `alias`, by a conditional move. Written as a choice
// the compiler makes it a branch, which a draw as random as this one mispredicts half the time;
// the masks of the window's DrawSlot cost the poster's step about a sixth more time than this.
// In 64 bits, so that a slot needs no widening before it indexes a table.
[[gnu::always_inline]] inline std::uint64_t PosterChoose(std::uint32_t fraction, std::uint32_t keep, std::uint64_t kept,
                                                         std::uint64_t alias)
{
#if defined(__x86_64__)
    asm("cmpl %[keep], %[fraction]\n\tcmovae %[alias], %[kept]"
        : [kept] "+r"(kept)
        : [fraction] "r"(fraction), [keep] "rm"(keep), [alias] "r"(alias)
        : "cc");
    return kept;
#else
    const std::uint64_t other = -static_cast<std::uint64_t>(fraction >= keep);
    return kept ^ ((kept ^ alias) & other);
#endif
}

// DrawSlot's slot, the choice between a column and its alias made by PosterChoose.
inline std::uint64_t PosterDrawSlot(const DrawRow& row, std::uint32_t u, std::uint32_t count)
{
    const std::uint64_t t = std::uint64_t{u} * count;
    const std::uint64_t i = t >> 32;
    return PosterChoose(static_cast<std::uint32_t>(t), row.keep[i], i, row.alias[i]);
}

// DrawFollowing's slot, from the state `state` (a cell of PosterWholePlan::follow), which moves on
// to the state after it. Both choices follow one comparison.
inline std::uint64_t PosterDrawFollowing(const PosterFollowCell*& state, std::uint32_t u, std::uint32_t count)
{
    const std::uint64_t t = std::uint64_t{u} * count;
    std::uint64_t slot = t >> 32;
    const PosterFollowCell& cell = state[slot];
    const auto fraction = static_cast<std::uint32_t>(t);
#if defined(__x86_64__)
    const PosterFollowCell* next = cell.kept;
    asm("cmpl %[keep], %[fraction]\n\tcmovae %[alias], %[next]\n\tcmovae %[aliasSlot], %[slot]"
        : [next] "+r"(next), [slot] "+r"(slot)
        : [fraction] "r"(fraction), [keep] "rm"(cell.keep), [alias] "rm"(cell.alias), [aliasSlot] "rm"(cell.aliasSlot)
        : "cc");
    state = next;
    return slot;
#else
    const bool kept = fraction < cell.keep;
    state = kept ? cell.kept : cell.alias;
    return kept ? slot : cell.aliasSlot;
#endif
}

// One jump: true when the point landed inside.
// Inlined by force, as the step below: with a count loop instantiated for every form, the
// compiler's budget for the unit otherwise leaves them out of line, a call a step.
template <int Form>
[[gnu::always_inline]] inline bool PosterWholeJump(PosterWholeState& s, const PosterWholePlan& whole, std::uint32_t& slot)
{
    constexpr bool OneRow = (Form & PosterWholeOneRow) != 0;
    const std::uint64_t r = NextPosterRandom(s.random);
    const auto u = static_cast<std::uint32_t>(r >> 32);
    const std::uint64_t i = OneRow ? PosterDrawSlot(whole.plan.rows[0], u, whole.plan.count)
                                   : PosterDrawFollowing(s.follow, u, whole.plan.count);
    const PosterWholeMoves& m = whole.moves;
    constexpr bool Contained = (Form & PosterWholeContained) != 0;
    if constexpr ((Form & PosterWholeHalving) != 0) {
        s.pointX = (s.pointX >> 1) + m.e[i];
        s.pointY = (s.pointY >> 1) + m.f[i];
        slot = static_cast<std::uint32_t>(i);
        return Contained
               || ((static_cast<std::uint64_t>(s.pointX) | static_cast<std::uint64_t>(s.pointY)) >> PosterWholeShift) == 0;
    }
    // In unsigned arithmetic, which wraps where a point flung far out would overflow; such a point
    // lands nowhere.
    const auto ux = static_cast<std::uint64_t>(s.pointX), uy = static_cast<std::uint64_t>(s.pointY);
    std::int64_t x, y;
    if constexpr ((Form & PosterWholeDiagonal) != 0) {
        x = static_cast<std::int64_t>(static_cast<std::uint64_t>(m.a[i]) * ux);
        y = static_cast<std::int64_t>(static_cast<std::uint64_t>(m.d[i]) * uy);
    } else {
        x = static_cast<std::int64_t>(static_cast<std::uint64_t>(m.a[i]) * ux + static_cast<std::uint64_t>(m.b[i]) * uy);
        y = static_cast<std::int64_t>(static_cast<std::uint64_t>(m.c[i]) * ux + static_cast<std::uint64_t>(m.d[i]) * uy);
    }
    s.pointX = static_cast<std::int64_t>(static_cast<std::uint64_t>(x >> PosterWholeShift) + static_cast<std::uint64_t>(m.e[i]));
    s.pointY = static_cast<std::int64_t>(static_cast<std::uint64_t>(y >> PosterWholeShift) + static_cast<std::uint64_t>(m.f[i]));
    slot = static_cast<std::uint32_t>(i);
    // Inside when neither coordinate has a bit at or above the width's, the sign's included: one
    // comparison, which the processor fuses with its jump.
    return Contained
           || (static_cast<std::uint64_t>(s.pointX) | static_cast<std::uint64_t>(s.pointY)) < std::uint64_t{PosterWholeWidth};
}

// Plays the whole game until the point lands inside a poster `size` pixels wide, whose cell it
// keeps in s.cell; returns the slot of its last jump. Form: the plan's PosterWholeForm.
template <int Form>
[[gnu::always_inline]] inline std::uint32_t PosterWholeStep(PosterWholeState& s, const PosterWholePlan& whole,
                                                            std::uint32_t size)
{
    std::uint32_t i = 0;
    // Most jumps land inside: the first is tried before the loop that counts the misses.
    bool inside = PosterWholeJump<Form>(s, whole, i);
    for (int miss = 0; __builtin_expect(!inside, 0) && miss < PosterMaxMisses; ++miss)
        inside = PosterWholeJump<Form>(s, whole, i);
    if (inside)
        s.cell = PosterWholeCell(s.pointX, s.pointY, size);
    return i;
}

// The wheel point moved by a slot's own ratio, a fraction of 2^31.
inline void PosterWholeWheelStep(PosterWheelState& c, std::int32_t toA, std::int32_t toB, std::int64_t ratio)
{
    c.a = static_cast<std::int32_t>(c.a + (((std::int64_t{toA} - c.a) * ratio) >> 31));
    c.b = static_cast<std::int32_t>(c.b + (((std::int64_t{toB} - c.b) * ratio) >> 31));
}
