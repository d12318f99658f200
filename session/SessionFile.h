#pragma once
// The session file: a small text file of the user's actions, replayed from the program's start
// state. Read whole and checked before anything is applied. Its grammar is one table of words in
// SessionFile.cpp: the actions, the settings, the game's lines and the sound options.
#include "session/SessionActions.h"
#include "sonifier/SoundOptions.h"
#include "visualizer/ColourMaps.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

struct SessionFile {
    std::vector<SessionAction> actions;
    int speed = 4;    // the slider's position
    int row = -1;     // the row a right press played last; -1 for none
    SoundOptions sound;   // the sweep's sound; the defaults unless the file sets them
    PictureColours colours;   // the posters' and videos' colours; the heat map unless the file sets them
};

constexpr int SessionFormatVersion = 1;
// Caps on what a shared file may ask for: it must not hang the program or fill the memory.
constexpr qsizetype MaxSessionFileBytes = 1024 * 1024;
// The Runs' work, in Runs halfway toward any vertex: a Run under a rule costs more (RunCost), up
// to 3.8 of them. 20,000 such Runs take about 10 s on one core (see the README).
constexpr int MaxSessionRuns = 20000;
constexpr int MaxSessionOtherActions = 20000;    // vertices, Renders and Resets together

struct SessionProblem {
    int line = 0;     // 0: the file as a whole
    QString what;
};

// The format's words, in the table's order, for the manual page.
struct SessionWordHelp {
    QString word;
    QString takes;
    QString does;
};
std::vector<SessionWordHelp> SessionWordsHelp();

// False, with the first problem found, unless the whole file is a good session.
bool ParseSession(const QByteArray& bytes, SessionFile* session, SessionProblem* problem);
QByteArray WriteSession(const SessionFile& session);
// The sound option lines of a file: those that differ from the defaults, in a fixed order.
QStringList SoundOptionLines(const SoundOptions& options);
// The colour lines of a file: those that differ from the defaults.
QStringList ColourLines(const PictureColours& colours);
// What an action counts toward MaxSessionOtherActions: 1 for a vertex, a Render or a Reset, N for
// a polygon of N, nothing for the others.
int LimitedActions(const SessionAction& action);
// Whether a file of this session could be opened again: within the caps above.
bool SessionWithinLimits(const SessionFile& session, QString* why);
