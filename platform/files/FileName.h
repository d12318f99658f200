#pragma once
// File names are bytes, not text: Linux takes any bytes but '/' and NUL, in any encoding. A name
// is carried as a QString that keeps every byte: valid UTF-8 as its characters, and each byte that
// is not part of valid UTF-8 as one of the lone surrogates U+DC80..U+DCFF (the convention Python
// calls "surrogateescape"), so that the name given is the name used, and a message can show such
// a byte as \xNN.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace platform {

QString pathFromBytes(QByteArrayView bytes);
QByteArray pathBytes(QStringView path);

} // namespace platform
