/*
 * Keeps a panel of controls and the live options, Sound and Studio, in step in both directions.
 * ShowOptions writes the options into the controls; an edit goes through ControlsChange or
 * StudioChange, which collects the options and hands them to ChangeSound or ChangeStudio. Setting
 * a control from code emits the same signal as an edit, so showing_ silences the edit path while
 * controls are being filled. In the other direction, changing_ stops OptionsChanged from refilling
 * the controls during the dialog's own change. ShowWhatFollows then brings the enabled states and
 * the note names into line.
 */
#include "app/SoundDialog.h"

#include "app/DialogKeeper.h"
#include "app/Unit1.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SoundOptions.h"
#include "sonifier/StudioSync.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <cmath>

namespace {

QPointer<TSoundDialog> TheSoundDialog;

// Twelve keys make an octave, and key 0 lies in octave -1. Key 60 gives 60 % 12 = 0 and 60 / 12 -
// 1 = 4, so C4; key 127 gives pitch class 7 in octave 9.
QString NoteName(int key)
{
    return RootName(key % 12) + QString::number(key / 12 - 1);
}

QSpinBox* NumberBox(QWidget* parent, int low, int high)
{
    auto* box = new QSpinBox(parent);
    box->setRange(low, high);
    // A typed number counts when it is complete (Enter, or focus elsewhere): typing 88 must not
    // send a Program Change to 8 on the way.
    box->setKeyboardTracking(false);
    return box;
}

} // namespace

