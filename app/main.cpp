#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "chaos/GameOptions.h"
#include "platform/ui/Application.h"
#include "platform/ports/MidiService.h"
#include "platform/text/OutsideText.h"
#include "platform/text/Terminal.h"
#include "poster/Poster.h"
#include "session/ExportCommandLine.h"
#include "session/GameLines.h"
#include "session/Session.h"
#include "session/SessionKeys.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/SoundOptions.h"

#include <QCommandLineParser>
#include <QTextStream>
#include <algorithm>
#include <exception>
#include <optional>

namespace {

// Where an option makes sense: anywhere, or only beside --export, whose files it changes.
enum class Scope { Anywhere, Export };

struct OptionRow {
    const char* name;
    const char* valueName;   // nullptr for a switch
    const char* help;
    Scope scope;
};

// The program's own options; the sound options and the poster's are added by their modules. An
// option is one row here and its use below.
constexpr OptionRow OptionTable[] = {
    {"list-midi-outputs", nullptr, "Print the numbered MIDI output devices and exit.", Scope::Anywhere},
    {"midi-out", "N|NAME",
     "Play through MIDI output device N, or the port whose name contains NAME, instead of the built-in "
     "synthesizer (device 0). An export opens no MIDI output.",
     Scope::Anywhere},
    {"soundfont", "FILE",
     "The General MIDI SoundFont of the built-in synthesizer (default: the system's, from fluid-soundfont-gm).",
     Scope::Anywhere},
    {"export", "FILE",
     "Replay SESSION without a window and write FILE: the drawing area as FILE.png, the sweep of the row as "
     "FILE.mid or FILE.wav. May be given more than once; all files are written, or none.",
     Scope::Anywhere},
    {"row", "Y", "With --export: the row (0..499) whose sweep .mid and .wav files hold, instead of the session's own.",
     Scope::Export},
};

void AddOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Plays the chaos game on a 500 x 500 area, paints the landings as a heat map and plays a row "
        "of it as marimba notes.\n\nzentrove [SESSION]: opens the window, with the session file if one is given.\n"
        "zentrove SESSION --export FILE [--export FILE ...] [--row Y]: exports without a window.\n"
        "zentrove SESSION --export FILE.png --size N [--points P] [--density linear|log] [--threads T]: "
        "a poster of N x N pixels."));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const OptionRow& row : OptionTable)
        parser.addOption(row.valueName
                             ? QCommandLineOption(QString::fromLatin1(row.name), QString::fromUtf8(row.help),
                                                  QString::fromLatin1(row.valueName))
                             : QCommandLineOption(QString::fromLatin1(row.name), QString::fromUtf8(row.help)));
    AddSoundOptions(parser);
    AddGameOptions(parser);
    AddPosterOptions(parser);
    parser.addPositionalArgument(QStringLiteral("SESSION"), QStringLiteral("A session file (.zentrove)."),
                                 QStringLiteral("[SESSION]"));
}

QStringList ExportOnlyOptions()
{
    QStringList names;
    for (const OptionRow& row : OptionTable)
        if (row.scope == Scope::Export)
            names << QString::fromLatin1(row.name);
    return names + PosterOptionNames();
}

// Every message is said as the error box says it: one line, ending in a full stop.
int UsageError(const QString& message)
{
    platform::tellUser(("zentrove: " + platform::Application::errorText(message)
                        + "\nTry 'zentrove --help' for more information.\n")
                           .toStdString());
    return 2;
}

// --ratio and --rule over the session's own ratio and rule lines, for the whole replay; checked
// in main before this.
void ApplyGameOptionsToSession(const QCommandLineParser& parser, SessionFile& session)
{
    std::optional<int> ratio;
    std::optional<VertexRule> rule;
    QString checkedBefore;
    ReadGameOptions(parser, &ratio, &rule, &checkedBefore);
    OverrideGameOptions(session.actions, ratio, rule);
}

// --ratio and --rule as the window's first choice, recorded; a session named with them gets them
// in its own replay.
void ApplyGameOptionsToWindow(const QCommandLineParser& parser)
{
    std::optional<int> ratio;
    std::optional<VertexRule> rule;
    QString checkedBefore;
    ReadGameOptions(parser, &ratio, &rule, &checkedBefore);
    if (ratio)
        ChangeRatioAndRecord(*ratio);
    if (rule)
        ChangeRuleAndRecord(*rule);
}

// The export as the command line asks for it, checked in full before anything starts; a usage
// error in `error` otherwise.
std::optional<ExportRequest> ExportRequestFrom(const QCommandLineParser& parser, QString* error)
{
    const auto fail = [error](const QString& message) -> std::optional<ExportRequest> {
        *error = message;
        return std::nullopt;
    };
    if (parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("--export needs a session file to replay: zentrove SESSION --export FILE."));
    ExportRequest request;
    request.session = parser.positionalArguments().front();
    for (const QString& file : parser.values(QStringLiteral("export"))) {
        const std::optional<ExportKind> kind = ExportKindOf(file);
        if (!kind)
            return fail(QStringLiteral("%1: unknown type of export; the name must end in .png, .mid or .wav.").arg(platform::Escaped(file)));
        request.targets.push_back({file, *kind});
    }
    if (parser.isSet(QStringLiteral("row"))) {
        bool ok = false;
        const QString row = parser.value(QStringLiteral("row"));
        request.row = row.toInt(&ok);
        if (!ok || *request.row < 0 || *request.row >= GridSize)
            return fail(QStringLiteral("--row must be a whole number from 0 to %1, not %2.").arg(GridSize - 1).arg(platform::Quoted(row)));
    }
    request.adjustSession = [&parser](SessionFile& session) {
        ApplySoundOptions(parser, session.sound, nullptr);
        ApplyGameOptionsToSession(parser, session);
    };

    QString posterError;
    if (const std::optional<PosterRequest> poster = PosterRequestFromCommandLine(parser, &posterError)) {
        if (std::none_of(request.targets.begin(), request.targets.end(),
                         [](const ExportTarget& target) { return target.kind == ExportKind::Png; }))
            return fail(QStringLiteral("--size makes a .png export a poster; give one with --export FILE.png."));
        request.poster = [poster = *poster](QIODevice& out, const QString& shownAs) {
            QString failure;
            if (!ExportPoster(poster, out, shownAs, &failure))
                throw std::runtime_error(failure.toStdString());
        };
    } else if (!posterError.isEmpty()) {
        return fail(posterError);
    }
    return request;
}

