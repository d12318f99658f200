#pragma once
// The poster from the window: Ctrl+P asks for the size, points, density and colours, then for a
// file, and
// renders on worker threads at a low priority while the window goes on working; a progress
// dialog can cancel. Nothing here blocks the window's thread, so a sweep keeps its time.
#include "poster/PosterEngine.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

// Ctrl+P: opens the poster dialog, or brings an open one to the front. While a poster renders it
// brings its progress to the front and says that one is running: one poster at a time.
void MakePoster();
// Whether a poster is being rendered from the window.
bool PosterRendering();

class PosterDialog : public QDialog {
    Q_OBJECT
public:
    explicit PosterDialog(QWidget* parent);

    QSpinBox* sizeBox;
    QLineEdit* pointsEdit;
    QComboBox* densityBox;
    // The session's colours, offered as it has them; OK makes the choice the session's.
    QComboBox* colourBox;
    QDoubleSpinBox* gammaBox;

    // The job as filled in; false, with the reason, when a value cannot be used.
    bool job(PosterJob& job, QString* problem) const;

    void accept() override;

signals:
    void jobChosen(const PosterJob& job);

private:
    void sizeChanged(int size);
    void showColours();
    std::int64_t shownDefault_ = 0;
};
