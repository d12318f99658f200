#include "app/Unit1.h"
#include "platform/Application.h"
#include "platform/MidiService.h"
#include "platform/Terminal.h"
#include "sonifier/MidiOutput.h"

#include <QCommandLineParser>
#include <QTextStream>
#include <cstdio>
#include <exception>

namespace {

// Chooses the MIDI output from the command line; returns false when the program should stop.
bool ApplyCommandLine(const QCoreApplication& app, int& exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the chaos game on a 500 x 500 area, paints the landings as a heat map and plays a row "
        "of it as marimba notes."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption list(QStringLiteral("list-midi-outputs"),
                                  QStringLiteral("Print the numbered MIDI output devices and exit."));
    const QCommandLineOption midiOut(QStringLiteral("midi-out"),
                                     QStringLiteral("Play through MIDI output device N, or the port whose name "
                                                    "contains NAME, instead of the built-in synthesizer (device 0)."),
                                     QStringLiteral("N|NAME"));
    const QCommandLineOption soundFont(QStringLiteral("soundfont"),
                                       QStringLiteral("The General MIDI SoundFont of the built-in synthesizer "
                                                      "(default: the system's, from fluid-soundfont-gm)."),
                                       QStringLiteral("FILE"));
    parser.addOptions({list, midiOut, soundFont});
    parser.process(app);

    if (parser.isSet(soundFont))
        platform::setSoundFont(parser.value(soundFont));
    if (parser.isSet(list)) {
        QTextStream out(stdout);
        const QStringList devices = platform::midiOutputDevices();
        for (qsizetype n = 0; n < devices.size(); ++n)
            out << n << ": " << devices[n] << '\n';
        exitCode = 0;
        return false;
    }
    if (parser.isSet(midiOut)) {
        QString error;
        const int device = platform::findMidiOutput(parser.value(midiOut), &error);
        if (device < 0) {
            platform::tellUser(QStringLiteral("zentrove: %1\nzentrove: starting without sound.\n").arg(error).toStdString());
            MidiOutputDevice = platform::NoMidiOutput;
        } else {
            MidiOutputDevice = static_cast<unsigned>(device);
        }
    }
    return true;
}

// --help, --version and --list-midi-outputs are answered without a display.
bool OnlyAsks(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-h" || argument == "--help" || argument == "-v" || argument == "--version"
            || argument == "--list-midi-outputs")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    platform::prepareAudioEnvironment();   // before any thread, the toolkit's included, exists
    QCoreApplication::setApplicationVersion(QStringLiteral(ZENTROVE_VERSION));
    if (OnlyAsks(argc, argv)) {
        const QCoreApplication app(argc, argv);
        int exitCode = 0;
        ApplyCommandLine(app, exitCode);
        return exitCode;
    }
    platform::Application app(argc, argv);
    try {
        int exitCode = 0;
        if (!ApplyCommandLine(app, exitCode))
            return exitCode;
        platform::useApplicationFont(QStringLiteral("Tahoma"), QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"), 11);
        TForm1 form;
        form.show();
        QApplication::exec();
    } catch (const std::exception& error) {
        platform::Application::showError(QString::fromUtf8(error.what()));
    } catch (...) {
        platform::Application::showError(QString());
    }
    return 0;
}
