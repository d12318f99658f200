#include "export/ExportCommandLine.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "platform/ui/Application.h"
#include "platform/files/Interrupt.h"
#include "platform/text/OutsideText.h"
#include "platform/text/Terminal.h"
#include "platform/text/TerminalProgress.h"
#include "session/Session.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/Sonifier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <exception>
#include <optional>
#include <unistd.h>

int ExportFromCommandLine(const ExportRequest& request)
{
    // As the error box says it: one line, ending in a full stop.
    const auto say = [](const QString& message) {
        platform::sayToUser(platform::Application::errorText(message) + '\n');
    };

    // A video needs encoders that a system's FFmpeg may lack: said before any work.
    for (const ExportTarget& target : request.targets)
        if (const std::optional<platform::VideoContainer> container = VideoContainerOf(target.path))
            if (const QString missing = platform::missingVideoCodec(*container); !missing.isEmpty()) {
                say(QStringLiteral("%1: %2").arg(platform::Escaped(target.path), missing));
                return 1;
            }

    // Ctrl+C stops the export cleanly; a second one at once (platform/Interrupt).
    const platform::InterruptCancels interruptCancels;
    const std::atomic<bool>& interrupted = platform::interruptRequested();
    SessionFile session;
    try {
        session = ReadSessionFile(request.session, request.adjustSession);
    } catch (const SessionFileError& error) {
        say(error.location());
        return 1;
    }

    // The window on the offscreen platform, silent: the very drawing the user's window does.
    TForm1 form;
    bool painted = false;
    QObject::connect(&form, &platform::Form::paint, &form, [&painted] { painted = true; });
    form.show();
    QElapsedTimer waited;
    waited.start();
    while (!painted && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    // A long replay shows how far it has come where a person watches; a script's log stays clean.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    QElapsedTimer replaying;
    replaying.start();
    int shownPercent = -1;
    const auto progress = [&](int done, int total) {
        if (interrupted)
            throw ExportInterrupted();
        const int percent = done * 100 / total;
        if (!terminal || percent == shownPercent || replaying.elapsed() < 500)
            return;
        shownPercent = percent;
        // Drawn over itself: the carriage return comes before our name, in the same piece.
        platform::tellUser("\r" + std::string(platform::ProgramPrefix)
                           + QStringLiteral("replaying %1: %2% of %3 Runs")
                                 .arg(platform::Escaped(request.session), QString::number(percent), QString::number(total))
                                 .toStdString());
        if (done == total)
            platform::tellUser("\n");
    };
    const int row = request.row.value_or(session.row);
    const VideoRenderer video = [&](QIODevice& out, const QString& path, QString* problem) {
        // The window asks for its progress as lines it reads; a person on a terminal gets the bar.
        const bool asLines = qEnvironmentVariable("ZENTROVE_PROGRESS") == QLatin1String("lines");
        std::optional<platform::TerminalProgress> bar;
        if (terminal && !asLines)
            bar.emplace(path);
        const std::function<void(double)> shown = [&](double share) {
            if (asLines)
                platform::tellUser(QStringLiteral("progress %1\n").arg(share, 0, 'f', 3).toStdString());
            else if (bar)
                (*bar)(share);
        };
        const std::optional<platform::VideoContainer> container = VideoContainerOf(path);
        return ExportVideo(session, row, StepDelay, request.video, container.value_or(platform::VideoContainer::Mp4),
                           out, interrupted, shown, problem);
    };
    try {
        ApplySession(session, progress);
        ExportFiles(request.targets, row, StepDelay, QStringLiteral("the session played none; give one with --row Y"),
                    request.poster, &interrupted, video, request.video.form == VideoForm::Sweep);
    } catch (const std::exception& error) {
        if (interrupted) {
            say(ExportInterrupted().what());
            return platform::InterruptedExitCode;
        }
        say(QString::fromUtf8(error.what()));
        return 1;
    }
    return 0;
}
