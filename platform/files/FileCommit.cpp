// One job, writing files so that each is old or new whatever happens, kept whole on purpose: the
// steps of a commit (stage, back up, rename, put back) share the bookkeeping of what was done, and
// reading them in one place is how their order can be checked.
#include "platform/files/FileCommit.h"

#include "platform/files/FileRead.h"
#include "platform/text/OutsideText.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const QString HiddenPrefix = QStringLiteral(".zentrove-");
std::atomic<bool> WithoutLinks{false};

// The hidden files of this process, in fixed storage that a signal handler can read: a slot is
// free (0), being filled (1) or names a file (2).
constexpr int HiddenSlots = 64;
char HiddenNames[HiddenSlots][PATH_MAX];
std::atomic<int> HiddenState[HiddenSlots];
std::atomic<unsigned> HiddenCounter{0};

int RememberHidden(const QByteArray& name)
{
    if (name.size() >= PATH_MAX)
        return -1;
    for (int slot = 0; slot < HiddenSlots; ++slot) {
        int expected = 0;
        if (HiddenState[slot].compare_exchange_strong(expected, 1)) {
            std::memcpy(HiddenNames[slot], name.constData(), static_cast<std::size_t>(name.size()) + 1);
            HiddenState[slot] = 2;
            return slot;
        }
    }
    return -1;
}

void ForgetHidden(int slot)
{
    if (slot >= 0)
        HiddenState[slot] = 0;
}

QByteArray Encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString Why()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A symbolic link is written through to its file, as editors do, so that the link stays.
QString Resolved(const QString& path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.absoluteFilePath();
}

// A new hidden name beside `target`, with our process id in it so that a later commit can tell
// a leftover of a process that died from a file still in use.
QString HiddenNameBeside(const QString& target)
{
    const QFileInfo info(target);
    const QString name = QStringLiteral("%1%2-%3-%4")
                             .arg(HiddenPrefix)
                             .arg(::getpid())
                             .arg(HiddenCounter++)
                             .arg(info.fileName().left(180));
    return info.absolutePath() + QLatin1Char('/') + name;
}

