/*
 * Turns a game's rule, memory rule or hand-set rows into one table of bit masks, and turns the
 * built-in presets and typed numbers into slot settings. Reading goes through EffectiveTable,
 * which picks the table in force, and then AllowedAfter, which picks the row. SetFollowRow makes a
 * game custom by copying the table in force before it changes a row, and UseRuleTable undoes that.
 * A map preset is played by AttractorBounds to find its size, FitOfPreset turns the size into a
 * scale and a shift, and FittedMaps rewrites the maps with them. Slots count from 0 in the masks
 * and from 1 in text.
 */
#include "chaos/GameSlots.h"

#include "platform/text/OutsideText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

std::uint32_t Bit(int slot)
{
    return 1u << slot;
}

std::uint32_t CountMask(int count)
{
    // Shifting a 32-bit value by 32 is undefined, so such counts take the full mask directly. A
    // count of 3 gives (1 << 3) - 1 = 7, the bits of slots 0 to 2.
    return count >= 32 ? ~0u : (1u << count) - 1;
}

// The neighbours of p among `count` in the order of placing, p itself never one of them.
std::uint32_t Neighbours(int p, int count)
{
    const int after = p + 1 == count ? 0 : p + 1;
    const int before = p == 0 ? count - 1 : p - 1;
    // Taking p out matters for a count of 1, where both neighbours wrap round to p itself and the
    // mask becomes 0. With 5 placed, p = 0 gives slots 1 and 4; with 2 placed, both neighbours are
    // the same bit.
    return (Bit(after) | Bit(before)) & ~Bit(p);
}

FollowTable RuleTable(VertexRule rule, int count)
{
    FollowTable table;
    // Rows of slots past the count stay open; the loop narrows the rows of placed slots alone.
    table.after.fill(AllSlots);
    for (int p = 0; p < std::min(count, MaxGameSlots); ++p) {
        const ForbiddenVertices forbidden = ForbiddenAfter(rule, p, count);
        // A negative entry stands for no forbidden vertex and must not reach Bit, where it would
        // be a negative shift.
        for (const int slot : {forbidden.first, forbidden.second})
            if (slot >= 0)
                table.after[static_cast<std::size_t>(p)] &= ~Bit(slot);
    }
    return table;
}

FollowTable MemoryTable(MemoryRule rule, int count)
{
    FollowTable table;
    table.twoBack = true;
    // After a single jump there is no pair to judge, so the first jump's rows allow everything.
    table.after.fill(AllSlots);
    for (auto& row : table.pairs)
        row.fill(AllSlots);
    const int n = std::min(count, MaxGameSlots);
    for (int q = 0; q < n; ++q)
        for (int p = 0; p < n; ++p) {
            std::uint32_t& row = table.pairs[static_cast<std::size_t>(q)][static_cast<std::size_t>(p)];
            // With 5 placed, the pair (2, 2) loses slots 1 and 3 under the first rule, while (1,
            // 2) stays open. Under NotBeforeLast the pair (1, 2) loses slot 1, and (2, 2) loses
            // slot 2, so a repeat cannot go on to a third.
            if (rule == MemoryRule::NotNeighbourAfterSame && q == p)
                row &= ~Neighbours(p, count);
            else if (rule == MemoryRule::NotBeforeLast)
                row &= ~Bit(q);
        }
    return table;
}

const double Third = 1.0 / 3;
const double Sixth = 1.0 / 6;
const double RootThreeSixth = std::sqrt(3.0) / 6;

std::vector<AffineMap> CarpetMaps()
{
    // Eight maps, the middle cell of the 3 by 3 grid left out. GamePresets pairs them with eight
    // weights, so the two numbers must change together.
    std::vector<AffineMap> maps;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (i != 1 || j != 1)
                maps.push_back({Third, 0, 0, Third, i * Third, j * Third});
    return maps;
}

// The bounds of a map preset's attractor, played with a generator of its own.
struct Bounds {
    // Starts inside out, left at the largest double and right at its negative, so that the first
    // point measured replaces all four. The initialisers read left and need it declared first.
    double left = std::numeric_limits<double>::max(), right = -left, bottom = left, top = -left;
};

