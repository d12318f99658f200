#include "sonifier/SweepScore.h"

#include "chaos/Chaos.h"
#include "sonifier/NoteMapping.h"
#include "sonifier/Sonifier.h"
#include "visualizer/Visualizer.h"

#include <algorithm>
#include <stdexcept>

std::vector<ScoreNote> SweepScore(int row, const SoundOptions& options)
{
    std::vector<ScoreNote> notes;
    if (row < 0 || row >= GridSize)
        return notes;
    // What the sweep's opening render finds.
    const std::int32_t max = LargestHitCount();
    if (max == 0)
        throw std::domain_error("Division by zero");
    for (int x = 0; x < SweepColumns; ++x) {
        const std::int32_t hits = HitGrid[x][row];
        if (hits != 0)
            notes.push_back({x, KeyForCount(hits, max, options), VelocityForCount(hits, max, options), options.noteLength});
    }
    // A key struck again while it still sounds ends there, as the live sweep ends it.
    for (std::size_t i = 0; i < notes.size(); ++i)
        for (std::size_t j = i + 1; j < notes.size() && notes[j].column < notes[i].column + notes[i].length; ++j)
            if (notes[j].key == notes[i].key) {
                notes[i].length = notes[j].column - notes[i].column;
                break;
            }
    return notes;
}
