/*
 * Carries out the window's save, open, export and drop actions on sessions. The key functions
 * build a dialog and return at once; AskForFile later hands the accepted path to a callback, which
 * saves, opens or exports. Exports split by kind: WAV and video run as background jobs whose work
 * callback leaves its result in a shared outcome for the finishing callback to report, while the
 * other kinds finish before ExportFromWindow returns. SessionFileName links the actions, as it
 * picks the folder a dialog starts in and decides whether a plain save has to ask for a name.
 */
#include "app/FileDialogs.h"

#include "app/Unit1.h"
#include "platform/ui/Application.h"
#include "platform/ui/BackgroundJob.h"
#include "platform/files/FileCommit.h"
#include "platform/text/OutsideText.h"
#include "platform/text/Terminal.h"
#include "session/SessionFile.h"
#include "export/Export.h"
#include "session/Session.h"
#include "sonifier/Sonifier.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

namespace {

const QString SessionFilter = QStringLiteral("Zentrove sessions (*.zentrove)");

struct ExportChoice {
    const char* filter;
    // Held without the dot: ExportKey adds one itself, and the dialog's default suffix needs none.
    const char* suffix;
    ExportKind kind;
};
// A filter's position in the dialog is its index here, so ExportKey can get from the chosen filter
// text back to the suffix and kind. The first entry also stands in when a filter is not found.
constexpr ExportChoice ExportChoices[] = {
    {"PNG image of the drawing area (*.png)", "png", ExportKind::Png},
    {"MIDI file of the row played last (*.mid)", "mid", ExportKind::Midi},
    {"WAV audio of the row played last (*.wav)", "wav", ExportKind::Wave},
    {"Video (*.mp4 *.webm)", "mp4", ExportKind::Video},
};

// Starts beside the current session, so /a/b/x.zentrove gives /a/b, or in the home folder while no
// session has a name.
QString DialogFolder()
{
    return SessionFileName.isEmpty() ? QDir::homePath() : QFileInfo(SessionFileName).absolutePath();
}

// Opens the dialog without a loop of its own, so that a sweep playing in the window goes on, and
// hands the chosen file to `chosen` once the dialog is accepted; its errors go to the error box.
void AskForFile(QFileDialog* dialog, const std::function<void(const QString&)>& chosen)
{
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // open() returns at once and no caller keeps the dialog to delete it, so closing has to free
    // it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The callback is copied into the connection because AskForFile has returned long before a
    // file is chosen; whatever a callback captures must therefore outlive the key function, which
    // is why the callers capture by value.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& path) {
        // Qt does not support exceptions that leave a slot, so they end here.
        try {
            chosen(path);
        } catch (const std::exception& error) {
            platform::Application::showError(QString::fromUtf8(error.what()));
        }
    });
    dialog->open();
}

// Holds the wait cursor for a scope and gives it back on every way out, exceptions included.
// Override cursors stack in Qt, so each one set needs exactly one restore; a copied object would
// restore twice, hence no copying.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// A WAV export rendered beside the window; Cancel leaves no file.
QObject* ExportWave(WaveJob job, const QString& path)
{
    struct Outcome {
        QByteArray wave;
        QString error;
    };
    // Both callbacks outlive this function, so they share ownership of the outcome instead of
    // referring to a local.
    auto outcome = std::make_shared<Outcome>();
    const platform::BackgroundJob::Look look{QStringLiteral("Export"),
                                             QStringLiteral("Rendering %1...").arg(QFileInfo(path).fileName()), 300, 50};
    return new platform::BackgroundJob(
        Form1, look,
        [outcome, job = std::move(job)](const std::atomic<bool>& cancel, const std::function<void(double)>& progress) {
            // A failure is kept as text, so that the finishing callback can show it and the
            // exception does not leave the work callback.
            try {
                outcome->wave = RenderWave(job, cancel, progress);
            } catch (const std::exception& error) {
                outcome->error = QString::fromUtf8(error.what());
            }
        },
        [outcome, path](bool cancelled) {
            // An error from rendering comes first, then a cancel, which skips the write. The file
            // is written only after a complete render, and a failed write is reported through the
            // same string.
            QString error;
            if (!outcome->error.isEmpty())
                error = QStringLiteral("%1: %2").arg(platform::Escaped(path), outcome->error);
            else if (!cancelled)
                platform::writeFilesAtomically({{path, outcome->wave, {}}}, &error);
            if (!error.isEmpty())
                platform::Application::showError(error);
        });
}
// The program that makes a video: this one, on its command line (a test names the real binary).
QString ZentroveExecutable()
{
    // An unset and an empty variable both fall back to the running program's own path.
    const QString named = qEnvironmentVariable("ZENTROVE_EXECUTABLE");
    return named.isEmpty() ? QCoreApplication::applicationFilePath() : named;
}

