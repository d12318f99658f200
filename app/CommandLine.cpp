// The one table of the command line and the reading of its values, kept in one file on purpose:
// a newcomer who has found one option finds every other beside it.
#include "app/CommandLine.h"

#include "chaos/Chaos.h"
#include "platform/text/OutsideText.h"
#include "session/Session.h"
#include "session/SessionFile.h"
#include "sonifier/StudioSync.h"
#include "visualizer/Visualizer.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

using platform::Quoted;

// Where an option makes sense: anywhere, or only beside --export, whose files it changes.
enum class Scope { Anywhere, Export };

// One row supplies AddOptions, OptionsHelp and ExportOnlyOptions alike, so a new option reaches
// the parser, the help and the completion at once. The rows are filled by position, so the order
// of the fields here must match the order in the table.
struct OptionRow {
    QString name;
    QString valueName;   // empty for a switch
    QString help;
    Scope scope;
    // Last and with a default, so that a row without a fixed list can simply stop after its scope.
    QStringList choices = {};   // the values it takes, where they are a list (for the shell's completion)
};

// Shared by the rows of --mapping and --density. It only feeds help and completion:
// PosterRequestFromCommandLine compares --density with its own two words, so a word added here is
// offered but not yet accepted.
const QStringList LinearOrLog{QStringLiteral("linear"), QStringLiteral("log")};

