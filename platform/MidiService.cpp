#include "platform/MidiService.h"
#include "platform/AudioLibs.h"
#include "platform/SoftSynth.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

enum class PortKind { Synth, Alsa, Jack, Sink };

struct MidiPort {
    PortKind kind = PortKind::Sink;
    QString name;
    std::string target;                 // a system port's name as its MIDI system spells it
    std::mutex sending;                 // one message at a time: RtMidi's queues have one writer
    std::atomic<bool> closed{false};    // gone, or shut at exit
    std::unique_ptr<SoftSynth> synth;
    bool loading = false;               // the synthesizer is still getting ready
    std::vector<MidiWord> pending;      // what was sent meanwhile, in order
    std::condition_variable ready;
    RtMidiOut* out = nullptr;
    std::function<void(MidiWord)> sink;

    // The synthesizer's audio output.
    QString audioDriver;

    // JACK: what this port last saw of the server.
    unsigned seenPortRemovals = 0;
    std::uint64_t seenCycle = 0;
    unsigned sentThisCycle = 0;

    // ALSA: the destination's address, looked at now and then to notice it has gone.
    snd_seq_t* alsaProbe = nullptr;
    int alsaClient = -1;
    int alsaPort = -1;
    std::chrono::steady_clock::time_point nextAlsaCheck{};
};

namespace {

constexpr const char* kProgram = "zentrove: ";

// RtMidi's JACK output queues messages for the next process cycle and spins while its 16 KiB
// queue is full, which it stays for good once the server stops running cycles. Sending no more
// than this many (7 bytes each in that queue) between two cycles keeps it from ever filling.
constexpr unsigned kMaxMessagesPerJackCycle = 800;

QString synthName()
{
    return QStringLiteral("Built-in synthesizer (FluidSynth, General MIDI)");
}

struct SystemPort {
    PortKind kind;
    std::string target;
    QString name;
};

// Our one JACK client for lists and news: it sees ports leave, counts process cycles and hears
// when the server stops. The callbacks run on JACK's threads, so they only touch atomics.
//
// Once the server has stopped under us JACK is done with for this process: libjack crashes
// closing a client of a stopped server after any later jack_client_open has failed, so neither
// is ever done, and such clients are left as they are.
struct JackWatch {
    jack_client_t* client = nullptr;
    bool lost = false;
    std::atomic<bool> alive{false};
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<unsigned> portRemovals{0};

