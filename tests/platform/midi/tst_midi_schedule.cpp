// The pending messages between a sender and a real-time thread: taken in due order whatever
// the order of sending, equal due times in the order sent, and bounded: a queue that nobody
// empties refuses, and counts, what does not fit, while nothing that was taken is lost.
#include "platform/midi/MidiSchedule.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using platform::MidiClock;
using platform::MidiWord;
using platform::detail::MidiSchedule;

MidiClock::time_point at(int ms)
{
    return MidiClock::time_point(std::chrono::seconds(100) + std::chrono::milliseconds(ms));
}

std::vector<MidiWord> drain(MidiSchedule& schedule)
{
    std::vector<MidiWord> words;
    while (const auto* message = schedule.earliest()) {
        words.push_back(message->word);
        schedule.popEarliest();
    }
    return words;
}

TEST(MidiSchedule, TakesMessagesInDueOrderAndEqualTimesInSendingOrder)
{
    MidiSchedule schedule(64);
    // Word n is due at (n / 2) * 10 ms, sent shuffled but with the two of each time in order.
    std::vector<int> times{5, 1, 7, 3, 0, 6, 2, 4};
    for (const int t : times) {
        ASSERT_TRUE(schedule.push(MidiWord(2 * t), at(10 * t)));
        ASSERT_TRUE(schedule.push(MidiWord(2 * t + 1), at(10 * t)));
    }
    const std::vector<MidiWord> words = drain(schedule);
    ASSERT_EQ(words.size(), 16u);
    for (std::size_t n = 0; n < words.size(); ++n)
        EXPECT_EQ(words[n], MidiWord(n));
}

TEST(MidiSchedule, ManyMessagesInAnyOrderComeOutSorted)
{
    MidiSchedule schedule(4096);
    std::mt19937 random(3);
    std::uniform_int_distribution<int> ms(0, 100000);
    for (int n = 0; n < 4096; ++n)
        ASSERT_TRUE(schedule.push(MidiWord(n), at(ms(random))));
    std::int64_t last = 0;
    std::size_t taken = 0;
    while (const auto* message = schedule.earliest()) {
        EXPECT_GE(message->dueNs, last);
        last = message->dueNs;
        schedule.popEarliest();
        ++taken;
    }
    EXPECT_EQ(taken, 4096u);
}

TEST(MidiSchedule, AFullQueueRefusesAndCountsButLosesNothingTaken)
{
    MidiSchedule schedule(8);
    int accepted = 0;
    for (int n = 0; n < 20; ++n)
        accepted += schedule.push(MidiWord(n), at(n));
    EXPECT_EQ(accepted, 8);
    EXPECT_EQ(schedule.refused(), 12u);
    // Taken into the pending heap, the queue has room again; the heap holds 8, the queue 8 more.
    ASSERT_NE(schedule.earliest(), nullptr);
    for (int n = 20; n < 28; ++n)
        EXPECT_TRUE(schedule.push(MidiWord(n), at(n)));
    EXPECT_FALSE(schedule.push(MidiWord(99), at(99)));
    const std::vector<MidiWord> words = drain(schedule);
    ASSERT_EQ(words.size(), 16u);
    for (std::size_t n = 0; n < 8; ++n)
        EXPECT_EQ(words[n], MidiWord(n));
    for (std::size_t n = 8; n < 16; ++n)
        EXPECT_EQ(words[n], MidiWord(n + 12));
    EXPECT_EQ(schedule.refused(), 13u);
}

} // namespace
