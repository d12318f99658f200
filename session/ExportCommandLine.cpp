/*
 * Turns one command-line request into exported files and an exit code. File names and the row are
 * checked first, so a wrong request ends with 2 before the session is read. The session is then
 * replayed into a form that is shown and given time to paint, and ExportFiles works from the state
 * the replay leaves. Failures while reading, replaying or exporting end with 1.
 */
#include "session/ExportCommandLine.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "platform/Terminal.h"
#include "session/Session.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/Sonifier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <exception>
#include <unistd.h>

int ExportFromCommandLine(const ExportRequest& request)
{
    const auto say = [](const QString& message) { platform::tellUser(("zentrove: " + message + '\n').toStdString()); };

    std::vector<ExportTarget> targets;
    for (const QString& file : request.files) {
        const std::optional<ExportKind> kind = ExportKindOf(file);
        if (!kind) {
            say(QStringLiteral("%1: unknown type of export; the name must end in .png, .mid or .wav").arg(file));
            return 2;
        }
        targets.push_back({file, *kind});
    }
    if (request.row && (*request.row < 0 || *request.row >= GridSize)) {
        say(QStringLiteral("--row %1: a row is 0..499").arg(*request.row));
        return 2;
    }

    SessionFile session;
    try {
        session = ReadSessionFile(request.session);
    } catch (const SessionFileError& error) {
        say(error.location());
        return 1;
    }
    if (request.adjustSession)
        request.adjustSession(session);

    // The window on the offscreen platform, silent: the very drawing the user's window does.
    MidiOutputDevice = platform::NoMidiOutput;
    TForm1 form;
    bool painted = false;
    QObject::connect(&form, &platform::Form::paint, &form, [&painted] { painted = true; });
    form.show();
    QElapsedTimer waited;
    waited.start();
    // No event loop is running here, so events are pumped by hand until the first paint. After
    // five seconds without one the export goes on regardless.
    while (!painted && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    // A long replay shows how far it has come where a person watches; a script's log stays clean.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    QElapsedTimer replaying;
    replaying.start();
    int shownPercent = -1;
    // Whole percents limit the output: of 300 Runs, the 3rd, 4th and 5th all give 1, so at most
    // one of them prints. Nothing shows in the first half second, which keeps short replays quiet.
    const auto progress = [&](int done, int total) {
        const int percent = done * 100 / total;
        if (!terminal || percent == shownPercent || replaying.elapsed() < 500)
            return;
        shownPercent = percent;
        platform::tellUser(QStringLiteral("\rzentrove: replaying %1: %2% of %3 Runs").arg(request.session).arg(percent).arg(total).toStdString());
        if (done == total)
            platform::tellUser("\n");
    };
    try {
        ApplySession(session, progress);
        // The row may still be out of range here; ExportFiles rejects that only for MIDI and WAV
        // targets, so PNG exports need no row.
        const int row = request.row.value_or(session.row);
        ExportFiles(targets, row, StepDelay, QStringLiteral("the session played none; give one with --row Y"),
                    request.poster);
    } catch (const std::exception& error) {
        say(QString::fromUtf8(error.what()));
        return 1;
    }
    return 0;
}
