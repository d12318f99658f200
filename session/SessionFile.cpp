// The session file format, kept in one file on purpose: the table of words, the reader that
// follows it and the writer that must produce what the reader takes back, side by side.
#include "session/SessionFile.h"

#include "chaos/Chaos.h"
#include "platform/text/OutsideText.h"

#include <QStringDecoder>
#include <QStringList>
#include <array>
#include <cmath>
#include <optional>

using platform::Quoted;
using platform::WholeNumber;

namespace {

// What the lines read so far make, checked as a replay would meet them.
struct Reading {
    // Handed to the caller when the whole file has been read, so a bad line near the end leaves
    // the caller's session untouched.
    SessionFile result;
    // Takes the same actions as `result`, apart from Renders, which change nothing that it
    // follows.
    GameReplayCheck game;
    // Set by a run line and cleared by a reset; a render line is accepted while it is true.
    bool ranSinceReset = false;
    long long otherActions = 0;   // vertices (a polygon's too), Renders and Resets
};

// Declared ahead because the types refer to each other: a Line points to its word, and a word
// holds a reader that takes a Line.
struct SessionWord;
// One line as its word's reader gets it: the whole numbers come checked, for the words that take them.
struct Line {
    // Both references borrow from the loop in ParseSession, so a Line must not outlive the pass
    // that made it.
    const SessionWord& rule;
    const QStringList& values;
    // Filled for the words whose minNumbers is not -1, and zero otherwise. Two places are enough,
    // since no such word takes more than two numbers.
    int numbers[2] = {0, 0};
};

// Reads one line of its word into `reading`; false with what is wrong.
using WordReader = bool (*)(const Line& line, Reading& reading, QString* error);

// A word of the format. Words that take whole numbers say how many, their names (for messages)
// and their range, checked before their reader runs; the others (minNumbers -1) read their own.
struct SessionWord {
    const char* word;
    const char* takes;   // for the manual page: what follows the word, and what the line does
    const char* does;
    WordReader read;
    // -1 makes ParseSession skip ReadNumbers, and the word's reader then has to check the count
    // and range of its values itself.
    int minNumbers = -1;
    int maxNumbers = -1;
    std::array<const char*, 2> names = {nullptr, nullptr};
    // One inclusive range serves all the numbers of a line, as for vertex, where x and y have the
    // same limits.
    int low = 0;
    int high = 0;
};

// Gives back false so that a reader can set its message and leave in a single return.
bool Fail(QString* error, const QString& what)
{
    *error = what;
    return false;
}

// "ratio R", "rule NAME" and "polygon N": actions that take effect where they stand, so that a session whose
// ratio changed between two Runs replays exactly.
bool ParseGameLine(const QString& word, const QStringList& values, SessionAction* action, QString* error)
{
    // Worded ahead for the message about the count. A ratio line with any other count than one
    // does not get here, since ReadGameWord sends it to ParseSlotLine.
    const QString what = word == QLatin1String("ratio")  ? QStringLiteral("1 number (the ratio)")
                         : word == QLatin1String("rule") ? QStringLiteral("1 name (the rule)")
                                                         : QStringLiteral("1 number (N)");
    if (values.size() != 1) {
        *error = QStringLiteral("\"%1\" takes %2, found %3").arg(word, what).arg(values.size());
        return false;
    }
    const QString& value = values.front();
    if (word == QLatin1String("ratio")) {
        const std::optional<int> ratio = ParseJumpRatio(value);
        if (!ratio) {
            *error = QStringLiteral("\"ratio\": %1 is no ratio: %2").arg(platform::Quoted(value), JumpRatioRange());
            return false;
        }
        *action = {SessionStep::Ratio, *ratio};
    } else if (word == QLatin1String("rule")) {
        const std::optional<VertexRule> rule = VertexRuleNamed(value);
        if (!rule) {
            *error = QStringLiteral("\"rule\": %1 is no rule: the rule is %2")
                         .arg(platform::Quoted(value), VertexRuleNames().join(QStringLiteral(", ")));
            return false;
        }
        *action = {SessionStep::Rule, static_cast<int>(*rule)};
    } else {
        const std::optional<long long> n = platform::WholeNumber(value);
        // The range is tested on the long long, so the cast to int below cannot change the value.
        if (!n || *n < MinPolygonVertices || *n > MaxVertices) {
            *error = QStringLiteral("\"polygon\": N is %1, outside %2..%3")
                         .arg(platform::Quoted(value), QString::number(MinPolygonVertices), QString::number(MaxVertices));
            return false;
        }
        *action = {SessionStep::Polygon, static_cast<int>(*n)};
    }
    return true;
}

// Builds the middle of a message from the table: "2 numbers (x y)" for vertex, "1 number (N)" for
// run, "no number" for reset.
QString NumbersTaken(const SessionWord& rule)
{
    if (rule.maxNumbers == 0)
        return QStringLiteral("no number");
    QStringList names;
    for (int i = 0; i < rule.maxNumbers; ++i)
        names << QLatin1String(rule.names[static_cast<std::size_t>(i)]);
    const QString count = rule.maxNumbers == 1 ? QStringLiteral("1 number") : QStringLiteral("%1 numbers").arg(rule.maxNumbers);
    return QStringLiteral("%1 (%2)").arg(count, names.join(u' '));
}

// The whole numbers of a line, checked against its word's rule.
bool ReadNumbers(const SessionWord& rule, const QStringList& values, int numbers[2], QString* error)
{
    const QString word = QLatin1String(rule.word);
    // The count is settled before the loop, which then stays within the two names and the two
    // places of `numbers`. A bare run passes both tests, as its minimum is 0.
    if (values.size() < rule.minNumbers)
        return Fail(error, QStringLiteral("\"%1\" needs %2, found %3").arg(word, NumbersTaken(rule)).arg(values.size()));
    if (values.size() > rule.maxNumbers)
        return Fail(error, QStringLiteral("\"%1\" takes %2, found %3").arg(word, NumbersTaken(rule)).arg(values.size()));
    for (qsizetype i = 0; i < values.size(); ++i) {
        const char* name = rule.names[static_cast<std::size_t>(i)];
        const std::optional<long long> value = WholeNumber(values[i]);
        if (!value)
            return Fail(error, QStringLiteral("\"%1\": %2 %3 is not a whole number").arg(word, QLatin1String(name), Quoted(values[i])));
        // Both ends belong to the range: with a grid of 500, y = 499 passes and y = 500 is
        // reported as outside 0..499.
        if (*value < rule.low || *value > rule.high) {
            // Digits only, but perhaps a megabyte of them.
            const QString shown = values[i].size() <= platform::MaxQuotedLength ? values[i] : Quoted(values[i]);
            // Too many Runs get a message of their own, while run 0 falls through to the general
            // one with the range.
            if (word == QLatin1String("run") && *value > rule.high)
                return Fail(error, QStringLiteral("\"run %1\" asks for more than %2 Runs, the most a session may ask for")
                                       .arg(shown).arg(MaxSessionRuns));
            return Fail(error, QStringLiteral("\"%1\": %2 is %3, outside %4..%5")
                                   .arg(word, QLatin1String(name), shown).arg(rule.low).arg(rule.high));
        }
        // The value lies between two ints by now, so the cast keeps it whole.
        numbers[i] = static_cast<int>(*value);
    }
    return true;
}

// The result of take can be dropped, because it finds no problem with a vertex. The coordinates
// were checked against the table's range before this reader ran.
bool ReadVertex(const Line& line, Reading& reading, QString*)
{
    reading.game.take({SessionStep::Vertex, line.numbers[0], line.numbers[1]});
    AppendSessionAction(reading.result.actions, {SessionStep::Vertex, line.numbers[0], line.numbers[1]});
    ++reading.otherActions;
    return true;
}

// Empty while the Runs taken are within the cap on their work; else what is wrong.
QString WorkProblem(const GameReplayCheck& game)
{
    // The cap itself is allowed: work of exactly MaxSessionRuns passes.
    if (game.work() <= MaxSessionRuns)
        return {};
    // Work equals the count when the Runs cost 1 each, and then the plain message says enough.
    // Otherwise the reader of the message has to learn why fewer Runs than the cap are too many.
    if (game.work() == static_cast<double>(game.runs()))
        return QStringLiteral("the Runs add up to more than %1, the most a session may ask for").arg(MaxSessionRuns);
    const QString here = game.wholeGame() ? QStringLiteral("with weights, a table, maps or a ratio past 0.99")
                                          : QStringLiteral("with %1 vertices and the rule %2").arg(game.placed()).arg(VertexRuleName(game.rule()));
    // The work is rounded to a whole number and the cost of a Run shown to one decimal, so a cost
    // of 2.54 reads as 2.5.
    return QStringLiteral("the Runs ask for as much work as %1 Runs halfway toward any vertex, more than the %2 a "
                          "session may ask for; a Run here, %3, costs as much as %4 of them")
        .arg(std::llround(game.work()))
        .arg(MaxSessionRuns)
        .arg(here)
        .arg(game.runCost(), 0, 'f', 1);
}

bool ReadRun(const Line& line, Reading& reading, QString* error)
{
    // A bare run means one Run. The values have to be asked, because numbers[0] is 0 when none was
    // given.
    const int count = line.values.isEmpty() ? 1 : line.numbers[0];
    // The check takes the Runs first, so that the work tested below includes this line and the
    // error names the line that crosses the cap.
    if (const QString problem = reading.game.take({SessionStep::Run, count, 0}); !problem.isEmpty())
        return Fail(error, problem);
    if (const QString problem = WorkProblem(reading.game); !problem.isEmpty())
        return Fail(error, problem);
    // Two run lines in a row end as one action: run 2 and run 3 are kept as run 5.
    AppendSessionAction(reading.result.actions, {SessionStep::Run, count, 0});
    reading.ranSinceReset = true;
    return true;
}

bool ReadRender(const Line&, Reading& reading, QString* error)
{
    // Refused at its line, since a replay would reach a Render with an empty grid. A run before
    // the last reset does not help, as the reset emptied the grid again.
    if (!reading.ranSinceReset)
        return Fail(error, QStringLiteral("\"render\" finds nothing run since the start or the last \"reset\" "
                                          "(it would fail with \"Division by zero\")"));
    AppendSessionAction(reading.result.actions, {SessionStep::Render});
    // Counted by the line, so repeated renders count toward the cap even where AppendSessionAction
    // keeps them as one.
    ++reading.otherActions;
    return true;
}

bool ReadReset(const Line&, Reading& reading, QString*)
{
    reading.game.take({SessionStep::Reset});
    AppendSessionAction(reading.result.actions, {SessionStep::Reset});
    // From here a render needs a new run, even if the file ran something earlier.
    reading.ranSinceReset = false;
    ++reading.otherActions;
    return true;
}

bool ReadSpeed(const Line& line, Reading& reading, QString*)
{
    // The range was checked from the table. When a file has several speed lines the last one
    // counts, because each overwrites the one before.
    reading.result.speed = line.numbers[0];
    return true;
}

bool ReadRow(const Line& line, Reading& reading, QString*)
{
    reading.result.row = line.numbers[0];
    return true;
}

// A slot as lines name it, 1 to 17 in the order of placing; stored from 0.
bool ReadSlot(const QString& word, const QString& text, int* slot, QString* error)
{
    const std::optional<long long> n = WholeNumber(text);
    // Tested before the step down to a stored slot, so 1 gives 0, the highest name gives
    // MaxVertices - 1, and 0 is refused instead of becoming -1.
    if (!n || *n < 1 || *n > MaxVertices)
        return Fail(error, QStringLiteral("\"%1\": V is %2, outside 1..%3").arg(word, Quoted(text)).arg(MaxVertices));
    *slot = static_cast<int>(*n) - 1;
    return true;
}

// "weight V W", "ratio V R|game", "follow [Q] P : N...", "map A B C D E F [W]", "preset NAME": the
// whole game's lines, actions where they stand as the game's other lines are.
bool ParseSlotLine(const QString& word, const QStringList& values, SessionAction* action, QString* error)
{
    // Only ratio lines that do not have exactly one value reach this, among them an empty one or
    // one with three values, which is why the message names both forms.
    if (word == QLatin1String("weight") || word == QLatin1String("ratio")) {
        const bool weight = word == QLatin1String("weight");
        if (values.size() != 2)
            return Fail(error, weight ? QStringLiteral("\"weight\" takes 2 values (V W), found %1").arg(values.size())
                                      : QStringLiteral("\"ratio\" takes 1 number (the ratio) or 2 (V R), found %1").arg(values.size()));
        int slot = 0;
        if (!ReadSlot(word, values[0], &slot, error))
            return false;
        if (weight) {
            const std::optional<int> w = ParseWeight(values[1]);
            if (!w)
                return Fail(error, QStringLiteral("\"weight\": %1 is no weight: %2").arg(Quoted(values[1]), WeightRange()));
            *action = {SessionStep::Weight, slot, *w};
            return true;
        }
        // "game" is kept as 0. No ratio of a slot's own can be mistaken for it, since the smallest
        // that the format takes is 0.01, or 100 ten-thousandths.
        if (values[1] == QLatin1String("game")) {
            *action = {SessionStep::SlotRatio, slot, 0};
            return true;
        }
        const std::optional<int> ratio = ParseJumpRatio(values[1]);
        if (!ratio)
            return Fail(error, QStringLiteral("\"ratio\": %1 is no ratio: %2, or game for the game's own")
                                   .arg(Quoted(values[1]), JumpRatioRange()));
        *action = {SessionStep::SlotRatio, slot, *ratio};
        return true;
    }
    if (word == QLatin1String("follow")) {
        // The colon must be a word by itself: "1:2" is one word, so none is found and the result
        // is -1. Place 1 means a row of one vertex, place 2 a row of two, and place 0 would be a
        // row without any.
        const qsizetype colon = values.indexOf(QStringLiteral(":"));
        if (colon < 1 || colon > 2)
            return Fail(error, QStringLiteral("\"follow\" takes the row, 1 vertex (P) or 2 (Q P, the last two), then "
                                              "\":\" and the vertices that may follow, such as \"follow 1 : 2 3\""));
        int row[2] = {-1, -1};
        for (qsizetype i = 0; i < colon; ++i)
            if (!ReadSlot(word, values[i], &row[i], error))
                return false;
        std::uint32_t allowed = 0;
        for (qsizetype i = colon + 1; i < values.size(); ++i) {
            int slot = 0;
            if (!ReadSlot(word, values[i], &slot, error))
                return false;
            // One bit for each slot: "follow 1 : 2 3" stores slots 1 and 2, which makes 2 + 4 = 6.
            // A vertex named twice sets the same bit again and changes nothing.
            allowed |= 1u << slot;
        }
        // With two vertices the line gives the older one first: "follow 2 1 : 3" has q = 1 and p =
        // 0, counted from 0. With one, q is -1, which marks a row that looks back a single jump.
        const int q = colon == 2 ? row[0] : -1;
        const int p = colon == 2 ? row[1] : row[0];
        // Catches a line that ends at its colon, for which the loop above had nothing to read.
        if (allowed == 0)
            return Fail(error, QStringLiteral("\"follow\": %1, no vertex may follow: a row allows at least one")
                                   .arg(FollowRowName(q, p)));
        *action = {SessionStep::Follow, p, q, allowed};
        return true;
    }
    if (word == QLatin1String("map")) {
        if (values.size() != 6 && values.size() != 7)
            return Fail(error, QStringLiteral("\"map\" takes 6 numbers (A B C D E F) and a weight W, found %1").arg(values.size()));
        // Starts with weight 1, which holds unless a seventh value replaces it. GameLine relies on
        // this default when it leaves the weight out.
        SessionAction map{SessionStep::Map, WeightScale};
        for (int i = 0; i < 6; ++i) {
            // Each coefficient is parsed to whole millionths and named by its place in messages:
            // the third, at i = 2, is C.
            const std::optional<int> c = ParseMapCoefficient(values[i]);
            if (!c)
                return Fail(error, QStringLiteral("\"map\": %1 %2 is no coefficient: %3")
                                       .arg(QString(QLatin1Char(char('A' + i))), Quoted(values[i]), MapCoefficientRange()));
            map.map[static_cast<std::size_t>(i)] = *c;
        }
        if (values.size() == 7) {
            const std::optional<int> w = ParseWeight(values[6]);
            if (!w)
                return Fail(error, QStringLiteral("\"map\": W %1 is no weight: %2").arg(Quoted(values[6]), WeightRange()));
            map.first = *w;
        }
        *action = map;
        return true;
    }
    // The words that reach this function are weight, ratio, follow, map and preset, so what is
    // left here is preset.
    if (values.size() != 1)
        return Fail(error, QStringLiteral("\"preset\" takes 1 name (the preset), found %1").arg(values.size()));
    // Kept as the preset's number, which indexes GamePresets() in the checks, the replay and the
    // writer alike.
    const std::optional<int> preset = GamePresetNamed(values[0]);
    if (!preset)
        return Fail(error, QStringLiteral("\"preset\": %1 is no preset: the presets are %2")
                               .arg(Quoted(values[0]), GamePresetNames().join(QStringLiteral(", "))));
    *action = {SessionStep::Preset, *preset};
    return true;
}

// Parses the line, lets the replay check take the action, and after that appends and counts it.
// With this order a refused action never enters the result.
bool ReadGameWord(const Line& line, Reading& reading, QString* error)
{
    SessionAction action;
    const QString word = QLatin1String(line.rule.word);
    // Sorts by word and count: rule, polygon and a ratio with one value go to ParseGameLine, the
    // rest to ParseSlotLine. So "ratio 0.5" sets the game's ratio and "ratio 2 0.5" that of vertex
    // 2.
    const bool slotLine = word != QLatin1String("rule") && word != QLatin1String("polygon")
                          && !(word == QLatin1String("ratio") && line.values.size() == 1);
    if (slotLine ? !ParseSlotLine(word, line.values, &action, error) : !ParseGameLine(word, line.values, &action, error))
        return false;
    if (const QString problem = reading.game.take(action); !problem.isEmpty())
        return Fail(error, problem);
    AppendSessionAction(reading.result.actions, action);
    // A polygon adds its N and a preset its number of maps, so one short line cannot slip many
    // placements past the cap. Ratios, rules, weights and follow lines add 0.
    reading.otherActions += LimitedActions(action);
    return true;
}

// The sound options are settings like speed: read here, applied with the rest.
bool ReadSoundWord(const Line& line, Reading& reading, QString* error)
{
    // Writes straight into the result's sound options, so later lines build on what earlier ones
    // set.
    return ParseSoundOption(QLatin1String(line.rule.word), line.values, reading.result.sound, error);
}

// "colour NAME" and "gamma G": settings of the posters and videos, read whole like the others.
bool ReadColourWord(const Line& line, Reading& reading, QString* error)
{
    // The word picks between the two settings; each is stored after its value has parsed, and a
    // second line of the same word replaces the first.
    const QString word = QLatin1String(line.rule.word);
    const QString what = word == QLatin1String("colour") ? QStringLiteral("1 name (the colours)") : QStringLiteral("1 number (the gamma)");
    if (line.values.size() != 1)
        return Fail(error, QStringLiteral("\"%1\" takes %2, found %3").arg(word, what).arg(line.values.size()));
    const QString& value = line.values.front();
    if (word == QLatin1String("colour")) {
        const std::optional<ColourMap> map = ColourMapNamed(value);
        if (!map)
            return Fail(error, QStringLiteral("\"colour\": %1 is no colour map: the colours are %2")
                                   .arg(Quoted(value), ColourMapNames().join(QStringLiteral(", "))));
        reading.result.colours.map = *map;
    } else {
        const std::optional<int> gamma = ParseGamma(value);
        if (!gamma)
            return Fail(error, QStringLiteral("\"gamma\": %1 is no gamma: %2").arg(Quoted(value), GammaRange()));
        reading.result.colours.gamma = *gamma;
    }
    return true;
}

// Every word of the format. Slider positions 2..10; coordinates and rows within the grid.
const SessionWord SessionWords[] = {
    {"vertex", "X Y", "A vertex at (X, Y), 0 to 499, as a left click places it.", ReadVertex, 2, 2, {"x", "y"}, 0,
     GridSize - 1},
    {"run", "[N]", "N Runs (default 1) of 100,000 steps each.", ReadRun, 0, 1, {"N", nullptr}, 1, MaxSessionRuns},
    {"render", "", "Render: the heat map.", ReadRender, 0, 0},
    {"reset", "", "Reset: no vertices, an empty grid.", ReadReset, 0, 0},
    {"speed", "P", "The slider's position, 2 to 10: 15 x P ms a column.", ReadSpeed, 1, 1, {"position", nullptr}, 2,
     10},
    {"row", "Y", "The row a right click played last, which the exports sweep.", ReadRow, 1, 1, {"y", nullptr}, 0,
     GridSize - 1},
    {"ratio", "[V] R", "How far the point jumps toward the vertex, 0.01 to 1.99 (past it above 1), from here on; with "
     "V, vertex V's own (1 to 17, as placed; game: the game's again).", ReadGameWord},
    {"rule", "NAME", "Which vertex may follow which (any, not-same, not-next, not-neighbour), from here on.",
     ReadGameWord},
    {"polygon", "N", "The N corners of a regular polygon, placed as clicks would.", ReadGameWord},
    {"weight", "V W", "How often vertex V (1 to 17) is chosen beside the others, 0.0001 to 1000 (default 1).",
     ReadGameWord},
    {"follow", "[Q] P : N...", "A row of the table of which vertex may follow which: after P (after Q then P), the "
     "vertices N.", ReadGameWord},
    {"map", "A B C D E F [W]", "An affine map in the next slot: (x, y) to (A x + B y + E, C x + D y + F) in the "
     "area's unit square, y up, with weight W (default 1).", ReadGameWord},
    {"preset", "NAME", "A table preset (not-neighbour-after-same, not-before-last), or the maps of a classic fractal "
     "fitted to the area, in place of the vertices.", ReadGameWord},
    {"instrument", "N|NAME", "The sweep's General MIDI program, or a unique part of its name.", ReadSoundWord},
    {"channel", "N", "The sweep's MIDI channel, 1 to 16.", ReadSoundWord},
    {"keys", "LOW HIGH", "The lowest and highest key, 0 to 127.", ReadSoundWord},
    {"scale", "NAME [ROOT]", "Only the notes of a scale, on a root C to B with # or b.", ReadSoundWord},
    {"mapping", "linear|log", "How a density maps to a key.", ReadSoundWord},
    {"note-length", "N", "Steps a note lasts, 0 (no Note Off) to 16.", ReadSoundWord},
    {"velocity", "N|density", "The notes' velocity, 1 to 127, or one that follows the density.", ReadSoundWord},
    {"colour", "NAME", "The colours of posters and videos: heat (Render's, the default), smooth, viridis, magma, grey or vertex.",
     ReadColourWord},
    {"gamma", "G", "Brightness raised to 1/G in posters and videos, 0.2 to 5 (default 1); the heat map keeps Render's.",
     ReadColourWord},
    // Voices by vertex: each cell's note in the voice of the vertex most of its landings jumped toward.
    {"voices", "one|vertex", "One instrument for every note (the default), or each vertex's own voice.",
     ReadSoundWord},
    {"voice", "V N|NAME", "The voice of vertex V (1 to 17, as placed): a General MIDI program or part of its name.",
     ReadSoundWord},
    {"tempo", "BPM NOTE", "A step is one NOTE (1/4, 1/8, 1/8t, 1/16, 1/16t, 1/32) at BPM, 20 to 300, instead of the slider's.",
     ReadSoundWord},
};

// Compares exactly, case included. The pointer leads into the constant table, so it stays valid;
// an unknown word gives nullptr, which callers have to test.
const SessionWord* WordNamed(const QString& word)
{
    for (const SessionWord& rule : SessionWords)
        if (word == QLatin1String(rule.word))
            return &rule;
    return nullptr;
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
    // For "run 5 # twice" the result is "run" and "5", and for a blank line an empty list, which
    // the caller skips.
    QStringList words;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsSpace(line[i]))
            ++i;
        // The size is tested first: after trailing white space there is no byte left to compare
        // with the #.
        if (i == line.size() || line[i] == '#')
            break;
        const qsizetype start = i;
        while (i < line.size() && !IsSpace(line[i]))
            ++i;
        // A U+FEFF inside the file is a character like any other: only the file's first bytes
        // may be a byte order mark, which the reader has taken off already.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        // The bytes were checked as UTF-8 before. Cutting at ASCII white space cannot split a
        // character, because the bytes of a longer UTF-8 sequence are all outside ASCII.
        words << decoder(line.sliced(start, i - start));
    }
    return words;
}

} // namespace