// Joins all names but the last with commas and sets the last after "or": a, b, c become "a, b or
// c". It needs at least two rule names, since takeLast must not meet an empty list and a single
// name would come out as " or a".
QString RuleList()
{
    QStringList names = VertexRuleNames();
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// The program's options, in the order --help lists them. An option is one row here and its
// reading below.
const std::vector<OptionRow>& OptionTable()
{
    // Built on the first call and kept for the life of the program, so the reference returned
    // stays valid. Several help texts call functions of other parts and one constant above;
    // building the rows here rather than at start-up lets those be initialised first, as long as
    // nobody asks for the table before main runs.
    static const std::vector<OptionRow> rows = {
        {QStringLiteral("list-midi-outputs"), {}, QStringLiteral("Print the numbered MIDI output devices and exit."),
         Scope::Anywhere},
        {QStringLiteral("midi-out"), QStringLiteral("N|NAME"),
         QStringLiteral("Play through MIDI output device N, or the port whose name contains NAME, instead of the "
                        "built-in synthesizer (device 0). An export opens no MIDI output."),
         Scope::Anywhere},
        // Keeping time with a studio; an export plays no sweep and ignores them.
        {QStringLiteral("sync"), QStringLiteral("jack[:beat]"),
         QStringLiteral("Sweeps follow JACK's transport: a sweep waits for it to roll and starts on its next bar "
                        "(jack:beat: its next beat), each step a NOTE of --tempo (default a sixteenth) at the "
                        "transport's tempo, or at the sweep's own without a timebase master; stopping the "
                        "transport ends the sweep."),
         Scope::Anywhere, SyncOptionChoices()},
        {QStringLiteral("clock-out"), {},
         QStringLiteral("Send MIDI clock on the MIDI output while a sweep plays: Song Position Pointer and Start, 24 "
                        "Timing Clocks a quarter note at the sweep's tempo, and Stop at its end."),
         Scope::Anywhere},
        {QStringLiteral("clock-in"), QStringLiteral("PORT"),
         QStringLiteral("Follow the MIDI clock from the JACK or ALSA source PORT (its name or a unique part of it): "
                        "its Start plays the armed row (the last one chosen; a right click while the clock stands "
                        "arms one), each step one NOTE of --tempo (default a sixteenth, 6 clocks) at the clock's "
                        "tempo, its Stop ends the sweep and Continue resumes it."),
         Scope::Anywhere},
        {QStringLiteral("soundfont"), QStringLiteral("FILE"),
         QStringLiteral("The General MIDI SoundFont of the built-in synthesizer (default: the system's, from "
                        "fluid-soundfont-gm)."),
         Scope::Anywhere},
        {QStringLiteral("export"), QStringLiteral("FILE"),
         QStringLiteral("Replay SESSION without a window and write FILE: the drawing area as FILE.png, the sweep of "
                        "the row as FILE.mid or FILE.wav, a video as FILE.mp4 or FILE.webm. May be given more than "
                        "once; all files are written, or none."),
         Scope::Anywhere},
        {QStringLiteral("row"), QStringLiteral("Y"),
         QStringLiteral("With --export: the row (0..499) whose sweep .mid and .wav files hold, instead of the "
                        "session's own."),
         Scope::Export},

        // The sweep's sound, read through ParseSoundOption as the session file's lines are.
        {QStringLiteral("instrument"), QStringLiteral("N|NAME"),
         QStringLiteral("The General MIDI program 0..127, or a unique part of an instrument's name in the "
                        "built-in synthesizer's SoundFont (default: 12, Marimba)."),
         Scope::Anywhere},
        {QStringLiteral("channel"), QStringLiteral("N"), QStringLiteral("The MIDI channel 1..16 (default: 1)."),
         Scope::Anywhere},
        {QStringLiteral("keys"), QStringLiteral("LOW:HIGH"),
         QStringLiteral("The lowest and highest key, 0 <= LOW <= HIGH <= 127 (default: 35:82)."), Scope::Anywhere},
        {QStringLiteral("scale"), QStringLiteral("NAME[:ROOT]"),
         QStringLiteral("Play only the notes of a scale: %1; ROOT is C..B with # or b (default: chromatic).")
             .arg(ScaleNames().join(QStringLiteral(", "))),
         Scope::Anywhere, ScaleNames()},
        {QStringLiteral("mapping"), QStringLiteral("linear|log"),
         QStringLiteral("How a density maps to a key: linear, or log to spread the sparse cells (default: "
                        "linear)."),
         Scope::Anywhere, LinearOrLog},
        {QStringLiteral("note-length"), QStringLiteral("N"),
         QStringLiteral("Steps a note lasts before its Note Off, 1..16; 0 sends no Note Off (default: 0)."),
         Scope::Anywhere},
        {QStringLiteral("velocity"), QStringLiteral("N|density"),
         QStringLiteral("The velocity 1..127 of every note, or density: soft for sparse cells, loud for dense "
                        "ones (default: 100)."),
         Scope::Anywhere, {QStringLiteral("density")}},
        {QStringLiteral("voices"), QStringLiteral("one|vertex"),
         QStringLiteral("Who plays a cell's note: one instrument (the default), or vertex: the voice of the vertex "
                        "most of its landings jumped toward, each vertex on its own channel (1 upward, without 10; "
                        "a session's voice lines choose the voices)."),
         Scope::Anywhere, {QStringLiteral("one"), QStringLiteral("vertex")}},
        {QStringLiteral("tempo"), QStringLiteral("BPM[:NOTE]"),
         QStringLiteral("A step of the sweep is one NOTE at BPM beats a minute, instead of the slider's: BPM 20 to "
                        "300 with at most one decimal, NOTE one of %1 (default 1/16); off leaves the step to the "
                        "slider. MIDI exports carry the tempo.")
             .arg(StepNoteNames().join(QStringLiteral(", "))),
         Scope::Anywhere},

        // The game's options, over the session's own lines.
        {QStringLiteral("ratio"), QStringLiteral("R"),
         QStringLiteral("How far the point moves toward the chosen vertex, 0.01 to 1.99 (default 0.5, halfway; above 1 "
                        "past the vertex, landings outside the area not counted), "
                        "over the session's own ratio lines."),
         Scope::Anywhere},
        {QStringLiteral("rule"), QStringLiteral("NAME"),
         QStringLiteral("Which vertex may follow which: %1 (default any), over the session's own rule lines.")
             .arg(RuleList()),
         Scope::Anywhere, VertexRuleNames()},
        {QStringLiteral("preset"), QStringLiteral("NAME"),
         QStringLiteral("A preset of the game, over the session's own preset lines: a table that looks two jumps back "
                        "(not-neighbour-after-same, not-before-last; over the rule lines too), or the affine maps of a "
                        "classic fractal fitted to the area in place of the vertices (barnsley-fern, maple-leaf, "
                        "heighway-dragon, levy-c-curve, koch-curve, sierpinski-carpet)."),
         Scope::Anywhere, GamePresetNames()},

        // Posters: a PNG export played afresh at another size.
        {QStringLiteral("size"), QStringLiteral("N"),
         QStringLiteral("Make a PNG export a poster of N x N pixels (%1 to %2): the chaos game played afresh over "
                        "the vertices, painted with the heat map's colours.")
             .arg(MinPosterSize)
             .arg(MaxPosterSize),
         Scope::Export},
        {QStringLiteral("points"), QStringLiteral("P"),
         QStringLiteral("The poster's number of points, such as 500000000 or 5e8 (default: %1 per pixel).")
             .arg(DefaultPointsPerPixel),
         Scope::Export},
        {QStringLiteral("density"), QStringLiteral("linear|log"),
         QStringLiteral("How counts become colours: linear, as Render paints (the default), or log, which shows "
                        "faint structure."),
         Scope::Export, LinearOrLog},
        {QStringLiteral("colour"), QStringLiteral("NAME"),
         QStringLiteral("The colours of posters and videos, over the session's own colour line: heat (the heat "
                        "map's seven bands, as Render paints; the default), smooth (the same colours blended), "
                        "viridis, magma, grey, or vertex (each vertex a hue, each pixel the mean hue of its "
                        "landings' vertices)."),
         Scope::Anywhere, ColourMapNames()},
        {QStringLiteral("gamma"), QStringLiteral("G"),
         QStringLiteral("Brightness raised to 1/G in posters and videos, 0.2 to 5 (default 1; above 1 lifts faint "
                        "cells), over the session's own gamma line. The heat map keeps Render's colours."),
         Scope::Anywhere},
        {QStringLiteral("threads"), QStringLiteral("T"),
         QStringLiteral("The threads that render the poster (default: the machine's cores)."), Scope::Export},

        // Videos: a .mp4 or .webm export, the game and its sweep with the sweep's sound.
        {QStringLiteral("video"), QStringLiteral("session|sweep"),
         QStringLiteral("What a .mp4 or .webm export shows: the session as it was played, then its row's sweep (the "
                        "default), or the sweep alone."),
         Scope::Export, {QStringLiteral("session"), QStringLiteral("sweep")}},
        {QStringLiteral("pixel-size"), QStringLiteral("N"),
         QStringLiteral("A video's pixels a cell of the drawing area, %1 to %2 (default: 2, 1000 x 1000).")
             .arg(MinVideoPixelSize)
             .arg(MaxVideoPixelSize),
         Scope::Export, {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}},
        {QStringLiteral("fps"), QStringLiteral("30|60"), QStringLiteral("A video's frames a second (default: 60)."),
         Scope::Export, {QStringLiteral("30"), QStringLiteral("60")}},
    };
    return rows;
}

// Each of these must be spelled exactly as its row in the table. QCommandLineParser answers isSet
// for a name it doesn't know with a warning and false, so a mismatch would leave the option
// accepted nowhere or never read. The names without a constant, such as sync, clock-in, export and
// row, are written out where they are read.
const QString RatioOption = QStringLiteral("ratio");
const QString RuleOption = QStringLiteral("rule");
const QString PresetOption = QStringLiteral("preset");
const QString SizeOption = QStringLiteral("size");
const QString PointsOption = QStringLiteral("points");
const QString DensityOption = QStringLiteral("density");
const QString ThreadsOption = QStringLiteral("threads");
const QString ColourOption = QStringLiteral("colour");
const QString GammaOption = QStringLiteral("gamma");
const QString VideoOption = QStringLiteral("video");
const QString PixelSizeOption = QStringLiteral("pixel-size");
const QString FpsOption = QStringLiteral("fps");

// A whole number from `low` to `high`, as strict as a session file's numbers (no sign, no
// spaces); nullopt for anything else.
std::optional<int> NumberIn(const QString& text, int low, int high)
{
    // The range is tested on the long long, before the cast: 5000000000 is refused instead of
    // wrapping round to some int that might lie in the range.
    const std::optional<long long> value = platform::WholeNumber(text);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    // Cannot lose anything, because low and high are ints and the value lies between them.
    return static_cast<int>(*value);
}

// Returns false so that a reader can leave with "return Fail(...)". A null error is allowed and
// drops the message, which the second readings of already checked values rely on.
bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

// The 500 here and the 0..499 in the help of --row are plain text, while ExportRequestFrom checks
// the row against GridSize. A change of the grid's size has to be carried into these texts by
// hand.
QString ProgramSummary()
{
    return QStringLiteral("Plays the chaos game on a 500 x 500 area, paints the landings as a heat map and plays a row "
                          "of it as marimba notes.");
}

// One string for each way to start the program; AddOptions puts each on its own line, so an entry
// should hold no line break itself.
QStringList ProgramUses()
{
    return {
        QStringLiteral("zentrove [SESSION]: opens the window, with the session file if one is given."),
        QStringLiteral("zentrove SESSION --export FILE [--export FILE ...] [--row Y]: exports without a window."),
        QStringLiteral("zentrove SESSION --export FILE.png --size N [--points P] [--density linear|log] [--colour NAME] "
                       "[--gamma G] [--threads T]: a poster of N x N pixels."),
        QStringLiteral("zentrove SESSION --export FILE.mp4|FILE.webm [--video session|sweep] [--pixel-size N] "
                       "[--fps 30|60]: a video of the game and its sweep, with the sweep's sound."),
    };
}

// Copies the table in its own order. OptionRow and Scope are private to this file, so the scope
// leaves as a plain bool, and the braces below must follow the field order of OptionHelp.
std::vector<OptionHelp> OptionsHelp()
{
    std::vector<OptionHelp> help;
    for (const OptionRow& row : OptionTable())
        help.push_back({row.name, row.valueName, row.help, row.choices, row.scope == Scope::Export});
    return help;
}

// Has to run before the parser processes the arguments, for a parser rejects options it has not
// been told of.
void AddOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(ProgramSummary() + QStringLiteral("\n\n") + ProgramUses().join(u'\n'));
    parser.addHelpOption();
    parser.addVersionOption();
    // An empty value name picks the constructor without one, which makes a switch such as
    // --clock-out. With a value name the parser demands a value and reports its absence itself.
    for (const OptionRow& row : OptionTable())
        parser.addOption(row.valueName.isEmpty() ? QCommandLineOption(row.name, row.help)
                                                 : QCommandLineOption(row.name, row.help, row.valueName));
    // This only shapes the help text. Qt does not enforce positional arguments, which is why
    // ExportRequestFrom checks for a missing session itself.
    parser.addPositionalArgument(QStringLiteral("SESSION"), QStringLiteral("A session file (.zentrove)."),
                                 QStringLiteral("[SESSION]"));
}

