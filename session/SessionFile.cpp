#include "session/SessionFile.h"

#include "platform/text/OutsideText.h"
#include "session/GameLines.h"

#include <QStringList>
#include <array>
#include <optional>

using platform::Quoted;
using platform::WholeNumber;

namespace {

struct WordRule {
    const char* word;
    int minNumbers;
    int maxNumbers;
    std::array<const char*, 2> names;   // of the numbers, for messages
    int low;
    int high;
};

// slider positions 2..10; coordinates and rows 0..499
constexpr WordRule WordRules[] = {
    {"vertex", 2, 2, {"x", "y"}, 0, 499},
    {"run", 0, 1, {"N", nullptr}, 1, MaxSessionRuns},
    {"render", 0, 0, {nullptr, nullptr}, 0, 0},
    {"reset", 0, 0, {nullptr, nullptr}, 0, 0},
    {"speed", 1, 1, {"position", nullptr}, 2, 10},
    {"row", 1, 1, {"y", nullptr}, 0, 499},
};

const WordRule* RuleFor(const QString& word)
{
    for (const WordRule& rule : WordRules)
        if (word == QLatin1String(rule.word))
            return &rule;
    return nullptr;
}

QString NumbersTaken(const WordRule& rule)
{
    if (rule.maxNumbers == 0)
        return QStringLiteral("no number");
    QStringList names;
    for (int i = 0; i < rule.maxNumbers; ++i)
        names << QLatin1String(rule.names[static_cast<std::size_t>(i)]);
    const QString count = rule.maxNumbers == 1 ? QStringLiteral("1 number") : QStringLiteral("%1 numbers").arg(rule.maxNumbers);
    return QStringLiteral("%1 (%2)").arg(count, names.join(u' '));
}

// The separators between words, as the format has always had them: ASCII white space only.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// The words of a line up to its comment, as text. A comment starts with a # where a word would
// start; inside a word a # is part of it, as in the root F#. Nothing is decoded or allocated for
// a blank or comment line, so a file of them reads at the speed of its bytes.
QStringList WordsOf(QByteArrayView line)
{
    QStringList words;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsSpace(line[i]))
            ++i;
        if (i == line.size() || line[i] == '#')
            break;
        const qsizetype start = i;
        while (i < line.size() && !IsSpace(line[i]))
            ++i;
        words << QString::fromUtf8(line.sliced(start, i - start));
    }
    return words;
}

} // namespace

void AppendSessionAction(std::vector<SessionAction>& actions, const SessionAction& action)
{
    if (!actions.empty() && actions.back().step == action.step) {
        if (action.step == SessionStep::Run) {
            actions.back().first += action.first;
            return;
        }
        if (action.step == SessionStep::Render)
            return;
        // The last of consecutive changes is the one a Run meets.
        if (action.step == SessionStep::Ratio || action.step == SessionStep::Rule) {
            actions.back().first = action.first;
            return;
        }
    }
    actions.push_back(action);
}

