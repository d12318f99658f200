#pragma once
// The user's actions as a session keeps them, the one list the window records, the file holds
// and a replay plays; and what can be replayed of it.
#include "chaos/GameOptions.h"

#include <QString>
#include <optional>
#include <vector>

enum class SessionStep { Vertex, Run, Render, Reset, Ratio, Rule, Polygon };

struct SessionAction {
    SessionStep step;
    int first = 0;    // vertex: x; run: how many Runs; ratio: ten-thousandths; rule: VertexRule; polygon: N
    int second = 0;   // vertex: y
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
    double runCost() const { return RunCost(rule_, placed_, ratio_); }
    int placed() const { return placed_; }
    VertexRule rule() const { return rule_; }

private:
    int placed_ = 0;
    VertexRule rule_ = VertexRule::Any;
    int ratio_ = HalfwayRatio;
    double work_ = 0;
    long long runs_ = 0;
};
// The first problem of a whole list of actions; empty when it replays.
QString GameReplayProblem(const std::vector<SessionAction>& actions);

// The command line's --ratio and --rule over the session's own lines: those lines are dropped and
// the options given take effect from the start.
void OverrideGameOptions(std::vector<SessionAction>& actions, std::optional<int> ratio, std::optional<VertexRule> rule);
