/*
 * Takes the user from a poster's settings, through a file name, to a render on a worker thread
 * with a progress window. MakePoster opens PosterDialog, whose accept checks the entries and emits
 * jobChosen; AskForFile then asks for the file, and its answer creates a PosterRender that runs
 * RenderPoster. The stages hand over by signals instead of nested event loops. CurrentRender and
 * OpenDialog hold the stage reached, and as QPointers they go null by themselves when their object
 * is deleted.
 */
#include "poster/PosterDialog.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "platform/Application.h"
#include "poster/Poster.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QSpinBox>
#include <QTimer>
#include <stdexcept>
#include <thread>

namespace {

constexpr int DefaultSize = 4096;
constexpr int ProgressSteps = 1000;

// What the dialog showed last, so that the next poster starts from the same choices.
struct Choices {
    int size = DefaultSize;
    // Empty stands for the default number of points at the remembered size.
    QString points;
    PosterDensity density = PosterDensity::Linear;
    QString folder = QDir::homePath();
};
Choices LastChoices;

// One render beside the window. It belongs to the window: closing the window cancels it, and
// the worker is joined before the job is gone, so no file is left half-written.
class PosterRender : public QObject {
public:
    PosterRender(const PosterJob& job, const QString& file, QWidget* window)
        : QObject(window)
        , file_(file)
        , dialog_(new QProgressDialog(window))
    {
        dialog_->setWindowTitle(QStringLiteral("Poster"));
        dialog_->setLabelText(
            QStringLiteral("Rendering %1 (%2 x %2)...").arg(QFileInfo(file).fileName()).arg(job.size));
        dialog_->setCancelButtonText(QStringLiteral("Cancel"));
        dialog_->setRange(0, ProgressSteps);
        dialog_->setWindowModality(Qt::NonModal);
        // Reaching the maximum must not hide or reset the window: poll hides it once the worker
        // has been joined.
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumDuration(0);
        dialog_->setValue(0);
        // This just raises the flag. The worker stops at its next look at it, and poll then cleans
        // up as after a normal end.
        connect(dialog_, &QProgressDialog::canceled, this, [this] { cancel_ = true; });
        dialog_->show();

        // The window's thread only looks at the progress now and then.
        connect(&poll_, &QTimer::timeout, this, &PosterRender::poll);
        poll_.start(100);
        // Started last, when the members the thread uses are set up. The job is captured by value;
        // outcome_ and error_ are plain fields, so they are written before finished_ is set and
        // read by poll after it.
        worker_ = std::thread([this, job] {
            outcome_ = RenderPoster(job, file_, cancel_, [this](double fraction) { progress_ = fraction; }, &error_);
            finished_ = true;
        });
    }

    // After a normal end poll has already joined the worker, so joinable is false and there is
    // nothing to wait for. Otherwise this blocks until the worker has noticed the flag.
    ~PosterRender() override
    {
        cancel_ = true;
        if (worker_.joinable())
            worker_.join();
        delete dialog_;
    }

    void raise()
    {
        if (dialog_) {
            dialog_->show();
            dialog_->raise();
            dialog_->activateWindow();
        }
    }

private:
    void poll()
    {
        if (!finished_) {
            if (dialog_ && !cancel_)
                dialog_->setValue(static_cast<int>(progress_.load() * ProgressSteps));
            return;
        }
        // Without the stop, another tick could come before the deferred deletion and join the
        // thread a second time, which throws.
        poll_.stop();
        worker_.join();
        if (dialog_)
            dialog_->hide();
        // The results are copied and the deletion is scheduled before the message, so nothing
        // below touches a member, even if events are handled while the message shows.
        const PosterOutcome outcome = outcome_;
        const QString error = error_;
        deleteLater();
        if (outcome == PosterOutcome::Failed)
            platform::Application::showError(error);
    }

    QString file_;
    QPointer<QProgressDialog> dialog_;
    QTimer poll_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<double> progress_{0};
    std::atomic<bool> finished_{false};
    PosterOutcome outcome_ = PosterOutcome::Failed;
    QString error_;
};

QPointer<PosterRender> CurrentRender;
// The poster dialog or the file dialog after it, while one is open: one poster at a time, so
// that each is checked against the memory it would really have.
QPointer<QDialog> OpenDialog;

// "sky" becomes "sky.png", while a name that has a suffix, such as "sky.jpg", stays as it is.
QString WithPngSuffix(const QString& file)
{
    return QFileInfo(file).suffix().isEmpty() ? file + QStringLiteral(".png") : file;
}

void AskForFile(const PosterJob& job)
{
    auto* files = new QFileDialog(Form1, QStringLiteral("Save Poster"),
                                  QDir(LastChoices.folder).filePath(QStringLiteral("poster.png")),
                                  QStringLiteral("PNG images (*.png)"));
    files->setAttribute(Qt::WA_DeleteOnClose);
    files->setAcceptMode(QFileDialog::AcceptSave);
    files->setDefaultSuffix(QStringLiteral("png"));
    // This takes the place of the poster dialog, which has been accepted and is on its way out;
    // its deletion no longer affects OpenDialog.
    OpenDialog = files;
    // The job is copied into the handler because this function returns long before a file is
    // chosen. Cancelling the file dialog emits no fileSelected, so no render starts.
    QObject::connect(files, &QFileDialog::fileSelected, Form1, [job](const QString& chosen) {
        const QString file = WithPngSuffix(chosen);
        LastChoices.folder = QFileInfo(file).absolutePath();
        CurrentRender = new PosterRender(job, file, Form1);
    });
    files->open();
}

} // namespace

