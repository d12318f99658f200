/*
 * Carries out the user's operations and keeps a list of them that can be saved, read back and
 * replayed. The recording functions change the game first and append to SessionActions afterwards,
 * so an operation that throws adds nothing. Opening reads and checks a file, restores the start
 * state, applies the actions through the game's plain functions and then takes over the file's
 * list. Saving takes a snapshot of the list, slider, row, sound and colours, and reads its own
 * bytes back before it touches the file on disk.
 */
#include "session/Session.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "platform/files/FileCommit.h"
#include "platform/files/FileRead.h"
#include "platform/text/OutsideText.h"
#include "session/SessionActions.h"
#include "sonifier/Sonifier.h"
#include "visualizer/Visualizer.h"

#include <QFile>
#include <QFileInfo>
#include <functional>

std::vector<SessionAction> SessionActions;
int SessionRow = -1;
QString SessionFileName;

namespace {

// Consecutive Runs or Renders may be folded into the last entry, so the list can stay the same
// length after a call.
void Record(const SessionAction& action)
{
    AppendSessionAction(SessionActions, action);
}

// The state behind the window goes back first, then the widgets. A Qt slider that already stands
// at `speed` signals no change, so the delay is set here directly as well.
void RestoreStartState(int speed)
{
    RestoreModuleStartState();
    Form1->EditMax->clear();
    Form1->TrackBarSpeed->setValue(speed);
    SetStepDelay(speed);
    Form1->Repaint();
}

} // namespace

// Leaves the recorded actions, the row played and the file name alone; RestoreSessionStartState
// clears those.
void RestoreModuleStartState()
{
    RestoreChaosStartState();
    RestoreVisualizerStartState();
    SweepRow = 0;
}

void RestoreSessionStartState()
{
    SessionActions.clear();
    SessionRow = -1;
    SessionFileName.clear();
}

void AddVertexAndRecord(int x, int y)
{
    // AddVertex is judged by its effect: if the count has not moved, nothing was placed, and a
    // recorded vertex would make the replay differ from what the user saw.
    const int before = VertexCount;
    AddVertex(x, y);
    if (VertexCount != before) {
        Record({SessionStep::Vertex, x, y});
        // The Game dialog lists the vertices.
        NotifyOptionsChanged();
    }
}

void RunAndRecord()
{
    RunIterations();
    Record({SessionStep::Run, 1});
}

void ResetAndRecord()
{
    ResetSimulation();
    Record({SessionStep::Reset});
    NotifyOptionsChanged();
}

void RenderAndRecord()
{
    RenderDensity();
    Record({SessionStep::Render});
}

void SweepRowAndRecord(int y)
{
    // A press outside the rows, or on an empty grid, plays nothing.
    if (y >= 0 && y < GridSize && LargestHitCount() != 0)
        SessionRow = y;
    // Recorded at the closing render, when the area shows the heat map: what is done during the
    // last notes' tail comes after it.
    SweepRowAt(y, [] { Record({SessionStep::Render}); });
}

void ChangeRatioAndRecord(int ratio)
{
    if (ratio == JumpRatio)
        return;
    JumpRatio = ratio;
    Record({SessionStep::Ratio, ratio});
}

void ChangeRuleAndRecord(VertexRule rule)
{
    // The same rule still counts as a change when a custom table or a memory rule is in force,
    // because choosing it again puts the rule's plain table back.
    if (rule == ChosenRule && !ChosenSlots.customTable && ChosenSlots.memory == MemoryRule::None)
        return;
    ChosenRule = rule;
    UseRuleTable(ChosenSlots);
    Record({SessionStep::Rule, static_cast<int>(rule)});
}

void ChangeWeightAndRecord(int slot, int weight)
{
    // `slot` counts from 0 and must lie within the array. An unchanged weight is left out, so the
    // list does not grow from edits that do nothing.
    if (ChosenSlots.weight[static_cast<std::size_t>(slot)] == weight)
        return;
    ChosenSlots.weight[static_cast<std::size_t>(slot)] = weight;
    Record({SessionStep::Weight, slot, weight});
}

void ChangeSlotRatioAndRecord(int slot, int ratio)
{
    if (ChosenSlots.ratio[static_cast<std::size_t>(slot)] == ratio)
        return;
    ChosenSlots.ratio[static_cast<std::size_t>(slot)] = ratio;
    Record({SessionStep::SlotRatio, slot, ratio});
}

