#include "session/Session.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "platform/FileCommit.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SweepScore.h"
#include "visualizer/Visualizer.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <functional>

std::vector<SessionAction> SessionActions;
int SessionRow = -1;
QString SessionFileName;

namespace {

void Record(const SessionAction& action)
{
    AppendSessionAction(SessionActions, action);
}

void RestoreStartState(int speed)
{
    RestoreModuleStartState();
    Form1->EditMax->clear();
    Form1->TrackBarSpeed->setValue(speed);
    SetStepDelay(speed);
    Form1->Repaint();
}

} // namespace

void RestoreModuleStartState()
{
    std::memset(VertexX, 0, sizeof VertexX);
    std::memset(VertexY, 0, sizeof VertexY);
    VertexCount = 0;
    PointX = 0;
    PointY = 0;
    std::memset(HitGrid, 0, sizeof HitGrid);
    RandomSource = RandomGenerator{};
    MaxHits = 0;
    SweepRow = 0;
}

void AddVertexAndRecord(int x, int y)
{
    const int before = VertexCount;
    AddVertex(x, y);
    if (VertexCount != before)
        Record({SessionStep::Vertex, x, y});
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
}

void RenderAndRecord()
{
    RenderDensity();
    Record({SessionStep::Render});
}

void SweepRowAndRecord(int y)
{
    // A press outside the rows, or on an empty grid, plays nothing.
    if (y >= 0 && y < GridSize && SweepMaximum() != 0)
        SessionRow = y;
    SweepRowAt(y);
    // Ended with its closing render: the area shows the heat map of the grid as it now stands.
    if (y >= 0 && y < GridSize)
        Record({SessionStep::Render});
}

SessionFileError::SessionFileError(const QString& file_, int line_, const QString& problem_)
    : std::runtime_error((line_ > 0 ? QStringLiteral("%1, line %2: %3").arg(file_).arg(line_).arg(problem_)
                                    : QStringLiteral("%1: %2").arg(file_, problem_))
                             .toStdString())
    , file(file_)
    , line(line_)
    , problem(problem_)
{
}

QString SessionFileError::location() const
{
    return line > 0 ? QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(problem) : QStringLiteral("%1: %2").arg(file, problem);
}

SessionFile CurrentSession()
{
    SessionFile session;
    session.actions = SessionActions;
    session.speed = Form1->TrackBarSpeed->value();
    session.row = SessionRow;
    session.sound = Sound;
    return session;
}

SessionFile ReadSessionFile(const QString& path)
{
    QFile file(path);
    const QFileInfo info(path);
    if (info.isDir())
        throw SessionFileError(path, 0, QStringLiteral("is a folder, not a session file"));
    if (!file.open(QIODevice::ReadOnly))
        throw SessionFileError(path, 0, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    // One byte past the cap tells a file that is too large without reading all of it.
    const QByteArray bytes = file.read(MaxSessionFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw SessionFileError(path, 0, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    SessionFile session;
    SessionProblem problem;
    if (!ParseSession(bytes, &session, &problem))
        throw SessionFileError(path, problem.line, problem.what);
    return session;
}

void ApplySession(const SessionFile& session, const std::function<void(int, int)>& runsDone)
{
    int totalRuns = 0;
    for (const SessionAction& action : session.actions)
        if (action.step == SessionStep::Run)
            totalRuns += action.first;
    int runs = 0;
    RestoreStartState(session.speed);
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
        }
    }
    SessionActions = session.actions;
    SessionRow = session.row;
    if (session.row >= 0)
        SweepRow = session.row;
    ChangeSound(session.sound);
}

void OpenSession(const QString& path, const std::function<void(SessionFile&)>& adjust)
{
    if (SweepPlaying())
        throw std::runtime_error("A row is playing: open the session when it has finished");
    SessionFile session = ReadSessionFile(path);
    if (adjust)
        adjust(session);
    ApplySession(session);
    SessionFileName = QFileInfo(path).absoluteFilePath();
}

void SaveSession(const QString& path)
{
    const SessionFile session = CurrentSession();
    QString why;
    if (!SessionWithinLimits(session, &why))
        throw SessionFileError(path, 0, QStringLiteral("not saved: %1").arg(why));
    platform::PendingFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(WriteSession(session)) < 0 || !file.commit())
        throw SessionFileError(path, 0, QStringLiteral("cannot be written (%1)").arg(file.errorString()));
    SessionFileName = QFileInfo(path).absoluteFilePath();
}
