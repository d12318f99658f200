#pragma once
// The application object: catches an error that escapes the handling of any one event, shows
// it in the error box and goes on. The window's own handlers catch theirs through Guarded.
#include <QApplication>
#include <QString>
#include <chrono>
#include <exception>

namespace platform {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The error box: error icon, OK button, the application's title as caption. It takes the
    // window's input until OK is pressed but runs no loop of its own, so a sweep goes on.
    static void showError(const QString& message);
    // The same, returning once OK is pressed: for an error that ends the program.
    static void showErrorAndWait(const QString& message);
    // Handles every event waiting for the window before returning.
    static void processMessages();
    // Handles the window's events as they come until shortly before `deadline`, then sleeps to
    // it on the monotonic clock, so the wait ends on time however busy the window is.
    static void waitUntil(std::chrono::steady_clock::time_point deadline);

    // The executable's file name without its folder, cut at its first full stop, every letter
    // after the first in lower case.
    static QString titleFromExecutable(const QString& path);
    // The message with a full stop appended unless it is empty or already ends in a character
    // that sorts at or before the full stop.
    static QString errorText(const QString& message);
};

// Wraps one handler of a window's events: an error that escapes it is shown in the error box
// and the program goes on. Errors are caught here, in our own code, because an exception must not
// unwind through the toolkit's event handling (it skips the toolkit's clean-up).
template <typename Window, typename... Args>
auto Guarded(Window* window, void (Window::*handler)(Args...))
{
    return [window, handler](Args... args) {
        try {
            (window->*handler)(args...);
        } catch (const std::exception& error) {
            Application::showError(QString::fromUtf8(error.what()));
        } catch (...) {
            Application::showError(QString());
        }
    };
}

// Registers a font file with the application and makes that family, at `pixelSize`, the
// application's font; without the file the default family is used at that size.
void useApplicationFont(const QString& family, const QString& file, int pixelSize);

} // namespace platform
