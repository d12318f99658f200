/*
 * Runs the work on a second thread, which reports its share and its end through atomics, while a
 * timer on the window's thread reads them and alone moves the dialog. Cancelling only sets a flag
 * that the work must look at.
 */
#include "platform/ui/BackgroundJob.h"

namespace platform {
namespace {
constexpr int ProgressSteps = 1000;
} // namespace

BackgroundJob::BackgroundJob(QWidget* window, const Look& look, Work work, Done done)
    : QObject(window)
    , dialog_(new QProgressDialog(window))
    , done_(std::move(done))
{
    dialog_->setWindowTitle(look.title);
    dialog_->setLabelText(look.label);
    dialog_->setCancelButtonText(QStringLiteral("Cancel"));
    dialog_->setRange(0, ProgressSteps);
    // Non-modal: a modal progress dialog handles the window's events inside setValue.
    dialog_->setWindowModality(Qt::NonModal);
    // Left on, these would reset and hide the dialog at 1000, though the work may still be
    // running.
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumDuration(look.showAfterMs);
    dialog_->setValue(0);
    if (look.showAfterMs == 0)
        dialog_->show();
    connect(dialog_, &QProgressDialog::canceled, this, [this] { cancel_ = true; });
    connect(&poll_, &QTimer::timeout, this, &BackgroundJob::poll);
    poll_.start(look.pollMs);
    worker_ = std::thread([this, work = std::move(work)] {
        work(cancel_, [this](double share) { progress_ = share; });
        finished_ = true;
    });
}

BackgroundJob::~BackgroundJob()
{
    // Set before the join, so that work which heeds it ends early; the thread uses this object's
    // members and must be gone before they are.
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
    delete dialog_;
}

void BackgroundJob::raise()
{
    if (dialog_) {
        dialog_->show();
        dialog_->raise();
        dialog_->activateWindow();
    }
}

void BackgroundJob::poll()
{
    if (dialog_ && dialog_->wasCanceled())
        cancel_ = true;
    if (!finished_) {
        if (dialog_ && !cancel_)
            dialog_->setValue(static_cast<int>(progress_.load() * ProgressSteps));
        return;
    }
    poll_.stop();
    worker_.join();
    if (dialog_)
        dialog_->hide();
    // Only schedules the deletion, so done_ still runs on a live object.
    deleteLater();
    done_(cancel_);
}

} // namespace platform
