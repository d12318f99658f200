/*
 * Runs a program as a child process, blocks until it ends and turns its status and resource usage
 * into figures. SecondsOrExit builds on RunChild and keeps only the time of a successful run.
 */
#include "bench/ChildRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

ChildRun RunChild(std::vector<std::string> words)
{
    // These pointers refer into words, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit leaves the parent's copied stdio buffers unflushed.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the resources of that one process.
    wait4(child, &status, 0, &usage);
    ChildRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux gives ru_maxrss in kilobytes: 51200 becomes 50.
    run.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

double SecondsOrExit(std::vector<std::string> words)
{
    // Copied first, because words is moved away below.
    const std::string program = words.empty() ? std::string() : words.front();
    const ChildRun run = RunChild(std::move(words));
    if (run.exitCode != 0) {
        std::fprintf(stderr, "%s failed (exit code %d)\n", program.c_str(), run.exitCode);
        std::exit(1);
    }
    return run.seconds;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // An even count gives the upper middle value: index 2 of four. There must be at least one
    // value.
    return values[values.size() / 2];
}
