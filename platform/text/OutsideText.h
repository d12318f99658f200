#pragma once
// Text that came from outside (a session file's value, an option, a file name): read as a number,
// and shown in a message so that it cannot move a terminal's cursor, set its title, turn the
// text's direction or fill a screen.
#include <QString>
#include <QStringView>
#include <optional>

namespace platform {

// A whole number in plain decimal, an optional minus and ASCII digits; nullopt for anything else
// (spaces, a plus, hexadecimal, digits of other scripts). A number too large for any range comes
// back as a value just as far out of it, so that a message can say it is out of range.
std::optional<long long> WholeNumber(QStringView text);

// A decimal number in units of 10^-places, read digit by digit so that 0.618 is exactly 6180
// ten-thousandths whatever a double would make of it: ASCII digits, at most `wholeDigits` of them
// before the point and `places` after it. With `digitsAroundPoint` a point needs digits on both
// sides ("2.", ".5" refused); without, one side is enough. nullopt for anything else.
std::optional<int> DecimalNumber(QStringView text, int places, int wholeDigits, bool digitsAroundPoint);
// The shortest text that DecimalNumber reads back as `value`: 6180 at 4 places -> "0.618".
QString DecimalText(int value, int places);

// The text in double quotes, with control and format characters escaped (\n, \x1b, \u202e, and
// \\ and \" for the quotes' own), cut after MaxQuotedLength characters with "..." after the
// closing quote.
QString Quoted(QStringView text);
constexpr qsizetype MaxQuotedLength = 40;

// The same escapes without quotes, for a file name in front of a message ("FILE:LINE:"), cut
// after MaxEscapedLength characters with "..." so that no name fills a screen.
QString Escaped(QStringView text);
constexpr qsizetype MaxEscapedLength = 200;

} // namespace platform
