#pragma once
// The session file: a small text file of the user's actions, replayed from the program's start
// state. Read whole and checked before anything is applied.
#include "sonifier/SoundOptions.h"

#include <QByteArray>
#include <QString>
#include <vector>

enum class SessionStep { Vertex, Run, Render, Reset, Ratio, Rule, Polygon };

struct SessionAction {
    SessionStep step;
    int first = 0;    // vertex: x; run: how many Runs; ratio: ten-thousandths; rule: VertexRule; polygon: N
    int second = 0;   // vertex: y
    bool operator==(const SessionAction&) const = default;
};

struct SessionFile {
    std::vector<SessionAction> actions;
    int speed = 4;    // the slider's position
    int row = -1;     // the row a right press played last; -1 for none
    SoundOptions sound;   // the sweep's sound; the defaults unless the file sets them
};

constexpr int SessionFormatVersion = 1;
// Caps on what a shared file may ask for: it must not hang the program or fill the memory.
constexpr qsizetype MaxSessionFileBytes = 1024 * 1024;
constexpr int MaxSessionRuns = 20000;            // about 12 s of Runs on a 2-core machine of 2020
constexpr int MaxSessionOtherActions = 20000;    // vertices, Renders and Resets together

struct SessionProblem {
    int line = 0;     // 0: the file as a whole
    QString what;
};

// Appends an action, keeping consecutive Runs as one and consecutive Renders as one (a second
// Render paints the same picture).
void AppendSessionAction(std::vector<SessionAction>& actions, const SessionAction& action);

// False, with the first problem found, unless the whole file is a good session.
bool ParseSession(const QByteArray& bytes, SessionFile* session, SessionProblem* problem);
QByteArray WriteSession(const SessionFile& session);
// Whether a file of this session could be opened again: within the caps above.
bool SessionWithinLimits(const SessionFile& session, QString* why);
