#include "app/AreaDescription.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "session/Session.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SoundOptions.h"
#include "visualizer/Visualizer.h"

#include <QStringList>

namespace {

// The row of the sweep the drawing area's description told of last, -1 for none: once the sweep
// has ended, the description says so until the cursor moves on.
int DescribedSweepRow = -1;

QString Landings(std::int32_t count)
{
    return count == 0 ? QStringLiteral("no landings")
         : count == 1 ? QStringLiteral("1 landing")
                      : QStringLiteral("%1 landings").arg(count);
}

// What the area shows, by the last Run, Render or Reset done (a map preset starts afresh as Reset).
SessionStep LastDrawing()
{
    for (auto action = SessionActions.rbegin(); action != SessionActions.rend(); ++action) {
        if (action->step == SessionStep::Preset && !GamePresets()[static_cast<std::size_t>(action->first)].published.empty())
            return SessionStep::Reset;
        if (action->step == SessionStep::Run || action->step == SessionStep::Render || action->step == SessionStep::Reset)
            return action->step;
    }
    return SessionStep::Reset;
}

// "3 vertices", and with maps among them "4 maps" or "2 maps and 1 vertex".
QString PlacedText()
{
    const auto counted = [](int n, const char* one, const char* many) {
        return n == 1 ? QStringLiteral("1 %1").arg(QLatin1String(one)) : QStringLiteral("%1 %2").arg(n).arg(QLatin1String(many));
    };
    int maps = 0;
    for (int i = 0; i < VertexCount; ++i)
        maps += ChosenSlots.isMap[static_cast<std::size_t>(i)] ? 1 : 0;
    if (VertexCount == 0)
        return QStringLiteral("no vertices");
    if (maps == 0)
        return counted(VertexCount, "vertex", "vertices");
    if (maps == VertexCount)
        return counted(maps, "map", "maps");
    return counted(maps, "map", "maps") + QStringLiteral(" and ") + counted(VertexCount - maps, "vertex", "vertices");
}

} // namespace

void ForgetPlayedRow()
{
    DescribedSweepRow = -1;
}

void ToggleDrawingAreaFocus()
{
    if (Form1->PaintBox1->hasFocus())
        LeaveDrawingArea();
    else
        Form1->PaintBox1->setFocus(Qt::ShortcutFocusReason);
}

void LeaveDrawingArea()
{
    Form1->ButtonRun->setFocus(Qt::ShortcutFocusReason);
}

QString DescribeDrawingArea()
{
    const platform::PaintBox& area = *Form1->PaintBox1;
    QStringList parts;
    if (area.hasFocus()) {
        const QPoint at = area.cursorCell();
        QString cell = QStringLiteral("column %1, row %2: %3").arg(at.x()).arg(at.y()).arg(Landings(HitGrid[at.x()][at.y()]));
        // With voices by vertex the cell's voice is its vertex's, numbered as placed from 1.
        if (Sound.voices == VoiceMode::Vertex && HitGrid[at.x()][at.y()] != 0)
            cell += QStringLiteral(", vertex %1").arg(DominantVertex(at.x(), at.y()) + 1);
        parts << cell;
    }
    if (SweepPlaying())
        parts << QStringLiteral("playing row %1").arg(SweepRow);
    else if (DescribedSweepRow >= 0)
        parts << QStringLiteral("row %1 played").arg(DescribedSweepRow);
    const QString vertices = PlacedText();
    const SessionStep drawn = LastDrawing();
    if (SweepPlaying() || drawn == SessionStep::Render)
        parts << QStringLiteral("%1, showing the heat map, Max %2").arg(vertices).arg(MaxHits);
    else if (drawn == SessionStep::Run)
        parts << QStringLiteral("%1, showing the landings").arg(vertices);
    else
        parts << QStringLiteral("%1, nothing run").arg(vertices);
    return parts.join(QStringLiteral("; "));
}

void AnnounceWindowChanges()
{
    // A sweep's row is told while it plays and after it has ended, so the end is heard too.
    if (SweepPlaying())
        DescribedSweepRow = SweepRow;
    Form1->PaintBox1->announceDescription();
}

void DescribeSpeed()
{
    Form1->TrackBarSpeed->setAccessibleDescription(
        QStringLiteral("%1 ms a column").arg(Form1->TrackBarSpeed->value() * DelayPerSliderStep));
}