TSoundDialog::TSoundDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Sound"));
    setModal(false);

    ComboInstrument = new QComboBox(this);
    SpinInstrument = NumberBox(this, 0, 127);
    // Names only where they are true: the built-in synthesizer's SoundFont names its programs;
    // another synthesizer may play anything for a number.
    const QStringList names = MidiOutputDevice == 0 ? InstrumentNames() : QStringList();
    // The program number goes along as item data: ShowOptions finds the entry by it and
    // ControlsChange reads it back.
    for (int program = 0; program < names.size(); ++program)
        ComboInstrument->addItem(QStringLiteral("%1  %2").arg(program).arg(names[program]), program);
    // Settled once, when the dialog is made. The list and the number box both exist from then on,
    // but only one of them is visible and laid out, and ControlsChange makes the same choice by
    // testing whether the list has entries.
    const bool byName = ComboInstrument->count() > 0;
    ComboInstrument->setVisible(byName);
    SpinInstrument->setVisible(!byName);
    ComboVoices = new QComboBox(this);
    ComboVoices->addItems({QStringLiteral("one instrument"), QStringLiteral("each vertex its own")});
    // Vertices count from 1 here and from 0 in the options' voice array, hence the - 1 wherever
    // this value is used as an index.
    SpinVoiceVertex = NumberBox(this, 1, VoiceChannels);
    SpinVoiceVertex->setPrefix(QStringLiteral("vertex "));
    ComboVoice = new QComboBox(this);
    for (int program = 0; program < names.size(); ++program)
        ComboVoice->addItem(ComboInstrument->itemText(program), program);
    SpinVoice = NumberBox(this, 0, 127);
    ComboVoice->setVisible(byName);
    SpinVoice->setVisible(!byName);
    SpinChannel = NumberBox(this, 1, 16);
    SpinLowKey = NumberBox(this, 0, 127);
    SpinHighKey = NumberBox(this, 0, 127);
    LabelKeyNames = new QLabel(this);
    // Wide enough for any range, so that the row does not shift as the keys change.
    LabelKeyNames->setMinimumWidth(LabelKeyNames->fontMetrics().horizontalAdvance(QStringLiteral("Eb-1 to Eb-1")));
    ComboScale = new QComboBox(this);
    // The index of an entry is cast straight to Scale, so ScaleNames() has to list the scales in
    // the order of the enum. The step notes below depend on StepNoteNames() in the same way.
    ComboScale->addItems(ScaleNames());
    ComboRoot = new QComboBox(this);
    // The index is the pitch class itself, 0 to 11, and is stored as the root without conversion.
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        ComboRoot->addItem(RootName(pitchClass));
    ComboMapping = new QComboBox(this);
    ComboMapping->addItems({QStringLiteral("linear"), QStringLiteral("log")});
    SpinNoteLength = NumberBox(this, 0, MaxNoteLength);
    // Qt shows this text in place of the lowest value, so a length of 0 reads "no Note Off"
    // instead of "0 steps".
    SpinNoteLength->setSpecialValueText(QStringLiteral("no Note Off"));
    SpinNoteLength->setSuffix(QStringLiteral(" steps"));
    SpinVelocity = NumberBox(this, 1, 127);
    CheckDensityVelocity = new QCheckBox(QStringLiteral("follows the density"), this);

    CheckTempo = new QCheckBox(QStringLiteral("in beats"), this);
    SpinTempo = new QDoubleSpinBox(this);
    SpinTempo->setDecimals(1);
    SpinTempo->setRange(MinTempoTenths / 10.0, MaxTempoTenths / 10.0);
    SpinTempo->setSingleStep(1.0);
    SpinTempo->setSuffix(QStringLiteral(" BPM"));
    // These starting values matter while no tempo is set, because ShowOptions then leaves both
    // boxes alone. For the same reason a tempo of 96 comes back when the check box is cleared and
    // ticked again.
    SpinTempo->setValue(120.0);
    SpinTempo->setKeyboardTracking(false);
    ComboStepNote = new QComboBox(this);
    ComboStepNote->addItems(StepNoteNames());
    ComboStepNote->setCurrentIndex(static_cast<int>(StepNote::Sixteenth));

    ComboSync = new QComboBox(this);
    // The entries stand in the order of TransportSync, since the index is cast to it and back.
    ComboSync->addItems({QStringLiteral("free"), QStringLiteral("JACK transport, from its next bar"),
                         QStringLiteral("JACK transport, from its next beat")});
    CheckClockOut = new QCheckBox(QStringLiteral("send MIDI clock"), this);

    auto* keys = new QHBoxLayout;
    keys->addWidget(SpinLowKey);
    keys->addWidget(new QLabel(QStringLiteral("to"), this));
    keys->addWidget(SpinHighKey);
    keys->addWidget(LabelKeyNames);
    auto* scale = new QHBoxLayout;
    scale->addWidget(ComboScale, 1);
    auto* rootLabel = new QLabel(QStringLiteral("on"), this);
    scale->addWidget(rootLabel);
    scale->addWidget(ComboRoot);
    auto* velocity = new QHBoxLayout;
    velocity->addWidget(SpinVelocity);
    velocity->addWidget(CheckDensityVelocity);

    auto* voice = new QHBoxLayout;
    voice->addWidget(SpinVoiceVertex);
    // The cast gives both branches one type, which the conditional needs. Only the box in use goes
    // into the row; the other stays a hidden child of the dialog.
    voice->addWidget(byName ? static_cast<QWidget*>(ComboVoice) : SpinVoice, 1);

    auto* tempo = new QHBoxLayout;
    tempo->addWidget(CheckTempo);
    tempo->addWidget(SpinTempo, 1);
    auto* stepLabel = new QLabel(QStringLiteral("a step is"), this);
    tempo->addWidget(stepLabel);
    tempo->addWidget(ComboStepNote);
    stepLabel->setBuddy(ComboStepNote);

    auto* buttons = new QDialogButtonBox(this);
    ButtonDefaults = buttons->addButton(QStringLiteral("Defaults"), QDialogButtonBox::ResetRole);
    ButtonClose = buttons->addButton(QDialogButtonBox::Close);
    // Enter finishes a typed number; it must not press a button, least of all Defaults.
    for (QPushButton* button : {ButtonDefaults, ButtonClose}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Instrument"), byName ? static_cast<QWidget*>(ComboInstrument) : SpinInstrument);
    form->addRow(QStringLiteral("Channel"), SpinChannel);
    form->addRow(QStringLiteral("Keys"), keys);
    form->addRow(QStringLiteral("Scale"), scale);
    form->addRow(QStringLiteral("Mapping"), ComboMapping);
    form->addRow(QStringLiteral("Note length"), SpinNoteLength);
    form->addRow(QStringLiteral("Velocity"), velocity);
    form->addRow(QStringLiteral("Voices"), ComboVoices);
    form->addRow(QStringLiteral("Voice of"), voice);
    form->addRow(QStringLiteral("Tempo"), tempo);
    auto* sync = new QHBoxLayout;
    sync->addWidget(ComboSync, 1);
    sync->addWidget(CheckClockOut);
    form->addRow(QStringLiteral("Sync"), sync);
    form->addRow(buttons);

    // For screen readers: a row of several boxes names each box, and a list is named by the label
    // that points at it (on this desktop a list's own name is its current item).
    SpinLowKey->setAccessibleName(QStringLiteral("Lowest key"));
    SpinHighKey->setAccessibleName(QStringLiteral("Highest key"));
    SpinVelocity->setAccessibleName(QStringLiteral("Velocity"));
    SpinVoiceVertex->setAccessibleName(QStringLiteral("Vertex"));
    SpinVoiceVertex->setAccessibleDescription(QStringLiteral("the vertex whose voice is shown beside; vertices 16 "
                                                             "and 17 share the voices of 1 and 2"));
    ComboSync->setAccessibleName(QStringLiteral("Sync"));
    // The form gives a label its buddy by itself only when the field is a widget. This row holds a
    // layout, so the link is made by hand.
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(sync)))
        label->setBuddy(ComboSync);
    CheckClockOut->setAccessibleName(QStringLiteral("Send MIDI clock"));
    CheckTempo->setAccessibleName(QStringLiteral("Tempo in beats"));
    CheckTempo->setAccessibleDescription(QStringLiteral("a step of the sweep is a note at the tempo instead of the "
                                                        "slider's milliseconds"));
    SpinTempo->setAccessibleName(QStringLiteral("Beats a minute"));
    ComboStepNote->setAccessibleName(QStringLiteral("Note a step lasts"));
    ComboVoice->setAccessibleName(QStringLiteral("Voice of the vertex"));
    SpinVoice->setAccessibleName(QStringLiteral("Voice of the vertex"));
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(ComboVoices)))
        label->setBuddy(ComboVoices);
    ComboScale->setAccessibleName(QStringLiteral("Scale"));
    ComboRoot->setAccessibleName(QStringLiteral("Root of the scale"));
    ComboRoot->setAccessibleDescription(QStringLiteral("root of the scale"));
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(scale)))
        label->setBuddy(ComboScale);
    rootLabel->setBuddy(ComboRoot);

    // Connected only after the lists and ranges are set up, so building the dialog sends no change
    // of sound.
    const auto changed = [this] { ControlsChange(); };
    connect(ComboInstrument, &QComboBox::currentIndexChanged, this, changed);
    for (QSpinBox* box : {SpinInstrument, SpinChannel, SpinNoteLength, SpinVelocity})
        connect(box, &QSpinBox::valueChanged, this, changed);
    // A range turned upside down takes the other end along.
    connect(SpinLowKey, &QSpinBox::valueChanged, this, [this](int low) {
        // With the range at 48 to 60, a low key of 70 moves the high key to 70 as well. That runs
        // the other handler, which finds 70 to 70 in order and moves nothing back, so the two
        // cannot chase each other.
        if (SpinHighKey->value() < low)
            SpinHighKey->setValue(low);
        ControlsChange();
    });
    connect(SpinHighKey, &QSpinBox::valueChanged, this, [this](int high) {
        if (SpinLowKey->value() > high)
            SpinLowKey->setValue(high);
        ControlsChange();
    });
    for (QComboBox* box : {ComboScale, ComboRoot, ComboMapping})
        connect(box, &QComboBox::currentIndexChanged, this, changed);
    connect(CheckDensityVelocity, &QCheckBox::toggled, this, changed);
    connect(CheckTempo, &QCheckBox::toggled, this, changed);
    connect(SpinTempo, &QDoubleSpinBox::valueChanged, this, changed);
    connect(ComboStepNote, &QComboBox::currentIndexChanged, this, changed);
    connect(ComboVoices, &QComboBox::currentIndexChanged, this, changed);
    connect(ComboVoice, &QComboBox::currentIndexChanged, this, changed);
    connect(SpinVoice, &QSpinBox::valueChanged, this, changed);
    // Choosing another vertex shows its voice and changes nothing.
    connect(SpinVoiceVertex, &QSpinBox::valueChanged, this, [this] {
        // Filling the voice boxes emits their change signals; with the flag up ControlsChange
        // ignores them and no ChangeSound goes out.
        showing_ = true;
        ShowVoice(Sound);
        showing_ = false;
    });
    connect(ComboSync, &QComboBox::currentIndexChanged, this, [this] { StudioChange(); });
    connect(CheckClockOut, &QCheckBox::toggled, this, [this] { StudioChange(); });
    connect(ButtonDefaults, &QPushButton::clicked, this, [] {
        ChangeStudio(StudioOptions{});
        ChangeSound(SoundOptions{});
    });
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::close);
    // Every change of the live options from elsewhere (a session opened or replayed, Defaults) is
    // shown, so that the next change here starts from them; its own changes it shows already.
    connect(Form1, &TForm1::OptionsChanged, this, [this] {
        if (!changing_)
            ShowOptions();
    });

    ShowOptions();
}