// zentrove SESSION --export FILE ...: no display and no sound device needed.
int Export(int argc, char** argv, const ExportRequest& request)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A script reads standard error: only our own one-line messages go there, not the toolkit's
    // notes about the missing desktop.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            platform::tellUser(("zentrove: " + message + '\n').toStdString());
    });
    const platform::Application app(argc, argv);
    MidiOutputDevice = platform::NoMidiOutput;
    return ExportFromCommandLine(request);
}

// The window, with the session given on the command line replayed once it has painted.
int Window(int argc, char** argv, const QCommandLineParser& parser)
{
    // The toolkit would abort with a page about its plugins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        platform::tellUser("zentrove: There is no display to open the window on (DISPLAY is not set); "
                           "zentrove SESSION --export FILE works without one.\n");
        return 1;
    }
    platform::Application app(argc, argv);
    try {
        if (parser.isSet(QStringLiteral("midi-out"))) {
            QString error;
            const int device = platform::findMidiOutput(parser.value(QStringLiteral("midi-out")), &error);
            if (device < 0) {
                // The first line says what is wrong, the rest lists the outputs there are.
                const qsizetype end = error.indexOf(u'\n');
                platform::tellUser(QStringLiteral("zentrove: %1 Zentrove starts without sound.%2\n")
                                       .arg(error.left(end), end < 0 ? QString() : error.mid(end))
                                       .toStdString());
                MidiOutputDevice = platform::NoMidiOutput;
            } else {
                MidiOutputDevice = static_cast<unsigned>(device);
            }
        }
        platform::useApplicationFont(QStringLiteral("Tahoma"), QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"), 11);
        TForm1 form;
        if (!parser.positionalArguments().isEmpty()) {
            // Replayed once the window has painted its frame, as a user's clicks would be.
            const QString session = parser.positionalArguments().front();
            QObject::connect(
                &form, &platform::Form::paint, &form,
                [session, &parser] {
                    OpenSessionShowingErrors(session, [&parser](SessionFile& file) {
                        ApplySoundOptions(parser, file.sound, nullptr);
                        ApplyGameOptionsToSession(parser, file);
                    });
                },
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
        ApplyGameOptionsToWindow(parser);
        form.show();
        QApplication::exec();
        CloseMidiOutput();
    } catch (const std::exception& error) {
        platform::Application::showErrorAndWait(QString::fromUtf8(error.what()));
    } catch (...) {
        platform::Application::showErrorAndWait(QString());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    platform::prepareAudioEnvironment();   // before any thread, the toolkit's included, exists
    QCoreApplication::setApplicationVersion(QStringLiteral(ZENTROVE_VERSION));

    // The whole command line is parsed and checked before the application object exists, so
    // that a wrong one gets the same one message with a display or without.
    QCommandLineParser parser;
    AddOptions(parser);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments))
        return UsageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))
        || parser.isSet(QStringLiteral("version"))) {
        const QCoreApplication app(argc, argv);
        parser.process(app);   // prints and exits
    }
    if (parser.positionalArguments().size() > 1)
        return UsageError(QStringLiteral("Give one session file at most, not %1.").arg(parser.positionalArguments().size()));
    if (parser.isSet(QStringLiteral("soundfont")))
        platform::setSoundFont(parser.value(QStringLiteral("soundfont")));
    // Checked before anything starts; a session's own lines may later be overridden by them.
    QString soundError;
    if (!ApplySoundOptions(parser, Sound, &soundError))
        return UsageError(soundError);
    std::optional<int> ratio;
    std::optional<VertexRule> rule;
    QString gameError;
    if (!ReadGameOptions(parser, &ratio, &rule, &gameError))
        return UsageError(gameError);
    if (parser.isSet(QStringLiteral("list-midi-outputs"))) {
        const QCoreApplication app(argc, argv);
        QTextStream out(stdout);
        const QStringList devices = platform::midiOutputDevices();
        for (qsizetype n = 0; n < devices.size(); ++n)
            out << n << ": " << devices[n] << '\n';
        return 0;
    }

    if (!parser.isSet(QStringLiteral("export"))) {
        for (const QString& option : ExportOnlyOptions())
            if (parser.isSet(option))
                return UsageError(QStringLiteral("--%1 goes with --export FILE, whose file it changes; in the window, "
                                                 "Ctrl+E exports and Ctrl+P makes a poster.")
                                      .arg(option));
        return Window(argc, argv, parser);
    }
    QString error;
    const std::optional<ExportRequest> request = ExportRequestFrom(parser, &error);
    if (!request)
        return UsageError(error);
    return Export(argc, argv, *request);
}
