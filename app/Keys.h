#pragma once
// The keys the window answers beyond its controls, as the F1 box lists them: one row per key.
struct KeyHelp {
    const char* keys;
    const char* does;
};

inline constexpr KeyHelp KeyTable[] = {
    {"Ctrl+S", "Save the session: what you did since the start, to replay later (asks for a name the first time)"},
    {"Ctrl+Shift+S", "Save the session under another name"},
    {"Ctrl+O", "Open a session (or drop a .zentrove file on the window)"},
    {"Ctrl+E", "Export the drawing area as a PNG image, or the row played last as a MIDI or WAV file"},
    {"Ctrl+P", "Make a poster: the figure played afresh at up to 16384 x 16384 pixels, saved as a PNG file"},
    {"Ctrl+,", "Sound: the sweep's instrument, channel, key range, scale, pitch mapping, note length and velocity "
               "(a change is heard from the next column)"},
    {"F6", "Move the keyboard to the drawing area, and back to Run (Escape goes back too)"},
    {"Arrow keys", "On the drawing area: move the cell cursor by one cell; Page Up/Down and Home/End move it 50 rows "
                   "or columns. Each cell plays its note and says its landings"},
    {"Enter, Space", "On the drawing area: place a vertex at the cursor, or play the cursor's row, as a left or right "
                     "click there does"},
    {"F1", "Show these keys"},
};

// The box that lists them.
void ShowKeys();
