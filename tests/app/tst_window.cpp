// The main window as a user meets it: its layout, the frame of the drawing area, the pointer
// readout and the error box.
#include "tests/support/Fixture.h"

#include "chaos/Chaos.h"
#include "platform/ui/Application.h"

#include <QApplication>
#include <QTest>
#include <functional>
#include <utility>
#include <vector>

namespace {

using WindowLayout = WindowTest;

// A single table drives the checks twice: once on the window as it opens and again after it is
// resized, so a control added here gets both. Rectangles are left, top, width and height within
// the control's parent.
TEST_F(WindowLayout, EveryControlStandsWhereTheLayoutPutsIt)
{
    struct Control {
        const char* name;
        QWidget* widget;
        QRect geometry;
        // Compared only for labels, buttons and line edits; the other entries leave it as {} and
        // it is never read.
        QString text;
    };
    const std::vector<Control> controls = {
        {"PaintBox1", form->PaintBox1, {8, 8, 500, 500}, {}},
        {"Label1", form->Label1, {553, 123, 15, 13}, "X"},
        {"Label2", form->Label2, {553, 150, 15, 13}, "Y"},
        {"Label3", form->Label3, {540, 182, 20, 13}, "Max"},
        {"Label4", form->Label4, {532, 360, 86, 13}, "< Fast       Slow >"},
        {"Label5", form->Label5, {554, 245, 44, 13}, "Visualizer"},
        {"Label6", form->Label6, {554, 341, 36, 13}, "Sonifier"},
        {"ButtonRun", form->ButtonRun, {539, 24, 75, 25}, "Run"},
        {"ButtonReset", form->ButtonReset, {539, 72, 75, 25}, "Reset"},
        {"EditX", form->EditX, {566, 120, 40, 21}, ""},
        {"EditY", form->EditY, {566, 147, 40, 21}, ""},
        {"ButtonRender", form->ButtonRender, {540, 264, 75, 25}, "Render"},
        {"EditMax", form->EditMax, {566, 178, 40, 21}, ""},
        {"TrackBarSpeed", form->TrackBarSpeed, {525, 376, 100, 33}, {}},
    };
    for (const Control& control : controls) {
        // The expectations below don't name the control, so the trace is what tells which table
        // row failed.
        SCOPED_TRACE(control.name);
        EXPECT_EQ(control.widget->geometry(), control.geometry);
        EXPECT_TRUE(control.widget->isVisible());
        // Qt sets these two attributes on a widget once it is given a palette or font of its own.
        // Left unset, the control takes its look from the window and the application, so changing
        // those restyles it too.
        EXPECT_FALSE(control.widget->testAttribute(Qt::WA_SetPalette)) << "sets a colour of its own";
        EXPECT_FALSE(control.widget->testAttribute(Qt::WA_SetFont)) << "sets a font of its own";
        // The widget's class picks the text check. A cast that doesn't fit gives null and skips
        // its block, so a table row with the wrong text for some other class of widget would not
        // fail.
        if (auto* label = qobject_cast<QLabel*>(control.widget)) {
            EXPECT_EQ(label->text(), control.text);
        }
        if (auto* button = qobject_cast<QPushButton*>(control.widget)) {
            EXPECT_EQ(button->text(), control.text);
        }
        if (auto* edit = qobject_cast<QLineEdit*>(control.widget)) {
            EXPECT_EQ(edit->text(), control.text);
            EXPECT_TRUE(edit->isReadOnly());
        }
    }

    // The leading space belongs to the expected title.
    EXPECT_EQ(form->windowTitle(), " Quorv's Zentrove");
    EXPECT_EQ(form->size(), QSize(644, 523));
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(166, 202, 240));
    EXPECT_EQ(QApplication::font().pixelSize(), 11);
    const QImage icon = form->windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(icon.pixel(0, 0), Black);
    // Counts pixels with no red and full blue, whatever their green, so everything from (0, 0,
    // 255) to (0, 255, 255) qualifies. At least 51 of the 1024 pixels must do so.
    int blueOrCyan = 0;
    for (int x = 0; x < 32; ++x)
        for (int y = 0; y < 32; ++y)
            blueOrCyan += qRed(icon.pixel(x, y)) == 0 && qBlue(icon.pixel(x, y)) == 255;
    EXPECT_GT(blueOrCyan, 50) << "the icon is a heat map in blue and cyan";

