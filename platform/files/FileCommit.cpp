// One job, writing files so that each is old or new whatever happens, kept whole on purpose: the
// steps of a commit (stage, back up, rename, put back) share the bookkeeping of what was done, and
// reading them in one place is how their order can be checked.
#include "platform/files/FileCommit.h"

#include "platform/files/FileName.h"
#include "platform/files/FileRead.h"
#include "platform/text/OutsideText.h"

#include <QDir>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char HiddenPrefix[] = ".zentrove-";
constexpr char HiddenSuffix[] = ".tmp";
// The name a hidden file has for the instant between its making and its renaming, where the file
// system has no anonymous files; it is empty then.
constexpr char PlaceholderMark[] = "new";
std::atomic<bool> WithoutLinks{false};

// The hidden files of this process, in fixed storage that a signal handler can read: a slot is
// free (0), being filled (1) or names a file (2).
constexpr int HiddenSlots = 64;
char HiddenNames[HiddenSlots][PATH_MAX];
std::atomic<int> HiddenState[HiddenSlots];
std::atomic<unsigned> PlaceholderCounter{0};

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

QString Why()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray FolderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// A symbolic link is written through to its file, as editors do, so that the link stays. The
// result is absolute and without "." or "..", so that one file named twice is seen as one.
QByteArray Resolved(QByteArray path)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status {};
        if (::lstat(path.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            break;
        char link[PATH_MAX];
        const ssize_t length = ::readlink(path.constData(), link, sizeof link);
        if (length <= 0 || length >= static_cast<ssize_t>(sizeof link))
            break;
        const QByteArray to(link, static_cast<qsizetype>(length));
        path = to.startsWith('/') ? to : FolderOf(path) + '/' + to;
    }
    if (!path.startsWith('/')) {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here))
            path = QByteArray(here) + '/' + path;
    }
    return pathBytes(QDir::cleanPath(pathFromBytes(path)));
}

// When a process started, in clock ticks after boot (field 22 of /proc/PID/stat): with its id, it
// tells a process from a later one given the same id. 0 where /proc cannot say.
unsigned long long StartOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    char text[1024];
    const ssize_t got = ::read(descriptor, text, sizeof text - 1);
    ::close(descriptor);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    // The command's name, in parentheses, may hold spaces: the fields count from the last ')'.
    const char* field = std::strrchr(text, ')');
    for (int n = 0; n < 20 && field; ++n)
        field = std::strchr(field + 1, ' ');
    return field ? std::strtoull(field + 1, nullptr, 10) : 0;
}

unsigned long long OwnStart()
{
    static std::atomic<pid_t> known{0};
    static std::atomic<unsigned long long> start{0};
    if (known != ::getpid()) {
        start = StartOf(::getpid());
        known = ::getpid();
    }
    return start;
}

QByteArray HiddenBase(const QByteArray& folder)
{
    return folder + '/' + HiddenPrefix + QByteArray::number(::getpid()) + '-' + QByteArray::number(OwnStart()) + '-';
}

QByteArray HiddenNameOf(const QByteArray& folder, ino_t inode)
{
    return HiddenBase(folder) + QByteArray::number(static_cast<qulonglong>(inode)) + HiddenSuffix;
}

struct HiddenParts {
    pid_t pid = 0;
    unsigned long long start = 0;
    unsigned long long inode = 0;
    bool placeholder = false;
};

