// Device 0: the built-in synthesizer. It gets ready on a thread of its own beside the window's
// start (reading a SoundFont takes longer than showing the window); that thread then stays to
// watch the audio output, and reopens it when the sound server has gone and come back.
#include "platform/ports/MidiPort.h"
#include "platform/synth/SoftSynth.h"
#include "platform/text/Terminal.h"

#include <bitset>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::detail {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxWaiting = 4096;   // messages sent while the synthesizer loads

struct HeldMessage {
    MidiWord word;
    MidiClock::time_point due;
};

using midi::isProgramChange;
using midi::programOf;
// The bank a Program Change on `word`'s channel selects from.
constexpr auto bankOf = midi::programBankOf;

class SynthPort final : public MidiPort {
public:
    SynthPort(const QString& portName, const QString& soundFont, std::function<std::string()> otherOutputs)
        : MidiPort(portName), soundFont_(soundFont)
    {
        keeper_ = std::thread([this, otherOutputs = std::move(otherOutputs)] { keep(otherOutputs); });
    }

    ~SynthPort() override { close(); }

    void send(MidiWord word, MidiClock::time_point due) override
    {
        const std::lock_guard lock(mutex_);
        if (closed_)
            return;
        if (loading_) {
            if (waiting_.size() < kMaxWaiting)
                waiting_.push_back(word);
            else
                ++droppedWhileLoading_;
            return;
        }
        checkProgram(*synth_, word);
        // An instrument whose samples are not loaded yet is loaded by the keeper first; this
        // message and the ones after it on its channel wait for that, in order. Other channels
        // go on (system messages wait behind any).
        const bool system = midi::kindOf(word) == midi::SystemMessage;
        const bool behind = system ? heldChannels_.any() : heldChannels_.test(std::size_t(midi::channelIndexOf(word)));
        if (!behind && !needsLoading(word)) {
            synth_->schedule(word, due);   // a refusal is counted by the schedule
            return;
        }
        if (held_.size() < kMaxWaiting) {
            held_.push_back({word, due == MidiClock::time_point{} ? MidiClock::now() : due});
            if (system)
                heldChannels_.set();
            else
                heldChannels_.set(std::size_t(midi::channelIndexOf(word)));
        } else {
            ++droppedWhileLoading_;
        }
        wake_.notify_all();
    }

    bool waitUntilReady() override
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !loading_; });
        return !closed_;
    }

    std::uint64_t lateMessages() const override
    {
        const std::lock_guard lock(mutex_);
        return synth_ ? synth_->lateMessages() : 0;
    }

    MidiDrops droppedMessages() const override
    {
        const std::lock_guard lock(mutex_);
        return dropsLocked();
    }

    void close() override
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            closed_ = true;
        }
        wake_.notify_all();
        if (keeper_.joinable())
            keeper_.join();
        const std::lock_guard lock(mutex_);
        synth_.reset();
    }

