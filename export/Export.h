#pragma once
// The exports: the drawing area as a PNG image, and the sweep of a row as a Standard MIDI File or
// as a WAV file played by the built-in synthesizer offline, written all together or not at all.
#include "export/ExportMidi.h"
#include "export/ExportWave.h"
#include "export/ExportVideo.h"
#include "poster/PosterEngine.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <atomic>
#include <stdexcept>
#include <functional>
#include <optional>
#include <vector>

enum class ExportKind { Png, Midi, Wave, Video };

// By the file name's extension (.png, .mid or .midi, .wav, .mp4 or .webm; any case); nullopt for others.
std::optional<ExportKind> ExportKindOf(const QString& path);

QByteArray DrawingAreaPng();

struct ExportTarget {
    QString path;
    ExportKind kind;
};

// Renders a poster into `out`, naming it `shownAs` in its progress; a failure's problem names no
// file (the export names it).
using PosterRenderer = std::function<PosterOutcome(QIODevice& out, const QString& shownAs, QString* problem)>;
// Renders a video into `out` (open ReadWrite), as ExportVideo; `path` names the file in its progress.
using VideoRenderer = std::function<VideoOutcome(QIODevice& out, const QString& path, QString* problem)>;

// Raised when the command line's export was interrupted (Ctrl+C): nothing is written.
class ExportInterrupted : public std::runtime_error {
public:
    ExportInterrupted();
};

// Raises the error an export of the sweep of `row` to `path` meets: no row, or nothing run.
void CheckSweepExport(const QString& path, int row, const QString& howToGiveRow);

// Makes every file's contents, then writes them all or none. `row` is -1 when no row is known;
// `howToGiveRow` finishes the message that a sweep export then needs one. With `poster`, PNG
// exports are posters that it renders, after the other files are made; videos are rendered by
// `video` (and need one), after them. `videoNeedsRow`: the video is the sweep alone. Raises an
// error naming the file and what is wrong, or ExportInterrupted once `interrupted` is set.
void ExportFiles(const std::vector<ExportTarget>& targets, int row, int stepDelay, const QString& howToGiveRow,
                 const PosterRenderer& poster = {}, const std::atomic<bool>* interrupted = nullptr,
                 const VideoRenderer& video = {}, bool videoNeedsRow = false);
