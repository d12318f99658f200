// Device 0: the built-in synthesizer. It gets ready on a thread of its own beside the window's
// start (reading a SoundFont takes longer than showing the window); that thread then stays to
// watch the audio output, and reopens it when the sound server has gone and come back.
#include "platform/MidiPort.h"
#include "platform/SoftSynth.h"
#include "platform/Terminal.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::detail {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxWaiting = 4096;   // messages sent while the synthesizer loads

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
            return;
        }
        checkProgram(*synth_, word);
        synth_->schedule(word, due);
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
    // Called with mutex_ held. A Program Change the SoundFont cannot satisfy leaves the channel
    // silent, or playing something else: say so once.
    void checkProgram(const SoftSynth& synth, MidiWord word)
    {
        if ((word & 0xF0) != 0xC0 || toldProgram_)
            return;
        const int channel = static_cast<int>(word & 0x0F);
        const int program = static_cast<int>((word >> 8) & 0x7F);
        const int bank = channel == 9 ? 128 : 0;   // General MIDI's drums
        if (synth.hasProgram(bank, program))
            return;
        toldProgram_ = true;
        tellUser(std::string(kProgram) + "the SoundFont " + soundFont_.toStdString() + " has no instrument for program "
                 + std::to_string(program) + " in bank " + std::to_string(bank) + ", so MIDI channel "
                 + std::to_string(channel + 1)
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
            for (const MidiWord word : early)
                synth->send(word);
        }
        if (!plays) {
            tellUser(std::string(kProgram) + "the built-in synthesizer cannot play: " + why.toStdString()
                     + "; install the package fluid-soundfont-gm or name another SoundFont file\n" + otherOutputs());
        } else if (!(plays = synth->startAudio(&driver, &why))) {
            tellUser(std::string(kProgram)
                     + "no audio output (PulseAudio, JACK or ALSA) could be opened for the built-in synthesizer, "
                       "so nothing will be heard ("
                     + why.toStdString() + ")\n" + otherOutputs());
        }
        std::unique_lock lock(mutex_);
        if (plays && !closed_) {
            synth_ = std::move(synth);
            // Sent while the audio started: late already, they play at once, in order.
            for (const MidiWord word : waiting_) {
                checkProgram(*synth_, word);
                synth_->schedule(word, {});
            }
        } else {
            closed_ = true;
        }
        waiting_.clear();
        loading_ = false;
        ready_.notify_all();

        bool toldStopped = false;
        while (!stopping_ && synth_) {
            wake_.wait_for(lock, toldStopped ? 1s : 250ms);
            if (stopping_)
                break;
            if (!synth_->audioStopped())
                continue;
            if (!toldStopped) {
                tellUser(std::string(kProgram) + "the built-in synthesizer's audio output (" + driver.toStdString()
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
                tellUser(std::string(kProgram) + "the built-in synthesizer plays again, through "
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
    std::vector<MidiWord> waiting_;
    std::unique_ptr<SoftSynth> synth_;
    std::thread keeper_;
};

} // namespace

MidiPort* openSynthPort(const QString& name, const QString& soundFont, std::function<std::string()> otherOutputs)
{
    return new SynthPort(name, soundFont, std::move(otherOutputs));
}

} // namespace platform::detail
