/*
 * Reads one row of the hit grid column by column into a list of notes, then picks the Program
 * Changes that list needs. SweepPrograms works from the channels in the notes, so SweepScore has
 * to run first.
 */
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
    // Tested before the maximum, so a row outside the grid gives an empty list even when the grid
    // is empty.
    if (row < 0 || row >= GridSize)
        return notes;
    // What the sweep's opening render finds.
    const std::int32_t max = LargestHitCount();
    if (max == 0)
        throw std::domain_error("Division by zero");
    for (int x = 0; x < SweepColumns; ++x) {
        const std::int32_t hits = HitGrid[x][row];
        if (hits != 0)
            notes.push_back({x, KeyForCount(hits, max, options), VelocityForCount(hits, max, options), options.noteLength,
                             ChannelForCell(x, row, options)});
    }
    // A key struck again on its channel while it still sounds ends there, as the live sweep ends it.
    for (std::size_t i = 0; i < notes.size(); ++i)
        for (std::size_t j = i + 1; j < notes.size() && notes[j].column < notes[i].column + notes[i].length; ++j)
            if (notes[j].key == notes[i].key && notes[j].channel == notes[i].channel) {
                // A note of length 4 in column 10, struck again in column 12, is cut to 2. Columns
                // differ, so a cut leaves at least 1, not the 0 that means no Note Off.
                notes[i].length = notes[j].column - notes[i].column;
                break;
            }
    return notes;
}

std::vector<ChannelProgram> SweepPrograms(const std::vector<ScoreNote>& notes, const SoundOptions& options)
{
    if (options.voices == VoiceMode::One)
        return ChannelPrograms(options);
    std::vector<ChannelProgram> programs;
    for (const ChannelProgram& program : ChannelPrograms(options))
        if (std::any_of(notes.begin(), notes.end(), [&](const ScoreNote& note) { return note.channel == program.channel; }))
            programs.push_back(program);
    // A row without hits matches no channel; front() needs ChannelPrograms to return at least one
    // entry.
    if (programs.empty())
        programs.push_back(ChannelPrograms(options).front());
    std::sort(programs.begin(), programs.end(),
              [](const ChannelProgram& a, const ChannelProgram& b) { return a.channel < b.channel; });
    return programs;
}
