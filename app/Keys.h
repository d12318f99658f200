#pragma once
// The keys the window answers beyond its controls. Each row binds a key to its handler and gives
// the line F1 shows for it, so the list and the bindings cannot part: a new key is one new row.
#include "app/Unit1.h"

#include <QKeyCombination>
#include <QString>

struct KeyBinding {
    QKeyCombination keys;
    void (TForm1::*handler)();
    const char* does;
};

inline constexpr KeyBinding KeyTable[] = {
    {Qt::CTRL | Qt::Key_S, &TForm1::ActionSaveExecute,
     "Save the session: what you did since the start, to replay later (asks for a name the first time)"},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_S, &TForm1::ActionSaveAsExecute, "Save the session under another name"},
    {Qt::CTRL | Qt::Key_O, &TForm1::ActionOpenExecute, "Open a session (or drop a .zentrove file on the window)"},
    {Qt::CTRL | Qt::Key_E, &TForm1::ActionExportExecute,
     "Export the drawing area as a PNG image, or the row played last as a MIDI or WAV file"},
    {Qt::CTRL | Qt::Key_P, &TForm1::ShortcutPosterActivated,
     "Make a poster: the figure played afresh at up to 16384 x 16384 pixels, saved as a PNG file"},
    {Qt::CTRL | Qt::Key_Comma, &TForm1::ShortcutSoundActivated,
     "Sound: the sweep's instrument, channel, key range, scale, pitch mapping, note length and velocity "
     "(a change is heard from the next column)"},
    {QKeyCombination(Qt::Key_F1), &TForm1::ActionKeysExecute, "Show these keys"},
};

// The key as F1 shows it: "Ctrl+Shift+S".
QString KeyName(const KeyBinding& key);
// Makes every row's key call its handler on the window, wherever the focus is.
void BindKeys(TForm1* window);
// The box that lists them.
void ShowKeys();
