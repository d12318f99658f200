// ALSA sequencer ports, through RtMidi. Messages due now go out as they are sent; those due later
// (a MIDI clock's pulses, sent a step ahead) wait on a thread of the port's own that sends each at
// its time, to within the scheduler's wake-up. RtMidi has no sequencer queue to do that for us.
#include "platform/synth/AudioLibs.h"
#include "platform/midi/SpscQueue.h"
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

namespace {

// The clock followed from an ALSA source: a sequencer client of its own whose thread waits for
// events and queues the clock's with the time they came.
struct AlsaClockIn {
    snd_seq_t* seq = nullptr;
    int port = -1;
    SpscQueue<ClockMessage> messages{4096};
};

AlsaClockIn& alsaClock()
{
    static AlsaClockIn* const c = new AlsaClockIn;   // its thread may read to the very end
    return *c;
}

void readAlsaClock(snd_seq_t* seq)
{
    for (;;) {
        snd_seq_event_t* event = nullptr;
        const int got = snd_seq_event_input(seq, &event);
        if (got == -ENOSPC)
            continue;   // events were lost while we were busy: the loop follows from the next ones
        if (got < 0 || !event)
            return;
        int status = 0;
        switch (event->type) {
        case SND_SEQ_EVENT_CLOCK: status = midi::TimingClock; break;
        case SND_SEQ_EVENT_START: status = midi::ClockStart; break;
        case SND_SEQ_EVENT_CONTINUE: status = midi::ClockContinue; break;
        case SND_SEQ_EVENT_STOP: status = midi::ClockStop; break;
        default: continue;
        }
        alsaClock().messages.push({status, MidiClock::now()});
    }
}

} // namespace

std::vector<SystemPortEntry> listAlsaSources()
{
    std::vector<SystemPortEntry> ports;
    if (!alsaSequencerUsable())
        return ports;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0)
        return ports;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    if (snd_seq_client_info_malloc(&client) == 0 && snd_seq_port_info_malloc(&port) == 0) {
        constexpr unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq, client) >= 0) {
            const int number = snd_seq_client_info_get_client(client);
            if (number == SND_SEQ_CLIENT_SYSTEM || number == snd_seq_client_id(seq))
                continue;
            snd_seq_port_info_set_client(port, number);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq, port) >= 0) {
                if ((snd_seq_port_info_get_capability(port) & readable) != readable)
                    continue;
                const std::string target = std::to_string(number) + ":" + std::to_string(snd_seq_port_info_get_port(port));
                const std::string name = std::string(snd_seq_client_info_get_name(client)) + ":"
                                         + snd_seq_port_info_get_name(port) + " " + target;
                ports.push_back({SystemPortEntry::Alsa, target, QStringLiteral("ALSA: ") + QString::fromStdString(name)});
            }
        }
    }
    snd_seq_port_info_free(port);
    snd_seq_client_info_free(client);
    snd_seq_close(seq);
    return ports;
}

bool followAlsaClock(const SystemPortEntry& source, std::string* why)
{
    int sourceClient = -1, sourcePort = -1;
    if (!parseAlsaAddress(source.target, &sourceClient, &sourcePort)) {
        *why = "it has no ALSA address";
        return false;
    }
    AlsaClockIn& c = alsaClock();
    const std::lock_guard lock(alsaMutex);
    if (!c.seq) {
        if (snd_seq_open(&c.seq, "default", SND_SEQ_OPEN_INPUT, 0) < 0) {
            c.seq = nullptr;
            *why = "the ALSA sequencer cannot be opened";
            return false;
        }
        snd_seq_set_client_name(c.seq, "Zentrove");
        c.port = snd_seq_create_simple_port(c.seq, "clock_in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (c.port < 0) {
            snd_seq_close(c.seq);
            c.seq = nullptr;
            *why = "ALSA refused us a MIDI input port";
            return false;
        }
        // It waits on the sequencer for as long as the program runs.
        std::thread(readAlsaClock, c.seq).detach();
    }
    if (snd_seq_connect_from(c.seq, c.port, sourceClient, sourcePort) < 0) {
        *why = "the port refused the connection";
        return false;
    }
    return true;
}

bool takeAlsaClockMessage(ClockMessage* message)
{
    AlsaClockIn& c = alsaClock();
    const ClockMessage* next = c.messages.front();
    if (!next)
        return false;
    *message = *next;
    c.messages.pop();
    return true;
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
