// File names as bytes: what the command line gives is what reaches the file system, byte for
// byte, and a message shows the bytes that are not UTF-8 as \xNN.
#include "platform/files/FileName.h"
#include "platform/text/OutsideText.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// Checks the round trip from bytes to QString and back, first on chosen edge cases, then on random
// bytes that are mostly not valid UTF-8.
TEST(FileName, EveryNameComesBackByteForByte)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* shown;   // by Escaped
    };
    // Each malformed byte is shown by itself: ED B3 A9 would decode to the surrogate U+DCE9, so it
    // appears as three escapes, not one character.
    const std::vector<Case> cases = {
        {"plain", "poster.png", "poster.png"},
        {"UTF-8", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb5.png", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb5.png"},
        {"Latin-1", "\xe9t\xe9.png", "\\xe9t\\xe9.png"},
        {"a byte order mark's bytes reversed", "\xff\xfe.zentrove", "\\xff\\xfe.zentrove"},
        {"a sequence cut short", "a\xc3", "a\\xc3"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"an encoded surrogate", "\xed\xb3\xa9", "\\xed\\xb3\\xa9"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = platform::pathFromBytes(c.bytes);
        EXPECT_EQ(platform::pathBytes(path), c.bytes);
        EXPECT_EQ(platform::Escaped(path), QString::fromUtf8(c.shown));
    }
    // The fixed seed gives the same names on each run, so a failure can be repeated.
    std::mt19937 random(3);
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes(1 + static_cast<int>(random() % 24), '\0');
        // The range is 1 to 255, since a zero byte cannot occur in a file name.
        for (char& byte : bytes)
            byte = static_cast<char>(1 + random() % 255);
        ASSERT_EQ(platform::pathBytes(platform::pathFromBytes(bytes)), bytes) << bytes.toHex().toStdString();
    }
}

TEST(FileName, TextThatIsValidUtf8IsTheToolkitsOwn)
{
    // The last character lies beyond U+FFFF, so QString holds it as a surrogate pair that must
    // become four UTF-8 bytes.
    const QString text = QStringLiteral("Fraktal \u00e9t\u00e9 \U0001F3B5");
    EXPECT_EQ(platform::pathFromBytes(text.toUtf8()), text);
    EXPECT_EQ(platform::pathBytes(text), text.toUtf8());
}

} // namespace
