// A device that hands every message, untouched, to a function: the tests' recorders and the
// benchmarks' timers.
#include "platform/ports/MidiPort.h"

#include <mutex>

namespace platform::detail {
namespace {

class SinkPort final : public MidiPort {
public:
    SinkPort(const QString& portName, std::function<void(MidiWord, MidiClock::time_point)> sink)
        : MidiPort(portName), sink_(std::move(sink))
    {
    }

    void send(MidiWord word, MidiClock::time_point due) override
    {
        const std::lock_guard lock(sending_);
        if (sink_ && !closed_)
            sink_(word, due);
    }

    void close() override
    {
        const std::lock_guard lock(sending_);
        closed_ = true;
    }

private:
    std::mutex sending_;   // one message at a time, in order
    std::function<void(MidiWord, MidiClock::time_point)> sink_;
    bool closed_ = false;
};

} // namespace

MidiPort* makeSinkPort(const QString& name, std::function<void(MidiWord, MidiClock::time_point)> sink)
{
    return new SinkPort(name, std::move(sink));
}

} // namespace platform::detail
