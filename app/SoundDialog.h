#pragma once
// The "Sound" dialog: the sound options, each change in effect from the sweep's next column.
// Non-modal, so a row can play while the options are tried.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

struct SoundOptions;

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
    QLabel* LabelKeyNames;   // the range as note names, middle C (key 60) as C4
    QComboBox* ComboScale;
    QComboBox* ComboRoot;
    QComboBox* ComboMapping;
    QSpinBox* SpinNoteLength;
    QSpinBox* SpinVelocity;
    QCheckBox* CheckDensityVelocity;
    // Voices by vertex: the choice, then a vertex and its voice (a list by name, or a number).
    QComboBox* ComboVoices;
    QSpinBox* SpinVoiceVertex;
    QComboBox* ComboVoice;
    QSpinBox* SpinVoice;
    // A tempo: on, its beats a minute and the note a step lasts; off, the slider gives the step.
    QCheckBox* CheckTempo;
    QDoubleSpinBox* SpinTempo;
    QComboBox* ComboStepNote;
    // Keeping time with a studio: free, or following JACK's transport from its next bar or beat,
    // and MIDI clock sent to the output.
    QComboBox* ComboSync;
    QCheckBox* CheckClockOut;
    QPushButton* ButtonDefaults;
    QPushButton* ButtonClose;

    // The controls set from the live options.
    void ShowOptions();

private:
    void ControlsChange();
    void StudioChange();
    // The voice box shows the voice of the vertex chosen beside it.
    void ShowVoice(const SoundOptions& options);
    // The controls whose state follows others: the root, the velocity, the keys' note names, the
    // channel, the voices and the tempo.
    void ShowWhatFollows(const SoundOptions& options);
    bool showing_ = false;
    bool changing_ = false;   // while its own change is made, which its controls already show
};

// Ctrl+, in the main window: shows the dialog (made on first use) with the live options.
void ShowSoundDialog();
TSoundDialog* SoundDialog();
