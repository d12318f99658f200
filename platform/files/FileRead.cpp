/*
 * Checks what kind of file a path leads to and reads regular ones up to a limit. The reader opens
 * first without blocking, then judges the open descriptor, and only then reads; the caller's bytes
 * are set only on success.
 */
#include "platform/files/FileRead.h"

#include "platform/files/FileName.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString specialFileKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO (named pipe)");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    // Folders give an empty kind too, so a caller that wants only regular files must test for them
    // itself.
    if (S_ISREG(mode) || S_ISDIR(mode))
        return {};
    return QStringLiteral("not an ordinary file");
}

bool isFolder(const QString& path)
{
    struct stat status {};
    return ::stat(pathBytes(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool readRegularFile(const QString& path, qint64 limit, QByteArray* bytes, QString* why)
{
    // Reads errno at the moment of the call, so nothing that may change errno can come between the
    // failure and this.
    const auto reason = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    // Without waiting: opening a FIFO would wait for a writer, and the first signal would not end it.
    const int descriptor = ::open(pathBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *why = QStringLiteral("cannot be read (%1)").arg(reason());
        return false;
    }
    // Closes the descriptor on every return below.
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    struct stat status {};
    // Asks the descriptor, not the path, so the file checked is the file read even if the path is
    // replaced meanwhile.
    if (::fstat(descriptor, &status) != 0) {
        *why = QStringLiteral("cannot be read (%1)").arg(reason());
        return false;
    }
    if (const QString kind = specialFileKind(status.st_mode); !kind.isEmpty() || !S_ISREG(status.st_mode)) {
        *why = QStringLiteral("is %1, not a regular file").arg(kind.isEmpty() ? QStringLiteral("a folder") : kind);
        return false;
    }
    QByteArray read;
    // A longer file is cut at the limit without an error. With a limit of 100000, full reads ask
    // for 65536 and then 34464 bytes.
    while (read.size() < limit) {
        char buffer[65536];
        const qint64 want = std::min<qint64>(static_cast<qint64>(sizeof buffer), limit - read.size());
        const ssize_t got = ::read(descriptor, buffer, static_cast<std::size_t>(want));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // A "regular" file that has nothing yet (the kernel's message queue) would wait.
            *why = errno == EAGAIN ? QStringLiteral("cannot be read without waiting (it is not an ordinary file)")
                                   : QStringLiteral("cannot be read (%1)").arg(reason());
            return false;
        }
        if (got == 0)
            break;
        read.append(buffer, static_cast<qsizetype>(got));
    }
    *bytes = read;
    return true;
}

} // namespace platform