// Taken from the scope of each row: row, size, points, density, threads, video, pixel-size and
// fps. The colour and gamma options are not among them, since the window takes them too.
QStringList ExportOnlyOptions()
{
    QStringList names;
    for (const OptionRow& row : OptionTable())
        if (row.scope == Scope::Export)
            names << row.name;
    return names;
}

// Options are read in the order of CommandLineSoundOptionNames, not as they were typed, and the
// first wrong one ends the reading with its message.
bool ApplySoundOptions(const QCommandLineParser& parser, SoundOptions& options, QString* error)
{
    // All work is done on a copy, so a wrong third option does not leave the first two applied.
    SoundOptions next = options;
    for (const QString& word : CommandLineSoundOptionNames()) {
        // An option not given is skipped, so the caller's value, such as the one from a session
        // file, stands.
        if (!parser.isSet(word))
            continue;
        // When an option is repeated, value() gives the last one.
        const QString value = parser.value(word);
        // On the command line a value is one word: the session file's spaces are colons here.
        QStringList values{value};
        // 120:1/16 becomes the two values 120 and 1/16, and 120 alone stays one. Only the number
        // of parts is judged here; what they say is left to ParseSoundOption.
        if (word == u"tempo") {
            values = value.split(u':');
            if (values.size() > 2)
                return Fail(error, QStringLiteral("--tempo takes BPM or BPM:NOTE, for example --tempo 120:1/16, "
                                                  "not %1").arg(Quoted(value)));
        } else if (word == u"keys" || word == u"scale") {
            values = value.split(u':');
            // Keys need both ends, so 40:80 passes and 40 does not. A scale may leave out its
            // root, so both chromatic and minor-pentatonic:A pass, while a third part is refused.
            const bool shaped = word == u"keys" ? values.size() == 2 : values.size() <= 2;
            if (!shaped)
                return Fail(error, word == u"keys"
                                       ? QStringLiteral("--keys takes LOW:HIGH with 0 <= LOW <= HIGH <= 127, "
                                                        "for example --keys 40:80, not %1").arg(Quoted(value))
                                       : QStringLiteral("--scale takes NAME or NAME:ROOT, for example --scale "
                                                        "minor-pentatonic:A, not %1").arg(Quoted(value)));
        }
        QString why;
        // Word and reason go into one arg call, which fills both places in a single pass. With two
        // chained calls, a %2 inside the first text would be taken for a place to fill.
        if (!ParseSoundOption(word, values, next, &why))
            return Fail(error, QStringLiteral("--%1: %2").arg(word, why));
    }
    // Reached only when every option given was read without error; this is the single point where
    // the caller's options change.
    options = next;
    return true;
}