// The parts of a hidden name, exactly ".zentrove-PID-START-INODE.tmp" (or "-newN.tmp" for a
// placeholder), or nothing for any other name.
std::optional<HiddenParts> ParseHidden(QByteArrayView name)
{
    if (!name.startsWith(HiddenPrefix) || !name.endsWith(HiddenSuffix))
        return std::nullopt;
    name = name.sliced(sizeof HiddenPrefix - 1);
    name.chop(sizeof HiddenSuffix - 1);
    const auto number = [&name](unsigned long long* value) {
        qsizetype digits = 0;
        while (digits < name.size() && digits < 20 && name[digits] >= '0' && name[digits] <= '9')
            ++digits;
        if (digits == 0)
            return false;
        *value = std::strtoull(name.first(digits).toByteArray().constData(), nullptr, 10);
        name = name.sliced(digits);
        return true;
    };
    HiddenParts parts;
    unsigned long long pid = 0;
    if (!number(&pid) || pid == 0 || pid > 0x7fffffff || !name.startsWith('-'))
        return std::nullopt;
    name = name.sliced(1);
    if (!number(&parts.start) || !name.startsWith('-'))
        return std::nullopt;
    name = name.sliced(1);
    parts.placeholder = name.startsWith(PlaceholderMark);
    if (parts.placeholder)
        name = name.sliced(sizeof PlaceholderMark - 1);
    if (!number(&parts.inode) || !name.isEmpty())
        return std::nullopt;
    parts.pid = static_cast<pid_t>(pid);
    return parts;
}

// Whether the process that made a hidden name has gone: no process has its id, or the one that
// has it started at another time.
bool MakerGone(const HiddenParts& parts)
{
    if (parts.pid == ::getpid())
        return parts.start != OwnStart();
    if (::kill(parts.pid, 0) != 0 && errno == ESRCH)
        return true;
    const unsigned long long start = StartOf(parts.pid);
    return start != 0 && start != parts.start;
}

// Removes what processes that have gone left in `folder`, and only what is provably theirs: a
// file of exactly the hidden names' form, of a process that is gone, whose name carries its own
// inode (or which is an empty placeholder), with no other name, and whose lock no one holds.
void RemoveLeftovers(const QByteArray& folder)
{
    const int directory = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return;
    const int listed = ::dup(directory);
    DIR* list = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!list) {
        if (listed >= 0)
            ::close(listed);
        ::close(directory);
        return;
    }
    while (const dirent* entry = ::readdir(list)) {
        const std::optional<HiddenParts> parts = ParseHidden(entry->d_name);
        if (!parts || !MakerGone(*parts))
            continue;
        const int file = ::openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0)
            continue;
        struct stat status {};
        const bool theirs = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1
                            && (parts->placeholder ? status.st_size == 0 : status.st_ino == parts->inode)
                            && ::flock(file, LOCK_EX | LOCK_NB) == 0;
        if (theirs)
            ::unlinkat(directory, entry->d_name, 0);
        ::close(file);
    }
    ::closedir(list);
    ::close(directory);
}

// Without anonymous files: a hidden file from the start, made under a placeholder name, locked,
// and at once given the name that carries its inode.
int MakeHiddenFile(const QByteArray& folder, int access, QByteArray* name, int* slot)
{
    QByteArray placeholder;
    int descriptor = -1;
    do {
        placeholder = HiddenBase(folder) + PlaceholderMark + QByteArray::number(PlaceholderCounter++) + HiddenSuffix;
        descriptor = ::open(placeholder.constData(), O_CREAT | O_EXCL | access | O_CLOEXEC, 0600);
    } while (descriptor < 0 && errno == EEXIST);
    if (descriptor < 0)
        return -1;
    const int placeholderSlot = RememberHidden(placeholder);
    ::flock(descriptor, LOCK_EX);
    struct stat status {};
    *name = placeholder;
    if (::fstat(descriptor, &status) == 0) {
        const QByteArray named = HiddenNameOf(folder, status.st_ino);
        if (::rename(placeholder.constData(), named.constData()) == 0)
            *name = named;
    }
    *slot = RememberHidden(*name);
    ForgetHidden(placeholderSlot);
    return descriptor;
}

