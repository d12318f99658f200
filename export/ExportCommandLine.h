#pragma once
// zentrove SESSION --export FILE [--export FILE ...] [--row Y], with no window shown and no
// sound device opened. Other parts add the options that change what is exported here.
#include "export/Export.h"

#include <QString>
#include <vector>
#include <functional>
#include <optional>

struct SessionFile;

struct ExportRequest {
    QString session;
    std::vector<ExportTarget> targets;
    std::optional<int> row;
    // Options given beside the session: they change what was read before it is replayed.
    std::function<void(SessionFile&)> adjustSession;
    // Set when the PNG exports are to be posters.
    PosterRenderer poster;
    // What the video exports show.
    VideoOptions video;
};

// Replays the session on the offscreen platform, silent, and writes every file, or none. Returns
// the exit code: 0, 1 for a failure, 130 when interrupted; errors go to standard error as one line.
int ExportFromCommandLine(const ExportRequest& request);
