#include "app/Unit1.h"
#include "chaos/GameOptions.h"
#include "platform/Application.h"
#include "platform/MidiService.h"
#include "platform/Terminal.h"
#include "poster/Poster.h"
#include "session/Export.h"
#include "session/GameLines.h"
#include "session/Session.h"
#include "session/SessionKeys.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/SoundOptions.h"

#include <QCommandLineParser>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

namespace {

// Every option of the program; what each one does is decided in ApplyCommandLine and in the
// export below.
struct Options {
    QCommandLineOption list{QStringLiteral("list-midi-outputs"),
                            QStringLiteral("Print the numbered MIDI output devices and exit.")};
    QCommandLineOption midiOut{QStringLiteral("midi-out"),
                               QStringLiteral("Play through MIDI output device N, or the port whose name contains NAME, "
                                              "instead of the built-in synthesizer (device 0)."),
                               QStringLiteral("N|NAME")};
    QCommandLineOption soundFont{QStringLiteral("soundfont"),
                                 QStringLiteral("The General MIDI SoundFont of the built-in synthesizer "
                                                "(default: the system's, from fluid-soundfont-gm)."),
                                 QStringLiteral("FILE")};
    QCommandLineOption exportFile{QStringLiteral("export"),
                                  QStringLiteral("Replay SESSION without a window and write FILE: the drawing area as "
                                                 "FILE.png, the sweep of the row as FILE.mid or FILE.wav. May be given "
                                                 "more than once; all files are written, or none."),
                                  QStringLiteral("FILE")};
    QCommandLineOption row{QStringLiteral("row"),
                           QStringLiteral("With --export: the row (0..499) whose sweep .mid and .wav files hold, "
                                          "instead of the session's own."),
                           QStringLiteral("Y")};