// A video is made by the program itself, run on the command line over the session as it stands:
// its replay needs the game's state, which the window keeps using meanwhile. The child says how
// far it is in lines of its own; Cancel interrupts it as Ctrl+C would, which leaves no file.
QObject* ExportVideoBesideTheWindow(const QString& path)
{
    // The session is copied here and written out before the job starts, so later changes in the
    // window do not reach the video.
    const SessionFile session = CurrentSession();
    QString why;
    if (!SessionWithinLimits(session, &why))
        throw std::runtime_error(QStringLiteral("%1: the session cannot be made into a video: %2").arg(path, why).toStdString());
    // The folder is deleted with its last owner. The work callback holds one share, which keeps
    // the session file in place while the child reads it.
    auto folder = std::make_shared<QTemporaryDir>();
    const QString sessionFile = folder->filePath(QStringLiteral("video.zentrove"));
    QFile file(sessionFile);
    // The checks run in order and stop at the first failure. flush() is among them because write()
    // may only fill a buffer, and a full disk would then show too late.
    if (!folder->isValid() || !file.open(QIODevice::WriteOnly) || file.write(WriteSession(session)) < 0 || !file.flush())
        throw std::runtime_error(QStringLiteral("%1: the session cannot be handed to the video's maker (%2)")
                                     .arg(path, file.errorString())
                                     .toStdString());
    file.close();

    struct Outcome {
        QString error;
        bool failed = false;
    };
    auto outcome = std::make_shared<Outcome>();
    const platform::BackgroundJob::Look look{QStringLiteral("Export"),
                                             QStringLiteral("Making %1...").arg(QFileInfo(path).fileName()), 300, 100};
    return new platform::BackgroundJob(
        Form1, look,
        [outcome, folder, sessionFile, path](const std::atomic<bool>& cancel, const std::function<void(double)>& progress) {
            QProcess child;
            // Starts from the inherited environment, since setting only the one variable would
            // take PATH and the rest away from the child.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("ZENTROVE_PROGRESS"), QStringLiteral("lines"));
            child.setProcessEnvironment(environment);
            child.start(ZentroveExecutable(), {sessionFile, QStringLiteral("--export"), path});
            if (!child.waitForStarted()) {
                outcome->failed = true;
                outcome->error = QStringLiteral("%1: the video's maker did not start (%2)").arg(path, child.errorString());
                return;
            }
            QString said;
            bool interrupted = false;
            const auto readLines = [&] {
                // While the child runs, only whole lines are taken, so a half-written one waits
                // for its end. After it has stopped, leftover bytes without a line break are read
                // too. "progress 0.25" reports 0.25, the text after its first nine characters;
                // other non-empty lines gather in `said` as a possible error message.
                while (child.canReadLine() || (child.state() == QProcess::NotRunning && child.bytesAvailable())) {
                    const QString line = QString::fromUtf8(child.readLine()).trimmed();
                    if (line.startsWith(QLatin1String("progress ")))
                        progress(line.mid(9).toDouble());
                    else if (!line.isEmpty())
                        said += (said.isEmpty() ? QString() : QStringLiteral("\n")) + line;
                }
            };
            // canReadLine() and readLine() work on the current channel, so this has to come before
            // the first readLines().
            child.setReadChannel(QProcess::StandardError);
            // Waits in steps of 50 ms, which lets the loop look at `cancel` and pass on progress
            // between them.
            while (!child.waitForFinished(50)) {
                // The flag makes sure the signal is sent once. The loop then goes on until the
                // child has really ended, so a cancelled job finishes no earlier than its child.
                if (cancel && !interrupted) {
                    ::kill(static_cast<pid_t>(child.processId()), SIGINT);
                    interrupted = true;
                }
                readLines();
            }
            // Picks up what arrived between the last step and the child's end, which is often the
            // error message itself.
            readLines();
            // After a cancel a bad exit is expected and stays silent. Otherwise a crash or a
            // non-zero code counts as failure, with the child's own words as the message if it
            // left some.
            if (!cancel && (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)) {
                outcome->failed = true;
                // Its own message, without the program's name in front that the terminal needs.
                const QString prefix = QString::fromLatin1(platform::ProgramPrefix.data(),
                                                           static_cast<qsizetype>(platform::ProgramPrefix.size()));
                outcome->error = said.startsWith(prefix) ? said.mid(prefix.size()) : said;
                if (outcome->error.isEmpty())
                    outcome->error = QStringLiteral("%1: the video's maker stopped (exit %2)").arg(path).arg(child.exitCode());
            }
        },
        [outcome](bool) {
            if (outcome->failed)
                platform::Application::showError(outcome->error);
        });
}

} // namespace

