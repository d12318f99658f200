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
    {"Ctrl+G", "Game: how far the point jumps toward the vertex, which vertex may follow which, and regular polygons "
               "(a change applies from the next Run)"},
    {"F1", "Show these keys"},
};

// The box that lists them.
void ShowKeys();
