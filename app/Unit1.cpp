/*
 * Builds the main window and routes its signals to free functions that do the work. The
 * constructor places the controls, sets their start values, connects them and only then publishes
 * the window through Form1 and opens the MIDI output. DrawFrame, ShowPointer and
 * NotifyOptionsChanged reach the window through that global, so a window must have been built
 * before they are called. Vertices, counts and sound are handled elsewhere; the handlers here pass
 * on coordinates, the slider's value or dropped URLs.
 */
#include "app/Unit1.h"

#include "app/AreaDescription.h"
#include "app/FileDialogs.h"
#include "app/GameDialog.h"
#include "app/Keys.h"
#include "app/PosterDialog.h"
#include "app/SoundDialog.h"
#include "chaos/Chaos.h"
#include "platform/ui/Application.h"
#include "session/Session.h"
#include "sonifier/CellNote.h"
#include "sonifier/MidiOutput.h"
#include "sonifier/Sonifier.h"
#include "visualizer/Visualizer.h"

#include <QAbstractEventDispatcher>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QIcon>
#include <QMimeData>
#include <QPixmap>
#include <QShortcut>
#include <QStringList>
#include <type_traits>

// Does not own the window. It is null until a TForm1 constructor is nearly done, and a second
// window would take the first one's place.
TForm1* Form1 = nullptr;