private:
    // Called with mutex_ held.
    MidiDrops dropsLocked() const
    {
        MidiDrops drops;
        drops.whileLoading = droppedWhileLoading_;
        if (synth_) {
            drops.tooLate = synth_->tooLateMessages();
            drops.queueFull = synth_->refusedMessages();
        }
        return drops;
    }

    // Called with mutex_ held: a Program Change to an instrument the keeper has not loaded.
    bool needsLoading(MidiWord word) const
    {
        if (!isProgramChange(word))
            return false;
        const int bank = bankOf(word), program = programOf(word);
        return synth_->hasProgram(bank, program) && !(bank == 0 ? loaded0_ : loaded128_).test(std::size_t(program));
    }

    // Called with mutex_ held, which it lets go while the samples load: plays the held messages
    // in order, loading each instrument they change to first.
    void playHeld(std::unique_lock<std::mutex>& lock)
    {
        while (!held_.empty() && synth_) {
            const HeldMessage first = held_.front();
            if (needsLoading(first.word)) {
                SoftSynth* synth = synth_.get();
                lock.unlock();
                synth->prepareProgram(bankOf(first.word), programOf(first.word));
                lock.lock();
                (bankOf(first.word) == 0 ? loaded0_ : loaded128_).set(std::size_t(programOf(first.word)));
                continue;
            }
            synth_->schedule(first.word, first.due);
            held_.pop_front();
        }
        if (held_.empty())
            heldChannels_.reset();
    }

    // Called with mutex_ held: says once that messages are being dropped, and why.
    void tellDrops()
    {
        const MidiDrops drops = dropsLocked();
        if (toldDrops_ || drops.total() == 0)
            return;
        toldDrops_ = true;
        std::string causes;
        const auto cause = [&causes](std::uint64_t count, const char* why) {
            if (count)
                causes += (causes.empty() ? "" : ", ") + std::to_string(count) + " " + why;
        };
        cause(drops.tooLate, "would have sounded more than 100 ms late (after an outage or a stall)");
        cause(drops.queueFull, "found the queue full (the audio output took nothing)");
        cause(drops.whileLoading, "came while it was loading, beyond the 4096 it keeps");
        sayToUser("the built-in synthesizer dropped notes instead of playing them out of time: "
                 + causes + "\n");
    }

    // Called with mutex_ held. A Program Change the SoundFont cannot satisfy leaves the channel
    // silent, or playing something else: say so once.
    void checkProgram(const SoftSynth& synth, MidiWord word)
    {
        if (!isProgramChange(word) || toldProgram_)
            return;
        const int channel = midi::channelIndexOf(word);
        const int program = programOf(word);
        const int bank = bankOf(word);
        const QString missing = synth.missingProgram(bank, program);
        if (missing.isEmpty())
            return;
        toldProgram_ = true;
        sayToUser(missing.toStdString() + ", so MIDI channel " + std::to_string(channel + 1)
                  + " plays another instrument or nothing; name a General MIDI SoundFont with --soundfont, or "
                    "leave it out for the system's (package fluid-soundfont-gm)\n");
    }

    // The keeper thread: loads the SoundFont, starts the audio, plays what was sent meanwhile,
    // then watches the audio output until the port closes.
    void keep(const std::function<std::string()>& otherOutputs)
    {
        auto synth = std::make_unique<SoftSynth>();
        QString why, driver;
        bool plays = synth->loadSoundFont(soundFont_, &why);
        if (plays) {
            // What was sent so far (the opening Program Change above all) is played here, before
            // the audio starts: choosing an instrument reads its samples from the SoundFont, which
            // is no work for the audio thread.
            std::vector<MidiWord> early;
            {
                const std::lock_guard lock(mutex_);
                early.swap(waiting_);
                for (const MidiWord word : early)
                    checkProgram(*synth, word);
            }
            for (const MidiWord word : early) {
                if (isProgramChange(word) && synth->prepareProgram(bankOf(word), programOf(word))) {
                    const std::lock_guard lock(mutex_);
                    (bankOf(word) == 0 ? loaded0_ : loaded128_).set(std::size_t(programOf(word)));
                }
                synth->send(word);
            }
        }
        if (!plays) {
            sayToUser("the built-in synthesizer cannot play: " + why.toStdString()
                     + "; install the package fluid-soundfont-gm or name another SoundFont file\n" + otherOutputs());
        } else if (!(plays = synth->startAudio(&driver, &why))) {
            sayToUser("no audio output (PulseAudio, JACK or ALSA) could be opened for the built-in synthesizer, "
                       "so nothing will be heard ("
                     + why.toStdString() + ")\n" + otherOutputs());
        }
        if (plays)
            synth->prepareInstrumentLoading();
        std::unique_lock lock(mutex_);
        if (plays && !closed_) {
            synth_ = std::move(synth);
            // Sent while the audio started: late already, they play at once, in order.
            for (const MidiWord word : waiting_) {
                checkProgram(*synth_, word);
                held_.push_back({word, MidiClock::now()});
            }
        } else {
            closed_ = true;
        }
        waiting_.clear();
        loading_ = false;
        ready_.notify_all();

        bool toldStopped = false;
        while (!stopping_ && synth_) {
            playHeld(lock);
            wake_.wait_for(lock, toldStopped ? 1s : 250ms, [this] { return stopping_ || !held_.empty(); });
            if (stopping_)
                break;
            playHeld(lock);
            tellDrops();
            if (!synth_->audioStopped())
                continue;
            if (!toldStopped) {
                sayToUser("the built-in synthesizer's audio output (" + driver.toStdString()
                         + ") has stopped: its sound server quit or restarted. Zentrove reopens it as soon as a "
                           "sound server answers.\n");
                toldStopped = true;
            }
            // Messages go on into the schedule meanwhile; the restart happens without our lock,
            // so sending never waits for it.
            SoftSynth* restarting = synth_.get();
            lock.unlock();
            QString reopenedDriver;
            const bool reopened = restarting->restartAudio(&reopenedDriver, nullptr);
            lock.lock();
            if (reopened) {
                driver = reopenedDriver;
                toldStopped = false;
                sayToUser("the built-in synthesizer plays again, through "
                         + driver.toStdString() + ".\n");
            }
        }
    }

    const QString soundFont_;
    mutable std::mutex mutex_;
    std::condition_variable ready_, wake_;
    bool loading_ = true;
    bool closed_ = false;
    bool stopping_ = false;
    bool toldProgram_ = false;
    bool toldDrops_ = false;
    std::vector<MidiWord> waiting_;
    std::deque<HeldMessage> held_;            // behind an instrument that is being loaded
    std::bitset<16> heldChannels_;            // the channels that have messages in held_
    std::bitset<128> loaded0_, loaded128_;    // instruments loaded for good, by bank
    std::uint64_t droppedWhileLoading_ = 0;
    std::unique_ptr<SoftSynth> synth_;
    std::thread keeper_;
};

} // namespace

MidiPort* openSynthPort(const QString& name, const QString& soundFont, std::function<std::string()> otherOutputs)
{
    return new SynthPort(name, soundFont, std::move(otherOutputs));
}

} // namespace platform::detail