// Keeps the same all-or-nothing rule as ApplySoundOptions: a good --sync beside an empty
// --clock-in changes nothing.
bool ReadStudioOptions(const QCommandLineParser& parser, StudioOptions& options, QString* error)
{
    StudioOptions next = options;
    if (parser.isSet(QStringLiteral("sync"))) {
        QString why;
        if (!ParseSyncOption(parser.value(QStringLiteral("sync")), &next.sync, &why))
            return Fail(error, QStringLiteral("--sync: %1").arg(why));
    }
    // The switch can only turn the clock on. If the caller's options already had it on, leaving
    // the switch out does not turn it off.
    next.clockOut = next.clockOut || parser.isSet(QStringLiteral("clock-out"));
    if (parser.isSet(QStringLiteral("clock-in"))) {
        // Trimmed before the test, so a name made of spaces alone is refused like an empty one,
        // and the name kept has no spaces around it.
        next.clockIn = parser.value(QStringLiteral("clock-in")).trimmed();
        if (next.clockIn.isEmpty())
            return Fail(error, QStringLiteral("--clock-in needs the name of a MIDI source, as --list-midi-outputs "
                                              "names ports"));
    }
    options = next;
    return true;
}

// The results are written as they are read, preset first, then ratio, then rule. After a false
// return an earlier one may already be set, for example a good preset beside a wrong ratio, so use
// them only after true. The three result pointers must not be null; error may be.
bool ReadGameOptions(const QCommandLineParser& parser, std::optional<int>* ratio, std::optional<VertexRule>* rule,
                     std::optional<int>* preset, QString* error)
{
    if (parser.isSet(PresetOption)) {
        *preset = GamePresetNamed(parser.value(PresetOption));
        // Asks whether there is a number, not whether it is nonzero: preset 0 is the first of
        // GamePresets and a valid choice. The ratio and rule tests below work the same way.
        if (!*preset)
            return Fail(error, QStringLiteral("--preset %1: the presets are %2")
                                   .arg(Quoted(parser.value(PresetOption)), GamePresetNames().join(QStringLiteral(", "))));
    }
    if (parser.isSet(RatioOption)) {
        *ratio = ParseJumpRatio(parser.value(RatioOption));
        if (!*ratio)
            return Fail(error, QStringLiteral("--ratio %1: %2").arg(Quoted(parser.value(RatioOption)), JumpRatioRange()));
    }
    if (parser.isSet(RuleOption)) {
        *rule = VertexRuleNamed(parser.value(RuleOption));
        if (!*rule)
            return Fail(error, QStringLiteral("--rule %1: the rule is %2").arg(Quoted(parser.value(RuleOption)), RuleList()));
    }
    return true;
}

