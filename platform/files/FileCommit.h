#pragma once
// Writing files so that a crash, a kill or a full disk at any moment leaves each target either
// old or new, and nothing else in the user's folder. Several files are written as one: either all
// of them get their new contents, or none changes.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <vector>

namespace platform {

struct FileContents;

// A file being written that no one sees until it is committed. Where the file system has them it
// is an anonymous file (O_TMPFILE) in the target's folder, gone with the process should it die;
// elsewhere a hidden ".zentrove-PID-..." file beside the target, removed by removeTemporaryFiles
// (a second Ctrl+C) or by a later commit into that folder once its process has gone. A target that
// is a symbolic link is written through: its file gets the contents and the link stays.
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
    QString path_;     // as the caller named it
    QString target_;   // where the contents go: the link's file for a link
    QString hidden_;   // the named temporary, without O_TMPFILE
    int hiddenSlot_ = -1;
    int descriptor_ = -1;
    QFile file_;
    QString error_;
};

struct FileContents {
    QString path;
    QByteArray bytes;
    // A file already written in full, too large to hold in memory, that takes the place of
    // `bytes`; committed with the others.
    PendingFile* written = nullptr;
};

// Writes every file, then puts each in its target's place; should one fail, the targets already
// replaced get their old contents back (or are removed when they did not exist), and a target
// that cannot be put back is named in the message. The folders are synced at the end. New files
// get the usual permissions (0666 less the umask), replaced files keep theirs. False, with a
// message naming the file, on failure.
bool writeFilesAtomically(const std::vector<FileContents>& files, QString* error);

// For the tests: true behaves as a file system without anonymous files and hard links (vfat).
void imitateFileSystemWithoutLinks(bool imitate);

// Removes every hidden temporary file this process has made and not yet committed or removed.
// Safe in a signal handler: for a second Ctrl+C, which ends the program at once.
void removeTemporaryFiles();

} // namespace platform
