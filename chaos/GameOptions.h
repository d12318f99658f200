#pragma once
// The game's options beside halfway and any vertex: the jump ratio, the vertex rules and regular
// polygons. Plain values and functions that know no program state, so the window's Run, the
// session files, the command line and the poster engine share them.
#include <QString>
#include <QStringList>
#include <optional>

// The drawing area and the hit grid: GridSize x GridSize cells, coordinates 0..GridSize - 1.
constexpr int GridSize = 500;

// A ratio is kept in ten-thousandths: it has at most 4 decimals, and 5000 compares exactly.
constexpr int RatioScale = 10000;
constexpr int HalfwayRatio = 5000;   // moved in whole pixels, as Run always has
constexpr int MinJumpRatio = 100;    // 0.01
constexpr int MaxJumpRatio = 19900;  // 1.99: past the vertex
// Up to here the point stays between itself and the vertex, inside the area, as Run always had it.
constexpr int MaxInsideRatio = 9900;

// Which vertex may follow the one chosen at the previous step. Vertices are told apart by their
// place in the order of placing, so a vertex placed twice is two vertices.
enum class VertexRule { Any, NotSame, NotNext, NotNeighbour };
constexpr int VertexRuleCount = 4;

constexpr int MinPolygonVertices = 3;
constexpr int PolygonRadius = 240;   // around the area's centre (250, 250)

// The slots a rule forbids after `previous`, the slot chosen at the last step (-1 when none was),
// among `count` placed; -1 where it forbids fewer than two.
struct ForbiddenVertices {
    int first = -1;
    int second = -1;
};
ForbiddenVertices ForbiddenAfter(VertexRule rule, int previous, int count);
inline bool VertexAllowed(VertexRule rule, int previous, int next, int count)
{
    const ForbiddenVertices forbidden = ForbiddenAfter(rule, previous, count);
    return next != forbidden.first && next != forbidden.second;
}
// What a Run under this rule, among `count` placed, at this ratio, costs beside a Run halfway
// toward any vertex: a rule draws again each time it draws a forbidden vertex, so a step draws
// count / allowed times on average (three times for not-neighbour on a triangle). Fitted to the
// times of Runs measured on each rule and vertex count, and rounded up.
double RunCost(VertexRule rule, int count, int ratio);
// Empty when the rule leaves a vertex to choose among `count`; else why not, as one sentence.
QString VertexRuleProblem(VertexRule rule, int count);
QString VertexRuleName(VertexRule rule);   // as written in files and on the command line
std::optional<VertexRule> VertexRuleNamed(const QString& name);
QStringList VertexRuleNames();

// "0.618", "0.5": the shortest decimal that reads back the same.
QString RatioText(int ratio);
// A ratio of 0.01 to 1.99 with at most 4 decimals ("0.618", ".5"); nullopt otherwise.
std::optional<int> ParseJumpRatio(const QString& text);
// What a valid ratio looks like, for messages.
QString JumpRatioRange();

// Corner k (0..n-1) of the regular n-gon: the first at the top, going clockwise on screen.
struct PolygonCorner {
    int x;
    int y;
};
PolygonCorner RegularPolygonCorner(int n, int k);