Bounds AttractorBounds(const GamePreset& preset)
{
    Bounds bounds;
    // A fixed start makes the bounds, and so the fitted maps, come out the same on each call.
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    double total = 0;
    for (const double w : preset.weights)
        total += w;
    double x = 0, y = 0;
    for (int step = 0; step < 200000; ++step) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits over 2^53 give a fraction from 0 up to but not including 1, which a
        // double holds exactly; times the total, it falls within the summed weights.
        double r = static_cast<double>(state >> 11) / 9007199254740992.0 * total;
        std::size_t i = 0;
        // Walks down the weights until r falls inside one. For the fern, r = 0.5 passes 0.01,
        // leaving 0.49, which is below 0.85, so map 1 is played. The last map is taken without a
        // test, so rounding in the subtractions cannot run past the end.
        while (i + 1 < preset.published.size() && r >= preset.weights[i]) {
            r -= preset.weights[i];
            ++i;
        }
        const AffineMap& m = preset.published[i];
        // Held apart until y is done, since both coordinates must come from the old x.
        const double nx = m.a * x + m.b * y + m.e;
        y = m.c * x + m.d * y + m.f;
        x = nx;
        // The origin need not lie on the attractor, so the first 100 points are played but not
        // measured.
        if (step < 100)
            continue;
        bounds.left = std::min(bounds.left, x);
        bounds.right = std::max(bounds.right, x);
        bounds.bottom = std::min(bounds.bottom, y);
        bounds.top = std::max(bounds.top, y);
    }
    return bounds;
}

} // namespace

bool GameSlots::plain(int count) const
{
    // A table set by hand counts as not plain even when its rows match the rule's. Likewise,
    // weights that are equal but not WeightScale fail below, though the odds are the same.
    if (customTable || memory != MemoryRule::None)
        return false;
    for (int i = 0; i < std::min(count, MaxGameSlots); ++i) {
        const auto slot = static_cast<std::size_t>(i);
        if (weight[slot] != WeightScale || ratio[slot] != 0 || isMap[slot])
            return false;
    }
    return true;
}

bool GameSlots::anyMap(int count) const
{
    // The clamp keeps the end iterator within the array for a negative count or one above
    // MaxGameSlots.
    return std::any_of(isMap.begin(), isMap.begin() + std::clamp(count, 0, MaxGameSlots), [](bool isMapSlot) { return isMapSlot; });
}

FollowTable EffectiveTable(const GameSlots& game, VertexRule rule, int count)
{
    // A custom table is returned as it stands whatever the count, while the two below are built
    // afresh for the vertices now placed.
    if (game.customTable)
        return game.table;
    if (game.memory != MemoryRule::None)
        return MemoryTable(game.memory, count);
    return RuleTable(rule, count);
}

std::uint32_t AllowedAfter(const FollowTable& table, int q, int p)
{
    if (p < 0)
        return AllSlots;
    // With q = -1 a table two jumps back falls through to after[], which serves its first jump.
    if (table.twoBack && q >= 0)
        return table.pairs[static_cast<std::size_t>(q)][static_cast<std::size_t>(p)];
    return table.after[static_cast<std::size_t>(p)];
}

QString FollowTableProblem(const FollowTable& table, int count)
{
    const int n = std::min(count, MaxGameSlots);
    const auto problem = [count](int q, int p) {
        return QStringLiteral("%1, no vertex may follow among the %2 placed").arg(FollowRowName(q, p)).arg(count);
    };
    // A row may hold bits and still fail, when they all belong to slots not placed: with 3 placed,
    // a row allowing slot 3 alone gives 8 & 7 = 0. The rows for one jump back are tested in both
    // kinds of table, since the first jump reads them.
    for (int p = 0; p < n; ++p) {
        if ((AllowedAfter(table, -1, p) & CountMask(n)) == 0)
            return problem(-1, p);
        if (table.twoBack)
            for (int q = 0; q < n; ++q)
                if ((AllowedAfter(table, q, p) & CountMask(n)) == 0)
                    return problem(q, p);
    }
    return {};
}

bool SetFollowRow(GameSlots& game, VertexRule rule, int count, int q, int p, std::uint32_t allowed, QString* why)
{
    // Bits past the last slot go before the test for empty, so a mask made of them alone is
    // refused too. A refusal leaves the game untouched; p must be a real slot, as it indexes the
    // table.
    allowed &= AllSlots;
    if (allowed == 0) {
        *why = QStringLiteral("%1, no vertex may follow: a row allows at least one").arg(FollowRowName(q, p));
        return false;
    }
    if (!game.customTable) {
        // Must come before the two lines below: once customTable is set, EffectiveTable would hand
        // back the old game.table, and once memory is cleared, the memory rule's rows would be
        // lost.
        game.table = EffectiveTable(game, rule, count);
        game.customTable = true;
        game.memory = MemoryRule::None;
    }
    FollowTable& table = game.table;
    // Widening copies the one-back rows under each q, so the game plays as before except for the
    // pair about to be set. Left at zero, the other pairs would allow nothing.
    if (q >= 0 && !table.twoBack) {
        table.twoBack = true;
        for (auto& row : table.pairs)
            row = table.after;
    }
    if (q >= 0)
        table.pairs[static_cast<std::size_t>(q)][static_cast<std::size_t>(p)] = allowed;
    else
        table.after[static_cast<std::size_t>(p)] = allowed;
    return true;
}

