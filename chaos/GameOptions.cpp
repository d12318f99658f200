/*
 * Works out which slots a vertex rule forbids, what that costs a Run, how rules and ratios read as
 * text, and where polygon corners fall. Nothing is kept between calls. ForbiddenAfter holds the
 * rule logic, and RunCost counts the slots it returns. One name table serves both writing and
 * reading, so a written rule name reads back as the same rule.
 */
#include "chaos/GameOptions.h"

#include "platform/text/OutsideText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

// Indexed by the enumerator's value, so the order must match VertexRule.
const std::array<const char*, VertexRuleCount> RuleNames = {"any", "not-same", "not-next", "not-neighbour"};

} // namespace

ForbiddenVertices ForbiddenAfter(VertexRule rule, int previous, int count)
{
    if (previous < 0)
        return {};
    // Neighbours wrap around the placing order: among 5, slot 4 is followed by 0, and slot 0 is
    // preceded by 4. Among 2, both neighbours are the same slot.
    const int after = previous + 1 == count ? 0 : previous + 1;
    const int before = previous == 0 ? count - 1 : previous - 1;
    switch (rule) {
    case VertexRule::Any: return {};
    case VertexRule::NotSame: return {previous, -1};
    case VertexRule::NotNext: return {after, -1};
    case VertexRule::NotNeighbour: return {after, before};
    }
    return {};
}

double RunCost(VertexRule rule, int count, int ratio)
{
    if (rule == VertexRule::Any || count < 2)
        return ratio == HalfwayRatio ? 1.0 : 1.1;   // the ratio's floating point
    // Slot 0 stands for any previous vertex, since the wrapping makes the number forbidden the
    // same for each.
    const ForbiddenVertices forbidden = ForbiddenAfter(rule, 0, count);
    // A slot forbidden twice counts once: not-neighbour among 2 leaves 1 allowed, so 2 draws and a
    // cost of 2.4.
    const int allowed = count - (forbidden.first >= 0 ? 1 : 0) - (forbidden.second >= 0 && forbidden.second != forbidden.first ? 1 : 0);
    const double draws = static_cast<double>(count) / std::max(allowed, 1);
    // Each draw again costs a little more than a step's share of it: the branch that rejects it
    // is mispredicted.
    return std::max(1.0, 1.35 * draws - 0.3);
}

QString VertexRuleProblem(VertexRule rule, int count)
{
    // With two vertices or more every rule leaves one: at worst the previous vertex itself.
    if (rule == VertexRule::Any || count >= 2)
        return {};
    return QStringLiteral("The rule %1 leaves no vertex to choose with %2: place at least 2 vertices, or choose "
                          "the rule any")
        .arg(VertexRuleName(rule), count == 0 ? QStringLiteral("no vertex") : QStringLiteral("1 vertex"));
}

QString VertexRuleName(VertexRule rule)
{
    return QLatin1String(RuleNames[static_cast<std::size_t>(rule)]);
}

std::optional<VertexRule> VertexRuleNamed(const QString& name)
{
    for (int i = 0; i < VertexRuleCount; ++i)
        if (name == QLatin1String(RuleNames[static_cast<std::size_t>(i)]))
            return static_cast<VertexRule>(i);
    return std::nullopt;
}

QStringList VertexRuleNames()
{
    QStringList names;
    for (const char* name : RuleNames)
        names << QLatin1String(name);
    return names;
}

QString RatioText(int ratio)
{
    return platform::DecimalText(ratio, 4);
}

std::optional<int> ParseJumpRatio(const QString& text)
{
    const std::optional<int> value = platform::DecimalNumber(text, 4, 4, false);
    // The limits are in ten-thousandths too, so "0.618" is compared as 6180.
    if (!value || *value < MinJumpRatio || *value > MaxJumpRatio)
        return std::nullopt;
    return value;
}

QString JumpRatioRange()
{
    return QStringLiteral("a ratio is a number from 0.01 to 1.99 (past the vertex above 1) with at most 4 decimals, such as 0.5 or 0.618");
}

PolygonCorner RegularPolygonCorner(int n, int k)
{
    // The product is already floating point, so k / n is never cut to a whole number.
    const double angle = 2 * std::numbers::pi * k / n;
    // Sine goes to x and cosine is subtracted from y, which grows downward: corner 0 is (250, 10),
    // and corner 1 of 4 is (490, 250).
    return {250 + static_cast<int>(std::lround(PolygonRadius * std::sin(angle))),
            250 - static_cast<int>(std::lround(PolygonRadius * std::cos(angle)))};
}
