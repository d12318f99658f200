// ALSA sequencer ports, through RtMidi. Messages due now go out as they are sent; those due later
// (a MIDI clock's pulses, sent a step ahead) wait on a thread of the port's own that sends each at
// its time, to within the scheduler's wake-up. RtMidi has no sequencer queue to do that for us.
#include "platform/synth/AudioLibs.h"
#include "platform/ports/MidiPort.h"
#include "platform/text/Terminal.h"

#include <alsa/asoundlib.h>
#include <rtmidi/RtMidi.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <optional>

namespace platform::detail {
namespace {

std::mutex alsaMutex;                 // the lister and the probe below
RtMidiOut* alsaLister = nullptr;
snd_seq_t* alsaProbe = nullptr;       // asks now and then whether a destination is still there
thread_local std::string rtMidiError;

void keepRtMidiError(RtMidiError::Type, const std::string& text, void*)
{
    rtMidiError = text;
}

// RtMidi complains on std::cerr from its constructors, before an error callback can be set.
// Holding the terminal's lock keeps every other message of ours away meanwhile.
class QuietCerr {
public:
    QuietCerr() : lock_(terminalLock()), saved_(std::cerr.rdbuf(nullptr)) {}
    ~QuietCerr() { std::cerr.rdbuf(saved_); }
    QuietCerr(const QuietCerr&) = delete;
    QuietCerr& operator=(const QuietCerr&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
    std::streambuf* saved_;
};

// Never RtMidi's default API: where it finds no MIDI system it throws from the constructor.
RtMidiOut* newAlsaOut(std::string* why)
{
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    if (std::find(apis.begin(), apis.end(), RtMidi::LINUX_ALSA) == apis.end()) {
        if (why)
            *why = "this RtMidi was built without ALSA";
        return nullptr;
    }
    QuietCerr quiet;
    try {
        auto* out = new RtMidiOut(RtMidi::LINUX_ALSA, "Zentrove");
        out->setErrorCallback(keepRtMidiError, nullptr);
        return out;
    } catch (const RtMidiError& e) {
        if (why)
            *why = e.getMessage();
        return nullptr;
    }
}

// Without a usable sequencer device RtMidi's ALSA backend fails loudly; ask the device first.
bool alsaSequencerUsable()
{
    const int fd = ::open("/dev/snd/seq", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// RtMidi names ALSA ports "client name:port name C:P"; C:P is the address.
bool parseAlsaAddress(const std::string& name, int* client, int* port)
{
    const auto space = name.find_last_of(' ');
    const std::string address = name.substr(space == std::string::npos ? 0 : space + 1);
    const auto colon = address.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        return false;
    const auto digits = [](const std::string& s) {
        return s.size() < 6 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string c = address.substr(0, colon), p = address.substr(colon + 1);
    if (!digits(c) || !digits(p))
        return false;
    *client = std::stoi(c);
    *port = std::stoi(p);
    return true;
}

class AlsaPort final : public MidiPort {
public:
    AlsaPort(const QString& portName, RtMidiOut* out, std::optional<std::pair<int, int>> address)
        : MidiPort(portName), out_(out), address_(address)
    {
    }

    ~AlsaPort() override { stopPacer(); }

    void send(MidiWord word, MidiClock::time_point due) override
    {
        // Ahead of its time by more than a wake-up's worth: the pacer sends it then.
        if (due != MidiClock::time_point{} && due - MidiClock::now() > kPaceAhead) {
            const std::lock_guard lock(pacing_);
            if (!pacer_.joinable())
                pacer_ = std::thread([this] { pace(); });
            waiting_.emplace(due, word);
            wake_.notify_one();
            return;
        }
        {
            // In order with what was due before it.
            const std::lock_guard lock(pacing_);
            sendDueBefore(MidiClock::now());
        }
        sendNow(word);
    }

    void close() override
    {
        stopPacer();
        const std::lock_guard lock(sending_);
        closed_ = true;
        delete out_;
        out_ = nullptr;
    }

private:
    static constexpr auto kPaceAhead = std::chrono::microseconds(500);

    // Sends the waiting messages due before `now`; `pacing_` held.
    void sendDueBefore(MidiClock::time_point now)
    {
        while (!waiting_.empty() && waiting_.begin()->first <= now) {
            const MidiWord word = waiting_.begin()->second;
            waiting_.erase(waiting_.begin());
            sendNow(word);
        }
    }

    void pace()
    {
        std::unique_lock lock(pacing_);
        while (!stopping_) {
            if (waiting_.empty())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, waiting_.begin()->first);
            sendDueBefore(MidiClock::now());
        }
    }

    void stopPacer()
    {
        {
            const std::lock_guard lock(pacing_);
            stopping_ = true;
            wake_.notify_one();
        }
        if (pacer_.joinable())
            pacer_.join();
    }

    void sendNow(MidiWord word)
    {
        const std::lock_guard lock(sending_);
        if (closed_)
            return;
        const std::array<std::uint8_t, 3> bytes = midi::bytesOf(word);
        const std::size_t length = midi::messageLength(bytes[0]);
        if (length == 0 || !stillThere())
            return;
        try {
            out_->sendMessage(bytes.data(), length);
        } catch (const RtMidiError&) {
            // With an error callback set RtMidi reports instead of throwing; this is belt and braces.
        }
    }

    // A lost ALSA destination takes our messages without complaint, so once a second we ask the
    // sequencer whether it is still there.
    bool stillThere()
    {
        if (!address_)
            return true;
        const auto now = MidiClock::now();
        if (now < nextCheck_)
            return true;
        nextCheck_ = now + std::chrono::seconds(1);
        const std::lock_guard lock(alsaMutex);
        if (!alsaProbe)
            return true;
        snd_seq_port_info_t* info = nullptr;
        if (snd_seq_port_info_malloc(&info) < 0)
            return true;
        const bool present = snd_seq_get_any_port_info(alsaProbe, address_->first, address_->second, info) >= 0;
        snd_seq_port_info_free(info);
        if (!present) {
            closed_ = true;
            tellOutputGone(name, "its ALSA port has been closed");
        }
        return present;
    }

    std::mutex pacing_;   // the messages waiting for their time, and the pacer's state
    std::condition_variable wake_;
    std::multimap<MidiClock::time_point, MidiWord> waiting_;   // equal times keep their order
    std::thread pacer_;
    bool stopping_ = false;
    std::mutex sending_;   // one message at a time: RtMidi's queues have one writer
    RtMidiOut* out_;
    bool closed_ = false;
    std::optional<std::pair<int, int>> address_;
    MidiClock::time_point nextCheck_{};
};

} // namespace

std::vector<SystemPortEntry> listAlsaPorts()
{
    std::vector<SystemPortEntry> ports;
    const std::lock_guard lock(alsaMutex);
    if (!alsaLister && alsaSequencerUsable())
        alsaLister = newAlsaOut(nullptr);
    if (!alsaLister)
        return ports;
    try {
        const unsigned count = alsaLister->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            const std::string name = alsaLister->getPortName(i);
            if (!name.empty())
                ports.push_back({SystemPortEntry::Alsa, name, QStringLiteral("ALSA: ") + QString::fromStdString(name)});
        }
    } catch (const RtMidiError&) {
    }
    return ports;
}

MidiPort* openAlsaPort(const SystemPortEntry& wanted, std::string* why)
{
    RtMidiOut* out = newAlsaOut(why);
    if (!out)
        return nullptr;
    // Ports are numbered afresh by every listing, so ours is found again by its name.
    std::optional<unsigned> index;
    rtMidiError.clear();
    try {
        const unsigned count = out->getPortCount();
        for (unsigned i = 0; i < count && !index; ++i)
            if (out->getPortName(i) == wanted.target)
                index = i;
        if (index)
            out->openPort(*index, "midi_out");
    } catch (const RtMidiError& e) {
        rtMidiError = e.getMessage();
    }
    if (!index || !out->isPortOpen()) {
        delete out;
        *why = !index ? "it is no longer there"
                      : rtMidiError.empty() ? "the port refused the connection" : rtMidiError;
        return nullptr;
    }
    std::optional<std::pair<int, int>> address;
    int client = -1, port = -1;
    if (parseAlsaAddress(wanted.target, &client, &port)) {
        const std::lock_guard lock(alsaMutex);
        if (!alsaProbe && snd_seq_open(&alsaProbe, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
            alsaProbe = nullptr;
        if (alsaProbe)
            address = std::make_pair(client, port);
    }
    return new AlsaPort(wanted.name, out, address);
}

void closeAlsa()
{
    const std::lock_guard lock(alsaMutex);
    delete alsaLister;
    alsaLister = nullptr;
    if (alsaProbe) {
        snd_seq_close(alsaProbe);
        alsaProbe = nullptr;
    }
}

} // namespace platform::detail
