/*
 * Reads numbers strictly from outside text and makes such text fit to show. The number readers
 * check each character themselves, so signs, spaces or foreign digits are refused and not skipped.
 * Quoted and Escaped share one loop, which takes a character at a time, keeps it or replaces it by
 * an escape, and stops before the piece that would pass the limit.
 */
#include "platform/text/OutsideText.h"

#include <QChar>

namespace platform {

namespace {

// One more than the largest twelve-digit number, so it cannot be mistaken for a value that was
// read.
constexpr long long OutOfAnyRange = 1'000'000'000'000LL;

bool ShownAsIs(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:       // C0, DEL and C1: cursor moves, titles, bells
    case QChar::Other_Format:        // bidi overrides and isolates, zero-width characters
    case QChar::Other_Surrogate:     // half a character
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return false;
    // Backslash and quote are escaped too, so that an escape in the output cannot be confused with
    // the same characters in the text.
    default: return c != u'\\' && c != u'"';
    }
}

QString EscapeOf(char32_t c)
{
    switch (c) {
    case u'\\': return QStringLiteral("\\\\");
    case u'"': return QStringLiteral("\\\"");
    case u'\n': return QStringLiteral("\\n");
    case u'\r': return QStringLiteral("\\r");
    case u'\t': return QStringLiteral("\\t");
    default: break;
    }
    // A byte of a file name that is not UTF-8, carried as a lone surrogate: shown as the byte.
    if (c >= 0xDC80 && c <= 0xDCFF)
        return QStringLiteral("\\x%1").arg(static_cast<uint>(c - 0xDC00), 2, 16, QLatin1Char('0'));
    if (c < 0x100)
        return QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
    if (c < 0x10000)
        return QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
    return QStringLiteral("\\U%1").arg(static_cast<uint>(c), 8, 16, QLatin1Char('0'));
}

// Appends the escaped text up to `limit` characters of output, never splitting an escape or a
// character; true when all of it fitted.
bool AppendEscaped(QString& out, QStringView text, qsizetype limit)
{
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        qsizetype units = 1;
        // A valid pair is judged as one character; a surrogate without its partner stays single
        // and is escaped.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        const QString piece = ShownAsIs(c) ? text.mid(i, units).toString() : EscapeOf(c);
        // The limit counts what `out` held before the call as well.
        if (out.size() + piece.size() > limit)
            return false;
        out += piece;
        i += units;
    }
    return true;
}

} // namespace

std::optional<long long> WholeNumber(QStringView text)
{
    const bool negative = text.startsWith(u'-');
    const QStringView digits = negative ? text.mid(1) : text;
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    // Checked before converting, so toLongLong cannot overflow however long the text is.
    if (digits.size() > 12)
        return negative ? -OutOfAnyRange : OutOfAnyRange;
    const long long value = digits.toLongLong();
    return negative ? -value : value;
}

std::optional<int> DecimalNumber(QStringView text, int places, int wholeDigits, bool digitsAroundPoint)
{
    const qsizetype point = text.indexOf(u'.');
    const QStringView whole = point < 0 ? text : text.left(point);
    const QStringView decimals = point < 0 ? QStringView() : text.mid(point + 1);
    const bool digitsMissing = digitsAroundPoint ? whole.isEmpty() || (point >= 0 && decimals.isEmpty())
                                                 : whole.isEmpty() && decimals.isEmpty();
    // These limits also bound `value`: together `wholeDigits` and `places` must stay within nine
    // digits for an int to hold any result.
    if (digitsMissing || whole.size() > wholeDigits || decimals.size() > places)
        return std::nullopt;
    int value = 0;
    const auto add = [&value](QStringView digits) {
        for (const QChar c : digits) {
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + c.digitValue();
        }
        return true;
    };
    if (!add(whole) || !add(decimals))
        return std::nullopt;
    // Missing decimals count as zeros: "0.618" at 4 places gives 618, then one step makes it 6180.
    for (qsizetype missing = decimals.size(); missing < places; ++missing)
        value *= 10;
    return value;
}

QString DecimalText(int value, int places)
{
    int scale = 1;
    for (int i = 0; i < places; ++i)
        scale *= 10;
    // Padded to `places` so that zeros after the point survive: 50 at 4 places gives "0050", cut
    // to "005", hence "0.005". Expects a value that is not negative, as DecimalNumber returns.
    QString digits = QStringLiteral("%1").arg(value % scale, places, 10, QLatin1Char('0'));
    while (digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    return QString::number(value / scale) + (digits.isEmpty() ? QString() : QLatin1Char('.') + digits);
}

QString Quoted(QStringView text)
{
    QString out = QStringLiteral("\"");
    // One more than the maximum, for the opening quote already in `out`.
    const bool whole = AppendEscaped(out, text, MaxQuotedLength + 1);
    out += u'"';
    if (!whole)
        out += QStringLiteral("...");
    return out;
}

QString Escaped(QStringView text)
{
    QString out;
    if (!AppendEscaped(out, text, MaxEscapedLength))
        out += QStringLiteral("...");
    return out;
}

} // namespace platform