namespace {

// Creates a control at a fixed place inside its parent, which owns and deletes it.
template <typename Control>
Control* Place(QWidget* parent, int left, int top, int width, int height, const QString& text = {})
{
    auto* control = new Control(parent);
    control->setGeometry(left, top, width, height);
    // Decided at compile time: QSlider has no setText, so an ordinary if would not compile for it.
    // Text passed for either of these two types is dropped.
    if constexpr (!std::is_same_v<Control, platform::PaintBox> && !std::is_same_v<Control, QSlider>)
        control->setText(text);
    return control;
}

QPushButton* PlaceButton(QWidget* parent, int left, int top, const QString& text)
{
    auto* button = Place<QPushButton>(parent, left, top, 75, 25, text);
    // Enter presses the focused button, as Space does; no button is the window's default.
    button->setAutoDefault(true);
    return button;
}

QLineEdit* PlaceDisplay(QWidget* parent, int left, int top)
{
    // The program writes these boxes and never reads them.
    auto* edit = Place<QLineEdit>(parent, left, top, 40, 21);
    edit->setReadOnly(true);
    return edit;
}

// One size of the window's icon, from the pixels the build read from its PNG (tools/icon_pixels):
// reading the PNG here would load every image plugin the toolkit has, to ask each whether it
// reads PNG, before its start could finish.
QPixmap IconPixmap(const QString& resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Reads four bytes with the lowest first: 20 00 00 00 in hexadecimal gives 32. The cast to
    // quint8 keeps a byte of 0x80 or more from being sign-extended over the bytes already
    // gathered. The caller must know that at + 3 is inside the data.
    const auto wordAt = [&bytes](qsizetype at) {
        quint32 word = 0;
        for (int byte = 3; byte >= 0; --byte)
            word = word << 8 | static_cast<quint8>(bytes[at + byte]);
        return word;
    };
    // Width and height take the first eight bytes, so they must be there before wordAt reads them.
    if (bytes.size() < 8)
        return {};
    const int width = static_cast<int>(wordAt(0));
    const int height = static_cast<int>(wordAt(4));
    // The size must match exactly, which keeps each read in the loop within bytes: a 32 by 32 icon
    // needs 8 + 32 * 32 * 4 = 4104. The product is worked out in qsizetype, not int. A mismatch
    // gives a null pixmap, as an unreadable file does.
    if (bytes.size() != 8 + qsizetype(width) * height * 4)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // Pixels are stored row by row from the top. At width 32, pixel x = 1, y = 2 starts at
        // byte 8 + (2 * 32 + 1) * 4 = 268.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = wordAt(8 + (qsizetype(y) * width + x) * 4);
    }
    return QPixmap::fromImage(image);
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : platform::Form(parent)
{
    setWindowTitle(QStringLiteral(" Quorv's Zentrove"));
    QIcon icon;
    icon.addPixmap(IconPixmap(QStringLiteral(":/MAINICON-32.pixels")));
    icon.addPixmap(IconPixmap(QStringLiteral(":/MAINICON-128.pixels")));
    setWindowIcon(icon);
    setColor(QColor(166, 202, 240));
    resize(644, 523);

    ButtonRun = PlaceButton(this, 539, 24, QStringLiteral("Run"));
    ButtonReset = PlaceButton(this, 539, 72, QStringLiteral("Reset"));
    // DrawFrame draws up to GridSize - 1 in both directions, so this size and GridSize have to
    // change together.
    PaintBox1 = Place<platform::PaintBox>(this, 8, 8, 500, 500);
    EditX = PlaceDisplay(this, 566, 120);
    EditY = PlaceDisplay(this, 566, 147);
    ButtonRender = PlaceButton(this, 540, 264, QStringLiteral("Render"));
    Label1 = Place<QLabel>(this, 553, 123, 15, 13, QStringLiteral("X"));
    Label2 = Place<QLabel>(this, 553, 150, 15, 13, QStringLiteral("Y"));
    EditMax = PlaceDisplay(this, 566, 178);
    Label3 = Place<QLabel>(this, 540, 182, 20, 13, QStringLiteral("Max"));
    TrackBarSpeed = Place<QSlider>(this, 525, 376, 100, 33);
    Label4 = Place<QLabel>(this, 532, 360, 86, 13, QStringLiteral("< Fast       Slow >"));
    Label5 = Place<QLabel>(this, 554, 245, 44, 13, QStringLiteral("Visualizer"));
    Label6 = Place<QLabel>(this, 554, 341, 36, 13, QStringLiteral("Sonifier"));

    TrackBarSpeed->setOrientation(Qt::Horizontal);
    // Range and value are set before the slider is connected, so the starting 4 does not reach
    // SetStepDelay; the first change or release does.
    TrackBarSpeed->setRange(2, 10);
    TrackBarSpeed->setValue(4);
    TrackBarSpeed->setSingleStep(1);
    TrackBarSpeed->setPageStep(2);
    TrackBarSpeed->setTickPosition(QSlider::TicksBelow);
    TrackBarSpeed->setTickInterval(1);

    // Each call puts its second control right after its first, so the chain has to be built in
    // this order. The drawing area is not part of it; ToggleDrawingAreaFocus is the way there by
    // keyboard.
    setTabOrder(ButtonRun, ButtonReset);
    setTabOrder(ButtonReset, EditX);
    setTabOrder(EditX, EditY);
    setTabOrder(EditY, ButtonRender);
    setTabOrder(ButtonRender, EditMax);
    setTabOrder(EditMax, TrackBarSpeed);
    ButtonRun->setFocus();

    // For screen readers: each box is named by its label, the slider and the area by what they are.
    Label1->setBuddy(EditX);
    Label2->setBuddy(EditY);
    Label3->setBuddy(EditMax);
    EditX->setAccessibleDescription(QStringLiteral("column of the pointer or the cursor on the drawing area"));
    EditY->setAccessibleDescription(QStringLiteral("row of the pointer or the cursor on the drawing area"));
    EditMax->setAccessibleDescription(QStringLiteral("landings on the densest cell at the last Render"));
    TrackBarSpeed->setAccessibleName(QStringLiteral("Play head speed"));
    PaintBox1->setAccessibleName(QStringLiteral("drawing area"));
    PaintBox1->setDescriber(&DescribeDrawingArea);
    ForgetPlayedRow();

    using platform::Guarded;
    connect(ButtonRun, &QPushButton::clicked, this, Guarded(this, &TForm1::ButtonRunClick));
    connect(ButtonReset, &QPushButton::clicked, this, Guarded(this, &TForm1::ButtonResetClick));
    connect(ButtonRender, &QPushButton::clicked, this, Guarded(this, &TForm1::ButtonRenderClick));
    connect(PaintBox1, &platform::PaintBox::mousePressed, this, Guarded(this, &TForm1::PaintBox1MouseDown));
    connect(PaintBox1, &platform::PaintBox::mouseMoved, this, Guarded(this, &TForm1::PaintBox1MouseMove));
    // The readout follows the keyboard's cursor as it follows the pointer.
    connect(PaintBox1, &platform::PaintBox::cursorMoved, this, Guarded(this, &TForm1::PaintBox1MouseMove));
    connect(PaintBox1, &platform::PaintBox::cursorMoved, this, Guarded(this, &TForm1::PaintBox1CursorMove));
    // Slots run in the order they were connected, so a cursor move updates the readout, plays the
    // cell and only then forgets the played row.
    connect(PaintBox1, &platform::PaintBox::cursorMoved, this, &ForgetPlayedRow);
    // The slider reports every move, also one that ends where it started.
    connect(TrackBarSpeed, &QSlider::valueChanged, this, Guarded(this, &TForm1::TrackBarSpeedChange));
    // A drag that returns to its starting value may end without a further change to report; the
    // release sends the value in any case, at the cost of sometimes sending it twice.
    connect(TrackBarSpeed, &QSlider::sliderReleased, this, Guarded(this, &TForm1::TrackBarSpeedChange));
    connect(TrackBarSpeed, &QSlider::valueChanged, this, &DescribeSpeed);
    connect(this, &platform::Form::paint, this, Guarded(this, &TForm1::FormPaint));
    connect(this, &platform::Form::closeQuery, this, Guarded(this, &TForm1::FormCloseQuery));
    BindKeys(this);
    // Without this the toolkit would not call dragEnterEvent or dropEvent.
    setAcceptDrops(true);
    // With WidgetShortcut, Escape works only while the drawing area itself has the focus and keeps
    // its usual meaning elsewhere.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), PaintBox1, nullptr, nullptr, Qt::WidgetShortcut),
            &QShortcut::activated, this, Guarded(this, &TForm1::ShortcutLeaveAreaActivated));
    // Whatever changed the area (a handler, a session opened, a sweep's start or end), a screen
    // reader hears of it once the window waits for input again.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, &AnnounceWindowChanges);

