#pragma once
// Finding what a user means by part of a name, as MIDI outputs and instruments are found: a name
// that is the text wins, else the only name that contains it; case is ignored.
#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

struct NameMatches {
    QList<int> exact;     // names (or aliases) that are the text
    QList<int> partial;   // names that merely contain it
    // The one meant, or -1 when none or several fit.
    int chosen() const;
    // What fits when nothing was chosen: the exact ones if any, else the partial ones.
    const QList<int>& fits() const { return exact.isEmpty() ? partial : exact; }
};

// `aliases`, when given, are other names of the same entries (index by index; empty for none),
// which count as exact only.
NameMatches matchNames(const QStringList& names, const QString& wanted, const QStringList& aliases = {});

} // namespace platform