// Takes its rows from the table that the reader uses and in the same order, so a word added there
// shows up in the help as well.
std::vector<SessionWordHelp> SessionWordsHelp()
{
    std::vector<SessionWordHelp> help;
    for (const SessionWord& rule : SessionWords)
        help.push_back({QLatin1String(rule.word), QLatin1String(rule.takes), QString::fromUtf8(rule.does)});
    return help;
}

// What an action adds to the count that MaxSessionOtherActions limits. The reader and
// SessionWithinLimits both use it, so a new step that is costly to replay belongs here.
int LimitedActions(const SessionAction& action)
{
    switch (action.step) {
    case SessionStep::Vertex:
    case SessionStep::Render:
    case SessionStep::Reset: return 1;
    case SessionStep::Polygon: return action.first;   // its vertices
    case SessionStep::Map: return 1;
    // A preset counts as many as the maps it places; one that sets just the table has none and
    // counts 0.
    case SessionStep::Preset: return static_cast<int>(GamePresets()[static_cast<std::size_t>(action.first)].published.size());
    default: return 0;   // Runs have their own cap; ratios and rules cost nothing to replay
    }
}

// Goes through the bytes once, line by line, and stops at the first problem, with its line counted
// from 1, or 0 for the whole file. `session` is written at the very end, so it is unchanged after
// a failure.
bool ParseSession(const QByteArray& bytes, SessionFile* session, SessionProblem* problem)
{
    const auto fail = [problem](int line, const QString& what) {
        *problem = {line, what};
        return false;
    };
    // Comes before any scan of the contents. ReadSessionFile reads up to one byte past this cap,
    // and that byte is what makes the test fail for a file that is too large.
    if (bytes.size() > MaxSessionFileBytes)
        return fail(0, QStringLiteral("the file is larger than %1 KiB, which no session is").arg(MaxSessionFileBytes / 1024));
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        return fail(static_cast<int>(bytes.left(nul).count('\n')) + 1, QStringLiteral("not a text file (it holds a NUL byte)"));

    Reading reading;
    bool headerSeen = false;
    const QByteArrayView all(bytes);
    int lineNumber = 0;
    // The test includes the size itself, so text after the last line end, or an empty file, still
    // gets its pass. A file that ends in a line end gets one more, empty line, which is skipped
    // below.
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        QByteArrayView raw = all.sliced(start, end - start);
        // Moved on before the line is looked at, because the loop continues early for blank lines
        // and for the header, and would otherwise read them forever.
        start = end + 1;
        ++lineNumber;
        // Takes off the other half of a Windows line end.
        if (raw.endsWith('\r'))
            raw.chop(1);
        // A byte order mark is accepted at the very start of the file alone. Left in place, it
        // would become part of the first word, and the header would not be recognized.
        if (lineNumber == 1 && raw.startsWith("\xEF\xBB\xBF"))
            raw = raw.sliced(3);
        // A sequence cut off at the line's end is an error too.
        if (!raw.isValidUtf8())
            return fail(lineNumber, QStringLiteral("not UTF-8 text"));

        // Blank lines and comments may stand before the header too, and they still count in
        // lineNumber, so messages point to the line an editor shows.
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
            // Any version from 1 up to the current one is read by the same table. A newer one is
            // refused as a whole, instead of failing later at a word this table lacks.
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

        const SessionWord* rule = WordNamed(word);
        if (!rule) {
            // A second header gets its own message, since the word is known but out of place. It
            // is not in the table, so WordNamed does not find it.
            if (word == QLatin1String("zentrove-session"))
                return fail(lineNumber, QStringLiteral("\"zentrove-session\" belongs on the first line only"));
            // The hint names the format's first words, those that take numbers.
            const SessionWord* lower = WordNamed(word.toLower());
            return fail(lineNumber, lower && lower->minNumbers >= 0
                                        ? QStringLiteral("unknown word %1 (words are lower case: \"%2\")").arg(Quoted(word), word.toLower())
                                        : QStringLiteral("unknown word %1").arg(Quoted(word)));
        }
        QString error;
        Line line{*rule, values};
        // Runs before the word's reader, which can then use line.numbers without checks of its
        // own.
        if (rule->minNumbers >= 0 && !ReadNumbers(*rule, values, line.numbers, &error))
            return fail(lineNumber, error);
        if (!rule->read(line, reading, &error))
            return fail(lineNumber, error);
        // Tested after each line, so reading stops at the line that crosses the cap and does not
        // collect the rest.
        if (reading.otherActions > MaxSessionOtherActions)
            return fail(lineNumber, QStringLiteral("more than %1 vertices, Renders and Resets, the most a session may ask for")
                                        .arg(MaxSessionOtherActions));
    }
    // Reached by an empty file or one with nothing but comments, where no line came up that could
    // be blamed.
    if (!headerSeen)
        return fail(0, QStringLiteral("not a Zentrove session: there is no \"zentrove-session %1\" line").arg(SessionFormatVersion));
    *session = std::move(reading.result);
    return true;
}