    static int onCycle(jack_nframes_t, void* self)
    {
        static_cast<JackWatch*>(self)->cycles.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    static void onPortRegistration(jack_port_id_t, int registered, void* self)
    {
        if (!registered)
            static_cast<JackWatch*>(self)->portRemovals.fetch_add(1);
    }
    static void onShutdown(jack_status_t, const char*, void* self)
    {
        static_cast<JackWatch*>(self)->alive = false;
    }

    // True while a JACK server runs and we are its client.
    bool connect()
    {
        if (client && !alive)
            lost = true;
        if (lost)
            return false;
        if (client)
            return true;
        client = jack_client_open(detail::jackClientName("ports").c_str(), JackNoStartServer, nullptr);
        if (!client)
            return false;
        jack_set_process_callback(client, onCycle, this);
        jack_set_port_registration_callback(client, onPortRegistration, this);
        jack_on_info_shutdown(client, onShutdown, this);
        alive = true;
        if (jack_activate(client) != 0) {
            alive = false;
            jack_client_close(client);
            client = nullptr;
            return false;
        }
        return true;
    }
};

struct Registry {
    std::mutex mutex;   // may be taken while holding a port's `sending`, never the other way round
    QString soundFont;
    bool listed = false;
    bool shut = false;
    std::vector<SystemPort> system;                  // as last listed; sets the device numbers
    std::unique_ptr<MidiPort> synth;
    std::thread synthLoader;
    std::vector<std::unique_ptr<MidiPort>> opened;   // system ports
    std::vector<std::unique_ptr<MidiPort>> added;
    RtMidiOut* alsaLister = nullptr;
    snd_seq_t* alsaProbe = nullptr;
    JackWatch jack;
};

void shutDown(Registry& r);

Registry& registry()
{
    // Never destroyed: handles stay valid to the very end. The outputs themselves are closed at
    // exit, so that no audio thread is still rendering while the libraries are torn down.
    static Registry* const r = [] {
        detail::prepareAudioLibraries();
        return new Registry;
    }();
    static const struct Closer {
        Registry* registry;
        ~Closer() { shutDown(*registry); }
    } closer{r};
    return *r;
}

thread_local std::string rtMidiError;

void keepRtMidiError(RtMidiError::Type, const std::string& text, void*)
{
    rtMidiError = text;
}

// RtMidi complains on std::cerr from its constructors, before an error callback can be set.
class QuietCerr {
public:
    QuietCerr() : saved_(std::cerr.rdbuf(nullptr)) {}
    ~QuietCerr() { std::cerr.rdbuf(saved_); }
    QuietCerr(const QuietCerr&) = delete;
    QuietCerr& operator=(const QuietCerr&) = delete;

private:
    std::streambuf* saved_;
};

bool compiledIn(RtMidi::Api api)
{
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

// Never RtMidi's default API: where it finds no MIDI system it throws from the constructor.
RtMidiOut* newRtMidiOut(RtMidi::Api api, std::string* why)
{
    if (!compiledIn(api)) {
        if (why)
            *why = "this RtMidi was built without it";
        return nullptr;
    }
    QuietCerr quiet;
    try {
        auto* out = new RtMidiOut(api, api == RtMidi::UNIX_JACK ? detail::jackClientName() : "Zentrove");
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

std::vector<SystemPort> listSystemPorts(Registry& r)
{
    std::vector<SystemPort> ports;
    if (!r.alsaLister && alsaSequencerUsable())
        r.alsaLister = newRtMidiOut(RtMidi::LINUX_ALSA, nullptr);
    if (r.alsaLister) {
        try {
            const unsigned count = r.alsaLister->getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                const std::string name = r.alsaLister->getPortName(i);
                if (!name.empty())
                    ports.push_back({PortKind::Alsa, name,
                                     QStringLiteral("ALSA: ") + QString::fromStdString(name)});
            }
        } catch (const RtMidiError&) {
        }
    }
    if (r.jack.connect()) {
        if (const char** names = jack_get_ports(r.jack.client, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                                JackPortIsInput)) {
            for (const char** name = names; *name; ++name)
                ports.push_back({PortKind::Jack, *name,
                                 QStringLiteral("JACK: ") + QString::fromUtf8(*name)});
            jack_free(static_cast<void*>(names));
        }
    }
    return ports;
}

void refresh(Registry& r)
{
    r.system = listSystemPorts(r);
    r.listed = true;
}

void ensureListed(Registry& r)
{
    if (!r.listed)
        refresh(r);
}

QStringList deviceNames(const Registry& r)
{
    QStringList names{synthName()};
    for (const SystemPort& port : r.system)
        names << port.name;
    for (const auto& port : r.added)
        names << port->name;
    return names;
}

QString numbered(const QStringList& names, const QList<int>& which, const QString& separator)
{
    QStringList lines;
    for (int i : which)
        lines << QStringLiteral("%1: %2").arg(i).arg(names[i]);
    return lines.join(separator);
}

QString everyDevice(const QStringList& names)
{
    QList<int> all;
    for (int i = 0; i < names.size(); ++i)
        all << i;
    return QStringLiteral("  ") + numbered(names, all, QStringLiteral("\n  "));
}

// One line that points from a failed device to the others.
std::string otherOutputsLine(const Registry& r)
{
    const QStringList names = deviceNames(r);
    QList<int> others;
    for (int i = 1; i < names.size(); ++i)
        others << i;
    if (others.isEmpty())
        return std::string(kProgram) + "no other MIDI output is available (--list-midi-outputs)\n";
    return std::string(kProgram) + "other MIDI outputs: "
        + numbered(names, others, QStringLiteral(", ")).toStdString()
        + " (--list-midi-outputs lists them)\n";
}

// Runs beside the window's start: loads the SoundFont, starts the audio, then plays what was
// sent meanwhile.
void prepareSynth(MidiPort* port, QString soundFont, std::string otherOutputs)
{
    auto synth = std::make_unique<SoftSynth>();
    QString why;
    QString driver;
    bool plays = synth->loadSoundFont(soundFont, &why);
    if (!plays) {
        std::cerr << kProgram << "the built-in synthesizer cannot play: " << why.toStdString()
                  << "; install the package fluid-soundfont-gm or name another SoundFont file\n"
                  << otherOutputs;
    } else if (!(plays = synth->startAudio(&driver, &why))) {
        std::cerr << kProgram
                  << "no audio output (PulseAudio, JACK or ALSA) could be opened for the built-in "
                     "synthesizer, so nothing will be heard ("
                  << why.toStdString() << ")\n"
                  << otherOutputs;
    }
    std::lock_guard lock(port->sending);
    if (plays && !port->closed) {
        port->audioDriver = driver;
        port->synth = std::move(synth);
        for (const MidiWord word : port->pending)
            port->synth->send(word);
    } else {
        port->closed = true;
    }
    port->pending.clear();
    port->loading = false;
    port->ready.notify_all();
}

MidiOutHandle openSynth(Registry& r)
{
    if (r.synth)
        return r.synth.get();
    QString file;
    QString why;
    if (!SoftSynth::findSoundFont(r.soundFont, &file, &why)) {
        std::cerr << kProgram << "the built-in synthesizer cannot play: " << why.toStdString()
                  << "; install the package fluid-soundfont-gm or name another SoundFont file\n"
                  << otherOutputsLine(r);
        return nullptr;
    }
    auto port = std::make_unique<MidiPort>();
    port->kind = PortKind::Synth;
    port->name = synthName();
    port->loading = true;
    r.synth = std::move(port);
    r.synthLoader = std::thread(prepareSynth, r.synth.get(), file, otherOutputsLine(r));
    return r.synth.get();
}

MidiOutHandle openSystemPort(Registry& r, const SystemPort& wanted, unsigned device)
{
    for (const auto& port : r.opened)
        if (port->kind == wanted.kind && port->target == wanted.target && !port->closed)
            return port.get();

    const auto fail = [&](const std::string& why) -> MidiOutHandle {
        std::cerr << kProgram << "cannot open MIDI output " << device << " \""
                  << wanted.name.toStdString() << "\": " << why << " (--list-midi-outputs)\n";
        return nullptr;
    };
    if (wanted.kind == PortKind::Jack && !r.jack.alive)
        return fail("the JACK server has stopped");

    std::string why;
    RtMidiOut* out = newRtMidiOut(wanted.kind == PortKind::Alsa ? RtMidi::LINUX_ALSA
                                                                : RtMidi::UNIX_JACK,
                                  &why);
    if (!out)
        return fail(why.empty() ? "the MIDI system did not answer" : why);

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
        if (!index)
            return fail("it is no longer there");
        return fail(rtMidiError.empty() ? "the port refused the connection" : rtMidiError);
    }

    auto port = std::make_unique<MidiPort>();
    port->kind = wanted.kind;
    port->name = wanted.name;
    port->target = wanted.target;
    port->out = out;
    if (wanted.kind == PortKind::Jack) {
        port->seenPortRemovals = r.jack.portRemovals;
        port->seenCycle = r.jack.cycles;
    } else if (parseAlsaAddress(wanted.target, &port->alsaClient, &port->alsaPort)) {
        if (!r.alsaProbe && snd_seq_open(&r.alsaProbe, "default", SND_SEQ_OPEN_OUTPUT,
                                         SND_SEQ_NONBLOCK) < 0)
            r.alsaProbe = nullptr;
        port->alsaProbe = r.alsaProbe;
    }
    r.opened.push_back(std::move(port));
    return r.opened.back().get();
}

// The length MIDI 1.0 gives a message with this status; 0 for what is not a short message.
std::size_t messageLength(unsigned status)
{
    if (status < 0x80)
        return 0;                                   // a data byte: no running status in a word
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 2 : 3;     // program change, channel pressure: 2
    switch (status) {
    case 0xF1: case 0xF3: return 2;                 // time code quarter frame, song select
    case 0xF2: return 3;                            // song position
    case 0xF6: case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: case 0xFF: return 1;
    default: return 0;                              // SysEx and the undefined ones
    }
}

void markGone(MidiPort& port, const char* why)
{
    port.closed = true;
    std::cerr << kProgram << "MIDI output \"" << port.name.toStdString() << "\" is gone (" << why
              << "); going on without it\n";
}

// Called with port.sending held.
bool jackPortUsable(MidiPort& port)
{
    Registry& r = registry();
    JackWatch& watch = r.jack;
    if (!watch.alive) {
        markGone(port, "the JACK server has stopped");
        return false;
    }
    const unsigned removals = watch.portRemovals;
    if (removals != port.seenPortRemovals) {
        port.seenPortRemovals = removals;
        bool present = false;
        {
            std::lock_guard lock(r.mutex);
            present = watch.client && watch.alive
                && jack_port_by_name(watch.client, port.target.c_str()) != nullptr;
        }
        if (!present) {
            markGone(port, watch.alive ? "its JACK port has been closed" : "the JACK server has stopped");
            return false;
        }
    }
    const std::uint64_t cycle = watch.cycles.load(std::memory_order_relaxed);
    if (cycle != port.seenCycle) {
        port.seenCycle = cycle;
        port.sentThisCycle = 0;
    }
    if (port.sentThisCycle >= kMaxMessagesPerJackCycle)
        return false;   // JACK has not taken the last ones yet: drop rather than block
    ++port.sentThisCycle;
    return true;
}

// Called with port.sending held. A lost ALSA destination takes our messages without complaint,
// so once a second we ask the sequencer whether it is still there.
bool alsaPortUsable(MidiPort& port)
{
    if (!port.alsaProbe)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < port.nextAlsaCheck)
        return true;
    port.nextAlsaCheck = now + std::chrono::seconds(1);
    snd_seq_port_info_t* info = nullptr;
    if (snd_seq_port_info_malloc(&info) < 0)
        return true;
    const bool present = snd_seq_get_any_port_info(port.alsaProbe, port.alsaClient, port.alsaPort, info) >= 0;
    snd_seq_port_info_free(info);
    if (!present)
        markGone(port, "its ALSA port has been closed");
    return present;
}

void shutDown(Registry& r)
{
    if (r.synthLoader.joinable())
        r.synthLoader.join();
    std::vector<MidiPort*> ports;
    {
        std::lock_guard lock(r.mutex);
        r.shut = true;
        if (r.synth)
            ports.push_back(r.synth.get());
        for (const auto& port : r.opened)
            ports.push_back(port.get());
    }
    // What belongs to a stopped JACK server is left alone (see JackWatch).
    const bool jackGone = !r.jack.alive;
    for (MidiPort* port : ports) {
        std::lock_guard lock(port->sending);
        port->closed = true;
        if (port->synth && !(jackGone && port->audioDriver == QLatin1String("JACK")))
            port->synth.reset();
        if (port->out && !(jackGone && port->kind == PortKind::Jack)) {
            delete port->out;
            port->out = nullptr;
        }
    }
    std::lock_guard lock(r.mutex);
    delete r.alsaLister;
    r.alsaLister = nullptr;
    if (r.alsaProbe) {
        snd_seq_close(r.alsaProbe);
        r.alsaProbe = nullptr;
    }
    if (r.jack.client && !jackGone) {
        jack_client_close(r.jack.client);
        r.jack.client = nullptr;
        r.jack.alive = false;
    }
}

} // namespace

void setSoundFont(const QString& path)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.soundFont = path;
}