void SaveSessionKey()
{
    if (SessionFileName.isEmpty())
        SaveSessionAsKey();
    else
        SaveSession(SessionFileName);
}

void SaveSessionAsKey()
{
    auto* dialog = new QFileDialog(Form1, QStringLiteral("Save the session"), DialogFolder(), SessionFilter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("zentrove"));
    if (!SessionFileName.isEmpty())
        dialog->selectFile(SessionFileName);
    AskForFile(dialog, [](const QString& path) { SaveSession(path); });
}

void OpenSessionKey()
{
    // Thrown before a dialog exists, so this reaches the caller of OpenSessionKey and not the
    // error handling in AskForFile.
    if (SweepPlaying())
        throw std::runtime_error("A row is playing: open the session when it has finished");
    auto* dialog = new QFileDialog(Form1, QStringLiteral("Open a session"), DialogFolder(), SessionFilter);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    AskForFile(dialog, [](const QString& path) {
        // Destroyed while an exception unwinds, so the normal cursor is back before AskForFile
        // shows the error.
        const WaitCursor replaying;
        OpenSession(path);
    });
}

void ExportKey()
{
    QStringList filters;
    for (const ExportChoice& choice : ExportChoices)
        filters << QLatin1String(choice.filter);
    auto* dialog = new QFileDialog(Form1, QStringLiteral("Export"), DialogFolder());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters(filters);
    dialog->setDefaultSuffix(QLatin1String(ExportChoices[0].suffix));
    // Keeps the suffix the dialog adds in step with the chosen type. The line above sets it for
    // the first filter, which is selected at the start without a signal.
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [dialog, filters](const QString& filter) {
        dialog->setDefaultSuffix(QLatin1String(ExportChoices[std::max<qsizetype>(0, filters.indexOf(filter))].suffix));
    });
    AskForFile(dialog, [dialog, filters](const QString& chosen) {
        // The name's extension decides; a name without a known one gets the chosen type's.
        QString path = chosen;
        // The dialog adds its suffix only to names that have none. If "row.v2" is typed with the
        // MIDI type chosen and v2 is no known extension, the path becomes "row.v2.mid".
        std::optional<ExportKind> kind = ExportKindOf(path);
        if (!kind) {
            const ExportChoice& choice = ExportChoices[std::max<qsizetype>(0, filters.indexOf(dialog->selectedNameFilter()))];
            path += QLatin1Char('.') + QLatin1String(choice.suffix);
            kind = choice.kind;
        }
        ExportFromWindow(path, *kind);
    });
}

QObject* ExportFromWindow(const QString& path, ExportKind kind)
{
    const QString howToGiveRow = QStringLiteral("right-click a row of the drawing area first");
    if (kind == ExportKind::Wave) {
        // Runs on the calling thread before the job is made, so an exception from it goes straight
        // to the caller and no progress dialog appears.
        CheckSweepExport(path, SessionRow, howToGiveRow);
        return ExportWave(SweepWaveJob(SessionRow, StepDelay), path);
    }
    if (kind == ExportKind::Video)
        return ExportVideoBesideTheWindow(path);
    const WaitCursor waiting;
    // The window waits until the export is done; the nullptr returned then tells the caller that
    // nothing is still running.
    ExportFiles({{path, kind}}, SessionRow, StepDelay, howToGiveRow);
    return nullptr;
}

QList<QUrl> SessionFilesAmong(const QList<QUrl>& urls)
{
    QList<QUrl> sessions;
    // Upper case counts too, so A.ZENTROVE is accepted, while a web address ending the same way is
    // not. The order of the drop is kept, and OpenDroppedSession relies on it to take the first.
    for (const QUrl& url : urls)
        if (url.isLocalFile() && url.toLocalFile().endsWith(QLatin1String(".zentrove"), Qt::CaseInsensitive))
            sessions << url;
    return sessions;
}

void OpenDroppedSession(const QList<QUrl>& urls)
{
    const QList<QUrl> sessions = SessionFilesAmong(urls);
    if (sessions.isEmpty())
        return;
    const QString path = sessions.front().toLocalFile();
    // After the drop has ended, so that the application the file came from is not kept waiting
    // by an error box.
    QTimer::singleShot(0, Form1, [path] { OpenSessionShowingErrors(path); });
}

void OpenSessionShowingErrors(const QString& path, const std::function<void(SessionFile&)>& adjust)
{
    try {
        // Declared inside the try block, so the wait cursor is gone before the catch shows its
        // box.
        const WaitCursor replaying;
        OpenSession(path, adjust);
    } catch (const std::exception& error) {
        platform::Application::showError(QString::fromUtf8(error.what()));
    }
}