void UseRuleTable(GameSlots& game)
{
    game.customTable = false;
    game.memory = MemoryRule::None;
    // EffectiveTable does not read the table now, but comparing two GameSlots does, so leftover
    // rows would make equal games differ.
    game.table = {};
}

void ForgetPlacedSlots(GameSlots& game)
{
    game.weight.fill(WeightScale);
    game.ratio.fill(0);
    game.isMap.fill(false);
    game.map.fill({});
}

QString FollowRowName(int q, int p)
{
    if (p < 0)
        return QStringLiteral("at the start");
    return q >= 0 ? QStringLiteral("after %1, %2").arg(q + 1).arg(p + 1) : QStringLiteral("after %1").arg(p + 1);
}

QString AllowedSlotsText(std::uint32_t allowed, int count)
{
    QStringList names;
    for (int i = 0; i < std::min(count, MaxGameSlots); ++i)
        if (allowed & Bit(i))
            names << QString::number(i + 1);
    return names.isEmpty() ? QStringLiteral("none") : names.join(u' ');
}

const std::vector<GamePreset>& GamePresets()
{
    // The maps as published, x to the right and y up: the fern and the maple leaf with their
    // probabilities, the curves and the carpet with equal ones.
    static const std::vector<GamePreset> presets = {
        {"not-neighbour-after-same", "not a neighbour of the last vertex when the last two were the same",
         MemoryRule::NotNeighbourAfterSame, {}, {}},
        {"not-before-last", "never the vertex chosen before the last", MemoryRule::NotBeforeLast, {}, {}},
        {"barnsley-fern", "Barnsley fern: four maps",
         MemoryRule::None,
         {{0, 0, 0, 0.16, 0, 0}, {0.85, 0.04, -0.04, 0.85, 0, 1.6}, {0.2, -0.26, 0.23, 0.22, 0, 1.6},
          {-0.15, 0.28, 0.26, 0.24, 0, 0.44}},
         {0.01, 0.85, 0.07, 0.07}},
        {"maple-leaf", "Maple leaf: four maps",
         MemoryRule::None,
         {{0.14, 0.01, 0, 0.51, -0.08, -1.31}, {0.43, 0.52, -0.45, 0.5, 1.49, -0.75},
          {0.45, -0.49, 0.47, 0.47, -1.62, -0.74}, {0.49, 0, 0, 0.51, 0.02, 1.62}},
         {0.1, 0.35, 0.35, 0.2}},
        {"heighway-dragon", "Heighway dragon: two maps",
         MemoryRule::None,
         {{0.5, -0.5, 0.5, 0.5, 0, 0}, {-0.5, -0.5, 0.5, -0.5, 1, 0}},
         {0.5, 0.5}},
        {"levy-c-curve", "Lévy C curve: two maps",
         MemoryRule::None,
         {{0.5, -0.5, 0.5, 0.5, 0, 0}, {0.5, 0.5, -0.5, 0.5, 0.5, 0.5}},
         {0.5, 0.5}},
        {"koch-curve", "Koch curve: four maps",
         MemoryRule::None,
         {{Third, 0, 0, Third, 0, 0}, {Sixth, -RootThreeSixth, RootThreeSixth, Sixth, Third, 0},
          {Sixth, RootThreeSixth, -RootThreeSixth, Sixth, 0.5, RootThreeSixth},
          {Third, 0, 0, Third, 2 * Third, 0}},
         {0.25, 0.25, 0.25, 0.25}},
        {"sierpinski-carpet", "Sierpinski carpet: eight maps", MemoryRule::None, CarpetMaps(),
         std::vector<double>(8, 0.125)},
    };
    // A preset's position in this list is the number GamePresetNamed returns and FitOfPreset,
    // FittedMaps and PresetWeights take.
    return presets;
}

std::optional<int> GamePresetNamed(const QString& name)
{
    const std::vector<GamePreset>& presets = GamePresets();
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (name == QLatin1String(presets[i].name))
            return static_cast<int>(i);
    return std::nullopt;
}

QStringList GamePresetNames()
{
    QStringList names;
    for (const GamePreset& preset : GamePresets())
        names << QLatin1String(preset.name);
    return names;
}

