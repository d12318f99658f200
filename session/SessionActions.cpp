#include "session/SessionActions.h"

#include "chaos/Chaos.h"

#include <algorithm>

namespace {

QString LowerFirst(QString sentence)
{
    if (!sentence.isEmpty())
        sentence[0] = sentence[0].toLower();
    return sentence;
}

} // namespace

void AppendSessionAction(std::vector<SessionAction>& actions, const SessionAction& action)
{
    if (!actions.empty() && actions.back().step == action.step) {
        if (action.step == SessionStep::Run) {
            actions.back().first += action.first;
            return;
        }
        if (action.step == SessionStep::Render)
            return;
        // The last of consecutive changes is the one a Run meets.
        if (action.step == SessionStep::Ratio || action.step == SessionStep::Rule) {
            actions.back().first = action.first;
            return;
        }
    }
    actions.push_back(action);
}

QString GameReplayCheck::take(const SessionAction& action)
{
    switch (action.step) {
    case SessionStep::Vertex: placed_ = std::min(placed_ + 1, MaxVertices); break;
    case SessionStep::Reset: placed_ = 0; break;
    case SessionStep::Rule: rule_ = static_cast<VertexRule>(action.first); break;
    case SessionStep::Ratio: ratio_ = action.first; break;
    case SessionStep::Polygon:
        if (placed_ + action.first > MaxVertices)
            return QStringLiteral("\"polygon %1\": %1 vertices beside the %2 placed would make %3, more than %4")
                .arg(action.first)
                .arg(placed_)
                .arg(placed_ + action.first)
                .arg(MaxVertices);
        placed_ += action.first;
        break;
    case SessionStep::Run: {
        const QString problem = VertexRuleProblem(rule_, placed_);
        if (!problem.isEmpty())
            return QStringLiteral("\"run\": %1").arg(LowerFirst(problem));
        work_ += action.first * runCost();
        runs_ += action.first;
        break;
    }
    default: break;
    }
    return {};
}

QString GameReplayProblem(const std::vector<SessionAction>& actions)
{
    GameReplayCheck check;
    for (const SessionAction& action : actions) {
        const QString problem = check.take(action);
        if (!problem.isEmpty())
            return problem;
    }
    return {};
}

void OverrideGameOptions(std::vector<SessionAction>& actions, std::optional<int> ratio, std::optional<VertexRule> rule)
{
    std::vector<SessionAction> kept;
    if (ratio)
        kept.push_back({SessionStep::Ratio, *ratio});
    if (rule)
        kept.push_back({SessionStep::Rule, static_cast<int>(*rule)});
    for (const SessionAction& action : actions)
        if (!(ratio && action.step == SessionStep::Ratio) && !(rule && action.step == SessionStep::Rule))
            AppendSessionAction(kept, action);
    actions = std::move(kept);
}