// Gives an anonymous file the name `target`: a hidden name for the instant before the rename.
bool RenameAnonymous(int descriptor, const QByteArray& target)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return false;
    const QByteArray staged = HiddenNameOf(FolderOf(target), status.st_ino);
    const QByteArray anonymous = "/proc/self/fd/" + QByteArray::number(descriptor);
    if (::linkat(AT_FDCWD, anonymous.constData(), AT_FDCWD, staged.constData(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    const int slot = RememberHidden(staged);
    const bool renamed = ::rename(staged.constData(), target.constData()) == 0;
    const int why = errno;
    if (!renamed)
        ::unlink(staged.constData());
    ForgetHidden(slot);
    errno = why;
    return renamed;
}

bool CopyContents(int from, int to)
{
    if (::ioctl(to, FICLONE, from) == 0)
        return true;
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied == 0)
            return true;
        if (copied > 0 || errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        break;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR)
                return false;
            done += put > 0 ? put : 0;
        }
    }
}

// An anonymous copy of the file `target`, with its permissions and owner, to put back should a
// later file of the same commit fail; -1, with errno, where the folder takes no anonymous file or
// the copy fails.
int AnonymousCopy(const QByteArray& target, const struct stat& old)
{
    const int copy = ::open(FolderOf(target).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (copy < 0)
        return -1;
    const int source = ::open(target.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const bool copied = source >= 0 && CopyContents(source, copy);
    const int why = errno;
    if (source >= 0)
        ::close(source);
    if (!copied) {
        ::close(copy);
        errno = why;
        return -1;
    }
    ::fchmod(copy, old.st_mode & 07777);
    (void)!::fchown(copy, old.st_uid, old.st_gid);
    ::flock(copy, LOCK_EX);
    return copy;
}

bool NoAnonymousFiles(int why)
{
    return why == EOPNOTSUPP || why == EISDIR || why == EINVAL;
}

mode_t ModeForNewFile()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void SyncFolder(const QByteArray& folder)
{
    const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

bool isHiddenName(const QString& name)
{
    return ParseHidden(pathBytes(name)).has_value();
}

qint64 DescriptorDevice::size() const
{
    struct stat status {};
    return ::fstat(descriptor_, &status) == 0 ? static_cast<qint64>(status.st_size) : 0;
}

bool DescriptorDevice::seek(qint64 position)
{
    if (!QIODevice::seek(position))
        return false;
    if (::lseek(descriptor_, static_cast<off_t>(position), SEEK_SET) >= 0)
        return true;
    setErrorString(Why());
    return false;
}

qint64 DescriptorDevice::readData(char* data, qint64 maxSize)
{
    for (;;) {
        const ssize_t got = ::read(descriptor_, data, static_cast<std::size_t>(maxSize));
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            setErrorString(Why());
            return -1;
        }
    }
}

qint64 DescriptorDevice::writeData(const char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t put = ::write(descriptor_, data + done, static_cast<std::size_t>(size - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            setErrorString(put < 0 ? Why() : QStringLiteral("nothing could be written"));
            return done > 0 ? done : -1;
        }
        done += put;
    }
    return done;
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
    target_ = Resolved(pathBytes(path_));
    // A device, a FIFO or a socket is not replaced by a file (through a link to /dev/null, say),
    // and a file with other names is not replaced under one of them while the others keep the
    // old contents: both are left as they are.
    struct stat existing {};
    if (::stat(target_.constData(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            error_ = QStringLiteral("it is a folder");
            return false;
        }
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
    const QByteArray folder = FolderOf(target_);
    // Before this file adds a hidden name of its own (at once, on a file system without anonymous
    // files): what killed processes left goes first, so that leftovers do not pile up while each
    // process is killed before its commit cleans up. The commit looks again.
    RemoveLeftovers(folder);
    // Read back too where the caller asks (a video's index is moved to the front at its end).
    const int access = mode & QIODevice::ReadOnly ? O_RDWR : O_WRONLY;
    errno = EOPNOTSUPP;
    if (!WithoutLinks)
        descriptor_ = ::open(folder.constData(), O_TMPFILE | access | O_CLOEXEC, 0600);
    if (descriptor_ >= 0)
        ::flock(descriptor_, LOCK_EX);   // held until it is closed: its hidden name is in use
    else if (NoAnonymousFiles(errno))
        descriptor_ = MakeHiddenFile(folder, access, &hidden_, &hiddenSlot_);
    if (descriptor_ < 0) {
        error_ = Why();
        return false;
    }
    file_.attach(descriptor_);
    if (!file_.open(mode | QIODevice::WriteOnly | QIODevice::Unbuffered)) {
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
        ::unlink(hidden_.constData());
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
    const QString named = Escaped(path_) + QStringLiteral(": ");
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
    QSet<QByteArray> targets;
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
    QSet<QByteArray> folders;
    for (PendingFile* entry : pending) {
        struct stat old {};
        const bool existed = ::stat(entry->target_.constData(), &old) == 0;
        ::fchmod(entry->descriptor_, existed ? (old.st_mode & 07777) : ModeForNewFile());
        // The owner and group of the file it replaces, where this process may give them (the group
        // alone where only that is allowed); else it is this process's, as any file it makes.
        if (existed && ::fchown(entry->descriptor_, old.st_uid, old.st_gid) != 0)
            (void)!::fchown(entry->descriptor_, static_cast<uid_t>(-1), old.st_gid);
        if (::fsync(entry->descriptor_) != 0)
            return Fail(error, cannotWrite(entry->path_, Why()));
        folders.insert(FolderOf(entry->target_));
    }
    for (const QByteArray& folder : folders)
        RemoveLeftovers(folder);

    // The old contents of every target but the last, in anonymous copies, so that they can be put
    // back should a later file fail; the last one's failure changes nothing.
    struct Step {
        PendingFile* file = nullptr;
        int backup = -1;
        bool existed = false;
        bool replaced = false;
    };
    std::vector<Step> steps;
    const auto closeBackups = [&steps] {
        for (Step& step : steps)
            if (step.backup >= 0) {
                ::close(step.backup);
                step.backup = -1;
            }
    };
    for (std::size_t i = 0; i < pending.size(); ++i) {
        Step step;
        step.file = pending[i];
        struct stat old {};
        step.existed = ::lstat(step.file->target_.constData(), &old) == 0;
        if (step.existed && i + 1 < pending.size() && !WithoutLinks) {
            step.backup = AnonymousCopy(step.file->target_, old);
            if (step.backup < 0 && !NoAnonymousFiles(errno)) {
                const QString why = Why();
                closeBackups();
                return Fail(error, cannotWrite(step.file->path_, why) + QStringLiteral("; no file was changed"));
            }
        }
        steps.push_back(step);
    }

    for (Step& step : steps) {
        PendingFile& entry = *step.file;
        const bool placed = entry.hidden_.isEmpty() ? RenameAnonymous(entry.descriptor_, entry.target_)
                                                    : ::rename(entry.hidden_.constData(), entry.target_.constData()) == 0;
        if (placed) {
            step.replaced = true;
            continue;
        }
        const QString why = Why();
        QStringList lost;
        for (Step& done : steps) {
            if (!done.replaced)
                continue;
            const QByteArray& target = done.file->target_;
            const bool putBack = !done.existed ? ::unlink(target.constData()) == 0
                                 : done.backup >= 0 && ::fsync(done.backup) == 0 && RenameAnonymous(done.backup, target);
            if (!putBack)
                lost << Escaped(done.file->path_);
        }
        closeBackups();
        for (const QByteArray& folder : folders)
            SyncFolder(folder);
        const QString what = cannotWrite(entry.path_, why);
        return Fail(error, lost.isEmpty() ? what + QStringLiteral("; no file was changed")
                                          : what + QStringLiteral("; %1 already had the new contents and could not be "
                                                                  "given back the old (the file system keeps no "
                                                                  "anonymous copy)")
                                                       .arg(lost.join(QStringLiteral(", "))));
    }
    closeBackups();
    for (PendingFile* entry : pending) {
        entry->hidden_.clear();   // it is the target now
        ForgetHidden(entry->hiddenSlot_);
        entry->hiddenSlot_ = -1;
    }
    for (const QByteArray& folder : folders)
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
