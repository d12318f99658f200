#pragma once
// Writing files so that a crash, a kill or a full disk at any moment leaves each target either
// old or new, and nothing else in the user's folder. Several files are written as one: either all
// of them get their new contents, or none changes.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <memory>
#include <vector>

namespace platform {

struct FileContents;

// A file descriptor as a device, unbuffered: a write that fails says why (a full disk is "No space
// left on device"), where a QFile over a descriptor says "Unknown error" once a write is cut short.
class DescriptorDevice : public QIODevice {
public:
    void attach(int descriptor) { descriptor_ = descriptor; }
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 position) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    int descriptor_ = -1;
};

// A file being written that no one sees until it is committed. Where the file system has them it
// is an anonymous file (O_TMPFILE) in the target's folder, gone with the process should it die,
// that gets a hidden name only for the instant of its commit; elsewhere (vfat) it is a hidden file
// beside the target from the start. A hidden name is ".zentrove-PID-START-INODE.tmp": the process,
// its start time and the file's own inode, locked while in use, so that the clean-up (a second
// Ctrl+C, or a later commit into that folder) removes only what a process that has gone made, and
// never a user's file of a like name. A target that is a symbolic link is written through: its
// file gets the contents and the link stays.
class PendingFile {
public:
    explicit PendingFile(const QString& path);
    ~PendingFile();   // uncommitted, it leaves nothing
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // As QSaveFile: open, write, then commit (or cancelWriting).
    bool open(QIODevice::OpenMode mode = QIODevice::WriteOnly);
    qint64 write(const char* data, qint64 size);
    qint64 write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    QIODevice& device() { return file_; }
    void cancelWriting();
    bool commit();
    // What went wrong, naming no file: a reason after open() or write(), "cannot be written
    // (reason)" and the like after commit().
    QString errorString() const;
    QString fileName() const { return path_; }

private:
    friend bool writeFilesAtomically(const std::vector<FileContents>& files, QString* error);
    QString path_;        // as the caller named it
    QByteArray target_;   // where the contents go: the link's file for a link
    QByteArray hidden_;   // the named temporary, without O_TMPFILE
    int hiddenSlot_ = -1;
    int descriptor_ = -1;
    DescriptorDevice file_;
    QString error_;
};

struct FileContents {
    QString path;
    QByteArray bytes;
    // A file already written in full, too large to hold in memory, that takes the place of
    // `bytes`; committed with the others.
    PendingFile* written = nullptr;
};

// Writes every file, then puts each in its target's place, one after the other; should one fail,
// the targets already replaced get their old contents back (kept meanwhile in anonymous copies,
// never as a second name in the folder), or are removed when they did not exist, and a target
// that cannot be put back is named in the message. The folders are synced at the end. New files
// get the usual permissions (0666 less the umask), replaced files keep theirs and their owner.
// False, with a message naming the file, on failure.
bool writeFilesAtomically(const std::vector<FileContents>& files, QString* error);

// For the tests: true behaves as a file system without anonymous files and hard links (vfat).
void imitateFileSystemWithoutLinks(bool imitate);
// For the tests' look at what a kill leaves: whether `name` has the hidden names' form.
bool isHiddenName(const QString& name);

// Removes every hidden temporary file this process has made and not yet committed or removed.
// Safe in a signal handler: for a second Ctrl+C, which ends the program at once.
void removeTemporaryFiles();

} // namespace platform