// Writes an option where it differs from a fresh SoundOptions, so a session with the default sound
// has no such lines. The reader starts from defaults too, which is what makes leaving them out
// work.
QStringList SoundOptionLines(const SoundOptions& options)
{
    const SoundOptions defaults;
    QStringList lines;
    if (options.instrument != defaults.instrument)
        lines << QStringLiteral("instrument %1").arg(options.instrument);
    if (options.channel != defaults.channel)
        lines << QStringLiteral("channel %1").arg(options.channel);
    // One line holds both keys, so a change to either writes the pair.
    if (options.lowKey != defaults.lowKey || options.highKey != defaults.highKey)
        lines << QStringLiteral("keys %1 %2").arg(options.lowKey).arg(options.highKey);
    if (options.scale != defaults.scale || options.root != defaults.root) {
        lines << (options.scale == Scale::Chromatic
                      ? QStringLiteral("scale chromatic")
                      : QStringLiteral("scale %1 %2").arg(ScaleName(options.scale), RootName(options.root)));
    }
    if (options.mapping != defaults.mapping)
        lines << (options.mapping == PitchMapping::Log ? QStringLiteral("mapping log") : QStringLiteral("mapping linear"));
    if (options.noteLength != defaults.noteLength)
        lines << QStringLiteral("note-length %1").arg(options.noteLength);
    if (options.velocityFromDensity)
        lines << QStringLiteral("velocity density");
    else if (options.velocity != defaults.velocity)
        lines << QStringLiteral("velocity %1").arg(options.velocity);
    if (options.voices != defaults.voices)
        lines << QStringLiteral("voices vertex");
    // Stored from 0 and written from 1: a changed voice[2] becomes "voice 3 N", as the reader
    // names vertices.
    for (int voice = 0; voice < VoiceChannels; ++voice)
        if (options.voice[static_cast<std::size_t>(voice)] != defaults.voice[static_cast<std::size_t>(voice)])
            lines << QStringLiteral("voice %1 %2").arg(voice + 1).arg(options.voice[static_cast<std::size_t>(voice)]);
    // Tenths of a beat a minute; 0 means that the slider sets the pace, and then there is no tempo
    // line.
    if (options.tempoTenths != 0)
        lines << QStringLiteral("tempo %1 %2").arg(TempoText(options.tempoTenths), StepNoteName(options.stepNote));
    return lines;
}

