/*
 * Keeps the list of actions short, follows it as a replay would, and lets command-line options
 * replace parts of it. The replay check takes the actions in order and holds the slots, rule,
 * ratio and vertex count they lead to, from which it judges each Run and adds up its cost. Nothing
 * is drawn or run, so a whole list can be checked before a replay starts. Overriding passes the
 * kept actions through the same append function, so they are merged as recorded ones are.
 */
#include "session/SessionActions.h"

#include "chaos/Chaos.h"
#include "chaos/GamePlan.h"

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
    // Looks at the last entry alone, so actions merge when nothing stands between them: run 2 and
    // run 3 become run 5, and of two ratios in a row the later one stays. Weights and slot ratios
    // are kept apart, since neighbours may concern different slots.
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

bool GameReplayCheck::wholeGame() const
{
    return !slots_.plain(placed_) || ratio_ > MaxInsideRatio;
}

// Uses the same test as a Run would, so that cost and path agree; it changes as slots, rule or
// ratio change.
double GameReplayCheck::runCost() const
{
    return wholeGame() ? GamePlanRunCost(slots_, ratio_, placed_) : RunCost(rule_, placed_, ratio_);
}

QString GameReplayCheck::take(const SessionAction& action)
{
    switch (action.step) {
    case SessionStep::Vertex: placed_ = std::min(placed_ + 1, MaxVertices); break;
    case SessionStep::Reset:
        // A reset empties the slots, while rule_ and ratio_ stand as they were chosen.
        placed_ = 0;
        ForgetPlacedSlots(slots_);
        break;
    case SessionStep::Rule:
        rule_ = static_cast<VertexRule>(action.first);
        UseRuleTable(slots_);
        break;
    case SessionStep::Weight: slots_.weight[static_cast<std::size_t>(action.first)] = action.second; break;
    case SessionStep::SlotRatio: slots_.ratio[static_cast<std::size_t>(action.first)] = action.second; break;
    case SessionStep::Follow: {
        QString why;
        if (!SetFollowRow(slots_, rule_, placed_, action.second, action.first, action.allowed, &why))
            return QStringLiteral("\"follow\": %1").arg(why);
        break;
    }
    case SessionStep::Map:
        // Checked before placed_ is used as an index: it is the number of the next free slot, and
        // at MaxVertices there is none.
        if (placed_ == MaxVertices)
            return QStringLiteral("\"map\": the %1 vertices and maps a game may have are placed already").arg(MaxVertices);
        slots_.isMap[static_cast<std::size_t>(placed_)] = true;
        slots_.weight[static_cast<std::size_t>(placed_)] = action.first;
        ++placed_;
        break;
    case SessionStep::Preset: {
        const GamePreset& preset = GamePresets()[static_cast<std::size_t>(action.first)];
        // A preset without maps of its own sets the table and the memory rule and leaves what is
        // placed. One with maps replaces everything placed, filling the slots from 0.
        if (preset.published.empty()) {
            UseRuleTable(slots_);
            slots_.memory = preset.memory;
            break;
        }
        ForgetPlacedSlots(slots_);
        placed_ = static_cast<int>(preset.published.size());
        const std::vector<int> weights = PresetWeights(action.first);
        for (int i = 0; i < placed_; ++i) {
            slots_.isMap[static_cast<std::size_t>(i)] = true;
            slots_.weight[static_cast<std::size_t>(i)] = weights[static_cast<std::size_t>(i)];
        }
        break;
    }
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
        const QString problem = GamePlanProblem(slots_, rule_, placed_);
        if (!problem.isEmpty())
            return QStringLiteral("\"run\": %1").arg(LowerFirst(problem));
        // Each Run is weighed by its cost at this point: 10 Runs at a cost of 2.5 add 25 to the
        // work but 10 to the count. A refused Run has returned above and adds neither.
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

void OverrideGameOptions(std::vector<SessionAction>& actions, std::optional<int> ratio, std::optional<VertexRule> rule,
                         std::optional<int> preset)
{
    const auto tablePreset = [](int chosen) { return GamePresets()[static_cast<std::size_t>(chosen)].published.empty(); };
    // A rule or a table preset given decides the table: the session's own rules, follow lines and
    // table presets go.
    const bool table = rule || (preset && tablePreset(*preset));
    std::vector<SessionAction> kept;
    if (ratio)
        kept.push_back({SessionStep::Ratio, *ratio});
    if (rule)
        kept.push_back({SessionStep::Rule, static_cast<int>(*rule)});
    if (preset)
        kept.push_back({SessionStep::Preset, *preset});
    for (const SessionAction& action : actions) {
        // A given ratio drops the game's ratio lines but not a slot's own. A given rule or table
        // preset drops rules, follow lines and table presets, while a preset with maps drops the
        // other presets with maps and leaves the table lines alone.
        const bool dropped = (ratio && action.step == SessionStep::Ratio)
                             || (table && (action.step == SessionStep::Rule || action.step == SessionStep::Follow))
                             || (action.step == SessionStep::Preset
                                 && ((preset && !tablePreset(*preset) && !tablePreset(action.first))
                                     || (table && tablePreset(action.first))));
        if (!dropped)
            AppendSessionAction(kept, action);
    }
    actions = std::move(kept);
}
