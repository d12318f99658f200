#pragma once
// A fixed-size queue from one writer thread to one reader thread, with neither locks nor
// allocation after construction: what an audio thread may read from.
#include <atomic>
#include <cstddef>
#include <memory>

namespace platform::detail {

template <typename T>
class SpscQueue {
public:
    explicit SpscQueue(std::size_t capacity) : capacity_(capacity + 1), items_(new T[capacity + 1]) {}

    // Writer only. False, dropping nothing that was queued, when the queue is full.
    bool push(const T& item)
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t next = tail + 1 == capacity_ ? 0 : tail + 1;
        if (next == head_.load(std::memory_order_acquire))
            return false;
        items_[tail] = item;
        tail_.store(next, std::memory_order_release);
        return true;
    }

    // Reader only: the oldest item, or nullptr when there is none. It stays queued until pop().
    const T* front() const
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return nullptr;
        return &items_[head];
    }

    void pop()
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        head_.store(head + 1 == capacity_ ? 0 : head + 1, std::memory_order_release);
    }

private:
    const std::size_t capacity_;
    std::unique_ptr<T[]> items_;
    std::atomic<std::size_t> head_{0};   // next to read
    std::atomic<std::size_t> tail_{0};   // next to write
};

} // namespace platform::detail
