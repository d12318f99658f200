#pragma once
// Timed MIDI messages on their way from the sending thread to an output's real-time thread
// (the synthesizer's audio, a JACK cycle). The sender pushes; the real-time thread takes them
// in order of due time without locks or allocation. Pending messages are a binary heap, so a
// message costs O(log n) wherever its due time falls.
#include "platform/midi/MidiWord.h"
#include "platform/midi/SpscQueue.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace platform::detail {

struct TimedMidi {
    MidiWord word = 0;
    std::int64_t dueNs = 0;     // on MidiClock, since its epoch
    std::uint64_t order = 0;    // the order of sending: keeps equal due times in order
    // A frame of JACK's transport the message lands on while the transport rolls, or -1; dueNs is
    // then that frame's time as the sender reckoned it, which keeps the order.
    std::int64_t transportFrame = -1;
};

inline std::int64_t nanosecondsOf(MidiClock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

class MidiSchedule {
public:
    explicit MidiSchedule(std::size_t capacity = 4096)
        : incoming_(capacity), pending_(new TimedMidi[capacity]), capacity_(capacity)
    {
    }

    // Sender (one at a time). A message without a due time is due now: it plays as soon as the
    // output's latency allows, after whatever was due before it. False when the queue is full
    // and the message was dropped (an output that has stopped taking messages); counted.
    bool push(MidiWord word, MidiClock::time_point due, std::int64_t transportFrame = -1)
    {
        if (due == MidiClock::time_point{})
            due = MidiClock::now();
        if (incoming_.push({word, nanosecondsOf(due), nextOrder_++, transportFrame}))
            return true;
        refused_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    // Messages push() had to drop, from any thread.
    std::uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }

    // Real-time thread: the earliest message waiting, or nullptr.
    const TimedMidi* earliest()
    {
        collect();
        return count_ ? &pending_[0] : nullptr;
    }
    void popEarliest()
    {
        if (!count_)
            return;
        std::pop_heap(pending_.get(), pending_.get() + count_, later);
        --count_;
    }
    std::size_t pending() const { return count_; }

private:
    static bool later(const TimedMidi& a, const TimedMidi& b)
    {
        return a.dueNs != b.dueNs ? a.dueNs > b.dueNs : a.order > b.order;
    }

    // What the sender pushed since, into the heap; what does not fit waits in the queue.
    void collect()
    {
        while (count_ < capacity_) {
            const TimedMidi* next = incoming_.front();
            if (!next)
                return;
            pending_[count_++] = *next;
            incoming_.pop();
            std::push_heap(pending_.get(), pending_.get() + count_, later);
        }
    }

    SpscQueue<TimedMidi> incoming_;
    std::unique_ptr<TimedMidi[]> pending_;
    std::size_t capacity_;
    std::size_t count_ = 0;
    std::uint64_t nextOrder_ = 0;
    std::atomic<std::uint64_t> refused_{0};
};

} // namespace platform::detail
