#pragma once
// Work on a thread of its own behind a progress dialog that never holds up the window: the
// window's thread looks at the progress now and then, Cancel asks the work to stop, and once the
// work has ended, `done` runs on the window's thread. The job belongs to the window: closing the
// window cancels it and waits for the thread, so no file is left half-written.
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

namespace platform {

class BackgroundJob : public QObject {
public:
    struct Look {
        QString title;
        QString label;
        int showAfterMs = 0;   // a job done sooner never shows its dialog
        int pollMs = 100;
    };
    // `work` runs on the job's thread; it stops early when `cancel` is set and says how far it
    // is, from 0 to 1, through `progress`. `done` is told whether the job was cancelled, and the
    // job deletes itself after it.
    using Work = std::function<void(const std::atomic<bool>& cancel, const std::function<void(double)>& progress)>;
    using Done = std::function<void(bool cancelled)>;

    BackgroundJob(QWidget* window, const Look& look, Work work, Done done);
    ~BackgroundJob() override;
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Brings its dialog forward.
    void raise();

private:
    void poll();

    QPointer<QProgressDialog> dialog_;
    QTimer poll_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<double> progress_{0};
    std::atomic<bool> finished_{false};
    Done done_;
};

} // namespace platform
