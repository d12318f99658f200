#include "poster/Poster.h"

#include "chaos/Chaos.h"
#include "platform/files/Interrupt.h"
#include "platform/text/OutsideText.h"
#include "platform/text/Terminal.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

QString Duration(double seconds)
{
    const auto whole = static_cast<long long>(std::ceil(seconds));
    return whole >= 3600 ? QStringLiteral("%1:%2:%3")
                               .arg(whole / 3600)
                               .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
                               .arg(whole % 60, 2, 10, QLatin1Char('0'))
                         : QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// One line on the terminal, drawn over itself: the share done and the time left.
class TerminalProgress {
public:
    explicit TerminalProgress(const QString& file)
        : name_(QFileInfo(file).fileName())
        , start_(Clock::now())
    {
    }
    ~TerminalProgress()
    {
        if (drawn_)
            platform::tellUser("\r" + std::string(static_cast<std::size_t>(width_), ' ') + "\r");
    }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void operator()(double fraction)
    {
        const auto now = Clock::now();
        if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(200))
            return;
        lastDrawn_ = now;
        drawn_ = true;
        constexpr int barWidth = 30;
        const int filled = std::clamp(static_cast<int>(fraction * barWidth), 0, barWidth);
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        // The first moments say too little about the rate to promise a time.
        const QString left = fraction > 0.02 && elapsed > 1.0
                                 ? Duration(elapsed * (1.0 - fraction) / fraction) + QStringLiteral(" left")
                                 : QStringLiteral("estimating");
        const QString bar = QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char(' '));
        const QString line =
            QStringLiteral("%1 [%2] %3% %4").arg(name_, bar).arg(static_cast<int>(fraction * 100), 3).arg(left);
        const QByteArray text = line.toLocal8Bit();
        width_ = std::max(width_, static_cast<int>(text.size()));
        platform::tellUser("\r" + text.leftJustified(width_, ' ').toStdString());
    }

private:
    using Clock = std::chrono::steady_clock;
    QString name_;
    Clock::time_point start_;
    Clock::time_point lastDrawn_;
    bool drawn_ = false;
    int width_ = 0;
};

} // namespace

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
    if (digits.size() > 15)
        return MaxPosterPoints + 1; // too many, whatever it is
    return digits.toLongLong();
}

void TakeCurrentGame(PosterJob& job)
{
    job.vertices = CurrentPosterVertices();
    job.ratio = JumpRatio;
    job.rule = ChosenRule;
}

PosterOutcome ExportPoster(PosterJob job, QIODevice& out, const QString& shownAs, QString* problem)
{
    TakeCurrentGame(job);
    std::optional<TerminalProgress> bar;
    if (isatty(STDERR_FILENO))
        bar.emplace(shownAs);
    const PosterProgress progress = [&bar](double fraction) {
        if (bar)
            (*bar)(fraction);
    };
    return RenderPoster(job, out, platform::interruptRequested(), progress, problem);
}