QString soundFont()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.soundFont;
}

QStringList midiOutputDevices()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    refresh(r);
    return deviceNames(r);
}

MidiOutHandle openMidiOutput(unsigned device)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.shut || device == NoMidiOutput)
        return nullptr;
    ensureListed(r);
    if (device == 0)
        return openSynth(r);
    if (device <= r.system.size())
        return openSystemPort(r, r.system[device - 1], device);
    const std::size_t added = device - 1 - r.system.size();
    if (added < r.added.size())
        return r.added[added].get();
    std::cerr << kProgram << "there is no MIDI output " << device << "; the MIDI outputs are:\n"
              << everyDevice(deviceNames(r)).toStdString() << '\n';
    return nullptr;
}

void sendMidiMessage(MidiOutHandle port, MidiWord word)
{
    if (!port)
        return;
    std::lock_guard lock(port->sending);
    if (port->closed)
        return;
    switch (port->kind) {
    case PortKind::Synth:
        if (!port->loading)
            port->synth->send(word);
        else if (port->pending.size() < 4096)
            port->pending.push_back(word);
        return;
    case PortKind::Sink:
        if (port->sink)
            port->sink(word);
        return;
    case PortKind::Alsa:
    case PortKind::Jack:
        break;
    }

    const unsigned char bytes[3] = {static_cast<unsigned char>(word & 0xFF),
                                    static_cast<unsigned char>((word >> 8) & 0x7F),
                                    static_cast<unsigned char>((word >> 16) & 0x7F)};
    const std::size_t length = messageLength(bytes[0]);
    if (length == 0)
        return;
    if (port->kind == PortKind::Jack ? !jackPortUsable(*port) : !alsaPortUsable(*port))
        return;
    try {
        port->out->sendMessage(bytes, length);
    } catch (const RtMidiError&) {
        // With an error callback set RtMidi reports instead of throwing; this is belt and braces.
    }
}

