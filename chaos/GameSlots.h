#pragma once
// The game beyond one ratio and four rules: each slot (a vertex, or an affine map) its own weight
// and ratio, a table of which slot may follow which (looking one or two jumps back), and the
// affine maps themselves with their presets. Plain values and functions that know no program
// state: the window's Run, the session files and the poster engine share them.
#include "chaos/GameOptions.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

constexpr int MaxGameSlots = 17;

// A weight in ten-thousandths, as a ratio is: how often a slot is drawn beside the others.
constexpr int WeightScale = 10000;
constexpr int MinWeight = 1;            // 0.0001
constexpr int MaxWeight = 1000 * WeightScale;

// Past the vertex: the ratios a vertex of its own may have, the game's ratio as well.
constexpr int MinSlotRatio = MinJumpRatio;
constexpr int MaxSlotRatio = MaxJumpRatio;

// The point (x, y) goes to (a x + b y + e, c x + d y + f), in the drawing area's unit square with
// y up, as published tables of iterated function systems write them.
struct AffineMap {
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    bool operator==(const AffineMap&) const = default;
};
// A map's coefficient in millionths, as a session file writes it; kept to +-MaxMapCoefficient.
constexpr int MapScale = 1000000;
constexpr int MaxMapCoefficient = 10 * MapScale;

// Rules that look two jumps back, kept by name so that they follow the vertices placed as the
// four rules do.
enum class MemoryRule { None, NotNeighbourAfterSame, NotBeforeLast };

// Which slot may follow which, a bit per slot: after[p] once the last slot was p; with twoBack,
// pairs[q][p] once the last two were q then p (after[] still serves the first jump).
struct FollowTable {
    bool twoBack = false;
    std::array<std::uint32_t, MaxGameSlots> after{};
    std::array<std::array<std::uint32_t, MaxGameSlots>, MaxGameSlots> pairs{};
    bool operator==(const FollowTable&) const = default;
};
constexpr std::uint32_t AllSlots = (1u << MaxGameSlots) - 1;

// Everything the game carry beside where the vertices are. The defaults play as the game always
// has: Run keeps its own paths for them, so that their pictures stay as they were.
struct GameSlots {
    std::array<int, MaxGameSlots> weight;   // ten-thousandths
    std::array<int, MaxGameSlots> ratio{};  // ten-thousandths; 0: the game's ratio
    std::array<bool, MaxGameSlots> isMap{};
    std::array<AffineMap, MaxGameSlots> map{};
    MemoryRule memory = MemoryRule::None;
    bool customTable = false;   // the table below, not the rule's nor the memory rule's
    FollowTable table;
    GameSlots() { weight.fill(WeightScale); }
    bool operator==(const GameSlots&) const = default;
    // Whether the first `count` game play as the game always has: no weight, ratio, table or map.
    bool plain(int count) const;
    bool anyMap(int count) const;
};

// The table in force among `count` game: the custom one, or the memory rule's, or the rule's.
FollowTable EffectiveTable(const GameSlots& game, VertexRule rule, int count);
// The game allowed after the last (p, -1 for none) and the one before it (q, -1 for none).
std::uint32_t AllowedAfter(const FollowTable& table, int q, int p);
// Empty when every row of the table leaves a slot among `count` to follow; else which row does
// not, as one sentence ("after 2, no vertex may follow").
QString FollowTableProblem(const FollowTable& table, int count);
// Sets one row of the custom table, making it from the table in force first; false with why when
// the row would leave no slot to follow.
bool SetFollowRow(GameSlots& game, VertexRule rule, int count, int q, int p, std::uint32_t allowed, QString* why);
// Forgets the custom table and the memory rule: the rule's table is in force again.
void UseRuleTable(GameSlots& game);
// What Reset forgets: the weights, the ratios of their own and the maps; the table stays, as the
// rule does.
void ForgetPlacedSlots(GameSlots& game);

// A row as the table's grid and files name it: "after 2", "after 1, 2" (game from 1).
QString FollowRowName(int q, int p);
// "2 3" for the game allowed among `count`; "none" for none.
QString AllowedSlotsText(std::uint32_t allowed, int count);

// The presets: the memory rules, and the affine maps of the classic iterated function systems,
// fitted to fill the area from their published coefficients.
struct GamePreset {
    const char* name;          // as files and the command line write it
    const char* description;   // as the dialog lists it
    MemoryRule memory = MemoryRule::None;   // a table preset
    std::vector<AffineMap> published;       // a map preset: the coefficients as published
    std::vector<double> weights;            // the published probabilities
};
const std::vector<GamePreset>& GamePresets();
std::optional<int> GamePresetNamed(const QString& name);
QStringList GamePresetNames();
// The fit of a map preset into the unit square: the point p of the published plane is s p + t.
struct PresetFit {
    double scale = 1, x = 0, y = 0;
};
PresetFit FitOfPreset(int preset);
// The preset's maps as placed, fitted, and their weights in ten-thousandths.
std::vector<AffineMap> FittedMaps(int preset);
std::vector<int> PresetWeights(int preset);

// The fixed point of a map, in the area's pixels (y down), kept inside the area; the centre for
// a map without one.
PolygonCorner MapFixedPoint(const AffineMap& map);

// Text of the new lines' values: weights and map coefficients, shortest that reads back.
QString WeightText(int weight);
std::optional<int> ParseWeight(const QString& text);
QString WeightRange();
QString MapCoefficientText(int millionths);
std::optional<int> ParseMapCoefficient(const QString& text);
QString MapCoefficientRange();
AffineMap MapFromMillionths(const std::array<int, 6>& coefficients);