    // Both sizes show the very pixels of the PNGs that are installed as the program's icon.
    for (const int size : {32, 128}) {
        // Both images are brought to one format first, because QImage compares unequal when
        // formats differ even if the colours agree. A PNG that fails to load has an empty size and
        // stops the test at the next line.
        const QImage png = QImage(QStringLiteral(ZENTROVE_ICONS "/zentrove-%1.png").arg(size)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(png.size(), QSize(size, size));
        EXPECT_EQ(form->windowIcon().pixmap(size, size).toImage().convertToFormat(QImage::Format_RGB32), png) << size;
    }
    EXPECT_EQ(form->windowIcon().availableSizes(), (QList<QSize>{QSize(32, 32), QSize(128, 128)}));

    // Resizing moves nothing.
    form->resize(900, 700);
    // Layout work waiting in the event queue has to run before the geometry is read again, or a
    // control that moves late would go unnoticed.
    QApplication::processEvents();
    for (const Control& control : controls)
        EXPECT_EQ(control.widget->geometry(), control.geometry) << control.name;
}

TEST_F(WindowLayout, FocusStartsOnRunAndTabFollowsTheTabOrder)
{
    // No widget has the keyboard focus until its window is active, so the activation must be
    // processed before focusWidget() is asked; the key clicks below would otherwise have no
    // target.
    form->activateWindow();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), form->ButtonRun);
    // Starts after Run, which already has the focus, and ends with Run to prove that Tab wraps
    // round. The drawing area is absent because Tab must skip it.
    const std::vector<QWidget*> order = {form->ButtonReset, form->EditX, form->EditY, form->ButtonRender,
                                         form->EditMax, form->TrackBarSpeed, form->ButtonRun};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

TEST_F(WindowLayout, SliderRunsFromTwoToTenWithATickAtEveryPosition)
{
    QSlider& slider = *form->TrackBarSpeed;
    EXPECT_EQ(slider.orientation(), Qt::Horizontal);
    EXPECT_EQ(slider.minimum(), 2);
    EXPECT_EQ(slider.maximum(), 10);
    EXPECT_EQ(slider.value(), 4);
    EXPECT_EQ(slider.tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(slider.tickInterval(), 1);
    slider.setFocus();
    // An arrow key moves one position and a page key two: 4 to 5, then 7, back to 5, and 4 again.
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(slider.value(), 5);
    QTest::keyClick(&slider, Qt::Key_PageUp);
    EXPECT_EQ(slider.value(), 7);
    QTest::keyClick(&slider, Qt::Key_PageDown);
    QTest::keyClick(&slider, Qt::Key_Left);
    EXPECT_EQ(slider.value(), 4);
}

TEST_F(WindowLayout, TheFrameOutlinesTheAreaOnTheBackground)
{
    for (int i = 0; i < 500; ++i) {
        // ASSERT stops at the first wrong pixel; a missing frame would otherwise report up to 2000
        // failures.
        ASSERT_EQ(pixel(i, 0), Black) << i;
        ASSERT_EQ(pixel(i, 499), Black) << i;
        ASSERT_EQ(pixel(0, i), Black) << i;
        ASSERT_EQ(pixel(499, i), Black) << i;
    }
    // With the border at 0 and 499, background at 1 and 498 shows that the frame is one pixel
    // thick.
    EXPECT_EQ(pixel(1, 1), Background);
    EXPECT_EQ(pixel(250, 250), Background);
    EXPECT_EQ(pixel(498, 498), Background);
    // What the screen shows is the area's picture, 1:1.
    const QImage shown = form->PaintBox1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The size is in device pixels, so a scaled rendering would fail here before any colour is
    // compared.
    EXPECT_EQ(shown.size(), QSize(500, 500));
    EXPECT_EQ(shown.pixel(0, 0), Black);
    EXPECT_EQ(shown.pixel(250, 250), Background);
}

TEST_F(WindowLayout, ACopyOfTheAreaStaysAsItWasWhileTheAreaGoesOnDrawing)
{
    platform::PaintBox& area = *form->PaintBox1;
    area.setPixel(10, 10, Red);
    // Taken between the two sets of writes: the copy must keep the red pixel that erase() removes
    // and gain neither the later pixel nor the line.
    const QImage copy = area.image();
    area.erase();
    area.setPixel(20, 20, Red);
    area.moveTo(5, 30);
    area.lineTo(40, 30);

    EXPECT_EQ(copy.pixel(10, 10), Red);
    EXPECT_EQ(copy.pixel(20, 20), Background);
    // The line runs along row 30 from column 5 to 40, so column 6 lies on it: black in the area,
    // untouched in the copy.
    EXPECT_EQ(copy.pixel(6, 30), Background);
    EXPECT_EQ(area.pixel(10, 10), Background);
    EXPECT_EQ(area.pixel(20, 20), Red);
    EXPECT_EQ(area.pixel(6, 30), Black);
    // The screen shows the area's own pixels, not those of the copy.
    const QImage shown = area.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(20, 20), Red);
    EXPECT_EQ(shown.pixel(10, 10), Background);
}