QStringList ColourLines(const PictureColours& colours)
{
    const PictureColours defaults;
    QStringList lines;
    if (colours.map != defaults.map)
        lines << QStringLiteral("colour %1").arg(ColourMapName(colours.map));
    if (colours.gamma != defaults.gamma)
        lines << QStringLiteral("gamma %1").arg(GammaText(colours.gamma));
    return lines;
}

namespace {

// The counterpart of ReadGameWord: slots go out counted from 1 again, and each number is written
// by the text function of its own kind. A step that belongs to WriteSession gives an empty line
// here.
QByteArray GameLine(const SessionAction& action)
{
    switch (action.step) {
    case SessionStep::Ratio: return "ratio " + RatioText(action.first).toUtf8();
    case SessionStep::Rule: return "rule " + VertexRuleName(static_cast<VertexRule>(action.first)).toUtf8();
    case SessionStep::Polygon: return "polygon " + QByteArray::number(action.first);
    case SessionStep::Weight: return "weight " + QByteArray::number(action.first + 1) + ' ' + WeightText(action.second).toUtf8();
    case SessionStep::SlotRatio:
        // Slot 2 with a stored 0 becomes "ratio 3 game". The slot is written in both cases, since
        // a ratio line with one value would set the whole game's ratio.
        return "ratio " + QByteArray::number(action.first + 1) + ' '
               + (action.second == 0 ? QByteArray("game") : RatioText(action.second).toUtf8());
    case SessionStep::Follow: {
        QByteArray line = "follow ";
        // -1 means a row of one vertex, so nothing is written for it. With second = 1 and first =
        // 0 the line starts "follow 2 1 : ", the older vertex first, as ParseSlotLine reads it.
        if (action.second >= 0)
            line += QByteArray::number(action.second + 1) + ' ';
        line += QByteArray::number(action.first + 1) + " : " + AllowedSlotsText(action.allowed, MaxVertices).toUtf8();
        return line;
    }
    case SessionStep::Map: {
        QByteArray line = "map";
        for (const int c : action.map)
            line += ' ' + MapCoefficientText(c).toUtf8();
        // Left out at weight 1, which the reader assumes for a map with six values.
        if (action.first != WeightScale)
            line += ' ' + WeightText(action.first).toUtf8();
        return line;
    }
    // Written by name, so the file does not depend on the preset's place in the list.
    case SessionStep::Preset: return QByteArray("preset ") + GamePresets()[static_cast<std::size_t>(action.first)].name;
    default: return {};
    }
}


} // namespace

