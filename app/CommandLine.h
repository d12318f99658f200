#pragma once
// The command line: every option is one row of the one table in CommandLine.cpp, which gives
// --help its lines; the functions below read the options' values through the parts that own them
// (the sound options, the game's options, the poster's limits) and check them in full.
#include "chaos/GameOptions.h"
#include "export/ExportCommandLine.h"
#include "poster/Poster.h"
#include "sonifier/SoundOptions.h"
#include "sonifier/StudioSync.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

struct SessionFile;

// What the program does, and the ways to start it, as --help and the manual page say them.
QString ProgramSummary();
QStringList ProgramUses();
// The table's rows, for the manual page and the shell's completion, which are made from it.
struct OptionHelp {
    QString name;
    QString valueName;   // empty for a switch
    QString help;
    QStringList choices;   // the values, where they are a list
    bool withExportOnly;
};
std::vector<OptionHelp> OptionsHelp();

// Every option of the table, the help and version options and the SESSION argument.
void AddOptions(QCommandLineParser& parser);
// The options that only make sense beside --export, whose files they change.
QStringList ExportOnlyOptions();

// --instrument N|NAME, --channel N, --keys LOW:HIGH, --scale NAME[:ROOT], --mapping linear|log,
// --note-length N, --velocity N|density, --voices one|vertex over `options`; false, changing nothing, with one message
// naming the option and the valid values.
bool ApplySoundOptions(const QCommandLineParser& parser, SoundOptions& options, QString* error);
// --sync jack[:beat], --clock-out and --clock-in PORT over `options`; false, changing nothing, with one message.
bool ReadStudioOptions(const QCommandLineParser& parser, StudioOptions& options, QString* error);
// --ratio R, --rule NAME and --preset NAME. False, with one message naming the valid values, when
// one is given wrong. The values given come back in `ratio`, `rule` and `preset` (its number among
// GamePresets); those not given stay nullopt.
bool ReadGameOptions(const QCommandLineParser& parser, std::optional<int>* ratio, std::optional<VertexRule>* rule,
                     std::optional<int>* preset, QString* error);
// --colour NAME and --gamma G, as ReadGameOptions reads its two.
bool ReadColourOptions(const QCommandLineParser& parser, std::optional<ColourMap>* map, std::optional<int>* gamma,
                       QString* error);
// Nothing when no poster option was given; else the job's size, points, density and threads from
// --size, --points, --density and --threads (its vertices come when it is exported), or nothing with a message in `error` (a usage error: a value out of range, an option
// without --size, a poster that would not fit in memory).
std::optional<PosterJob> PosterRequestFromCommandLine(const QCommandLineParser& parser, QString* error);

// Nothing when no video option was given; else the options from --video, --pixel-size and --fps,
// or nothing with a usage error in `error`.
std::optional<VideoOptions> VideoOptionsFromCommandLine(const QCommandLineParser& parser, QString* error);

// The command line's sound, game and colour options over a session file's own lines, for its whole
// replay.
void ApplyOptionsToSession(const QCommandLineParser& parser, SessionFile& session);
// --ratio and --rule as the window's first choice, recorded.
void ApplyGameOptionsToWindow(const QCommandLineParser& parser);
// --colour and --gamma as the window's first choice, for its posters and its session.
void ApplyColourOptionsToWindow(const QCommandLineParser& parser);
// The export as the command line asks for it, checked in full before anything starts; a usage
// error in `error` otherwise.
std::optional<ExportRequest> ExportRequestFrom(const QCommandLineParser& parser, QString* error);
