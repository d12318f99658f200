/*
 * Replaces a batch of files in three passes over one list of pending entries. The first checks
 * each target and puts its new contents in a temporary file in the target's folder, or takes a
 * file the caller has written; the second hard-links existing targets to backup names; the third
 * renames the new files into place. Targets change only in the third pass, so an error in the
 * first leaves them as they were. When a rename fails, the entries marked replaced are walked to
 * undo them.
 */
#include "platform/FileCommit.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

mode_t modeForNewFile()
{
    // The umask can only be read by setting it, so it is put straight back. With 022 the result is
    // 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

struct Pending {
    QString target;
    std::unique_ptr<QTemporaryFile> temporary;
    QString written;   // or a file the caller wrote
    QString backup;   // a second name of the old file, while the new one takes its place
    bool existed = false;
    bool replaced = false;
};

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool writeFilesAtomically(const std::vector<FileContents>& files, QString* error)
{
    std::vector<Pending> pending;
    QSet<QString> seen;
    for (const FileContents& file : files) {
        const QFileInfo info(file.path);
        // Compared as absolute paths, so a relative and an absolute spelling of one path count as
        // the same target.
        const QString target = info.absoluteFilePath();
        if (seen.contains(target))
            return fail(error, QStringLiteral("%1: named twice").arg(file.path));
        seen.insert(target);
        if (info.isDir())
            return fail(error, QStringLiteral("%1: is a folder").arg(file.path));

        Pending entry;
        entry.target = target;
        entry.existed = info.exists();
        struct stat old {};
        const bool keepMode = entry.existed && ::stat(QFile::encodeName(target).constData(), &old) == 0;
        if (!file.writtenTo.isEmpty()) {
            entry.written = file.writtenTo;
            ::chmod(QFile::encodeName(entry.written).constData(), keepMode ? (old.st_mode & 07777) : modeForNewFile());
            pending.push_back(std::move(entry));
            continue;
        }
        // In the target's own folder, because rename cannot cross file systems.
        entry.temporary = std::make_unique<QTemporaryFile>(info.absolutePath() + QStringLiteral("/.")
                                                           + info.fileName() + QStringLiteral(".XXXXXX"));
        QTemporaryFile& temporary = *entry.temporary;
        if (!temporary.open())
            return fail(error, QStringLiteral("%1: cannot be written (%2)").arg(file.path, temporary.errorString()));
        // Synced before the rename, so that the new name does not reach the disk ahead of its
        // data.
        if (temporary.write(file.bytes) != file.bytes.size() || !temporary.flush() || ::fsync(temporary.handle()) != 0)
            return fail(error, QStringLiteral("%1: cannot be written (%2)").arg(file.path, temporary.errorString()));
        ::fchmod(temporary.handle(), keepMode ? (old.st_mode & 07777) : modeForNewFile());
        temporary.close();
        pending.push_back(std::move(entry));
    }

    // Keep a second name for every file about to be replaced, so that it can be put back.
    for (Pending& entry : pending) {
        if (!entry.existed)
            continue;
        // link fails when the name is taken, so the next number is tried: after "a.txt.old-4321-0"
        // comes "a.txt.old-4321-1".
        for (int attempt = 0; attempt < 100 && entry.backup.isEmpty(); ++attempt) {
            const QString name = QStringLiteral("%1.old-%2-%3").arg(entry.target).arg(::getpid()).arg(attempt);
            if (::link(QFile::encodeName(entry.target).constData(), QFile::encodeName(name).constData()) == 0)
                entry.backup = name;
        }
    }
    const auto removeBackups = [&pending] {
        for (const Pending& entry : pending)
            if (!entry.backup.isEmpty())
                QFile::remove(entry.backup);
    };

    for (Pending& entry : pending) {
        const QByteArray from = QFile::encodeName(entry.temporary ? entry.temporary->fileName() : entry.written);
        if (std::rename(from.constData(), QFile::encodeName(entry.target).constData()) == 0) {
            // The temporary's name went with the rename; entries not yet renamed keep auto-removal
            // and are deleted with the list.
            if (entry.temporary)
                entry.temporary->setAutoRemove(false);
            entry.replaced = true;
            continue;
        }
        // Taken first, since the calls that undo the renames may overwrite errno.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        for (const Pending& done : pending) {
            if (!done.replaced)
                continue;
            if (!done.backup.isEmpty())
                std::rename(QFile::encodeName(done.backup).constData(), QFile::encodeName(done.target).constData());
            else if (!done.existed)
                QFile::remove(done.target);
        }
        removeBackups();
        return fail(error, QStringLiteral("%1: cannot be written (%2)").arg(entry.target, why));
    }
    removeBackups();
    return true;
}

} // namespace platform