// Map and gamma are independent, and one not given stays empty so that callers can fall back on
// their own value. A wrong map returns before gamma is looked at.
bool ReadColourOptions(const QCommandLineParser& parser, std::optional<ColourMap>* map, std::optional<int>* gamma,
                       QString* error)
{
    if (parser.isSet(ColourOption)) {
        *map = ColourMapNamed(parser.value(ColourOption));
        if (!*map)
            return Fail(error, QStringLiteral("--colour %1: the colours are %2")
                                   .arg(Quoted(parser.value(ColourOption)), ColourMapNames().join(QStringLiteral(", "))));
    }
    if (parser.isSet(GammaOption)) {
        *gamma = ParseGamma(parser.value(GammaOption));
        if (!*gamma)
            return Fail(error, QStringLiteral("--gamma %1: %2").arg(Quoted(parser.value(GammaOption)), GammaRange()));
    }
    return true;
}

// An empty result means two things, told apart only by the message: none when no poster was asked
// for, some text when the request is wrong. The caller therefore has to pass a string that starts
// empty, as ExportRequestFrom does.
std::optional<PosterJob> PosterRequestFromCommandLine(const QCommandLineParser& parser, QString* error)
{
    // Fail returns a bool, which would not do as a result here; this wrapper stores the message
    // and returns the empty optional.
    const auto fail = [error](const QString& message) -> std::optional<PosterJob> {
        Fail(error, message);
        return std::nullopt;
    };
    if (!parser.isSet(SizeOption)) {
        // These three mean nothing without --size and are refused rather than ignored. Colour and
        // gamma are left out of the list because they also serve videos and the window.
        for (const QString& option : {PointsOption, DensityOption, ThreadsOption})
            if (parser.isSet(option))
                return fail(QStringLiteral("--%1 makes sense only for a poster: give --size too.").arg(option));
        // Leaves error untouched, which is how the caller knows that there is simply no poster.
        return std::nullopt;
    }
    PosterJob request;
    const QString size = parser.value(SizeOption);
    const std::optional<int> sizeValue = NumberIn(size, MinPosterSize, MaxPosterSize);
    // The user's text is filled in by the last arg, after the numbers, so a %1 or %2 typed in it
    // is not replaced by one of the limits. Keep that order in the messages here.
    if (!sizeValue)
        return fail(QStringLiteral("--size must be a whole number from %1 to %2, not %3.")
                        .arg(MinPosterSize)
                        .arg(MaxPosterSize)
                        .arg(Quoted(size)));
    request.size = *sizeValue;

    // The default grows with the poster, so the size has to be settled first.
    request.points = DefaultPosterPoints(request.size);
    if (parser.isSet(PointsOption)) {
        const QString points = parser.value(PointsOption);
        request.points = ParsePosterPoints(points);
        // This range test is the only check on the parsed number, so text that ParsePosterPoints
        // cannot read must come back outside 1..MaxPosterPoints to be refused. The 1e11 in the
        // message is written out and has to follow that constant.
        if (request.points < 1 || request.points > MaxPosterPoints)
            return fail(QStringLiteral("--points must be a whole number from 1 to 1e11, such as 2000000000 or "
                                       "2e9, not %1.")
                            .arg(Quoted(points)));
    }

    // Compared letter for letter, so Log with a capital is refused. Without the option the density
    // PosterJob starts with stays.
    if (parser.isSet(DensityOption)) {
        const QString density = parser.value(DensityOption);
        if (density == QLatin1String("linear"))
            request.density = PosterDensity::Linear;
        else if (density == QLatin1String("log"))
            request.density = PosterDensity::Log;
        else
            return fail(QStringLiteral("--density must be linear or log, not %1.").arg(Quoted(density)));
    }

    // Set first and replaced only by a valid --threads, so the memory check below has a thread
    // count in either case.
    request.threads = DefaultPosterThreads();
    if (parser.isSet(ThreadsOption)) {
        const QString threads = parser.value(ThreadsOption);
        const std::optional<int> threadsValue = NumberIn(threads, 1, MaxPosterThreads);
        if (!threadsValue)
            return fail(QStringLiteral("--threads must be a whole number from 1 to %1, not %2.")
                            .arg(MaxPosterThreads)
                            .arg(Quoted(threads)));
        request.threads = *threadsValue;
    }

    // The session may still choose vertex colours; the export checks its memory again then.
    std::optional<ColourMap> map;
    std::optional<int> gamma;
    // Only the map matters here; gamma is read because the function reads both. With a null error
    // a wrong colour raises no message at this point and simply leaves the map empty.
    ReadColourOptions(parser, &map, &gamma, nullptr);
    // Comes last because it needs the final size, points and threads. An empty map compares
    // unequal to Vertex, so without --colour the check counts no vertex colours. An empty string
    // back means that the poster fits.
    const QString problem = PosterLimitProblem(request.size, request.points, request.threads, AvailableMemoryBytes(),
                                               map == ColourMap::Vertex);
    if (!problem.isEmpty())
        return fail(problem);
    return request;
}

