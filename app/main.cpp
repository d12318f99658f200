#include "app/CommandLine.h"
#include "app/Unit1.h"
#include "sonifier/StudioSync.h"
#include "chaos/Chaos.h"
#include "chaos/GameOptions.h"
#include "platform/files/FileName.h"
#include "platform/ui/Application.h"
#include "platform/ports/MidiService.h"
#include "platform/sound/SoundLoader.h"
#include "platform/text/OutsideText.h"
#include "platform/text/Terminal.h"
#include "poster/Poster.h"
#include "export/ExportCommandLine.h"
#include "session/SessionActions.h"
#include "session/Session.h"
#include "app/FileDialogs.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/SoundOptions.h"

#include <QCommandLineParser>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace {

// Every message is said as the error box says it: one line, ending in a full stop.
int UsageError(const QString& message)
{
    platform::sayToUser(platform::Application::errorText(message) + "\nTry 'zentrove --help' for more information.\n");
    return 2;
}

// zentrove SESSION --export FILE ...: no display and no sound device needed.
int Export(int argc, char** argv, const ExportRequest& request)
{
    // The window is built and painted unseen, and only its drawing area's pixels are exported,
    // which hold no text: the minimal platform, which has no fonts, spares the font configuration's
    // set-up and the labels' glyphs (a quarter of an export's start). Offscreen where a build of
    // the toolkit lacks it.
    qputenv("QT_QPA_PLATFORM", "minimal;offscreen");
    // A script reads standard error: only our own one-line messages go there, not the toolkit's
    // notes about the missing desktop.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            platform::sayToUser(message + '\n');
    });
    const platform::Application app(argc, argv);
    MidiOutputDevice = platform::NoMidiOutput;
    const int code = ExportFromCommandLine(request);
    // The files are in place, or none was written and that was said: taking down the toolkit, the
    // window's fonts and the plugins would only hold up whoever waits for the exit, by a millisecond.
    std::fflush(nullptr);
    std::_Exit(code);
}

// The window, with the session given on the command line replayed once it has painted.
int Window(int argc, char** argv, const QCommandLineParser& parser)
{
    // The toolkit would abort with a page about its plugins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        platform::sayToUser("There is no display to open the window on (DISPLAY is not set); "
                            "zentrove SESSION --export FILE works without one.\n");
        return 1;
    }
    // A display that cannot be opened (DISPLAY=:987, a platform that does not exist): the toolkit
    // says so in several lines and aborts. Its words are kept back, and one sentence ends the program.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
        if (type != QtFatalMsg)
            return;
        const QByteArray display = qgetenv("DISPLAY"), platformName = qgetenv("QT_QPA_PLATFORM");
        platform::sayToUser(QStringLiteral("The window cannot be opened: %1 cannot be reached; zentrove SESSION --export "
                                           "FILE works without a display.\n")
                                .arg(!platformName.isEmpty()
                                         ? QStringLiteral("the platform %1").arg(platform::Quoted(QString::fromLocal8Bit(platformName)))
                                         : QStringLiteral("the display %1").arg(platform::Quoted(QString::fromLocal8Bit(display)))));
        std::_Exit(1);
    });
    platform::Application app(argc, argv);
    qInstallMessageHandler(nullptr);
    try {
        if (parser.isSet(QStringLiteral("midi-out"))) {
            QString error;
            const int device = platform::findMidiOutput(parser.value(QStringLiteral("midi-out")), &error);
            if (device < 0) {
                // The first line says what is wrong, the rest lists the outputs there are.
                const qsizetype end = error.indexOf(u'\n');
                platform::sayToUser(QStringLiteral("%1 Zentrove starts without sound.%2\n")
                                        .arg(error.left(end), end < 0 ? QString() : error.mid(end)));
                MidiOutputDevice = platform::NoMidiOutput;
            } else {
                MidiOutputDevice = static_cast<unsigned>(device);
            }
        }
        platform::useApplicationFont(QStringLiteral("Tahoma"), QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"), 11);
        // The window opens its MIDI output as it is built, and the device once the window has
        // painted, before the session's replay: neither the toolkit's start nor the first paint
        // waits for the sound module to load. A note asked for sooner opens it at once.
        platform::deferMidiOutputOpening();
        TForm1 form;
        QObject::connect(&form, &platform::Form::paint, &form, &platform::openDeferredMidiOutputs,
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        if (!parser.positionalArguments().isEmpty()) {
            // Replayed once the window has painted its frame, as a user's clicks would be.
            const QString session = parser.positionalArguments().front();
            QObject::connect(
                &form, &platform::Form::paint, &form,
                [session, &parser] {
                    OpenSessionShowingErrors(session,
                                             [&parser](SessionFile& file) { ApplyOptionsToSession(parser, file); });
                },
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
        FollowClockIn();
        ApplyGameOptionsToWindow(parser);
        ApplyColourOptionsToWindow(parser);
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
        arguments << platform::pathFromBytes(argv[i]);   // every byte of a file name kept
    if (!parser.parse(arguments)) {
        // The toolkit's words, but with a name typed on the command line shown harmless and short.
        QStringList unknown = parser.unknownOptionNames();
        for (QString& name : unknown)
            name = platform::Escaped(name);
        if (unknown.size() == 1)
            return UsageError(QStringLiteral("Unknown option '%1'.").arg(unknown.front()));
        if (unknown.size() > 1)
            return UsageError(QStringLiteral("Unknown options: %1.").arg(unknown.join(QStringLiteral(", "))));
        return UsageError(platform::Escaped(parser.errorText()));
    }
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
    QString studioError;
    if (!ReadStudioOptions(parser, Studio, &studioError))
        return UsageError(studioError);
    std::optional<int> ratio;
    std::optional<VertexRule> rule;
    std::optional<int> preset;
    QString gameError;
    if (!ReadGameOptions(parser, &ratio, &rule, &preset, &gameError))
        return UsageError(gameError);
    std::optional<ColourMap> colourMap;
    std::optional<int> gamma;
    QString colourError;
    if (!ReadColourOptions(parser, &colourMap, &gamma, &colourError))
        return UsageError(colourError);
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