    void addTo(QCommandLineParser& parser) const
    {
        parser.setApplicationDescription(QStringLiteral(
            "Plays the chaos game on a 500 x 500 area, paints the landings as a heat map and plays a row "
            "of it as marimba notes.\n\nzentrove [SESSION]: opens the window, with the session file if one is given.\n"
            "zentrove SESSION --export FILE [--export FILE ...] [--row Y]: exports without a window.\n"
            "zentrove SESSION --export FILE.png --size N [--points P] [--density linear|log] [--threads T]: "
            "a poster of N x N pixels."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({list, midiOut, soundFont, exportFile, row});
        AddSoundOptions(parser);
        AddGameOptions(parser);
        AddPosterOptions(parser);
        parser.addPositionalArgument(QStringLiteral("SESSION"), QStringLiteral("A session file (.zentrove)."),
                                     QStringLiteral("[SESSION]"));
    }
};

int UsageError(const QString& message)
{
    platform::tellUser(("zentrove: " + message + "\nTry 'zentrove --help' for more information.\n").toStdString());
    return 2;
}

// Chooses the MIDI output from the command line; returns false when the program should stop.
bool ApplyCommandLine(const QCoreApplication& app, const Options& options, QCommandLineParser& parser, int& exitCode)
{
    options.addTo(parser);
    parser.process(app);

    if (parser.isSet(options.soundFont))
        platform::setSoundFont(parser.value(options.soundFont));
    // Checked before anything starts; a session's own lines may later be overridden by them.
    QString soundError;
    if (!ApplySoundOptions(parser, Sound, &soundError)) {
        platform::tellUser(("zentrove: " + soundError + '\n').toStdString());
        exitCode = 2;
        return false;
    }
    std::optional<int> ratio;
    std::optional<VertexRule> rule;
    QString gameError;
    if (!ReadGameOptions(parser, &ratio, &rule, &gameError)) {
        platform::tellUser(("zentrove: " + gameError + '\n').toStdString());
        exitCode = 2;
        return false;
    }
    if (parser.isSet(options.list)) {
        QTextStream out(stdout);
        const QStringList devices = platform::midiOutputDevices();
        for (qsizetype n = 0; n < devices.size(); ++n)
            out << n << ": " << devices[n] << '\n';
        exitCode = 0;
        return false;
    }
    if (parser.positionalArguments().size() > 1) {
        exitCode = UsageError(QStringLiteral("one session file at most"));
        return false;
    }
    if (parser.isSet(options.row) && !parser.isSet(options.exportFile)) {
        exitCode = UsageError(QStringLiteral("--row goes with --export"));
        return false;
    }
    if (parser.isSet(QStringLiteral("size")) && !parser.isSet(options.exportFile)) {
        exitCode = UsageError(QStringLiteral("--size goes with --export FILE.png, which it makes a poster; in the window, "
                                             "Ctrl+P makes one"));
        return false;
    }
    if (parser.isSet(options.midiOut)) {
        QString error;
        const int device = platform::findMidiOutput(parser.value(options.midiOut), &error);
        if (device < 0) {
            platform::tellUser(QStringLiteral("zentrove: %1\nzentrove: starting without sound.\n").arg(error).toStdString());
            MidiOutputDevice = platform::NoMidiOutput;
        } else {
            MidiOutputDevice = static_cast<unsigned>(device);
        }
    }
    return true;
}

// The sound options of the command line, over those of the session file named with them.
void ApplySoundOptionsToSession(const QCommandLineParser& parser, SessionFile& session)
{
    ApplySoundOptions(parser, session.sound, nullptr);
}

// --ratio and --rule over the session's own ratio and rule lines, for the whole replay.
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

bool Given(int argc, char** argv, const QList<QByteArray>& wanted)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        for (const QByteArray& option : wanted)
            if (argument == option || argument.startsWith(option + '='))
                return true;
    }
    return false;
}

// zentrove SESSION --export FILE ...: no display and no sound device needed.
int Export(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A script reads standard error: only our own one-line messages go there, not the toolkit's
    // notes about the missing desktop.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            platform::tellUser(("zentrove: " + message + '\n').toStdString());
    });
    platform::Application app(argc, argv);
    const Options options;
    QCommandLineParser parser;
    int exitCode = 0;
    if (!ApplyCommandLine(app, options, parser, exitCode))
        return exitCode;
    if (parser.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("--export needs a session file to replay"));

    ExportRequest request;
    request.session = parser.positionalArguments().front();
    request.files = parser.values(options.exportFile);
    if (parser.isSet(options.row)) {
        bool ok = false;
        request.row = parser.value(options.row).toInt(&ok);
        if (!ok)
            return UsageError(QStringLiteral("--row %1: a row is a whole number, 0..499").arg(parser.value(options.row)));
    }
    request.adjustSession = [&parser](SessionFile& session) {
        ApplySoundOptionsToSession(parser, session);
        ApplyGameOptionsToSession(parser, session);
    };
    QString posterError;
    if (const std::optional<PosterRequest> poster = PosterRequestFromCommandLine(parser, &posterError)) {
        if (std::none_of(request.files.begin(), request.files.end(), [](const QString& file) {
                return ExportKindOf(file) == ExportKind::Png;
            }))
            return UsageError(QStringLiteral("--size makes a .png export a poster; give one with --export FILE.png"));
        request.poster = [poster = *poster](const QString& writeTo, const QString& shownAs) {
            QString error;
            if (!ExportPoster(poster, writeTo, &error, shownAs))
                throw std::runtime_error(error.toStdString());
        };
    } else if (!posterError.isEmpty()) {
        return UsageError(posterError);
    }
    return ExportFromCommandLine(request);
}

} // namespace

int main(int argc, char** argv)
{
    platform::prepareAudioEnvironment();   // before any thread, the toolkit's included, exists
    QCoreApplication::setApplicationVersion(QStringLiteral(ZENTROVE_VERSION));
    // --help, --version and --list-midi-outputs are answered without a display.
    if (Given(argc, argv, {"-h", "--help", "-v", "--version", "--list-midi-outputs"})) {
        const QCoreApplication app(argc, argv);
        const Options options;
        QCommandLineParser parser;
        int exitCode = 0;
        ApplyCommandLine(app, options, parser, exitCode);
        return exitCode;
    }
    if (Given(argc, argv, {"--export"}))
        return Export(argc, argv);

    platform::Application app(argc, argv);
    try {
        const Options options;
        QCommandLineParser parser;
        int exitCode = 0;
        if (!ApplyCommandLine(app, options, parser, exitCode))
            return exitCode;
        platform::useApplicationFont(QStringLiteral("Tahoma"), QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"), 11);
        TForm1 form;
        if (!parser.positionalArguments().isEmpty()) {
            // Replayed once the window has painted its frame, as a user's clicks would be.
            const QString session = parser.positionalArguments().front();
            QObject::connect(
                &form, &platform::Form::paint, &form,
                [session, &parser] {
                    OpenSessionShowingErrors(session, [&parser](SessionFile& file) {
                        ApplySoundOptionsToSession(parser, file);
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
        platform::Application::showError(QString::fromUtf8(error.what()));
    } catch (...) {
        platform::Application::showError(QString());
    }
    return 0;
}