void SetFollowRowAndRecord(int q, int p, std::uint32_t allowed)
{
    QString why;
    // A refused row throws here, before the Record below, so the list never holds a row that the
    // game did not take.
    if (!SetFollowRow(ChosenSlots, ChosenRule, VertexCount, q, p, allowed, &why))
        throw std::runtime_error(why.toStdString());
    // The action keeps p in `first` and q in `second`, the reverse of the parameters. The mask
    // cuts bits beyond the slots: a follow line can name slots alone, so with such a bit the
    // action read back would differ and SaveSession would refuse.
    Record({SessionStep::Follow, p, q, allowed & AllSlots});
}

void AddMapAndRecord(const std::array<int, 6>& coefficients, int weight)
{
    if (!AddMap(MapFromMillionths(coefficients), weight))
        throw std::runtime_error(QStringLiteral("All %1 vertices and maps a game may have are placed: press Reset first")
                                     .arg(MaxVertices)
                                     .toStdString());
    // The weight goes in `first` and the coefficients stay whole millionths, so comparing the
    // action with the one read back needs no rounding.
    SessionAction action{SessionStep::Map, weight};
    action.map = coefficients;
    Record(action);
    NotifyOptionsChanged();
}

void ApplyPresetAndRecord(int preset)
{
    ApplyGamePreset(preset);
    Record({SessionStep::Preset, preset});
    NotifyOptionsChanged();
}

void PlacePolygonAndRecord(int n)
{
    PlacePolygon(n);
    Record({SessionStep::Polygon, n});
    NotifyOptionsChanged();
}

SessionFileError::SessionFileError(const QString& file_, int line_, const QString& problem_)
    : std::runtime_error((line_ > 0 ? QStringLiteral("%1, line %2: %3").arg(platform::Escaped(file_), QString::number(line_), problem_)
                                    : QStringLiteral("%1: %2").arg(platform::Escaped(file_), problem_))
                             .toStdString())
    , file(file_)
    , line(line_)
    , problem(problem_)
{
}

QString SessionFileError::location() const
{
    const QString shown = platform::Escaped(file);
    return line > 0 ? QStringLiteral("%1:%2: %3").arg(shown, QString::number(line), problem) : QStringLiteral("%1: %2").arg(shown, problem);
}

SessionFile CurrentSession()
{
    SessionFile session;
    session.actions = SessionActions;
    session.speed = Form1->TrackBarSpeed->value();
    session.row = SessionRow;
    session.sound = Sound;
    session.colours = ChosenColours;
    return session;
}

SessionFile ReadSessionFile(const QString& path, const std::function<void(SessionFile&)>& adjust)
{
    if (platform::isFolder(path))
        throw SessionFileError(path, 0, QStringLiteral("is a folder, not a session file"));
    // One byte past the cap tells a file that is too large without reading all of it.
    QByteArray bytes;
    QString why;
    // A file of exactly the cap passes. One byte more is still read here, and ParseSession then
    // refuses it by its size.
    if (!platform::readRegularFile(path, MaxSessionFileBytes + 1, &bytes, &why))
        throw SessionFileError(path, 0, why);
    SessionFile session;
    SessionProblem problem;
    if (!ParseSession(bytes, &session, &problem))
        throw SessionFileError(path, problem.line, problem.what);
    // The command line's --rule and --ratio change what the Runs cost: the caps hold for the game
    // as it will be played.
    if (adjust) {
        // Runs after the parser has accepted the file as written, so a file that is over the caps
        // by itself is refused even if the options would have made it cheaper.
        adjust(session);
        if (QString tooMuch; !SessionWithinLimits(session, &tooMuch))
            throw SessionFileError(path, 0, QStringLiteral("with the options given, %1").arg(tooMuch));
    }
    return session;
}

