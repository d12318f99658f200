#pragma once
// The window's file dialogs: saving and opening sessions, exporting (a WAV file renders beside the
// window with a progress dialog), and the drop of a session file. The dialogs are the toolkit's own
// (not the desktop's), the same on every desktop and on the offscreen platform.
#include "export/Export.h"
#include "session/SessionFile.h"

#include <QList>
#include <QUrl>
#include <functional>

void SaveSessionKey();      // Ctrl+S: to the file of the last save or open, else as Ctrl+Shift+S
void SaveSessionAsKey();    // Ctrl+Shift+S: asks for the name
void OpenSessionKey();      // Ctrl+O
void ExportKey();           // Ctrl+E
// What Ctrl+E does once the file is chosen. A WAV file renders on a thread of its own with a
// progress dialog: the job is returned (it deletes itself when done), nullptr for the others.
QObject* ExportFromWindow(const QString& path, ExportKind kind);

// The session files among dropped URLs: local files named *.zentrove.
QList<QUrl> SessionFilesAmong(const QList<QUrl>& urls);
// Opens the first dropped session once the drop has ended, with errors in the error box.
void OpenDroppedSession(const QList<QUrl>& urls);
// Opens a session with the wait cursor shown, errors going to the error box: for a drop, and for
// the file named on the command line.
void OpenSessionShowingErrors(const QString& path, const std::function<void(SessionFile&)>& adjust = {});