// Removes the hidden files that processes which have gone left in `folder`.
void RemoveLeftovers(const QString& folder)
{
    const QStringList names = QDir(folder).entryList({HiddenPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        bool ok = false;
        const qint64 pid = name.mid(HiddenPrefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        if (ok && pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            QFile::remove(folder + QLatin1Char('/') + name);
    }
}

mode_t ModeForNewFile()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void SyncFolder(const QString& folder)
{
    const int descriptor = ::open(Encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

void imitateFileSystemWithoutLinks(bool imitate)
{
    WithoutLinks = imitate;
}

PendingFile::PendingFile(const QString& path)
    : path_(path)
{
}

PendingFile::~PendingFile()
{
    cancelWriting();
}

bool PendingFile::open(QIODevice::OpenMode mode)
{
    target_ = Resolved(path_);
    const QFileInfo info(target_);
    if (info.isDir()) {
        error_ = QStringLiteral("it is a folder");
        return false;
    }
    // A device, a FIFO or a socket is not replaced by a file (through a link to /dev/null, say),
    // and a file with other names is not replaced under one of them while the others keep the
    // old contents: both are left as they are.
    // A killed commit may have left a second name of the old file beside it: gone first, so that
    // only the user's own names count.
    RemoveLeftovers(info.absolutePath());
    struct stat existing {};
    if (::stat(Encoded(target_).constData(), &existing) == 0) {
        if (const QString kind = specialFileKind(existing.st_mode); !kind.isEmpty()) {
            error_ = QStringLiteral("it is %1, not a regular file; it was left as it is").arg(kind);
            return false;
        }
        if (existing.st_nlink > 1) {
            error_ = QStringLiteral("it has %1 names (hard links), and the others would keep the old contents; it "
                                    "was left as it is")
                         .arg(existing.st_nlink);
            return false;
        }
    }
    const QByteArray folder = Encoded(info.absolutePath());
    // Read back too where the caller asks (a video's index is moved to the front at its end).
    const int access = mode & QIODevice::ReadOnly ? O_RDWR : O_WRONLY;
    errno = EOPNOTSUPP;
    if (!WithoutLinks)
        descriptor_ = ::open(folder.constData(), O_TMPFILE | access | O_CLOEXEC, 0600);
    if (descriptor_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No anonymous files here (vfat, some network shares): a hidden one, removed should we stop.
        do {
            hidden_ = HiddenNameBeside(target_);
            descriptor_ = ::open(Encoded(hidden_).constData(), O_CREAT | O_EXCL | access | O_CLOEXEC, 0600);
        } while (descriptor_ < 0 && errno == EEXIST);
        if (descriptor_ >= 0)
            hiddenSlot_ = RememberHidden(Encoded(hidden_));
        else
            hidden_.clear();
    }
    if (descriptor_ < 0) {
        error_ = Why();
        return false;
    }
    if (!file_.open(descriptor_, mode | QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        error_ = file_.errorString();
        return false;
    }
    return true;
}

qint64 PendingFile::write(const char* data, qint64 size)
{
    const qint64 written = file_.write(data, size);
    if (written != size && error_.isEmpty())
        error_ = file_.errorString();
    return written;
}

void PendingFile::cancelWriting()
{
    file_.close();
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
    if (!hidden_.isEmpty())
        ::unlink(Encoded(hidden_).constData());
    hidden_.clear();
    ForgetHidden(hiddenSlot_);
    hiddenSlot_ = -1;
}

bool PendingFile::commit()
{
    QString error;
    if (writeFilesAtomically({{path_, {}, this}}, &error))
        return true;
    // The caller knows which file it committed: what went wrong, without the name in front.
    const QString named = path_ + QStringLiteral(": ");
    error_ = error.startsWith(named) ? error.mid(named.size()) : error;
    return false;
}

QString PendingFile::errorString() const
{
    return error_.isEmpty() ? QStringLiteral("unknown error") : error_;
}

bool writeFilesAtomically(const std::vector<FileContents>& files, QString* error)
{
    std::vector<std::unique_ptr<PendingFile>> owned;
    std::vector<PendingFile*> pending;
    QSet<QString> targets;
    const auto cannotWrite = [](const QString& path, const QString& why) {
        return QStringLiteral("%1: cannot be written (%2)").arg(Escaped(path), why);
    };
    for (const FileContents& file : files) {
        PendingFile* entry = file.written;
        if (entry == nullptr) {
            owned.push_back(std::make_unique<PendingFile>(file.path));
            entry = owned.back().get();
            if (!entry->open() || entry->write(file.bytes) != file.bytes.size())
                return Fail(error, cannotWrite(file.path, entry->errorString()));
        }
        if (entry->descriptor_ < 0)
            return Fail(error, cannotWrite(file.path, entry->errorString()));
        if (targets.contains(entry->target_))
            return Fail(error, QStringLiteral("%1: named twice").arg(Escaped(file.path)));
        targets.insert(entry->target_);
        pending.push_back(entry);
    }

    // Each file whole on the disk, with the permissions of the file it replaces.
    QSet<QString> folders;
    for (PendingFile* entry : pending) {
        struct stat old {};
        const bool existed = ::stat(Encoded(entry->target_).constData(), &old) == 0;
        ::fchmod(entry->descriptor_, existed ? (old.st_mode & 07777) : ModeForNewFile());
        // The owner and group of the file it replaces, where this process may give them (the group
        // alone where only that is allowed); else it is this process's, as any file it makes.
        if (existed && ::fchown(entry->descriptor_, old.st_uid, old.st_gid) != 0)
            (void)!::fchown(entry->descriptor_, static_cast<uid_t>(-1), old.st_gid);
        if (!entry->file_.flush() || ::fsync(entry->descriptor_) != 0)
            return Fail(error, cannotWrite(entry->path_, entry->file_.errorString()));
        folders.insert(QFileInfo(entry->target_).absolutePath());
    }
    for (const QString& folder : folders)
        RemoveLeftovers(folder);

    // Every new file gets a hidden name beside its target (an anonymous one has none yet), and
    // every old file a second one, so that it can be put back should a later rename fail.
    struct Step {
        PendingFile* file = nullptr;
        QString staged;
        int stagedSlot = -1;
        QString backup;
        int backupSlot = -1;
        bool existed = false;
        bool replaced = false;
    };
    std::vector<Step> steps;
    const auto removeHidden = [&steps] {
        for (Step& step : steps) {
            if (!step.backup.isEmpty())
                ::unlink(Encoded(step.backup).constData());
            ForgetHidden(step.backupSlot);
            step.backup.clear();
            step.backupSlot = -1;
        }
    };
    for (PendingFile* entry : pending) {
        Step step;
        step.file = entry;
        if (entry->hidden_.isEmpty()) {
            step.staged = HiddenNameBeside(entry->target_);
            const QByteArray anonymous = "/proc/self/fd/" + QByteArray::number(entry->descriptor_);
            if (::linkat(AT_FDCWD, anonymous.constData(), AT_FDCWD, Encoded(step.staged).constData(), AT_SYMLINK_FOLLOW) != 0) {
                const QString why = Why();
                for (Step& done : steps)
                    if (done.stagedSlot >= 0) {
                        ::unlink(Encoded(done.staged).constData());
                        ForgetHidden(done.stagedSlot);
                    }
                removeHidden();
                return Fail(error, cannotWrite(entry->path_, why));
            }
            step.stagedSlot = RememberHidden(Encoded(step.staged));
        } else {
            step.staged = entry->hidden_;
        }
        struct stat old {};
        step.existed = ::lstat(Encoded(entry->target_).constData(), &old) == 0;
        if (step.existed) {
            const QString backup = HiddenNameBeside(entry->target_);
            if (!WithoutLinks && ::link(Encoded(entry->target_).constData(), Encoded(backup).constData()) == 0) {
                step.backup = backup;
                step.backupSlot = RememberHidden(Encoded(backup));
            }
        }
        steps.push_back(step);
    }

    for (Step& step : steps) {
        PendingFile& entry = *step.file;
        if (::rename(Encoded(step.staged).constData(), Encoded(entry.target_).constData()) == 0) {
            step.replaced = true;
            continue;
        }
        const QString why = Why();
        QStringList lost;
        for (Step& done : steps) {
            if (done.replaced) {
                const QByteArray target = Encoded(done.file->target_);
                const bool putBack = !done.existed ? ::unlink(target.constData()) == 0
                                     : !done.backup.isEmpty() && ::rename(Encoded(done.backup).constData(), target.constData()) == 0;
                if (!putBack)
                    lost << Escaped(done.file->path_);
                continue;
            }
            if (done.stagedSlot >= 0)
                ::unlink(Encoded(done.staged).constData());
            ForgetHidden(done.stagedSlot);
        }
        removeHidden();
        for (const QString& folder : folders)
            SyncFolder(folder);
        const QString what = cannotWrite(entry.path_, why);
        return Fail(error, lost.isEmpty() ? what + QStringLiteral("; no file was changed")
                                          : what + QStringLiteral("; %1 already had the new contents and could not be "
                                                                  "given back the old (the file system keeps no second name)")
                                                       .arg(lost.join(QStringLiteral(", "))));
    }
    for (Step& step : steps) {
        ForgetHidden(step.stagedSlot);
        if (step.file->hidden_ == step.staged) {
            step.file->hidden_.clear();   // it is the target now
        }
    }
    removeHidden();
    for (const QString& folder : folders)
        SyncFolder(folder);
    for (PendingFile* entry : pending)
        entry->cancelWriting();   // closes it; nothing hidden is left to remove
    return true;
}

void removeTemporaryFiles()
{
    for (int slot = 0; slot < HiddenSlots; ++slot)
        if (HiddenState[slot] == 2)
            ::unlink(HiddenNames[slot]);
}

} // namespace platform