bool ParseSession(const QByteArray& bytes, SessionFile* session, SessionProblem* problem)
{
    const auto fail = [problem](int line, const QString& what) {
        *problem = {line, what};
        return false;
    };
    if (bytes.size() > MaxSessionFileBytes)
        return fail(0, QStringLiteral("the file is larger than %1 KiB, which no session is").arg(MaxSessionFileBytes / 1024));
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        return fail(static_cast<int>(bytes.left(nul).count('\n')) + 1, QStringLiteral("not a text file (it holds a NUL byte)"));

    SessionFile result;
    bool headerSeen = false;
    bool ranSinceReset = false;
    long long runs = 0;
    long long otherActions = 0;
    GameReplayCheck game;
    const QByteArrayView all(bytes);
    int lineNumber = 0;
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        QByteArrayView raw = all.sliced(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (lineNumber == 1 && raw.startsWith("\xEF\xBB\xBF"))
            raw = raw.sliced(3);
        // A sequence cut off at the line's end is an error too.
        if (!raw.isValidUtf8())
            return fail(lineNumber, QStringLiteral("not UTF-8 text"));

        const QStringList words = WordsOf(raw);
        if (words.isEmpty())
            continue;
        const QString& word = words.front();
        const QStringList values = words.mid(1);

        if (!headerSeen) {
            if (word != QLatin1String("zentrove-session"))
                return fail(lineNumber, QStringLiteral("not a Zentrove session: the first line must be \"zentrove-session %1\", not %2")
                                            .arg(SessionFormatVersion).arg(Quoted(QString::fromUtf8(raw.trimmed()))));
            if (values.size() != 1)
                return fail(lineNumber, QStringLiteral("\"zentrove-session\" takes 1 number (the format version), found %1").arg(values.size()));
            const std::optional<long long> version = WholeNumber(values[0]);
            if (!version || *version < 1)
                return fail(lineNumber, QStringLiteral("%1 is not a format version").arg(Quoted(values[0])));
            if (*version > SessionFormatVersion)
                return fail(lineNumber, QStringLiteral("format version %1 is newer than this Zentrove reads (version %2): "
                                                       "open it with a newer Zentrove")
                                            .arg(*version).arg(SessionFormatVersion));
            headerSeen = true;
            continue;
        }

        const WordRule* rule = RuleFor(word);
        // The sound options are settings like speed: parsed here, applied with the rest.
        if (!rule && IsSoundOptionWord(word)) {
            QString error;
            if (!ParseSoundOption(word, values, result.sound, &error))
                return fail(lineNumber, error);
            continue;
        }
        if (!rule && IsGameWord(word)) {
            SessionAction action;
            QString error;
            if (!ParseGameLine(word, values, &action, &error))
                return fail(lineNumber, error);
            if (const QString gameProblem = game.take(action); !gameProblem.isEmpty())
                return fail(lineNumber, gameProblem);
            AppendSessionAction(result.actions, action);
            if (++otherActions > MaxSessionOtherActions)
                return fail(lineNumber, QStringLiteral("more than %1 vertices, Renders and Resets, the most a session may ask for")
                                            .arg(MaxSessionOtherActions));
            continue;
        }
        if (!rule) {
            if (word == QLatin1String("zentrove-session"))
                return fail(lineNumber, QStringLiteral("\"zentrove-session\" belongs on the first line only"));
            const WordRule* lower = RuleFor(word.toLower());
            return fail(lineNumber, lower ? QStringLiteral("unknown word %1 (words are lower case: \"%2\")").arg(Quoted(word), word.toLower())
                                          : QStringLiteral("unknown word %1").arg(Quoted(word)));
        }
        if (values.size() < rule->minNumbers)
            return fail(lineNumber, QStringLiteral("\"%1\" needs %2, found %3").arg(word, NumbersTaken(*rule)).arg(values.size()));
        if (values.size() > rule->maxNumbers)
            return fail(lineNumber, QStringLiteral("\"%1\" takes %2, found %3").arg(word, NumbersTaken(*rule)).arg(values.size()));
        int numbers[2] = {0, 0};
        for (qsizetype i = 0; i < values.size(); ++i) {
            const char* name = rule->names[static_cast<std::size_t>(i)];
            const std::optional<long long> value = WholeNumber(values[i]);
            if (!value)
                return fail(lineNumber, QStringLiteral("\"%1\": %2 %3 is not a whole number").arg(word, QLatin1String(name), Quoted(values[i])));
            if (*value < rule->low || *value > rule->high) {
                // Digits only, but perhaps a megabyte of them.
                const QString shown = values[i].size() <= platform::MaxQuotedLength ? values[i] : Quoted(values[i]);
                if (rule->word == QLatin1String("run") && *value > rule->high)
                    return fail(lineNumber, QStringLiteral("\"run %1\" asks for more than %2 Runs, the most a session may ask for")
                                                .arg(shown).arg(MaxSessionRuns));
                return fail(lineNumber, QStringLiteral("\"%1\": %2 is %3, outside %4..%5")
                                            .arg(word, QLatin1String(name), shown).arg(rule->low).arg(rule->high));
            }
            numbers[i] = static_cast<int>(*value);
        }

        if (word == QLatin1String("vertex")) {
            game.take({SessionStep::Vertex, numbers[0], numbers[1]});
            AppendSessionAction(result.actions, {SessionStep::Vertex, numbers[0], numbers[1]});
            ++otherActions;
        } else if (word == QLatin1String("run")) {
            const int count = values.isEmpty() ? 1 : numbers[0];
            runs += count;
            if (runs > MaxSessionRuns)
                return fail(lineNumber, QStringLiteral("the Runs add up to more than %1, the most a session may ask for").arg(MaxSessionRuns));
            if (const QString gameProblem = game.take({SessionStep::Run, count, 0}); !gameProblem.isEmpty())
                return fail(lineNumber, gameProblem);
            AppendSessionAction(result.actions, {SessionStep::Run, count, 0});
            ranSinceReset = true;
        } else if (word == QLatin1String("render")) {
            if (!ranSinceReset)
                return fail(lineNumber, QStringLiteral("\"render\" finds nothing run since the start or the last \"reset\" "
                                                       "(it would fail with \"Division by zero\")"));
            AppendSessionAction(result.actions, {SessionStep::Render});
            ++otherActions;
        } else if (word == QLatin1String("reset")) {
            game.take({SessionStep::Reset});
            AppendSessionAction(result.actions, {SessionStep::Reset});
            ranSinceReset = false;
            ++otherActions;
        } else if (word == QLatin1String("speed")) {
            result.speed = numbers[0];
        } else {
            result.row = numbers[0];
        }
        if (otherActions > MaxSessionOtherActions)
            return fail(lineNumber, QStringLiteral("more than %1 vertices, Renders and Resets, the most a session may ask for")
                                        .arg(MaxSessionOtherActions));
    }
    if (!headerSeen)
        return fail(0, QStringLiteral("not a Zentrove session: there is no \"zentrove-session %1\" line").arg(SessionFormatVersion));
    *session = std::move(result);
    return true;
}

