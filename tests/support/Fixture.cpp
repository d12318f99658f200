/*
 * Gives each window test a freshly reset program, a shown window and a record of the error boxes
 * and MIDI it caused. SetUp resets the state, then starts the watcher, then builds the form;
 * TearDown undoes the last two in reverse. Mouse helpers turn drawing-area positions into window
 * positions and send them through QTest.
 */
#include "tests/support/Fixture.h"

#include "app/StartState.h"

#include "chaos/Chaos.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <algorithm>

ErrorBoxWatcher::ErrorBoxWatcher()
{
    QApplication::instance()->installEventFilter(this);
}

ErrorBoxWatcher::~ErrorBoxWatcher()
{
    QApplication::instance()->removeEventFilter(this);
}

bool ErrorBoxWatcher::eventFilter(QObject* watched, QEvent* event)
{
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (event->type() == QEvent::Show && box != nullptr) {
        boxes.push_back({box->windowTitle(), box->text(), box->icon()});
        // Deferred because the box is still handling its Show event; with box as context, the
        // click is dropped if the box is destroyed first.
        QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
    }
    return false;
}

std::vector<MidiEvent>& RecordedMidi()
{
    static std::vector<MidiEvent> events;
    return events;
}

unsigned RecordingMidiDevice()
{
    // The static registers the device once per process, so later calls return the same number.
    static const unsigned device = platform::addMidiOutputDevice(QStringLiteral("Test recorder"), [](platform::MidiWord word) {
        RecordedMidi().push_back({word, std::chrono::steady_clock::now()});
    });
    return device;
}

void ResetProgramState()
{
    RestoreProgramStartState(RecordingMidiDevice());
    // Cleared last, so messages sent while restoring are not counted as the test's.
    RecordedMidi().clear();
}

void WindowTest::SetUp()
{
    ResetProgramState();
    errors = std::make_unique<ErrorBoxWatcher>();
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QApplication::processEvents();
}

void WindowTest::TearDown()
{
    form.reset();
    // Form1 is a plain global, so it would otherwise dangle once the form is gone.
    Form1 = nullptr;
    errors.reset();
}

QWindow* WindowTest::window() const
{
    return form->windowHandle();
}

static QPoint InWindow(int x, int y)
{
    // With the paint box at (8, 40), (100, 200) becomes (108, 240).
    return QPoint(x, y) + Form1->PaintBox1->pos();
}

void WindowTest::press(Qt::MouseButton button, int x, int y)
{
    QTest::mousePress(window(), button, {}, InWindow(x, y));
}

void WindowTest::release(Qt::MouseButton button, int x, int y)
{
    QTest::mouseRelease(window(), button, {}, InWindow(x, y));
}

void WindowTest::click(Qt::MouseButton button, int x, int y)
{
    QTest::mouseClick(window(), button, {}, InWindow(x, y));
}

void WindowTest::doubleClick(Qt::MouseButton button, int x, int y)
{
    QTest::mouseDClick(window(), button, {}, InWindow(x, y));
}

void WindowTest::moveTo(int x, int y)
{
    QTest::mouseMove(window(), InWindow(x, y));
}

void WindowTest::clickButton(QWidget* button)
{
    QTest::mouseClick(window(), Qt::LeftButton, {}, button->geometry().center());
}

QRgb WindowTest::pixel(int x, int y) const
{
    return form->PaintBox1->pixel(x, y);
}

long long WindowTest::gridSum() const
{
    // Wider than a cell: two cells of 1,500,000,000 already exceed 32 bits.
    long long sum = 0;
    for (const auto& column : HitGrid)
        for (const std::int32_t hits : column)
            sum += hits;
    return sum;
}
