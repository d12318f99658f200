#pragma once
// Posters of the program's own vertices: those placed since the last Reset, and the export that
// the command line runs.
#include "poster/PosterEngine.h"

#include <QIODevice>
#include <QString>
#include <optional>

// VertexX and VertexY up to VertexCount: a vertex placed twice is there twice.
std::vector<PosterVertex> CurrentPosterVertices();
// The job's vertices and game options from the program's game as it stands, as Run would play it,
// and the colours the session chose.
void TakeCurrentGame(PosterJob& job);
// The machine's cores.
int DefaultPosterThreads();
// A whole number of points, written out or as a power of ten ("2000000000", "2e9", "2.5e9");
// -1 for anything else.
std::int64_t ParsePosterPoints(const QString& text);

// Renders the current game into `out` at the job's size, points, density and threads, with a
// progress bar on standard error, naming the file `shownAs`, when it is a terminal; Ctrl+C
// (platform/Interrupt, set up by the caller) cancels it. A failure's problem names no file, as
// the engine's (PosterEngine.h).
PosterOutcome ExportPoster(PosterJob job, QIODevice& out, const QString& shownAs, QString* problem);