// Fills each control from the live options with showing_ up throughout, as otherwise the first
// control set would send back a mixture of new and old values.
void TSoundDialog::ShowOptions()
{
    showing_ = true;
    const SoundOptions& options = Sound;
    // Without names the list is empty and findData gives -1, which selects nothing; the number box
    // then carries the program. Both are set, so the visible one is right either way.
    ComboInstrument->setCurrentIndex(ComboInstrument->findData(options.instrument));
    SpinInstrument->setValue(options.instrument);
    SpinChannel->setValue(options.channel);
    // The handlers that push the other end still run here. Going from 40 to 50 over to 60 to 72,
    // the low key first pushes the high key to 60, and the next line then sets it to 72.
    SpinLowKey->setValue(options.lowKey);
    SpinHighKey->setValue(options.highKey);
    ComboScale->setCurrentIndex(static_cast<int>(options.scale));
    ComboRoot->setCurrentIndex(options.root);
    ComboMapping->setCurrentIndex(options.mapping == PitchMapping::Log ? 1 : 0);
    SpinNoteLength->setValue(options.noteLength);
    SpinVelocity->setValue(options.velocity);
    CheckDensityVelocity->setChecked(options.velocityFromDensity);
    ComboVoices->setCurrentIndex(options.voices == VoiceMode::Vertex ? 1 : 0);
    ComboSync->setCurrentIndex(static_cast<int>(Studio.sync));
    CheckClockOut->setChecked(Studio.clockOut);
    CheckTempo->setChecked(options.tempoTenths != 0);
    if (options.tempoTenths != 0) {
        SpinTempo->setValue(options.tempoTenths / 10.0);
        ComboStepNote->setCurrentIndex(static_cast<int>(options.stepNote));
    }
    ShowVoice(options);
    ShowWhatFollows(options);
    showing_ = false;
}