    // Set before the two calls below, so that code they reach can already use Form1.
    Form1 = this;
    // The slider got its value before DescribeSpeed was connected, so the first description is
    // asked for here.
    DescribeSpeed();
    FormCreate();
}

void TForm1::ButtonRunClick()
{
    RunAndRecord();
}

void TForm1::ButtonResetClick()
{
    ResetAndRecord();
}

// The left button places a vertex at the point. Another button sweeps the row and ignores X: a
// right press at (120, 40) sweeps row 40.
void TForm1::PaintBox1MouseDown(Qt::MouseButton Button, int X, int Y)
{
    Button == Qt::LeftButton ? AddVertexAndRecord(X, Y) : SweepRowAndRecord(Y);
}

void TForm1::PaintBox1MouseMove(int X, int Y)
{
    ShowPointer(X, Y);
}

void TForm1::ButtonRenderClick()
{
    RenderAndRecord();
}

void TForm1::FormPaint()
{
    DrawFrame();
}

// Called directly by the constructor, not by a signal. MidiOutputDevice must therefore be chosen
// before the window is constructed.
void TForm1::FormCreate()
{
    OpenMidiOutput();
}

// Reads the slider itself because sliderReleased carries no value, which lets one handler serve
// both signals. A larger value means a longer delay and a slower play head.
void TForm1::TrackBarSpeedChange()
{
    SetStepDelay(TrackBarSpeed->value());
}

// The answer goes back through the reference, so the connection must be direct; a queued one would
// answer after the sender had moved on.
void TForm1::FormCloseQuery(bool& CanClose)
{
    CanClose = CloseAllowedNow();
}

void TForm1::ShortcutSoundActivated()
{
    ShowSoundDialog();
}

void TForm1::ActionSaveExecute()
{
    SaveSessionKey();
}

void TForm1::ActionSaveAsExecute()
{
    SaveSessionAsKey();
}

void TForm1::ActionOpenExecute()
{
    OpenSessionKey();
}

void TForm1::ActionExportExecute()
{
    ExportKey();
}

void TForm1::ActionKeysExecute()
{
    ShowKeys();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // One session file among the dragged items is enough. A refused drag is not followed by a
    // drop, so dropEvent relies on this check.
    event->setAccepted(!SessionFilesAmong(event->mimeData()->urls()).isEmpty());
}

void TForm1::dropEvent(QDropEvent* event)
{
    // Passes on the whole list, including items that are not session files.
    OpenDroppedSession(event->mimeData()->urls());
}

void TForm1::ShortcutPosterActivated()
{
    MakePoster();
}

void TForm1::ShortcutAreaActivated()
{
    ToggleDrawingAreaFocus();
}

void TForm1::ShortcutLeaveAreaActivated()
{
    LeaveDrawingArea();
}

void TForm1::PaintBox1CursorMove(int X, int Y)
{
    PlayCell(X, Y);
}

void TForm1::ShortcutGameActivated()
{
    ShowGameDialog();
}

void NotifyOptionsChanged()
{
    // Directly connected receivers have finished by the time this returns.
    emit Form1->OptionsChanged();
}

void DrawFrame()
{
    platform::PaintBox& area = *Form1->PaintBox1;
    // Each lineTo starts where the last one ended, so without this the first side would start
    // wherever the pen was left.
    area.moveTo(0, 0);
    // Pixels count from 0, so the last column and row are one less than the size: 499 for a grid
    // of 500.
    constexpr int edge = GridSize - 1;
    area.lineTo(edge, 0);
    area.lineTo(edge, edge);
    area.lineTo(0, edge);
    area.lineTo(0, 0);
}

void ShowPointer(int x, int y)
{
    Form1->EditX->setText(QString::number(x));
    Form1->EditY->setText(QString::number(y));
}