QByteArray WriteSession(const SessionFile& session)
{
    QByteArray text;
    text += "# Zentrove session: opening it replays these actions from the program's start.\n";
    text += "zentrove-session " + QByteArray::number(SessionFormatVersion) + '\n';
    for (const SessionAction& action : session.actions) {
        switch (action.step) {
        case SessionStep::Vertex:
            text += "vertex " + QByteArray::number(action.first) + ' ' + QByteArray::number(action.second) + '\n';
            break;
        case SessionStep::Run:
            text += action.first == 1 ? QByteArray("run\n") : "run " + QByteArray::number(action.first) + '\n';
            break;
        case SessionStep::Render: text += "render\n"; break;
        case SessionStep::Reset: text += "reset\n"; break;
        case SessionStep::Ratio:
        case SessionStep::Rule:
        case SessionStep::Polygon: text += GameLine(action) + '\n'; break;
        }
    }
    for (const QString& line : SoundOptionLines(session.sound))
        text += line.toUtf8() + '\n';
    text += "speed " + QByteArray::number(session.speed) + '\n';
    if (session.row >= 0)
        text += "row " + QByteArray::number(session.row) + '\n';
    return text;
}

bool SessionWithinLimits(const SessionFile& session, QString* why)
{
    long long runs = 0;
    long long others = 0;
    for (const SessionAction& action : session.actions)
        action.step == SessionStep::Run ? runs += action.first : ++others;
    if (runs > MaxSessionRuns) {
        *why = QStringLiteral("it holds %1 Runs, more than the %2 a session file may ask for").arg(runs).arg(MaxSessionRuns);
        return false;
    }
    if (others > MaxSessionOtherActions) {
        *why = QStringLiteral("it holds %1 vertices, Renders and Resets, more than the %2 a session file may ask for")
                   .arg(others).arg(MaxSessionOtherActions);
        return false;
    }
    if (WriteSession(session).size() > MaxSessionFileBytes) {
        *why = QStringLiteral("it would be larger than the %1 KiB a session file may be").arg(MaxSessionFileBytes / 1024);
        return false;
    }
    return true;
}
