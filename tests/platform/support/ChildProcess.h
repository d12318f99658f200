#pragma once
// The helper programs a test starts (a sound server, a recorder): found on the PATH, and gone
// with the test even when the test is killed.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace childprocess {

// The program's path, or empty when it is not installed.
inline std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

struct Child {
    std::vector<std::string> args;   // the program's path first
    // Descriptors for its standard input, output and error; -1 leaves one as it is.
    int in = -1, out = -1, err = -1;
    // Real-time priority, where the system grants it: a sound server or a recorder must not be
    // starved by a busy machine. 0 for none.
    int realtimePriority = 0;
    std::vector<std::pair<std::string, std::string>> environment;
};

// The child's process id, or -1 when it could not be started.
inline pid_t start(const Child& child)
{
    std::vector<std::string> args = child.args;
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(1);
    if (child.realtimePriority > 0) {
        sched_param priority{};
        priority.sched_priority = child.realtimePriority;
        ::sched_setscheduler(0, SCHED_FIFO, &priority);
    }
    for (const auto& [name, value] : child.environment)
        ::setenv(name.c_str(), value.c_str(), 1);
    const int fds[3] = {child.in, child.out, child.err};
    for (int n = 0; n < 3; ++n)
        if (fds[n] >= 0)
            ::dup2(fds[n], n);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

} // namespace childprocess
