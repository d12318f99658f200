#pragma once
// The session: the user's actions since the start state (those of the session opened last, then
// what was done after it), kept so that they can be saved and replayed.
#include "chaos/GameOptions.h"
#include "session/SessionFile.h"

#include <QString>
#include <functional>
#include <stdexcept>
#include <vector>

extern std::vector<SessionAction> SessionActions;
extern int SessionRow;             // the row a right press played last; -1 for none
extern QString SessionFileName;    // where Ctrl+S saves; empty until saved or opened

// The window's operations, each recorded when it takes effect: a Render that fails is not, a
// sweep counts as a Render at its closing render, and operations nested in a sweep, its last
// notes' tail included, are recorded in the order they run.
void AddVertexAndRecord(int x, int y);
void RunAndRecord();
void ResetAndRecord();
void RenderAndRecord();
void SweepRowAndRecord(int y);
// The game's options, recorded where they change, so that a save holds a change before the first
// Run that uses it. A change to what is already chosen records nothing.
void ChangeRatioAndRecord(int ratio);
void ChangeRuleAndRecord(VertexRule rule);
void PlacePolygonAndRecord(int n);
// The whole game's options: a slot's weight and ratio of its own (0: the game's), a row of the
// table (raises an error for a row that allows none), a map (raises one when the slots are all
// taken) and a preset.
void ChangeWeightAndRecord(int slot, int weight);
void ChangeSlotRatioAndRecord(int slot, int ratio);
void SetFollowRowAndRecord(int q, int p, std::uint32_t allowed);
void AddMapAndRecord(const std::array<int, 6>& coefficients, int weight);
void ApplyPresetAndRecord(int preset);

// The state a session is replayed from, as the program starts: no vertices, the point at (0, 0),
// an empty grid, the generator as never used, no maximum, row 0 to sweep.
void RestoreModuleStartState();
// No actions recorded, no row played, no file name.
void RestoreSessionStartState();

// A session file that cannot be read or written: the file, the line (0 for the whole file) and
// what is wrong.
class SessionFileError : public std::runtime_error {
public:
    SessionFileError(const QString& file, int line, const QString& problem);
    QString file;
    int line;
    QString problem;
    // "FILE:LINE: problem", as command-line tools say it.
    QString location() const;
};

// What saving now would write.
SessionFile CurrentSession();
// Reads and checks a whole file; raises SessionFileError.
SessionFile ReadSessionFile(const QString& path, const std::function<void(SessionFile&)>& adjust = {});
// Replaces the current state: the start state, the slider at the file's speed, the area wiped and
// framed, then the file's actions with the pixels they draw. `runsDone` hears of each Run
// replayed (how many of how many), for a progress bar; `replayed` of the start state (nullptr)
// and of each action once it has been applied, for a video that shows them one by one.
void ApplySession(const SessionFile& session, const std::function<void(int, int)>& runsDone = {},
                  const std::function<void(const SessionAction*)>& replayed = {});
// Reads, checks and applies, or leaves everything as it was and raises an error. Refused while a
// row plays: the sweep would carry on over a grid it did not start with.
// `adjust`, when given, changes what was read before it is applied: the command line's options
// over the file's own.
void OpenSession(const QString& path, const std::function<void(SessionFile&)>& adjust = {});
// Writes the current session atomically and remembers the name for the next save. Refuses,
// writing nothing, a session that the reader would not open as the same one.
void SaveSession(const QString& path);
