// libFuzzer target for the session reader: whatever the bytes, the reader answers with a session
// that writing and reading again gives back, or with one short line naming a line that exists.
#include "session/SessionFile.h"

#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Feeds each input to ParseSession and aborts through Found, which libFuzzer records as a crash,
// when a property fails. Accepted input must survive WriteSession and a second parse with equal
// actions, speed, row and sound; refused input must leave a usable problem.
[[noreturn]] void Found(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "%s: %s\n", what, detail.left(300).toUtf8().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    SessionFile session;
    SessionProblem problem;
    if (ParseSession(bytes, &session, &problem)) {
        SessionFile again;
        if (!ParseSession(WriteSession(session), &again, &problem))
            Found("an accepted file, written again, is refused", problem.what);
        if (again.actions != session.actions || again.speed != session.speed || again.row != session.row
            || again.sound != session.sound)
            Found("an accepted file, written again, reads as another session",
                  QString::fromUtf8(WriteSession(session) + "-- read back as --\n" + WriteSession(again)));
        return 0;
    }
    const qsizetype lines = bytes.count('\n') + 1;
    if (problem.line < 0 || problem.line > lines)
        Found("the refusal names a line the file does not have", QString::number(problem.line));
    if (problem.what.isEmpty() || problem.what.size() > 300)
        Found("the refusal is empty or long", problem.what);
    // The categories cover newline and tab, but also U+2028, U+2029 and the marks that change text
    // direction, so the message stays on one readable line.
    for (const QChar c : problem.what)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            Found("the refusal holds a control character", problem.what);
    return 0;
}