// Empties its result in the same two cases as PosterRequestFromCommandLine, so here too the
// message must start empty to tell them apart.
std::optional<VideoOptions> VideoOptionsFromCommandLine(const QCommandLineParser& parser, QString* error)
{
    const auto fail = [error](const QString& message) -> std::optional<VideoOptions> {
        Fail(error, message);
        return std::nullopt;
    };
    // One of the three is enough to ask for options; those not given keep the values VideoOptions
    // starts with.
    if (!parser.isSet(VideoOption) && !parser.isSet(PixelSizeOption) && !parser.isSet(FpsOption))
        return std::nullopt;
    VideoOptions options;
    if (parser.isSet(VideoOption)) {
        const QString form = parser.value(VideoOption);
        if (form == QLatin1String("session"))
            options.form = VideoForm::Session;
        else if (form == QLatin1String("sweep"))
            options.form = VideoForm::Sweep;
        else
            return fail(QStringLiteral("--video must be session or sweep, not %1.").arg(Quoted(form)));
    }
    if (parser.isSet(PixelSizeOption)) {
        const QString size = parser.value(PixelSizeOption);
        const std::optional<int> value = NumberIn(size, MinVideoPixelSize, MaxVideoPixelSize);
        if (!value)
            return fail(QStringLiteral("--pixel-size must be a whole number from %1 to %2, not %3.")
                            .arg(MinVideoPixelSize)
                            .arg(MaxVideoPixelSize)
                            .arg(Quoted(size)));
        options.pixelSize = *value;
    }
    if (parser.isSet(FpsOption)) {
        const QString fps = parser.value(FpsOption);
        // Compared as text, so 030 or 60.0 is refused, and toInt below can only meet 30 or 60.
        if (fps != QLatin1String("30") && fps != QLatin1String("60"))
            return fail(QStringLiteral("--fps must be 30 or 60, not %1.").arg(Quoted(fps)));
        options.fps = fps.toInt();
    }
    return options;
}

