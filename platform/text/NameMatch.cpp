/*
 * Sorts names by index into exact and partial matches, from which one is chosen only when it is
 * unambiguous.
 */
#include "platform/text/NameMatch.h"

namespace platform {

int NameMatches::chosen() const
{
    if (exact.size() == 1)
        return exact.front();
    // Two exact matches end in -1 even beside a single partial one.
    if (exact.isEmpty() && partial.size() == 1)
        return partial.front();
    return -1;
}

NameMatches matchNames(const QStringList& names, const QString& wanted, const QStringList& aliases)
{
    NameMatches matches;
    for (int i = 0; i < names.size(); ++i) {
        const bool alias = i < aliases.size() && !aliases[i].isEmpty()
                           && aliases[i].compare(wanted, Qt::CaseInsensitive) == 0;
        // An empty `wanted` is contained in every name.
        if (names[i].compare(wanted, Qt::CaseInsensitive) == 0 || alias)
            matches.exact << i;
        else if (names[i].contains(wanted, Qt::CaseInsensitive))
            matches.partial << i;
    }
    return matches;
}

} // namespace platform
