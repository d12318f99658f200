#include "platform/ui/Application.h"

#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QTimer>
#include <exception>
#include <thread>

namespace platform {

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationDisplayName(QString());
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        showError(QString::fromUtf8(error.what()));
    } catch (...) {
        showError(QString());
    }
    return true;
}

namespace {

QMessageBox* ErrorBox(const QString& message)
{
    // Over the window the error came from, so that it takes that window's input: not a dialog,
    // which may be closing, and the main window when none is active.
    QWidget* owner = QApplication::activeWindow();
    while (owner && qobject_cast<QDialog*>(owner) && owner->parentWidget())
        owner = owner->parentWidget()->window();
    if (owner == nullptr)
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && qobject_cast<QDialog*>(window) == nullptr) {
                owner = window;
                break;
            }
    auto* box = new QMessageBox(QMessageBox::Critical, Application::titleFromExecutable(QCoreApplication::applicationFilePath()),
                                Application::errorText(message), QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace

void Application::showError(const QString& message)
{
    // open(), not exec(): a loop of the box's own would hold up a sweep it was raised in.
    ErrorBox(message)->open();
}

void Application::showErrorAndWait(const QString& message)
{
    ErrorBox(message)->exec();
}

void Application::processMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Application::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    // Timers fire to the millisecond at best; the last stretch is slept precisely.
    constexpr milliseconds Margin{2};
    const auto wakeAt = deadline - Margin;
    if (steady_clock::now() < wakeAt) {
        QTimer wake;
        wake.setTimerType(Qt::PreciseTimer);
        wake.setSingleShot(true);
        wake.start(duration_cast<milliseconds>(wakeAt - steady_clock::now()));
        while (steady_clock::now() < wakeAt && wake.isActive())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    std::this_thread::sleep_until(deadline);
}

QString Application::titleFromExecutable(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString Application::errorText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void useApplicationFont(const QString& family, const QString& file, int pixelSize)
{
    QFont font = QApplication::font();
    if (QFontDatabase::addApplicationFont(file) >= 0 || QFontDatabase::families().contains(family))
        font.setFamily(family);
    font.setPixelSize(pixelSize);
    // The layout's label widths fit this face as the desktop it was measured on spaced it; the
    // toolkit sets it a few percent wider.
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    QApplication::setFont(font);
}

} // namespace platform