// The list is checked whole before anything is wiped. The actions then go through the game's plain
// functions, not the recording ones, which would append to SessionActions while the replay is
// under way; the list is taken over in one piece at the end.
void ApplySession(const SessionFile& session, const std::function<void(int, int)>& runsDone,
                  const std::function<void(const SessionAction*)>& replayed)
{
    // Counted beforehand so that runsDone can name the total from its first call: run 3 and later
    // run 2 report 1 of 5 up to 5 of 5.
    int totalRuns = 0;
    for (const SessionAction& action : session.actions)
        if (action.step == SessionStep::Run)
            totalRuns += action.first;
    int runs = 0;
    // A rule with too few vertices would stop the replay half way: refused before anything changes.
    if (const QString problem = GameReplayProblem(session.actions); !problem.isEmpty())
        throw std::runtime_error(QStringLiteral("The session cannot be replayed: %1").arg(problem).toStdString());
    RestoreStartState(session.speed);
    // Colour by vertex needs where each landing's colour coordinate stood: kept only then, since it
    // costs Run time, for the pictures that show it (a video's).
    KeepWheelSumsForRuns(session.colours.map == ColourMap::Vertex);
    if (replayed)
        replayed(nullptr);
    for (const SessionAction& action : session.actions) {
        switch (action.step) {
        case SessionStep::Vertex: AddVertex(action.first, action.second); break;
        case SessionStep::Run:
            for (int n = 0; n < action.first; ++n) {
                RunIterations();
                if (runsDone)
                    runsDone(++runs, totalRuns);
            }
            break;
        // The reader made sure that something was run before.
        case SessionStep::Render: RenderDensity(); break;
        case SessionStep::Reset: ResetSimulation(); break;
        case SessionStep::Ratio: JumpRatio = action.first; break;
        case SessionStep::Rule:
            ChosenRule = static_cast<VertexRule>(action.first);
            UseRuleTable(ChosenSlots);
            break;
        case SessionStep::Polygon: PlacePolygon(action.first); break;
        case SessionStep::Weight: ChosenSlots.weight[static_cast<std::size_t>(action.first)] = action.second; break;
        case SessionStep::SlotRatio: ChosenSlots.ratio[static_cast<std::size_t>(action.first)] = action.second; break;
        case SessionStep::Follow: {
            // Checked with the rest above.
            QString why;
            // The result can be ignored: GameReplayProblem made the same call for this action and
            // would have refused the session. Note the order, q from `second` and p from `first`.
            SetFollowRow(ChosenSlots, ChosenRule, VertexCount, action.second, action.first, action.allowed, &why);
            break;
        }
        case SessionStep::Map: AddMap(MapFromMillionths(action.map), action.first); break;
        case SessionStep::Preset: ApplyGamePreset(action.first); break;
        }
        if (replayed)
            replayed(&action);
    }
    SessionActions = session.actions;
    SessionRow = session.row;
    // With no row in the file, SweepRow keeps the 0 that the start state gave it.
    if (session.row >= 0)
        SweepRow = session.row;
    ChosenColours = session.colours;
    // Tells the window's followers of the game's options and the colours set above too.
    ChangeSound(session.sound);
}

void OpenSession(const QString& path, const std::function<void(SessionFile&)>& adjust)
{
    if (SweepPlaying())
        throw std::runtime_error("A row is playing: open the session when it has finished");
    // Whatever is wrong with the file throws here, while the current game, list and file name are
    // still untouched.
    const SessionFile session = ReadSessionFile(path, adjust);
    ApplySession(session);
    // Set after the replay, so a file that was refused does not become the target of the next
    // save.
    SessionFileName = QFileInfo(path).absoluteFilePath();
}

// The checks run from cheap to final: the caps, a trial read of the bytes, then a comparison field
// by field. The file is opened after all of them have passed.
void SaveSession(const QString& path)
{
    const SessionFile session = CurrentSession();
    QString why;
    if (!SessionWithinLimits(session, &why))
        throw SessionFileError(path, 0, QStringLiteral("not saved: %1").arg(why));
    const QByteArray bytes = WriteSession(session);
    // What is saved must open again as the same session: the reader checks it before it
    // replaces anything.
    SessionFile reread;
    SessionProblem problem;
    if (!ParseSession(bytes, &reread, &problem))
        throw SessionFileError(path, 0, QStringLiteral("not saved: it would not open again (line %1: %2)").arg(QString::number(problem.line), problem.what));
    if (reread.actions != session.actions || reread.speed != session.speed || reread.row != session.row
        || reread.sound != session.sound || reread.colours != session.colours)
        throw SessionFileError(path, 0, QStringLiteral("not saved: it would open as another session"));
    // The bytes go to a pending file and take the place of the old one at commit, so a failed
    // write raises an error before the saved session is replaced.
    platform::PendingFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0)
        throw SessionFileError(path, 0, QStringLiteral("cannot be written (%1)").arg(file.errorString()));
    if (!file.commit())
        throw SessionFileError(path, 0, file.errorString());
    // Remembered after the commit, so a save that fails leaves the earlier name in place. The
    // absolute path still holds if the working folder changes.
    SessionFileName = QFileInfo(path).absoluteFilePath();
}
