#pragma once
// The exports: the drawing area as a PNG image, and the sweep of a row as a Standard MIDI File or
// as a WAV file played by the built-in synthesizer offline.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

struct SessionFile;

enum class ExportKind { Png, Midi, Wave };

// By the file name's extension (.png, .mid or .midi, .wav; any case); nullopt for others.
std::optional<ExportKind> ExportKindOf(const QString& path);

QByteArray DrawingAreaPng();
// The sweep of `row` at `stepDelay` ms a column, over the grid as it stands.
QByteArray SweepMidiFile(int row, int stepDelay);
QByteArray SweepWave(int row, int stepDelay);

struct ExportTarget {
    QString path;
    ExportKind kind;
};

// Renders a poster into the file `writeTo`, naming it `shownAs` to the user; raises an error
// saying what is wrong.
using PosterRenderer = std::function<void(const QString& writeTo, const QString& shownAs)>;

// Makes every file's contents, then writes them all or none. `row` is -1 when no row is known;
// `howToGiveRow` finishes the message that a sweep export then needs one. With `poster`, PNG
// exports are posters that it renders, after the other files are made. Raises an error naming
// the file and what is wrong.
void ExportFiles(const std::vector<ExportTarget>& targets, int row, int stepDelay, const QString& howToGiveRow,
                 const PosterRenderer& poster = {});

// zentrove SESSION --export FILE [--export FILE ...] [--row Y], with no window shown and no
// sound device opened. Other parts add the options that change what is exported here.
struct ExportRequest {
    QString session;
    QStringList files;
    std::optional<int> row;
    // Options given beside the session: they change what was read before it is replayed.
    std::function<void(SessionFile&)> adjustSession;
    // Set when the PNG exports are to be posters.
    PosterRenderer poster;
};

// Replays the session on the offscreen platform and writes every file, or none. Returns the exit
// code: 0, 1 for a failure, 2 for a wrong request; errors go to standard error as one line each.
int ExportFromCommandLine(const ExportRequest& request);
