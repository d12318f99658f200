/*
 * Asks the user for a file and hands the chosen path to the session and export code. Save, open
 * and export each set up their own dialog, pass it through AskForFile and stop quietly when an
 * empty path comes back. Saving falls back to the dialog only while SessionFileName is empty.
 * Dropped files skip the dialog: the first session among them is opened from the event loop, with
 * errors shown in a box, whereas the key functions let exceptions go on to their caller.
 */
#include "session/SessionKeys.h"

#include "app/Unit1.h"
#include "platform/Application.h"
#include "session/Export.h"
#include "session/Session.h"
#include "sonifier/Sonifier.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

namespace {

const QString SessionFilter = QStringLiteral("Zentrove sessions (*.zentrove)");

struct ExportChoice {
    const char* filter;
    const char* suffix;
    ExportKind kind;
};
// The index ties a choice to its dialog filter: ExportKey lists the filters in this order and uses
// a filter's position to come back here. Entry 0 also stands in for a filter that is not found.
constexpr ExportChoice ExportChoices[] = {
    {"PNG image of the drawing area (*.png)", "png", ExportKind::Png},
    {"MIDI file of the row played last (*.mid)", "mid", ExportKind::Midi},
    {"WAV audio of the row played last (*.wav)", "wav", ExportKind::Wave},
};

QString DialogFolder()
{
    return SessionFileName.isEmpty() ? QDir::homePath() : QFileInfo(SessionFileName).absolutePath();
}

// The chosen file, or an empty name when the dialog was cancelled.
QString AskForFile(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front() : QString();
}

// Qt stacks override cursors, so each one set needs exactly one restore. The destructor gives it
// even when an exception leaves the scope, and copying is barred because a copy would restore
// twice.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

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
    QFileDialog dialog(Form1, QStringLiteral("Save the session"), DialogFolder(), SessionFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("zentrove"));
    if (!SessionFileName.isEmpty())
        dialog.selectFile(SessionFileName);
    const QString path = AskForFile(dialog);
    if (!path.isEmpty())
        SaveSession(path);
}

void OpenSessionKey()
{
    // A sweep processes events between its columns, so this can be called in the middle of one; it
    // is refused before a dialog appears.
    if (SweepPlaying())
        throw std::runtime_error("A row is playing: open the session when it has finished");
    QFileDialog dialog(Form1, QStringLiteral("Open a session"), DialogFolder(), SessionFilter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QString path = AskForFile(dialog);
    if (path.isEmpty())
        return;
    const WaitCursor replaying;
    OpenSession(path);
}

void ExportKey()
{
    QStringList filters;
    for (const ExportChoice& choice : ExportChoices)
        filters << QLatin1String(choice.filter);
    QFileDialog dialog(Form1, QStringLiteral("Export"), DialogFolder());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QLatin1String(ExportChoices[0].suffix));
    // Keeps the suffix in step with the chosen type: "row" typed under the MIDI filter becomes
    // "row.mid". An unknown filter has index -1, which max turns into entry 0.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, filters](const QString& filter) {
        dialog.setDefaultSuffix(QLatin1String(ExportChoices[std::max<qsizetype>(0, filters.indexOf(filter))].suffix));
    });
    QString path = AskForFile(dialog);
    if (path.isEmpty())
        return;
    // The name's extension decides; a name without a known one gets the chosen type's.
    std::optional<ExportKind> kind = ExportKindOf(path);
    // A name like "take.2" already has an extension, so the dialog adds none; under the MIDI
    // filter it becomes "take.2.mid" here.
    if (!kind) {
        const ExportChoice& chosen = ExportChoices[std::max<qsizetype>(0, filters.indexOf(dialog.selectedNameFilter()))];
        path += QLatin1Char('.') + QLatin1String(chosen.suffix);
        kind = chosen.kind;
    }
    const WaitCursor waiting;
    ExportFiles({{path, *kind}}, SessionRow, StepDelay, QStringLiteral("right-click a row of the drawing area first"));
}

QList<QUrl> SessionFilesAmong(const QList<QUrl>& urls)
{
    QList<QUrl> sessions;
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
    // Copied out of the list, since the timer's lambda runs after `urls` may be gone. Further
    // sessions in the same drop are ignored.
    const QString path = sessions.front().toLocalFile();
    // After the drop has ended, so that the application the file came from is not kept waiting
    // by an error box.
    QTimer::singleShot(0, Form1, [path] { OpenSessionShowingErrors(path); });
}

void OpenSessionShowingErrors(const QString& path, const std::function<void(SessionFile&)>& adjust)
{
    try {
        // Inside the try block, so the normal cursor is back before the handler shows its error
        // box.
        const WaitCursor replaying;
        OpenSession(path, adjust);
    } catch (const std::exception& error) {
        platform::Application::showError(QString::fromUtf8(error.what()));
    }
}