TEST_F(WindowLayout, AnImageOfTheAreaKeepsItsPixelsWhicheverWayTheAreaIsNextWritten)
{
    // The image shares the area's buffer until the next write: each way of writing must part them.
    using Write = std::function<void(platform::PaintBox&)>;
    // Each entry must change pixel (10, 10), the only one the loop looks at. A new way of writing
    // to the area belongs in this table, with a call that covers that pixel.
    const std::vector<std::pair<const char*, Write>> writes = {
        {"setPixel", [](platform::PaintBox& area) { area.setPixel(10, 10, Red); }},
        {"lineTo", [](platform::PaintBox& area) { area.moveTo(10, 10); area.lineTo(12, 10); }},
        {"pen", [](platform::PaintBox& area) { platform::PaintBox::Pen(area, Red).plot(10, 10); }},
        {"setPixels", [](platform::PaintBox& area) { area.setPixels([](int, int) { return Red; }); }},
        {"setPixelsFromColumns",
         [](platform::PaintBox& area) {
             static const std::vector<std::int32_t> zeros(platform::PaintBox::Size * platform::PaintBox::Size, 0);
             const QRgb red = Red;
             // The colour array and the callback both give Red, so the pixel ends up red whichever
             // of them supplies the colour for a zero.
             area.setPixelsFromColumns(zeros.data(), 0, &red, 1, [](std::int32_t) { return Red; });
         }},
        {"erase", [](platform::PaintBox& area) { area.erase(); }},
    };
    platform::PaintBox& area = *form->PaintBox1;
    for (const auto& [name, write] : writes) {
        area.erase();
        // A marker colour that none of the writes produces, so any other colour afterwards proves
        // that the write reached the pixel.
        area.setPixel(10, 10, qRgb(1, 2, 3));
        // Has to stay alive across the write: the buffer is shared only while this image refers to
        // it, and without it there would be nothing to part.
        const QImage before = area.image();
        write(area);
        // Three things must hold: the write landed, the earlier image kept the marker, and an
        // image taken now shows the new pixel rather than the old buffer.
        EXPECT_NE(area.pixel(10, 10), qRgb(1, 2, 3)) << name;
        EXPECT_EQ(before.pixel(10, 10), qRgb(1, 2, 3)) << name;
        EXPECT_EQ(area.image().pixel(10, 10), area.pixel(10, 10)) << name;
    }
    // Writing to the image handed out leaves the area alone.
    area.erase();
    QImage image = area.image();
    // QImage copies on write: setPixel() first gives this image a buffer of its own, so the red
    // never reaches the area's.
    image.setPixel(30, 30, Red);
    EXPECT_EQ(area.pixel(30, 30), Background);
}

using PointerReadout = WindowTest;

TEST_F(PointerReadout, FollowsThePointerOverTheArea)
{
    // Opposite corners check that the range is 0 to 499 inclusive; the points with unequal
    // coordinates would expose X and Y being swapped.
    const std::vector<QPoint> positions = {{0, 0}, {499, 499}, {123, 45}, {0, 499}};
    for (const QPoint at : positions) {
        moveTo(at.x(), at.y());
        EXPECT_EQ(form->EditX->text(), QString::number(at.x()));
        EXPECT_EQ(form->EditY->text(), QString::number(at.y()));
    }
}