PosterDialog::PosterDialog(QWidget* parent)
    : QDialog(parent)
    , sizeBox(new QSpinBox(this))
    , pointsEdit(new QLineEdit(this))
    , densityBox(new QComboBox(this))
{
    setWindowTitle(QStringLiteral("Poster"));
    sizeBox->setRange(MinPosterSize, MaxPosterSize);
    sizeBox->setSuffix(QStringLiteral(" pixels"));
    sizeBox->setValue(LastChoices.size);
    shownDefault_ = DefaultPosterPoints(LastChoices.size);
    pointsEdit->setText(LastChoices.points.isEmpty() ? QString::number(shownDefault_) : LastChoices.points);
    pointsEdit->setToolTip(QStringLiteral("A whole number, such as 500000000 or 5e8"));
    // The enum value travels as item data, which job reads back; the index set below relies on
    // Linear being added first.
    densityBox->addItem(QStringLiteral("Linear, as Render paints"), static_cast<int>(PosterDensity::Linear));
    densityBox->addItem(QStringLiteral("Logarithmic: shows faint structure"), static_cast<int>(PosterDensity::Log));
    densityBox->setCurrentIndex(LastChoices.density == PosterDensity::Log ? 1 : 0);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("&Size (width and height):"), sizeBox);
    form->addRow(QStringLiteral("&Points:"), pointsEdit);
    form->addRow(QStringLiteral("&Colours:"), densityBox);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PosterDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PosterDialog::reject);
    // Connected after the fields are filled, so setting the remembered size above does not run
    // sizeChanged.
    connect(sizeBox, &QSpinBox::valueChanged, this, &PosterDialog::sizeChanged);
}

// Numbers are compared, not text, so the default retyped in another notation still counts as the
// default. shownDefault_ moves on even when the user's own number is kept.
void PosterDialog::sizeChanged(int size)
{
    // The points follow the size while they are still the default the dialog filled in.
    if (ParsePosterPoints(pointsEdit->text()) == shownDefault_)
        pointsEdit->setText(QString::number(DefaultPosterPoints(size)));
    shownDefault_ = DefaultPosterPoints(size);
}

// Fills the job from the fields and from the program's current vertices, ratio and rule. On false
// the job is filled in all the same, and problem says why it cannot be rendered.
bool PosterDialog::job(PosterJob& job, QString* problem) const
{
    job.vertices = CurrentPosterVertices();
    job.size = sizeBox->value();
    job.points = ParsePosterPoints(pointsEdit->text());
    job.density = static_cast<PosterDensity>(densityBox->currentData().toInt());
    job.threads = DefaultPosterThreads();
    job.ratio = JumpRatio;
    job.rule = ChosenRule;
    job.background = true;
    // Checked ahead of PosterJobProblem so that the message can quote the text as typed, not the
    // number parsed from it.
    if (job.points < 1 || job.points > MaxPosterPoints) {
        *problem = QStringLiteral("The number of points must be a whole number from 1 to 1e11, such as 2000000000 "
                                  "or 2e9, not \"%1\".")
                       .arg(pointsEdit->text());
        return false;
    }
    *problem = PosterJobProblem(job, AvailableMemoryBytes());
    return problem->isEmpty();
}

// On a problem QDialog::accept is not reached, so the dialog stays open with the entries in place.
void PosterDialog::accept()
{
    PosterJob chosen;
    QString problem;
    if (!job(chosen, &problem)) {
        platform::Application::showError(problem);
        return;
    }
    LastChoices.size = chosen.size;
    LastChoices.points = ParsePosterPoints(pointsEdit->text()) == DefaultPosterPoints(chosen.size) ? QString()
                                                                                                   : pointsEdit->text();
    LastChoices.density = chosen.density;
    // Closing comes first, so the file dialog opened by jobChosen does not appear over this one.
    // Deletion on close is deferred, so the object still exists for the emit.
    QDialog::accept();
    emit jobChosen(chosen);
}

// Throws while a render is under way, after bringing its progress window forward; an open dialog
// is just raised.
void MakePoster()
{
    if (CurrentRender) {
        CurrentRender->raise();
        throw std::runtime_error("A poster is being rendered: make the next one when it has finished, or cancel it");
    }
    if (OpenDialog) {
        OpenDialog->raise();
        OpenDialog->activateWindow();
        return;
    }
    // Open, not exec: a modal loop here would hold up a sweep playing in the window.
    auto* dialog = new PosterDialog(Form1);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    OpenDialog = dialog;
    QObject::connect(dialog, &PosterDialog::jobChosen, Form1, &AskForFile);
    dialog->open();
}

// Stays true for a moment after the worker ends, until the deferred deletion of the PosterRender
// has run.
bool PosterRendering()
{
    return !CurrentRender.isNull();
}
