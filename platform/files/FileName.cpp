/*
 * Turns the raw bytes of a path into a QString and back without losing any. The decoding loop
 * looks for a valid UTF-8 sequence at each position; where there is none, it carries a single byte
 * as a lone low surrogate. The encoder undoes both cases. The round trip holds because UTF-8
 * encoded surrogates are refused on decoding, so a lone surrogate in a decoded path can only stand
 * for an escaped byte.
 */
#include "platform/files/FileName.h"

#include <QChar>

namespace platform {

namespace {

// Added to the escaped byte: 0xE9 becomes U+DCE9. Bytes below 0x80 are valid alone and never get
// here.
constexpr char16_t EscapedByteBase = 0xDC00;

// The length of the valid UTF-8 sequence at `at`, or 0. Overlong forms, surrogates and code
// points past U+10FFFF are not valid, so their bytes are escaped one by one.
int ValidSequenceAt(QByteArrayView bytes, qsizetype at, char32_t* code)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t value = 0;
    // The smallest code point that needs this length. C0 AF decodes to 0x2F, below 0x80, and so is
    // refused as overlong.
    char32_t least = 0;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end of a sequence cut short.
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

} // namespace

QString pathFromBytes(QByteArrayView bytes)
{
    QString path;
    path.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t code = 0;
        const int length = ValidSequenceAt(bytes, at, &code);
        if (length == 0) {
            // Only one byte is consumed, since the next may start a valid sequence: E9 41 gives
            // U+DCE9 and then "A".
            path += QChar(static_cast<char16_t>(EscapedByteBase + static_cast<unsigned char>(bytes[at])));
            ++at;
            continue;
        }
        if (QChar::requiresSurrogates(code)) {
            path += QChar(QChar::highSurrogate(code));
            path += QChar(QChar::lowSurrogate(code));
        } else {
            path += QChar(static_cast<char16_t>(code));
        }
        at += length;
    }
    return path;
}

QByteArray pathBytes(QStringView path)
{
    QByteArray bytes;
    bytes.reserve(path.size());
    const auto append = [&bytes](char32_t code) {
        char utf8[4];
        qsizetype length = 0;
        if (code < 0x80) {
            utf8[length++] = static_cast<char>(code);
        } else if (code < 0x800) {
            utf8[length++] = static_cast<char>(0xC0 | (code >> 6));
            utf8[length++] = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            utf8[length++] = static_cast<char>(0xE0 | (code >> 12));
            utf8[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8[length++] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8[length++] = static_cast<char>(0xF0 | (code >> 18));
            utf8[length++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            utf8[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8[length++] = static_cast<char>(0x80 | (code & 0x3F));
        }
        bytes.append(utf8, length);
    };
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        // The pair test must come before the escape test, because the low half of a real pair can
        // lie in the escape range: U+1F480 is D83D DC80, and its second unit would otherwise go
        // out as the byte 0x80.
        if (QChar::isHighSurrogate(unit) && i + 1 < path.size() && path[i + 1].isLowSurrogate()) {
            append(QChar::surrogateToUcs4(unit, path[i + 1].unicode()));
            ++i;
        } else if (unit >= EscapedByteBase + 0x80 && unit <= EscapedByteBase + 0xFF) {
            bytes.append(static_cast<char>(unit - EscapedByteBase));
        } else {
            // Any other lone surrogate cannot come from a name read as bytes; UTF-8 has no form for
            // it, so it stands as the replacement character, as the toolkit writes it.
            append(QChar::isSurrogate(unit) ? char32_t{0xFFFD} : char32_t{unit});
        }
    }
    return bytes;
}

} // namespace platform