TEST_F(PointerReadout, FollowsOutsideTheAreaOnlyWhileTheLeftButtonHoldsIt)
{
    moveTo(10, 20);
    // Positions count from the area's corner, which stands at (8, 8) in the window. This one is
    // (568, 28) there, inside Run, and the readout keeps its last value.
    moveTo(560, 20);   // over the buttons, no button held
    EXPECT_EQ(form->EditX->text(), "10");

    press(Qt::LeftButton, 10, 20);
    // While the button is held the readout is not clamped: it goes below zero and past 499.
    moveTo(-5, 20);
    EXPECT_EQ(form->EditX->text(), "-5");
    moveTo(600, 510);
    EXPECT_EQ(form->EditX->text(), "600");
    EXPECT_EQ(form->EditY->text(), "510");
    release(Qt::LeftButton, 600, 510);
    // The release ends the hold, so this move is ignored and 600, the last held position, stays.
    moveTo(601, 20);
    EXPECT_EQ(form->EditX->text(), "600");
}

using ErrorReport = WindowTest;

TEST_F(ErrorReport, AnErrorInAHandlerShowsTheErrorBoxAndTheProgramGoesOn)
{
    clickButton(form->ButtonRender);   // nothing has run: the heat map has no scale
    // Stops the test if no box was recorded, since reading boxes[0] would then be out of range.
    ASSERT_EQ(errors->boxes.size(), 1u);
    EXPECT_EQ(errors->boxes[0].text, "Division by zero.");
    EXPECT_EQ(errors->boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(errors->boxes[0].caption,
              platform::Application::titleFromExecutable(QCoreApplication::applicationFilePath()));

    // The error must leave the window usable: the next click still adds a vertex and draws it.
    click(Qt::LeftButton, 100, 100);
    EXPECT_EQ(VertexCount, 1);
    EXPECT_EQ(pixel(100, 100), Black);
}

TEST_F(ErrorReport, AnErrorEscapingAnyEventIsShownTooAndTheEventLoopGoesOn)
{
    // Throws from event() itself, not from a button's handler, to show that errors are caught
    // around event delivery in general. Other event types go on to QObject as usual.
    class Failing : public QObject {
    public:
        bool event(QEvent* event) override
        {
            if (event->type() == QEvent::User)
                throw std::runtime_error("Out of paper");
            return QObject::event(event);
        }
    } failing;
    // The queue takes ownership of the posted event and deletes it, even when its delivery throws.
    // The exception must not leave processEvents(), or the test would end here.
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ASSERT_EQ(errors->boxes.size(), 1u);
    // The full stop is added for display; the exception's own text has none.
    EXPECT_EQ(errors->boxes[0].text, "Out of paper.");
}

TEST(ErrorReportText, CaptionAndFullStopFollowTheirRules)
{
    struct Case {
        const char* path;
        const char* title;
    };
    // The title is the last part of the path, cut at its first dot, with the first letter kept as
    // it is and the rest in lower case: ZENTROVE.EXE gives Zentrove, aBC gives abc.
    for (const Case& c : std::vector<Case>{{"/usr/bin/zentrove", "zentrove"},
                                           {"C:/Apps/ZENTROVE.EXE", "Zentrove"},
                                           {"/opt/zen.trove.bin", "zen"},
                                           {"/x/aBC", "abc"}})
        EXPECT_EQ(platform::Application::titleFromExecutable(c.path), c.title) << c.path;

    struct Text {
        const char* message;
        const char* shown;
    };
    // An empty message stays empty. The other cases fit a comparison of the last character with
    // '.' (46): letters and '?' (63) come after it and get a full stop, while '!', '%', ')' and
    // '.' itself do not. Hence "Really?" becomes "Really?.".
    for (const Text& t : std::vector<Text>{{"Division by zero", "Division by zero."},
                                           {"", ""},
                                           {"Done.", "Done."},
                                           {"Really?", "Really?."},
                                           {"Stop!", "Stop!"},
                                           {"(a)", "(a)"},
                                           {"100%", "100%"},
                                           {"Wait", "Wait."}})
        EXPECT_EQ(platform::Application::errorText(t.message), t.shown) << t.message;
}

} // namespace
