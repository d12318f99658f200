#pragma once
// A fresh program for every test: the module state at its start values, a new window shown on
// the offscreen platform, MIDI going to a recording device, and error boxes answered.
#include "app/Unit1.h"
#include "platform/ports/MidiService.h"

#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

struct ErrorBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
};

// Keeps what every message box said the moment it is shown, and closes it with OK as soon as the
// window's events are next handled: the boxes run no loop of their own.
class ErrorBoxWatcher : public QObject {
public:
    ErrorBoxWatcher();
    ~ErrorBoxWatcher() override;
    std::vector<ErrorBox> boxes;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

struct MidiEvent {
    platform::MidiWord word;
    std::chrono::steady_clock::time_point at;
};

// The recording MIDI device: every message with the time it was sent.
std::vector<MidiEvent>& RecordedMidi();
unsigned RecordingMidiDevice();

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QWindow* window() const;
    // Positions on the drawing area, delivered through the window as a user's presses are.
    void press(Qt::MouseButton button, int x, int y);
    void release(Qt::MouseButton button, int x, int y);
    void click(Qt::MouseButton button, int x, int y);
    void doubleClick(Qt::MouseButton button, int x, int y);
    void moveTo(int x, int y);
    void clickButton(QWidget* button);

    QRgb pixel(int x, int y) const;
    long long gridSum() const;

    std::unique_ptr<TForm1> form;
    std::unique_ptr<ErrorBoxWatcher> errors;
};

// The program's start state, with MIDI going to the recording device and nothing recorded.
void ResetProgramState();

constexpr QRgb Black = 0xff000000;
constexpr QRgb Red = 0xffff0000;
constexpr QRgb White = 0xffffffff;
constexpr QRgb Background = 0xffa6caf0;
