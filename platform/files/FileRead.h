#pragma once
// Reading a file named from outside without ever waiting: only a regular file is read, so a FIFO,
// a device or a socket named as a session cannot hang the program.
#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace platform {

// What a file of this mode is when it is not a regular file or a folder, as a noun ("a FIFO (named
// pipe)", "a character device"); empty for a regular file or a folder.
QString specialFileKind(mode_t mode);

bool isFolder(const QString& path);

// At most `limit` bytes of the regular file `path`. False, with what is wrong in `why` ("is a FIFO
// (named pipe), not a regular file", "cannot be read (...)"), for anything else, and for a file
// whose reading would wait.
bool readRegularFile(const QString& path, qint64 limit, QByteArray* bytes, QString* why);

} // namespace platform
