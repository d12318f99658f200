#include "sonifier/CellNote.h"

#include "chaos/Chaos.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/NoteMapping.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SweepScore.h"
#include "visualizer/Visualizer.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

// The cell note that has a Note Off to come; -1 for none.
int CellKey = -1;
int CellChannelIndex = 0;
// Tells a timer whose note has since been ended by the next cell from the one it was set for.
unsigned CellNotesPlayed = 0;

void EndCellNote()
{
    if (CellKey < 0)
        return;
    // A sweep playing meanwhile ends notes on its own steps: it may have ended this one already.
    std::int64_t& due = NoteOffStep[CellChannelIndex][CellKey];
    if (due != 0) {
        due = 0;
        SendShortMessage(platform::midi::NoteOff | CellChannelIndex, CellKey, 0);
    }
    CellKey = -1;
}

} // namespace

void PlayCell(int x, int y)
{
    EndCellNote();
    ++CellNotesPlayed;
    if (x < 0 || x >= GridSize || y < 0 || y >= GridSize)
        return;
    const std::int32_t hits = HitGrid[x][y];
    if (hits == 0)
        return;
    // What a sweep's opening render would measure against.
    const std::int32_t max = LargestHitCount();
    const int key = NoteForCount(hits, max);
    const int channel = ChannelForCell(x, y, Sound);
    StartNote(channel, key, VelocityForCount(hits, max, Sound), Sound.noteLength, SweepStep, {});
    if (Sound.noteLength == 0)
        return;
    CellKey = key;
    CellChannelIndex = channel - 1;
    const unsigned played = CellNotesPlayed;
    QTimer::singleShot(Sound.noteLength * StepDelay, QCoreApplication::instance(), [played] {
        if (played == CellNotesPlayed)
            EndCellNote();
    });
}
