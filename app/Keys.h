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
    {Qt::CTRL | Qt::Key_G, &TForm1::ShortcutGameActivated,
     "Game: how far the point jumps toward the vertex, which vertex may follow which, and regular polygons "
     "(a change applies from the next Run)"},
    {QKeyCombination(Qt::Key_F6), &TForm1::ShortcutAreaActivated,
     "Move the keyboard to the drawing area, and back to Run (Escape goes back too)"},
    {QKeyCombination(Qt::Key_F1), &TForm1::ActionKeysExecute, "Show these keys"},
};

// The keys the drawing area itself answers while it has the keyboard (platform::PaintBox reads
// them); F1 lists them after the window's.
struct AreaKeyHelp {
    const char* keys;
    const char* does;
};

inline constexpr AreaKeyHelp AreaKeyTable[] = {
    {"Arrow keys", "On the drawing area: move the cell cursor by one cell; Page Up/Down and Home/End move it 50 rows "
                   "or columns. Each cell plays its note and says its landings"},
    {"Enter, Space", "On the drawing area: place a vertex at the cursor, or play the cursor's row, as a left or right "
                     "click there does"},
};

// The key as F1 shows it: "Ctrl+Shift+S".
QString KeyName(const KeyBinding& key);
// Makes every row's key call its handler on the window, wherever the focus is.
void BindKeys(TForm1* window);
// The box that lists them.
void ShowKeys();
