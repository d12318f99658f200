#pragma once
// Writing several files as one: either all of them get their new contents, or none changes.
#include <QByteArray>
#include <QString>
#include <vector>

namespace platform {

struct FileContents {
    QString path;
    QByteArray bytes;
    // A file already written in full beside `path`, too large to hold in memory, that takes
    // the place of `bytes`: it is renamed over `path` with the others. The caller removes it
    // should the commit fail.
    QString writtenTo;
};

// Writes every file to a temporary file beside it, then renames each over its target; should a
// rename fail, the files already replaced get their old contents back (or are removed when they
// did not exist). A crash or a full disk never leaves half a file under a target's name. New
// files get the usual permissions (0666 less the umask), replaced files keep theirs. False, with
// a message naming the file, on failure.
bool writeFilesAtomically(const std::vector<FileContents>& files, QString* error);

} // namespace platform
