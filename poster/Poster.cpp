/*
 * Connects the program's global game state to the poster engine. An export copies the placed
 * vertices and game options into its job, then renders with progress and cancellation attached.
 * Point counts typed as text are parsed separately, with -1 marking text that is no whole number.
 */
#include "poster/Poster.h"

#include "chaos/Chaos.h"
#include "visualizer/Visualizer.h"
#include "platform/files/Interrupt.h"
#include "platform/text/OutsideText.h"
#include "platform/text/TerminalProgress.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <unistd.h>

std::vector<PosterVertex> CurrentPosterVertices()
{
    std::vector<PosterVertex> vertices;
    for (int i = 0; i < VertexCount; ++i)
        vertices.push_back({VertexX[i], VertexY[i]});
    return vertices;
}

int DefaultPosterThreads()
{
    return std::clamp(QThread::idealThreadCount(), 1, MaxPosterThreads);
}

std::int64_t ParsePosterPoints(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,12})(?:\\.(\\d{1,12}))?(?:[eE]\\+?(\\d{1,2}))?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return -1;
    // Digits and exponent are put together exactly: "2.5e9" is 2500000000, "2.5" is no number.
    QString digits = match.captured(1) + match.captured(2);
    // Each fractional digit lowers the exponent by one: "2.5e9" gives digits 25 and exponent 8.
    // "2.0" starts at 20 and -1, and dropping its zero leaves 2.
    int exponent = match.captured(3).toInt() - static_cast<int>(match.captured(2).size());
    while (exponent < 0 && digits.endsWith(QLatin1Char('0'))) {
        digits.chop(1);
        ++exponent;
    }
    if (exponent < 0)
        return -1;
    digits += QString(exponent, QLatin1Char('0'));
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    // Leading zeros are gone by now, so the length shows the magnitude, and 15 digits fit in 64
    // bits.
    if (digits.size() > 15)
        return MaxPosterPoints + 1; // too many, whatever it is
    return digits.toLongLong();
}

void TakeCurrentGame(PosterJob& job)
{
    job.vertices = CurrentPosterVertices();
    job.ratio = JumpRatio;
    job.rule = ChosenRule;
    job.game = ChosenSlots;
    job.colours = ChosenColours;
}

PosterOutcome ExportPoster(PosterJob job, QIODevice& out, const QString& shownAs, QString* problem)
{
    // Overwrites any vertices, ratio, rule, game and colours the caller set, in this function's
    // own copy of the job.
    TakeCurrentGame(job);
    std::optional<platform::TerminalProgress> bar;
    if (isatty(STDERR_FILENO))
        bar.emplace(shownAs);
    // Holds `bar` by reference, so `bar` must outlive the render; it does nothing when standard
    // error is no terminal.
    const PosterProgress progress = [&bar](double fraction) {
        if (bar)
            (*bar)(fraction);
    };
    return RenderPoster(job, out, platform::interruptRequested(), progress, problem);
}
