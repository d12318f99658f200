/*
 * Leads from Ctrl+P to a rendering poster in stages that each return to the event loop. MakePoster
 * opens the dialog, accept checks the job and emits jobChosen, AskForFile opens the file dialog,
 * and the chosen file starts the background render. OpenDialog and CurrentRender become null by
 * themselves when their object is deleted, which is how MakePoster knows whether a stage is still
 * under way. LastChoices carries the size, points, density and folder to the next dialog, while
 * the colours are kept in the session's ChosenColours.
 */
#include "app/PosterDialog.h"

#include "app/Unit1.h"
#include "chaos/Chaos.h"
#include "platform/ui/Application.h"
#include "platform/ui/BackgroundJob.h"
#include "poster/Poster.h"
#include "visualizer/Visualizer.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

constexpr int DefaultSize = 4096;

// What the dialog showed last, so that the next poster starts from the same choices.
struct Choices {
    int size = DefaultSize;
    // Empty stands for the default of the size, which the next dialog then works out afresh.
    QString points;
    PosterDensity density = PosterDensity::Linear;
    QString folder = QDir::homePath();
};
Choices LastChoices;

// The one render beside the window, while it runs.
QPointer<platform::BackgroundJob> CurrentRender;

platform::BackgroundJob* RenderBesideTheWindow(const PosterJob& job, const QString& file)
{
    struct Outcome {
        PosterOutcome outcome = PosterOutcome::Failed;
        QString error;
    };
    // Both lambdas hold a share of the result, because this function returns while the render is
    // still going on. The job and the file name are copied into them for the same reason.
    auto outcome = std::make_shared<Outcome>();
    const platform::BackgroundJob::Look look{
        QStringLiteral("Poster"),
        QStringLiteral("Rendering %1 (%2 x %2)...").arg(QFileInfo(file).fileName()).arg(job.size), 0, 100};
    return new platform::BackgroundJob(
        Form1, look,
        [outcome, job, file](const std::atomic<bool>& cancel, const std::function<void(double)>& progress) {
            outcome->outcome = RenderPoster(job, file, cancel, progress, &outcome->error);
        },
        [outcome, file](bool) {
            // Only a failure is reported here; any other outcome ends without a message.
            if (outcome->outcome == PosterOutcome::Failed)
                platform::Application::showError(QStringLiteral("%1: %2").arg(file, outcome->error));
        });
}
// The poster dialog or the file dialog after it, while one is open: one poster at a time, so
// that each is checked against the memory it would really have.
QPointer<QDialog> OpenDialog;

QString WithPngSuffix(const QString& file)
{
    // A name without a suffix gets one, so "rose" becomes "rose.png"; a name that has one, such as
    // "rose.png", is kept as typed.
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
    // Takes over from the poster dialog, which has just closed. The pointer now follows the file
    // dialog, so the later deletion of the poster dialog does not clear it and a second Ctrl+P
    // finds this one open.
    OpenDialog = files;
    // The job is captured by value: the reference points to a local variable of
    // PosterDialog::accept, which is gone by the time a file is chosen.
    QObject::connect(files, &QFileDialog::fileSelected, Form1, [job](const QString& chosen) {
        const QString file = WithPngSuffix(chosen);
        LastChoices.folder = QFileInfo(file).absolutePath();
        CurrentRender = RenderBesideTheWindow(job, file);
    });
    files->open();
}

} // namespace

