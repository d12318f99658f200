#include "chaos/GamePlan.h"

#include <algorithm>
#include <cmath>

namespace {

// Vose's construction of the alias table for weights w among `count`: each column holds
// 1 / count of the draws, split between its own slot and one other.
void MakeDrawRow(DrawRow& row, const double* weights, int count)
{
    double total = 0;
    for (int i = 0; i < count; ++i)
        total += weights[i];
    double share[MaxGameSlots];
    int small[MaxGameSlots], large[MaxGameSlots];
    int smalls = 0, larges = 0;
    for (int i = 0; i < count; ++i) {
        share[i] = total > 0 ? weights[i] * count / total : 1.0;
        (share[i] < 1.0 ? small[smalls++] : large[larges++]) = i;
    }
    constexpr double full = 4294967296.0;
    while (smalls > 0 && larges > 0) {
        const int s = small[--smalls];
        const int l = large[larges - 1];
        row.keep[s] = static_cast<std::uint32_t>(std::clamp(share[s] * full, 0.0, full - 1));
        row.alias[s] = static_cast<std::uint8_t>(l);
        share[l] -= 1.0 - share[s];
        if (share[l] < 1.0) {
            --larges;
            small[smalls++] = l;
        }
    }
    // What is left is full up to rounding: it keeps its own slot always.
    for (int k = 0; k < larges; ++k) {
        row.keep[large[k]] = ~0u;
        row.alias[large[k]] = static_cast<std::uint8_t>(large[k]);
    }
    for (int k = 0; k < smalls; ++k) {
        row.keep[small[k]] = ~0u;
        row.alias[small[k]] = static_cast<std::uint8_t>(small[k]);
    }
}

} // namespace

void MakeGamePlan(GamePlan& plan, const GameSlots& game, const double* vertexX, const double* vertexY, int count,
                  int ratio, VertexRule rule, double extent)
{
    const int n = std::clamp(count, 1, MaxGameSlots);
    plan.count = static_cast<std::uint32_t>(n);
    for (int i = 0; i < n; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        SlotMove& move = plan.move[i];
        if (game.isMap[slot]) {
            // From the unit square with y up to the area with y down: u = x / extent, v = 1 - y / extent.
            const AffineMap& m = game.map[slot];
            move = {m.a, -m.b, -m.c, m.d, extent * (m.b + m.e), extent * (1 - m.d - m.f)};
            plan.wheelRatio[i] = std::int64_t{1} << 30;
        } else {
            const double r = static_cast<double>(game.ratio[slot] != 0 ? game.ratio[slot] : ratio) / RatioScale;
            move = {1 - r, 0, 0, 1 - r, r * vertexX[i], r * vertexY[i]};
            const double wheel = std::min(r, 1.0);
            plan.wheelRatio[i] = std::llround(wheel * static_cast<double>(std::int64_t{1} << 31));
        }
    }
    const FollowTable table = EffectiveTable(game, rule, count);
    plan.rowStride = table.twoBack ? PlanRowStride : 0;
    const int lastQ = table.twoBack ? n : 0;
    const std::uint32_t all = (1u << n) - 1;
    plan.oneRow = true;
    for (int q = -1; q < lastQ; ++q)
        for (int p = -1; p < n; ++p)
            plan.oneRow = plan.oneRow && (AllowedAfter(table, q, p) & all) == all;
    for (int q = -1; q < lastQ; ++q)
        for (int p = -1; p < n; ++p) {
            std::uint32_t allowed = AllowedAfter(table, q, p) & ((1u << n) - 1);
            // No vertex placed, or a row the check refused: never drawn from, any slot will do.
            if (allowed == 0)
                allowed = (1u << n) - 1;
            double weights[MaxGameSlots];
            for (int i = 0; i < n; ++i)
                weights[i] = (allowed & (1u << i)) ? game.weight[static_cast<std::size_t>(i)] : 0.0;
            MakeDrawRow(plan.rows[(q + 1) * PlanRowStride + p + 1], weights, n);
        }
    const auto states = static_cast<std::uint32_t>(table.twoBack ? (n + 1) * (n + 1) : n + 1);
    const auto un = static_cast<std::uint32_t>(n);
    for (std::uint32_t state = 0; state < states; ++state) {
        const std::uint32_t last = state % (un + 1);   // slot + 1
        const std::uint32_t before = table.twoBack ? state / (un + 1) : 0;
        const DrawRow& row = plan.rows[before * PlanRowStride + last];
        // The state after slot k: its last is k, its before this state's last.
        const auto after = [&](std::uint32_t k) {
            return static_cast<std::uint32_t>(((table.twoBack ? last * (un + 1) : 0) + k + 1) * un * sizeof(FollowCell));
        };
        for (std::uint32_t i = 0; i < un; ++i)
            plan.follow[state * un + i] = {row.keep[i], after(i), after(i) ^ after(row.alias[i]), i ^ row.alias[i]};
    }
    plan.diagonal = true;
    for (int i = 0; i < n; ++i) {
        const SlotMove& m = plan.move[i];
        plan.diagonal = plan.diagonal && m.b == 0 && m.c == 0 && std::abs(m.a) < 1 && std::abs(m.d) < 1;
    }
}

std::uint32_t FollowState(const GamePlan& plan, int before, int last)
{
    const auto n = static_cast<int>(plan.count);
    // A slot past the plan's count (none should be) counts as none.
    const auto slot = [n](int s) { return static_cast<std::uint32_t>(s >= 0 && s < n ? s + 1 : 0); };
    const auto un = static_cast<std::uint32_t>(n);
    return static_cast<std::uint32_t>(((plan.rowStride != 0 ? slot(before) * (un + 1) : 0) + slot(last)) * un
                                      * sizeof(FollowCell));
}

QString GamePlanProblem(const GameSlots& game, VertexRule rule, int count)
{
    if (game.customTable || game.memory != MemoryRule::None)
        return FollowTableProblem(EffectiveTable(game, rule, count), count);
    return VertexRuleProblem(rule, count);
}

double GamePlanRunCost(const GameSlots& game, int ratio, int count)
{
    for (int i = 0; i < std::clamp(count, 0, MaxGameSlots); ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const int own = game.ratio[slot] != 0 ? game.ratio[slot] : ratio;
        if (game.isMap[slot] || own > MaxInsideRatio)
            return 2.5;
    }
    return ratio > MaxInsideRatio ? 2.5 : 1.5;
}
