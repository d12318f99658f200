// Writes the manual page zentrove(1) and the bash completion from the program's own tables (the
// command line's options, the session file's words), so that neither can differ from --help.
//   make_docs VERSION MANPAGE COMPLETION
#include "app/CommandLine.h"
#include "session/SessionFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdio>

namespace {

// Text as roff reads it: backslashes and hyphens escaped, and no line may start with a dot or a
// quote, which would make it a request.
QString Roff(QString text)
{
    text.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    text.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    if (text.startsWith(QLatin1Char('.')) || text.startsWith(QLatin1Char('\'')))
        text.prepend(QStringLiteral("\\&"));
    return text;
}

QString ManPage(const QString& version)
{
    QStringList page;
    page << QStringLiteral(".TH ZENTROVE 1 \"\" \"Zentrove %1\" \"User Commands\"").arg(version);
    page << QStringLiteral(".SH NAME") << QStringLiteral("zentrove \\- the chaos game, seen and heard");
    page << QStringLiteral(".SH SYNOPSIS");
    for (const QString& use : ProgramUses()) {
        const QString command = use.left(use.indexOf(QStringLiteral(": ")));
        page << QStringLiteral(".B zentrove") << Roff(command.mid(QStringLiteral("zentrove ").size()))
             << QStringLiteral(".br");
    }
    page << QStringLiteral(".SH DESCRIPTION") << Roff(ProgramSummary());
    for (const QString& use : ProgramUses())
        page << QStringLiteral(".TP") << QStringLiteral(".B %1").arg(Roff(use.left(use.indexOf(QStringLiteral(": ")))))
             << Roff(use.mid(use.indexOf(QStringLiteral(": ")) + 2));
    page << QStringLiteral(".PP")
         << QStringLiteral("In the window the left button places a vertex, Run plays the game, Render paints the heat "
                           "map and the right or middle button plays a row; F1 lists the keys.");

    page << QStringLiteral(".SH OPTIONS");
    page << QStringLiteral(".TP") << QStringLiteral(".BR \\-h \", \" \\-\\-help") << QStringLiteral("Print the options and exit.");
    page << QStringLiteral(".TP") << QStringLiteral(".B \\-\\-help\\-all")
         << QStringLiteral("Print the options, the toolkit's own too, and exit.");
    page << QStringLiteral(".TP") << QStringLiteral(".BR \\-v \", \" \\-\\-version") << QStringLiteral("Print the version and exit.");
    for (const OptionHelp& option : OptionsHelp()) {
        page << QStringLiteral(".TP");
        page << (option.valueName.isEmpty()
                     ? QStringLiteral(".B \\-\\-%1").arg(Roff(option.name))
                     : QStringLiteral(".BI \\-\\-%1 \" \" %2").arg(Roff(option.name), Roff(option.valueName)));
        page << Roff(option.help + (option.withExportOnly ? QStringLiteral(" Only with --export.") : QString()));
    }

    page << QStringLiteral(".SH SESSION FILES")
         << QStringLiteral("A session (\\fI.zentrove\\fR) is a text file of the user's actions, replayed from the "
                           "program's start. Its first line is \\fBzentrove\\-session 1\\fR; then one word a line, "
                           "with what follows it, and # starts a comment:");
    for (const SessionWordHelp& word : SessionWordsHelp())
        page << QStringLiteral(".TP")
             << (word.takes.isEmpty() ? QStringLiteral(".B %1").arg(Roff(word.word))
                                      : QStringLiteral(".BI %1 \" \" \"%2\"").arg(Roff(word.word), Roff(word.takes)))
             << Roff(word.does);
    page << QStringLiteral(".PP")
         << QStringLiteral("Ctrl+S saves one, Ctrl+O opens one, and a file dropped on the window opens too. A file is "
                           "read whole and checked before anything changes; a bad one is refused with its line.");

    page << QStringLiteral(".SH EXIT STATUS") << QStringLiteral(".TP") << QStringLiteral(".B 0")
         << QStringLiteral("Success.") << QStringLiteral(".TP") << QStringLiteral(".B 1")
         << QStringLiteral("A failure: a session that cannot be read, a file that cannot be written; nothing is "
                           "written then.")
         << QStringLiteral(".TP") << QStringLiteral(".B 2") << QStringLiteral("A wrong command line.")
         << QStringLiteral(".TP") << QStringLiteral(".B 130") << QStringLiteral("Stopped with Ctrl+C; nothing is written.");
    page << QStringLiteral(".SH FILES") << QStringLiteral(".TP") << QStringLiteral(".I /usr/share/sounds/sf2/default\\-GM.sf2")
         << QStringLiteral("The General MIDI SoundFont the built\\-in synthesizer plays, from the package "
                           "fluid\\-soundfont\\-gm, unless \\fB\\-\\-soundfont\\fR names another.");
    page << QStringLiteral(".SH EXAMPLES")
         << QStringLiteral(".EX")
         << QStringLiteral("zentrove pentagon.zentrove")
         << QStringLiteral("zentrove pentagon.zentrove \\-\\-export pentagon.png \\-\\-export row.mid \\-\\-export row.wav")
         << QStringLiteral("zentrove pentagon.zentrove \\-\\-export poster.png \\-\\-size 4096 \\-\\-density log")
         << QStringLiteral("zentrove pentagon.zentrove \\-\\-export sweep.mp4 \\-\\-video sweep")
         << QStringLiteral(".EE");
    page << QStringLiteral(".SH SEE ALSO") << QStringLiteral(".BR fluidsynth (1)");
    return page.join(u'\n') + u'\n';
}

QString Completion()
{
    QStringList withValue, choices, all{QStringLiteral("--help"), QStringLiteral("--help-all"), QStringLiteral("--version")};
    for (const OptionHelp& option : OptionsHelp()) {
        all << QStringLiteral("--") + option.name;
        if (option.valueName.isEmpty())
            continue;
        if (!option.choices.isEmpty())
            choices << QStringLiteral("        --%1) COMPREPLY=($(compgen -W \"%2\" -- \"$cur\")); return ;;")
                           .arg(option.name, option.choices.join(u' '));
        else if (option.name != QLatin1String("export") && option.name != QLatin1String("soundfont"))
            withValue << QStringLiteral("--") + option.name;
    }
    return QStringLiteral(
               "# bash completion for zentrove, made from its option table; do not edit.\n"
               "_zentrove()\n"
               "{\n"
               "    local cur prev words cword\n"
               "    _init_completion || return\n"
               "    case $prev in\n"
               "        --export) _filedir '@(png|mid|midi|wav|mp4|webm)'; return ;;\n"
               "        --soundfont) _filedir sf2; return ;;\n"
               "%1\n"
               "        %2) return ;;   # a value of its own\n"
               "    esac\n"
               "    if [[ $cur == -* ]]; then\n"
               "        COMPREPLY=($(compgen -W \"%3\" -- \"$cur\"))\n"
               "        return\n"
               "    fi\n"
               "    _filedir zentrove\n"
               "} &&\n"
               "    complete -F _zentrove zentrove\n")
        .arg(choices.join(u'\n'), withValue.join(u'|'), all.join(u' '));
}

bool Write(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.flush();
}

} // namespace

int main(int argc, char** argv)
{
    const QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: make_docs VERSION MANPAGE COMPLETION\n");
        return 2;
    }
    if (!Write(arguments[2], ManPage(arguments[1])) || !Write(arguments[3], Completion())) {
        std::fprintf(stderr, "make_docs: cannot write the documents\n");
        return 1;
    }
    return 0;
}
