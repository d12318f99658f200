#pragma once
// The "Sound" dialog: the sound options, each change in effect from the sweep's next column.
// Non-modal, so a row can play while the options are tried.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>

class TSoundDialog : public QDialog {
    Q_OBJECT
public:
    explicit TSoundDialog(QWidget* parent = nullptr);

    // A list of the SoundFont's instruments when the built-in synthesizer plays, else numbers.
    QComboBox* ComboInstrument;
    QSpinBox* SpinInstrument;
    QSpinBox* SpinChannel;
    QSpinBox* SpinLowKey;
    QSpinBox* SpinHighKey;
    QComboBox* ComboScale;
    QComboBox* ComboRoot;
    QComboBox* ComboMapping;
    QSpinBox* SpinNoteLength;
    QSpinBox* SpinVelocity;
    QCheckBox* CheckDensityVelocity;
    QPushButton* ButtonDefaults;
    QPushButton* ButtonClose;

    // The controls set from the live options.
    void ShowOptions();

private:
    void ControlsChange();
    bool showing_ = false;
};

// Ctrl+, in the main window: shows the dialog (made on first use) with the live options.
void ShowSoundDialog();
TSoundDialog* SoundDialog();
