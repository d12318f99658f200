#pragma once
// Long work's progress on a terminal: one line, drawn over itself, with the file's name, a bar, the
// share done and the time left; wiped when it goes.
#include <QString>
#include <chrono>

namespace platform {

class TerminalProgress {
public:
    explicit TerminalProgress(const QString& file);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // The share done, 0..1; drawn at most five times a second.
    void operator()(double fraction);

private:
    using Clock = std::chrono::steady_clock;
    QString name_;
    Clock::time_point start_;
    Clock::time_point lastDrawn_;
    bool drawn_ = false;
    int width_ = 0;
};

} // namespace platform