bool waitForMidiOutput(MidiOutHandle port)
{
    if (!port)
        return false;
    std::unique_lock lock(port->sending);
    port->ready.wait(lock, [port] { return !port->loading; });
    return !port->closed;
}

int findMidiOutput(const QString& asked, QString* error)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    refresh(r);
    const QStringList names = deviceNames(r);
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why + QStringLiteral("\nThe MIDI outputs are:\n") + everyDevice(names);
        return -1;
    };

    const QString wanted = asked.trimmed();
    if (wanted.isEmpty())
        return fail(QStringLiteral("No MIDI output was named."));
    if (std::all_of(wanted.begin(), wanted.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        bool ok = false;
        const unsigned number = wanted.toUInt(&ok);
        if (ok && number < static_cast<unsigned>(names.size()))
            return static_cast<int>(number);
        return fail(QStringLiteral("There is no MIDI output %1.").arg(wanted));
    }

    // A full name wins over names that merely contain it. System ports also answer to their
    // own name, without our "ALSA: " or "JACK: " in front.
    QList<int> exact, partial;
    for (int i = 0; i < names.size(); ++i) {
        const bool system = i >= 1 && i <= static_cast<int>(r.system.size());
        const QString bare = system ? QString::fromStdString(r.system[i - 1].target) : QString();
        if (names[i].compare(wanted, Qt::CaseInsensitive) == 0
            || (system && bare.compare(wanted, Qt::CaseInsensitive) == 0))
            exact << i;
        else if (names[i].contains(wanted, Qt::CaseInsensitive))
            partial << i;
    }
    if (exact.size() == 1)
        return exact.front();
    if (exact.isEmpty() && partial.size() == 1)
        return partial.front();
    if (exact.isEmpty() && partial.isEmpty())
        return fail(QStringLiteral("No MIDI output is called \"%1\" or has it in its name.").arg(wanted));
    return fail(QStringLiteral("\"%1\" fits more than one MIDI output (%2); give more of the name, or the number.")
                    .arg(wanted, numbered(names, exact.isEmpty() ? partial : exact, QStringLiteral(", "))));
}

unsigned addMidiOutputDevice(const QString& name, std::function<void(MidiWord)> sink)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ensureListed(r);
    auto port = std::make_unique<MidiPort>();
    port->kind = PortKind::Sink;
    port->name = name;
    port->sink = std::move(sink);
    r.added.push_back(std::move(port));
    // Numbered after the system's ports as they were last listed.
    return static_cast<unsigned>(r.system.size() + r.added.size());
}

} // namespace platform