// Builds a complete set of options from the controls instead of altering one field. A field not
// assigned here falls back to its default, so a new sound option needs a line here or the next
// edit of any control resets it.
void TSoundDialog::ControlsChange()
{
    if (showing_)
        return;
    SoundOptions options;
    options.instrument = ComboInstrument->count() > 0 ? ComboInstrument->currentData().toInt() : SpinInstrument->value();
    options.channel = SpinChannel->value();
    options.lowKey = SpinLowKey->value();
    options.highKey = SpinHighKey->value();
    options.scale = static_cast<Scale>(ComboScale->currentIndex());
    // The chromatic scale is stored with root 0, but the disabled box keeps its entry. Switching
    // from root 7 to chromatic and back therefore brings 7 back, unless ShowOptions has run in
    // between.
    options.root = options.scale == Scale::Chromatic ? 0 : ComboRoot->currentIndex();
    options.mapping = ComboMapping->currentIndex() == 1 ? PitchMapping::Log : PitchMapping::Linear;
    options.noteLength = SpinNoteLength->value();
    options.velocity = SpinVelocity->value();
    options.velocityFromDensity = CheckDensityVelocity->isChecked();
    options.voices = ComboVoices->currentIndex() == 1 ? VoiceMode::Vertex : VoiceMode::One;
    // The boxes show the voice of one vertex only, so the others are copied from the live options
    // before that one is replaced.
    options.voice = Sound.voice;
    options.voice[static_cast<std::size_t>(SpinVoiceVertex->value() - 1)] =
        ComboVoice->count() > 0 ? ComboVoice->currentData().toInt() : SpinVoice->value();
    // Off, the tempo is the default's, so that a session without one writes no tempo line.
    if (CheckTempo->isChecked()) {
        // Kept in tenths: 120.5 BPM becomes 1205. Rounding matters because a product just under a
        // whole number would lose a tenth in a plain cast.
        options.tempoTenths = static_cast<int>(std::lround(SpinTempo->value() * 10));
        options.stepNote = static_cast<StepNote>(ComboStepNote->currentIndex());
    }
    changing_ = true;
    ChangeSound(options);
    changing_ = false;
    // ShowOptions is held off during the dialog's own change, so the dependent controls have to be
    // updated here.
    ShowWhatFollows(options);
}