// The actions come first and in their order, since a ratio or rule holds from where it stands. The
// settings follow, where their place among the lines does not matter.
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
            // One Run is written as the bare word, which ReadRun takes as 1.
            text += action.first == 1 ? QByteArray("run\n") : "run " + QByteArray::number(action.first) + '\n';
            break;
        case SessionStep::Render: text += "render\n"; break;
        case SessionStep::Reset: text += "reset\n"; break;
        default: text += GameLine(action) + '\n'; break;
        }
    }
    for (const QString& line : SoundOptionLines(session.sound))
        text += line.toUtf8() + '\n';
    for (const QString& line : ColourLines(session.colours))
        text += line.toUtf8() + '\n';
    text += "speed " + QByteArray::number(session.speed) + '\n';
    // -1, for no row played, is outside the range a row line allows, so the line is left out
    // instead.
    if (session.row >= 0)
        text += "row " + QByteArray::number(session.row) + '\n';
    return text;
}

// Applies the caps that ParseSession keeps while reading, but to a session in memory, such as one
// about to be saved or one changed by the command line. `why` is set when the result is false.
bool SessionWithinLimits(const SessionFile& session, QString* why)
{
    long long others = 0;
    GameReplayCheck game;
    for (const SessionAction& action : session.actions) {
        // The problem that take may return is not looked at: this loop wants the work and the
        // number of Runs, and GameReplayProblem is what judges whether the actions can be
        // replayed.
        game.take(action);
        others += LimitedActions(action);
    }
    // The same limit as in WorkProblem, and the same choice of message: the plain count if each
    // Run cost 1, else the count beside the work.
    if (game.work() > MaxSessionRuns) {
        *why = game.work() == static_cast<double>(game.runs())
                   ? QStringLiteral("it holds %1 Runs, more than the %2 a session file may ask for").arg(game.runs()).arg(MaxSessionRuns)
                   : QStringLiteral("it holds %1 Runs that ask for as much work as %2 Runs halfway toward any vertex, more "
                                    "than the %3 a session file may ask for")
                         .arg(game.runs())
                         .arg(std::llround(game.work()))
                         .arg(MaxSessionRuns);
        return false;
    }
    if (others > MaxSessionOtherActions) {
        *why = QStringLiteral("it holds %1 vertices, Renders and Resets, more than the %2 a session file may ask for")
                   .arg(others).arg(MaxSessionOtherActions);
        return false;
    }
    // The size is measured by writing the whole text, so it comes last, once the cheaper counts
    // have passed.
    if (WriteSession(session).size() > MaxSessionFileBytes) {
        *why = QStringLiteral("it would be larger than the %1 KiB a session file may be").arg(MaxSessionFileBytes / 1024);
        return false;
    }
    return true;
}
