// Commits two files again and again, with new contents each round, until it is killed: the
// test kills it at random moments and looks at what is left. usage: commit_loop FOLDER [hidden]
// ("hidden": as on a file system without anonymous files).
#include "platform/files/FileCommit.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    // It loops until killed: should the test die first, it goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc > 2 && std::strcmp(argv[2], "hidden") == 0)
        platform::imitateFileSystemWithoutLinks(true);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (long long round = 1;; ++round) {
        // 4096 copies of one line: a file is whole when every line is the same.
        const QByteArray bytes = (QByteArray::number(round) + '\n').repeated(4096);
        QString error;
        if (!platform::writeFilesAtomically({{folder + QStringLiteral("/a.png"), bytes, nullptr},
                                             {folder + QStringLiteral("/b.mid"), bytes, nullptr}},
                                            &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            return 1;
        }
    }
}
