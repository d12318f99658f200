/*
 * Reads the lines for a ratio, a rule and a polygon into session actions, writes such actions back
 * as text, and walks a list of actions to find the first one a replay could not carry out. All
 * three kinds keep their value in the action's `first`, so the parser and the writer must agree on
 * what that number means. The replay check holds just a vertex count and a rule, so it has to take
 * the actions in their order. Overriding builds a new list with the given options in front.
 */
#include "session/GameLines.h"

#include "chaos/Chaos.h"
#include "platform/text/OutsideText.h"

#include <QStringList>
#include <algorithm>

namespace {

// Lets a full sentence follow a prefix such as "run": in a message. An empty string has no first
// letter and comes back unchanged.
QString LowerFirst(QString sentence)
{
    if (!sentence.isEmpty())
        sentence[0] = sentence[0].toLower();
    return sentence;
}

} // namespace

bool IsGameWord(const QString& word)
{
    return word == QLatin1String("ratio") || word == QLatin1String("rule") || word == QLatin1String("polygon");
}

// Expects a word that IsGameWord accepts: whatever is neither ratio nor rule is read as a polygon.
// `action` is written on success alone, `error` on failure alone.
bool ParseGameLine(const QString& word, const QStringList& values, SessionAction* action, QString* error)
{
    const QString what = word == QLatin1String("ratio")  ? QStringLiteral("1 number (the ratio)")
                         : word == QLatin1String("rule") ? QStringLiteral("1 name (the rule)")
                                                         : QStringLiteral("1 number (N)");
    if (values.size() != 1) {
        *error = QStringLiteral("\"%1\" takes %2, found %3").arg(word, what).arg(values.size());
        return false;
    }
    const QString& value = values.front();
    if (word == QLatin1String("ratio")) {
        const std::optional<int> ratio = ParseJumpRatio(value);
        if (!ratio) {
            *error = QStringLiteral("\"ratio\": %1 is no ratio: %2").arg(platform::Quoted(value), JumpRatioRange());
            return false;
        }
        *action = {SessionStep::Ratio, *ratio};
    } else if (word == QLatin1String("rule")) {
        const std::optional<VertexRule> rule = VertexRuleNamed(value);
        if (!rule) {
            *error = QStringLiteral("\"rule\": %1 is no rule: the rule is %2")
                         .arg(platform::Quoted(value), VertexRuleNames().join(QStringLiteral(", ")));
            return false;
        }
        *action = {SessionStep::Rule, static_cast<int>(*rule)};
    } else {
        const std::optional<long long> n = platform::WholeNumber(value);
        if (!n || *n < MinPolygonVertices || *n > MaxVertices) {
            *error = QStringLiteral("\"polygon\": N is %1, outside %2..%3")
                         .arg(platform::Quoted(value), QString::number(MinPolygonVertices), QString::number(MaxVertices));
            return false;
        }
        *action = {SessionStep::Polygon, static_cast<int>(*n)};
    }
    return true;
}

QByteArray GameLine(const SessionAction& action)
{
    switch (action.step) {
    case SessionStep::Ratio: return "ratio " + RatioText(action.first).toUtf8();
    case SessionStep::Rule: return "rule " + VertexRuleName(static_cast<VertexRule>(action.first)).toUtf8();
    case SessionStep::Polygon: return "polygon " + QByteArray::number(action.first);
    default: return {};
    }
}

QString GameReplayCheck::take(const SessionAction& action)
{
    switch (action.step) {
    // A vertex beyond the limit leaves the count at MaxVertices and is no problem, whereas a
    // polygon has to fit whole.
    case SessionStep::Vertex: placed_ = std::min(placed_ + 1, MaxVertices); break;
    case SessionStep::Reset: placed_ = 0; break;
    case SessionStep::Rule: rule_ = static_cast<VertexRule>(action.first); break;
    case SessionStep::Polygon:
        // Tested before the count changes, so a refused polygon leaves placed_ as it was. With 15
        // placed and a limit of 17, N = 3 would make 18 and is refused.
        if (placed_ + action.first > MaxVertices)
            return QStringLiteral("\"polygon %1\": %1 vertices beside the %2 placed would make %3, more than %4")
                .arg(action.first)
                .arg(placed_)
                .arg(placed_ + action.first)
                .arg(MaxVertices);
        placed_ += action.first;
        break;
    case SessionStep::Run: {
        // Judged by the rule and count at this point, so a rule may come before the vertices it
        // needs.
        const QString problem = VertexRuleProblem(rule_, placed_);
        if (!problem.isEmpty())
            return QStringLiteral("\"run\": %1").arg(LowerFirst(problem));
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
    // Goes through AppendSessionAction because dropping a line can bring two Runs together: run 2,
    // ratio, run 3 becomes run 5 once the ratio is gone.
    for (const SessionAction& action : actions)
        if (!(ratio && action.step == SessionStep::Ratio) && !(rule && action.step == SessionStep::Rule))
            AppendSessionAction(kept, action);
    actions = std::move(kept);
}
