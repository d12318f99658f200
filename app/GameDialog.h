#pragma once
// The "Game" dialog: the jump ratio, the vertex rule and a regular polygon to place. A change
// applies from the next Run and wipes nothing. Non-modal, so a row can play while it is open.
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>

class TGameDialog : public QDialog {
    Q_OBJECT
public:
    explicit TGameDialog(QWidget* parent = nullptr);

    QDoubleSpinBox* SpinRatio;
    QPushButton* ButtonHalfway;
    QPushButton* ButtonTwoThirds;
    QPushButton* ButtonGolden;
    QComboBox* ComboRule;
    QSpinBox* SpinPolygon;
    QPushButton* ButtonPlace;
    QPushButton* ButtonClose;

    // The controls set from the live options.
    void ShowOptions();

private:
    void RatioChange(double value);
    void RuleChange(int index);
    void ButtonPlaceClick();
    bool showing_ = false;
};

// Ctrl+G in the main window: shows the dialog (made on first use) with the live options.
void ShowGameDialog();
TGameDialog* GameDialog();
