#pragma once
// The user's actions as a session keeps them, the one list the window records, the file holds
// and a replay plays; and what can be replayed of it.
#include "chaos/GameSlots.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

enum class SessionStep { Vertex, Run, Render, Reset, Ratio, Rule, Polygon, Weight, SlotRatio, Follow, Map, Preset };

struct SessionAction {
    SessionStep step;
    // vertex: x; run: how many Runs; ratio: ten-thousandths; rule: VertexRule; polygon: N; weight
    // and slot ratio: the slot; follow: the last slot; map: its weight; preset: its number
    int first = 0;
    // vertex: y; weight: ten-thousandths; slot ratio: ten-thousandths, 0 for the game's; follow:
    // the slot before the last, -1 for a row that looks one jump back
    int second = 0;
    std::uint32_t allowed = 0;     // follow: the slots that may follow, a bit each
    std::array<int, 6> map = {};   // map: A to F in millionths
    bool operator==(const SessionAction&) const = default;
};

// Appends an action, keeping consecutive Runs as one and consecutive Renders as one (a second
// Render paints the same picture).
void AppendSessionAction(std::vector<SessionAction>& actions, const SessionAction& action);

// Follows the vertices placed and the rule through a session's actions, as a replay would, to
// find what a replay could not do before anything is replayed.
class GameReplayCheck {
public:
    // Empty when the action can be replayed after those taken before; else what is wrong.
    QString take(const SessionAction& action);
    // The work the Runs taken so far ask for, in Runs halfway toward any vertex (see RunCost).
    double work() const { return work_; }
    long long runs() const { return runs_; }
    // What one Run would cost now, beside such a Run.
    double runCost() const;
    int placed() const { return placed_; }
    VertexRule rule() const { return rule_; }
    // Whether a Run now plays the whole game's path: weights, a table, maps or a ratio past 0.99.
    bool wholeGame() const;

private:
    int placed_ = 0;
    VertexRule rule_ = VertexRule::Any;
    GameSlots slots_;
    int ratio_ = HalfwayRatio;
    double work_ = 0;
    long long runs_ = 0;
};
// The first problem of a whole list of actions; empty when it replays.
QString GameReplayProblem(const std::vector<SessionAction>& actions);

// The command line's --ratio, --rule and --preset over the session's own lines: those lines are
// dropped (a rule's and a table preset's the table's follow lines too) and the options given take
// effect from the start.
void OverrideGameOptions(std::vector<SessionAction>& actions, std::optional<int> ratio, std::optional<VertexRule> rule,
                         std::optional<int> preset = std::nullopt);
