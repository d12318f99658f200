#pragma once
// What the benchmarks that time whole programs share: one child process run from fork to exit,
// with its own figures, and the median of a run's samples.
#include <string>
#include <vector>

struct ChildRun {
    double seconds = 0;
    double peakMegabytes = 0;   // the child's peak resident memory, as the system gives it
    int exitCode = -1;          // -1 when it did not exit by itself
};

// Runs words[0] with the arguments words[1..] and waits for it; the time is the wall time from
// fork to its exit.
ChildRun RunChild(std::vector<std::string> words);
// RunChild's seconds; a child that fails ends the benchmark with a message, as a figure from a
// failed run would mislead.
double SecondsOrExit(std::vector<std::string> words);

double Median(std::vector<double> values);
