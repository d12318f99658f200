#include "sonifier/SweepScore.h"

#include "chaos/Chaos.h"
#include "sonifier/Sonifier.h"

#include <algorithm>

namespace {
constexpr int Velocity = 100;
} // namespace

std::int32_t SweepMaximum()
{
    std::int32_t max = 0;
    for (const auto& column : HitGrid)
        for (const std::int32_t hits : column)
            max = std::max(max, hits);
    return max;
}

std::vector<ScoreNote> SweepScore(int row)
{
    std::vector<ScoreNote> notes;
    const std::int32_t max = SweepMaximum();
    if (max == 0 || row < 0 || row >= GridSize)
        return notes;
    for (int x = 0; x < SweepColumns; ++x) {
        const std::int32_t hits = HitGrid[x][row];
        if (hits != 0)
            notes.push_back({x, NoteForCount(hits, max), Velocity});
    }
    return notes;
}