PosterDialog::PosterDialog(QWidget* parent)
    : QDialog(parent)
    , sizeBox(new QSpinBox(this))
    , pointsEdit(new QLineEdit(this))
    , densityBox(new QComboBox(this))
    , colourBox(new QComboBox(this))
    , gammaBox(new QDoubleSpinBox(this))
{
    setWindowTitle(QStringLiteral("Poster"));
    sizeBox->setRange(MinPosterSize, MaxPosterSize);
    sizeBox->setSuffix(QStringLiteral(" pixels"));
    sizeBox->setValue(LastChoices.size);
    shownDefault_ = DefaultPosterPoints(LastChoices.size);
    pointsEdit->setText(LastChoices.points.isEmpty() ? QString::number(shownDefault_) : LastChoices.points);
    pointsEdit->setToolTip(QStringLiteral("A whole number, such as 500000000 or 5e8"));
    densityBox->addItem(QStringLiteral("Linear, as Render paints"), static_cast<int>(PosterDensity::Linear));
    densityBox->addItem(QStringLiteral("Logarithmic: shows faint structure"), static_cast<int>(PosterDensity::Log));
    densityBox->setCurrentIndex(LastChoices.density == PosterDensity::Log ? 1 : 0);
    // The enum value travels as item data and is looked up with findData, so these rows can be
    // reordered without changing what a choice means.
    const std::pair<ColourMap, const char*> colourNames[] = {
        {ColourMap::Heat, "Heat map, as Render paints"}, {ColourMap::Smooth, "Heat map, smoothly blended"},
        {ColourMap::Viridis, "Viridis"},                 {ColourMap::Magma, "Magma"},
        {ColourMap::Grey, "Grey"},                       {ColourMap::Vertex, "By vertex: each vertex its own hue"},
    };
    for (const auto& [map, name] : colourNames)
        colourBox->addItem(QString::fromUtf8(name), static_cast<int>(map));
    // The options keep gamma as whole hundredths and the box shows the fraction: 220 appears as
    // 2.20.
    gammaBox->setRange(MinGamma / 100.0, MaxGamma / 100.0);
    gammaBox->setDecimals(2);
    gammaBox->setSingleStep(0.1);
    gammaBox->setToolTip(QStringLiteral("Brightness raised to 1 / gamma: above 1 lifts faint cells. The heat map keeps Render's colours."));
    showColours();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("&Size (width and height):"), sizeBox);
    form->addRow(QStringLiteral("&Points:"), pointsEdit);
    form->addRow(QStringLiteral("&Density:"), densityBox);
    form->addRow(QStringLiteral("&Colours:"), colourBox);
    form->addRow(QStringLiteral("&Gamma:"), gammaBox);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PosterDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PosterDialog::reject);
    // Connected after the size and points were filled in, so restoring the last choices does not
    // run sizeChanged.
    connect(sizeBox, &QSpinBox::valueChanged, this, &PosterDialog::sizeChanged);
    // A session opened meanwhile brings its own colours.
    connect(Form1, &TForm1::OptionsChanged, this, &PosterDialog::showColours);
}

// Runs at construction and again on each OptionsChanged, when a colour or gamma picked here but
// not yet confirmed gives way to the session's.
void PosterDialog::showColours()
{
    colourBox->setCurrentIndex(colourBox->findData(static_cast<int>(ChosenColours.map)));
    gammaBox->setValue(ChosenColours.gamma / 100.0);
}

void PosterDialog::sizeChanged(int size)
{
    // The points follow the size while they are still the default the dialog filled in.
    if (ParsePosterPoints(pointsEdit->text()) == shownDefault_)
        pointsEdit->setText(QString::number(DefaultPosterPoints(size)));
    // Moves on only after the comparison above, which needs the default of the old size. It moves
    // even when the points were typed by hand, so typing the default of the present size makes
    // them follow the size again.
    shownDefault_ = DefaultPosterPoints(size);
}

// Fills in the whole job before judging it, so after a false return the job holds values but must
// not be rendered. The game is taken first and the dialog's own values are set over it.
bool PosterDialog::job(PosterJob& job, QString* problem) const
{
    TakeCurrentGame(job);
    job.size = sizeBox->value();
    job.points = ParsePosterPoints(pointsEdit->text());
    job.density = static_cast<PosterDensity>(densityBox->currentData().toInt());
    // Rounded, not cut: 1.15 * 100 comes out just under 115 in floating point, and a plain cast
    // would store 114.
    job.colours = {static_cast<ColourMap>(colourBox->currentData().toInt()),
                   static_cast<int>(std::lround(gammaBox->value() * 100))};
    job.threads = DefaultPosterThreads();
    job.background = true;
    if (job.points < 1 || job.points > MaxPosterPoints) {
        *problem = QStringLiteral("The number of points must be a whole number from 1 to 1e11, such as 2000000000 "
                                  "or 2e9, not \"%1\".")
                       .arg(pointsEdit->text());
        return false;
    }
    *problem = PosterJobProblem(job, AvailableMemoryBytes());
    // An empty text means that the job can be rendered, so a successful call also leaves the
    // problem empty.
    return problem->isEmpty();
}

// An unusable value shows its reason and leaves the dialog open with everything as typed.
// LastChoices and the session's colours change only once the whole job has passed.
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
    if (chosen.colours != ChosenColours)
        ChangeColours(chosen.colours);
    QDialog::accept();
    // Sent after closing, so that the file dialog opens with this one out of the way. Deletion on
    // close waits for the event loop, so the object still exists here.
    emit jobChosen(chosen);
}

// The two busy cases differ for the caller: a running render ends in an exception, while an open
// dialog is brought forward and the call returns normally.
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

// True from the choice of a file until the job object is deleted; while only the dialogs are open
// it is false.
bool PosterRendering()
{
    return !CurrentRender.isNull();
}
