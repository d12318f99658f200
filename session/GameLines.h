#pragma once
// The game's lines of a session file: "ratio R", "rule NAME" and "polygon N", each an action that
// takes effect where it stands, so that a session whose ratio changed between two Runs replays
// exactly.
#include "chaos/GameOptions.h"
#include "session/SessionFile.h"

#include <optional>

bool IsGameWord(const QString& word);
// The action of one such line; false, with what is wrong, for a bad one.
bool ParseGameLine(const QString& word, const QStringList& values, SessionAction* action, QString* error);
QByteArray GameLine(const SessionAction& action);

// Follows the vertices placed and the rule through a session's actions, as a replay would, to
// find what a replay could not do before anything is replayed.
class GameReplayCheck {
public:
    // Empty when the action can be replayed after those taken before; else what is wrong.
    QString take(const SessionAction& action);

private:
    int placed_ = 0;
    VertexRule rule_ = VertexRule::Any;
};
// The first problem of a whole list of actions; empty when it replays.
QString GameReplayProblem(const std::vector<SessionAction>& actions);

// The command line's --ratio and --rule over the session's own lines: those lines are dropped and
// the options given take effect from the start.
void OverrideGameOptions(std::vector<SessionAction>& actions, std::optional<int> ratio, std::optional<VertexRule> rule);