// Reads the values from the parser again instead of keeping them from the first check.
// ExportRequestFrom hands this function on as adjustSession, so it runs on the session the export
// replays.
void ApplyOptionsToSession(const QCommandLineParser& parser, SessionFile& session)
{
    // Both were checked in main before anything started.
    ApplySoundOptions(parser, session.sound, nullptr);
    std::optional<int> ratio;
    std::optional<VertexRule> rule;
    std::optional<int> preset;
    ReadGameOptions(parser, &ratio, &rule, &preset, nullptr);
    // An empty optional tells OverrideGameOptions that the option was not given, so all three can
    // be passed on without a test.
    OverrideGameOptions(session.actions, ratio, rule, preset);
    std::optional<ColourMap> map;
    std::optional<int> gamma;
    ReadColourOptions(parser, &map, &gamma, nullptr);
    // Falls back on the session's own colours one by one: --gamma alone leaves the session's map
    // as it was.
    session.colours.map = map.value_or(session.colours.map);
    session.colours.gamma = gamma.value_or(session.colours.gamma);
}

// Applied as ratio, rule, preset, whatever order they were typed in. Keep the preset last: by its
// help text a preset with a table counts over the rule too, so a rule applied after it could undo
// it.
void ApplyGameOptionsToWindow(const QCommandLineParser& parser)
{
    std::optional<int> ratio;
    std::optional<VertexRule> rule;
    std::optional<int> preset;
    ReadGameOptions(parser, &ratio, &rule, &preset, nullptr);
    if (ratio)
        ChangeRatioAndRecord(*ratio);
    if (rule)
        ChangeRuleAndRecord(*rule);
    // Tests for presence, so preset 0 is applied like the others.
    if (preset)
        ApplyPresetAndRecord(*preset);
}

