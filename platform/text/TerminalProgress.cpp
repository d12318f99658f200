/*
 * Keeps one line on standard error up to date by returning to its start with "\r" and writing over
 * it. A call that passes the time check builds the line, pads it to the widest drawn so far and
 * sends it in one piece; the destructor blanks that same width.
 */
#include "platform/text/TerminalProgress.h"

#include "platform/text/OutsideText.h"
#include "platform/text/Terminal.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <string>

namespace platform {

namespace {

// Rounds up, so a last part of a second shows as 0:01, not 0:00; 59.2 gives 1:00 and 3725 gives
// 1:02:05.
QString Duration(double seconds)
{
    const auto whole = static_cast<long long>(std::ceil(seconds));
    return whole >= 3600 ? QStringLiteral("%1:%2:%3")
                               .arg(whole / 3600)
                               .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
                               .arg(whole % 60, 2, 10, QLatin1Char('0'))
                         : QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

TerminalProgress::TerminalProgress(const QString& file)
    : name_(Escaped(QFileInfo(file).fileName()))
    , start_(Clock::now())
{
}

TerminalProgress::~TerminalProgress()
{
    if (drawn_)
        tellUser("\r" + std::string(static_cast<std::size_t>(width_), ' ') + "\r");
}

void TerminalProgress::operator()(double fraction)
{
    const auto now = Clock::now();
    if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(200))
        return;
    lastDrawn_ = now;
    drawn_ = true;
    constexpr int barWidth = 30;
    const int filled = std::clamp(static_cast<int>(fraction * barWidth), 0, barWidth);
    // The time left assumes a steady rate: 10 seconds spent at 0.25 leave 10 * 0.75 / 0.25 = 30,
    // shown as 0:30.
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The first moments say too little about the rate to promise a time.
    const QString left = fraction > 0.02 && elapsed > 1.0
                             ? Duration(elapsed * (1.0 - fraction) / fraction) + QStringLiteral(" left")
                             : QStringLiteral("estimating");
    const QString bar = QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char(' '));
    const QString line =
        QStringLiteral("%1 [%2] %3% %4").arg(name_, bar).arg(static_cast<int>(fraction * 100), 3).arg(left);
    const QByteArray text = line.toLocal8Bit();
    // Never shrinks, so a shorter line still covers the tail of a longer one.
    width_ = std::max(width_, static_cast<int>(text.size()));
    tellUser("\r" + text.leftJustified(width_, ' ').toStdString());
}


} // namespace platform