void TSoundDialog::StudioChange()
{
    if (showing_)
        return;
    // Starts from a copy of the live options, so a studio option without a control here keeps its
    // value, unlike in ControlsChange.
    StudioOptions options = Studio;
    options.sync = static_cast<TransportSync>(ComboSync->currentIndex());
    options.clockOut = CheckClockOut->isChecked();
    changing_ = true;
    ChangeStudio(options);
    changing_ = false;
}

// Does not raise showing_ itself: the caller must have it up, as ShowOptions and the vertex box's
// handler do.
void TSoundDialog::ShowVoice(const SoundOptions& options)
{
    const int program = options.voice[static_cast<std::size_t>(SpinVoiceVertex->value() - 1)];
    ComboVoice->setCurrentIndex(ComboVoice->findData(program));
    SpinVoice->setValue(program);
}

// Changes only enabled states and the label's text, neither of which leads to ControlsChange, so
// it can run with showing_ down. It takes the options as an argument and reads no control.
void TSoundDialog::ShowWhatFollows(const SoundOptions& options)
{
    // With voices by vertex the channels are the vertices'.
    SpinChannel->setEnabled(options.voices == VoiceMode::One);
    SpinVoiceVertex->setEnabled(options.voices == VoiceMode::Vertex);
    ComboVoice->setEnabled(options.voices == VoiceMode::Vertex);
    SpinVoice->setEnabled(options.voices == VoiceMode::Vertex);
    ComboRoot->setEnabled(options.scale != Scale::Chromatic);
    SpinVelocity->setEnabled(!options.velocityFromDensity);
    SpinTempo->setEnabled(options.tempoTenths != 0);
    ComboStepNote->setEnabled(options.tempoTenths != 0);
    // Keys 36 and 96, for example, read "C2 to C7".
    LabelKeyNames->setText(QStringLiteral("%1 to %2").arg(NoteName(options.lowKey), NoteName(options.highKey)));
}

void ShowSoundDialog()
{
    ShowKeptDialog(TheSoundDialog);
}

// Null until the dialog is first shown, and again should it be deleted, so callers have to test
// the result.
TSoundDialog* SoundDialog()
{
    return TheSoundDialog.data();
}