PresetFit FitOfPreset(int preset)
{
    const GamePreset& p = GamePresets()[static_cast<std::size_t>(preset)];
    // A memory-rule preset has no maps to play, so it gets the identity fit: scale 1, no shift.
    if (p.published.empty())
        return {};
    // The larger side fills the area but for a margin of 3 % each side; the other is centred.
    const Bounds b = AttractorBounds(p);
    const double span = std::max(b.right - b.left, b.top - b.bottom);
    PresetFit fit;
    // One scale for both axes keeps the shape. A side from -1 to 1 has span 2 and scale 0.47, and
    // lands on 0.03 to 0.97.
    fit.scale = 0.94 / span;
    fit.x = 0.5 - fit.scale * (b.left + b.right) / 2;
    fit.y = 0.5 - fit.scale * (b.bottom + b.top) / 2;
    return fit;
}

std::vector<AffineMap> FittedMaps(int preset)
{
    const PresetFit fit = FitOfPreset(preset);
    std::vector<AffineMap> maps;
    // The map seen through the fit q = s p + t: its linear part stays, its shift becomes
    // s e + t - L t.
    for (AffineMap m : GamePresets()[static_cast<std::size_t>(preset)].published) {
        // With scale 0.5, shift 0.1, a = 0.5, b = 0 and e = 1, the new e is 0.5 + 0.1 - 0.05 =
        // 0.55. The published fixed point 2 is seen at 1.1, and 0.5 * 1.1 + 0.55 is 1.1 again.
        const double e = fit.scale * m.e + fit.x - (m.a * fit.x + m.b * fit.y);
        const double f = fit.scale * m.f + fit.y - (m.c * fit.x + m.d * fit.y);
        m.e = e;
        m.f = f;
        maps.push_back(m);
    }
    return maps;
}

std::vector<int> PresetWeights(int preset)
{
    std::vector<int> weights;
    for (const double w : GamePresets()[static_cast<std::size_t>(preset)].weights)
        weights.push_back(static_cast<int>(std::lround(w * WeightScale)));
    return weights;
}

PolygonCorner MapFixedPoint(const AffineMap& m)
{
    // Solves p = L p + t by Cramer's rule. A determinant near 0, as for a pure shift, means no
    // single fixed point, hence the centre.
    const double det = (1 - m.a) * (1 - m.d) - m.b * m.c;
    if (std::abs(det) < 1e-12)
        return {GridSize / 2, GridSize / 2};
    const double u = (m.e * (1 - m.d) + m.b * m.f) / det;
    const double v = ((1 - m.a) * m.f + m.c * m.e) / det;
    const auto pixel = [](double unit) {
        if (!std::isfinite(unit))
            return GridSize / 2;
        // Clamped while still a double, because converting one outside int's range is undefined; a
        // distant fixed point ends on the edge.
        return static_cast<int>(std::clamp(std::floor(unit * GridSize), 0.0, double(GridSize - 1)));
    };
    // The map's y runs up and the pixels' y down, hence 1 - v.
    return {pixel(u), pixel(1 - v)};
}

QString WeightText(int weight)
{
    return platform::DecimalText(weight, 4);
}

std::optional<int> ParseWeight(const QString& text)
{
    const std::optional<int> value = platform::DecimalNumber(text, 4, 4, false);
    // The bounds are in ten-thousandths, 1 for 0.0001 and 10000000 for 1000, so a weight of 0 is
    // refused.
    if (!value || *value < MinWeight || *value > MaxWeight)
        return std::nullopt;
    return value;
}

QString WeightRange()
{
    return QStringLiteral("a weight is a number from 0.0001 to 1000 with at most 4 decimals, such as 1 or 0.85");
}

QString MapCoefficientText(int millionths)
{
    const QString magnitude = platform::DecimalText(std::abs(millionths), 6);
    return millionths < 0 ? QLatin1Char('-') + magnitude : magnitude;
}

std::optional<int> ParseMapCoefficient(const QString& text)
{
    // The sign is taken off first, so the limit below is tested on the magnitude and serves both
    // ends of the range.
    const bool negative = text.startsWith(u'-');
    const std::optional<int> value = platform::DecimalNumber(QStringView(text).mid(negative ? 1 : 0), 6, 2, false);
    if (!value || *value > MaxMapCoefficient)
        return std::nullopt;
    return negative ? -*value : *value;
}

QString MapCoefficientRange()
{
    return QStringLiteral("a coefficient is a number from -10 to 10 with at most 6 decimals, such as 0.85 or -0.04");
}

AffineMap MapFromMillionths(const std::array<int, 6>& c)
{
    // The order is a to f, so 850000 in first place becomes a = 0.85.
    const auto v = [&c](int i) { return static_cast<double>(c[static_cast<std::size_t>(i)]) / MapScale; };
    return {v(0), v(1), v(2), v(3), v(4), v(5)};
}