void ApplyColourOptionsToWindow(const QCommandLineParser& parser)
{
    std::optional<ColourMap> map;
    std::optional<int> gamma;
    ReadColourOptions(parser, &map, &gamma, nullptr);
    // Replaces both fields at once, each falling back on what is already chosen. A field added to
    // this type would have to be named here as well, or it would be reset. Unlike the game
    // options, nothing is recorded as an action here.
    ChosenColours = {map.value_or(ChosenColours.map), gamma.value_or(ChosenColours.gamma)};
}

// Checks in a fixed order and stops at the first error: session, file types, row, video, poster.
// With both a wrong --fps and a wrong --size, only the first is told.
std::optional<ExportRequest> ExportRequestFrom(const QCommandLineParser& parser, QString* error)
{
    // Writes straight through the pointer, so error must not be null here, unlike in the readers
    // above.
    const auto fail = [error](const QString& message) -> std::optional<ExportRequest> {
        *error = message;
        return std::nullopt;
    };
    if (parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("--export needs a session file to replay: zentrove SESSION --export FILE."));
    ExportRequest request;
    request.session = parser.positionalArguments().front();
    // Uses values(), not value(), since --export may be given several times and each file counts.
    // One name with an unknown ending refuses the whole request, so no file is written for the
    // others.
    for (const QString& file : parser.values(QStringLiteral("export"))) {
        const std::optional<ExportKind> kind = ExportKindOf(file);
        if (!kind)
            return fail(QStringLiteral("%1: unknown type of export; the name must end in .png, .mid, .wav, .mp4 or .webm.")
                            .arg(platform::Escaped(file)));
        request.targets.push_back({file, *kind});
    }
    if (parser.isSet(QStringLiteral("row"))) {
        const QString row = parser.value(QStringLiteral("row"));
        // Valid rows run from 0 to GridSize - 1. An empty row after this line means a wrong value;
        // left empty because --row was not given, it lets the session's own row stand.
        request.row = NumberIn(row, 0, GridSize - 1);
        if (!request.row)
            return fail(QStringLiteral("--row must be a whole number from 0 to %1, not %2.").arg(GridSize - 1).arg(Quoted(row)));
    }
    // Holds the parser by reference and uses it only when the session is adjusted, so the parser
    // must outlive the request.
    request.adjustSession = [&parser](SessionFile& session) { ApplyOptionsToSession(parser, session); };

    QString videoError;
    // The options come back only when given and right. Otherwise the else branch looks at
    // videoError: empty means no video option was given, and the export goes on without one.
    if (const std::optional<VideoOptions> video = VideoOptionsFromCommandLine(parser, &videoError)) {
        // Without a video among the files these options would have no effect, so they are refused
        // instead of passing unnoticed.
        if (std::none_of(request.targets.begin(), request.targets.end(),
                         [](const ExportTarget& target) { return target.kind == ExportKind::Video; }))
            return fail(QStringLiteral("--video, --pixel-size and --fps go with a video: give --export FILE.mp4 or "
                                       "FILE.webm."));
        request.video = *video;
    } else if (!videoError.isEmpty()) {
        return fail(videoError);
    }

    QString posterError;
    if (const std::optional<PosterJob> poster = PosterRequestFromCommandLine(parser, &posterError)) {
        // One .png among the files is enough; a .mid or .mp4 beside it does not matter.
        if (std::none_of(request.targets.begin(), request.targets.end(),
                         [](const ExportTarget& target) { return target.kind == ExportKind::Png; }))
            return fail(QStringLiteral("--size makes a .png export a poster; give one with --export FILE.png."));
        // Copies the job into the function, because the optional it came from ends with this if
        // while the request lives on. The parser above is only referenced; this is not.
        request.poster = [poster = *poster](QIODevice& out, const QString& shownAs, QString* problem) {
            return ExportPoster(poster, out, shownAs, problem);
        };
    } else if (!posterError.isEmpty()) {
        return fail(posterError);
    }
    return request;
}
