#pragma once
// Runs an action once, from inside whatever is running (a sweep, a dialog, a render), as soon as
// a condition holds: how a test acts in the middle of something that does not return.
#include <QObject>
#include <QTimer>
#include <functional>

class Whenever : public QObject {
public:
    Whenever(std::function<bool()> condition, std::function<void()> action)
        : condition_(std::move(condition))
        , action_(std::move(action))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (!done && condition_()) {
                done = true;
                timer_.stop();
                action_();
            }
        });
        timer_.start(0);
    }
    bool done = false;

private:
    std::function<bool()> condition_;
    std::function<void()> action_;
    QTimer timer_;
};
