// Where a JACK port's notes land: a JACK server of our own (dummy driver), a listening client
// that notes each event's frame, and notes sent the way the sweep sends them, each at its due
// time. Played twice in the same run: through the MIDI service's JACK port ("timed", which
// writes each message at the frame of its due time plus two periods), and through RtMidi's JACK
// output as the program did before ("reference": every message at the start of the next cycle).
//
// Options: --period FRAMES (default 1024), --notes N (default 200), --step-ms N (default 30).
#include "platform/ports/MidiService.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Installed as JACK's error and info handler, since the failed opens while the server is still
// starting would otherwise fill the output.
void quiet(const char*) {}

// `frame` is the absolute position, cycle start plus `offset`; `offset` is the place inside the
// cycle, so 0 means the very start of it.
struct Heard {
    jack_nframes_t frame, offset;
};

// JACK's own thread fills `heard_` through process(), while main() empties it with take(); the
// mutex guards that hand-over.
class Listener {
public:
    // Returns false while no server answers, which lets main() call it repeatedly until the forked
    // one is up. JackNoStartServer keeps the library from launching a server itself.
    bool open()
    {
        client_ = jack_client_open(("ztbench-listen-" + std::to_string(::getpid())).c_str(), JackNoStartServer, nullptr);
        if (!client_)
            return false;
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        // Callbacks have to be in place before jack_activate(), as JACK doesn't accept them on an
        // active client.
        jack_set_process_callback(client_, process, this);
        jack_set_xrun_callback(client_, [](void* self) { ++static_cast<Listener*>(self)->xruns; return 0; }, this);
        return port_ && jack_activate(client_) == 0;
    }
    std::string portName() const { return jack_port_name(port_); }
    double rate() const { return jack_get_sample_rate(client_); }
    // Hands over the notes so far and leaves the list empty. Swapping keeps the lock short, so the
    // process callback is hardly held up.
    std::vector<Heard> take()
    {
        const std::lock_guard lock(mutex_);
        std::vector<Heard> all;
        all.swap(heard_);
        return all;
    }
    // Counts over the client's whole life, so main() subtracts a reading taken before each pass.
    // Atomic because JACK calls back on a thread of its own.
    std::atomic<unsigned> xruns{0};

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto* l = static_cast<Listener*>(self);
        void* buffer = jack_port_get_buffer(l->port_, frames);
        // The frame at which this cycle began; event times are relative to it.
        const jack_nframes_t start = jack_last_frame_time(l->client_);
        const std::lock_guard lock(l->mutex_);
        for (jack_nframes_t i = 0; i < jack_midi_get_event_count(buffer); ++i) {
            jack_midi_event_t event;
            // Note-ons on any channel: the mask drops the channel nibble.
            if (jack_midi_event_get(&event, buffer, i) == 0 && event.size == 3 && (event.buffer[0] & 0xF0) == 0x90)
                l->heard_.push_back({start + event.time, event.time});
        }
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::mutex mutex_;
    std::vector<Heard> heard_;
};

void Report(const char* mode, const std::vector<Heard>& heard, const std::vector<Clock::time_point>& dues,
            double rate, int period, unsigned xruns)
{
    // The figures pair the n-th note heard with the n-th due time, so one lost or extra note would
    // shift the rest; then the counts alone are printed.
    if (heard.size() != dues.size()) {
        std::printf("%-9s %zu of %zu notes heard (%u xruns)\n", mode, heard.size(), dues.size(), xruns);
        return;
    }
    std::vector<double> off;
    std::size_t atZero = 0;
    for (std::size_t n = 0; n < dues.size(); ++n) {
        // Heard spacing minus due spacing, both from the first note. At 48000 Hz a note 1536
        // frames after the first came 32 ms later; if due 30 ms later, it is off by 2 ms.
        off.push_back(1000.0 * double(heard[n].frame - heard[0].frame) / rate
                      - std::chrono::duration<double, std::milli>(dues[n] - dues[0]).count());
        atZero += heard[n].offset == 0;
    }
    // A copy, because nth_element reorders. With 200 notes the median is element 100, the upper of
    // the middle two.
    std::vector<double> sorted = off;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    // Deviations are taken from the median, so a constant latency costs nothing and one early or
    // late first note doesn't distort the rest.
    double worst = 0, sum = 0, squares = 0;
    for (const double o : off) {
        worst = std::max(worst, std::abs(o - median));
        sum += o - median;
        squares += (o - median) * (o - median);
    }
    const double mean = sum / double(off.size());
    std::printf("%-9s %zu notes: max |deviation| %.3f ms, std dev %.3f ms after removing one offset; "
                "%zu at frame 0 of their cycle; period %d frames (%.2f ms); %u xruns\n",
                mode, off.size(), worst, std::sqrt(squares / double(off.size()) - mean * mean), atZero, period,
                1000.0 * period / rate, xruns);
}

} // namespace

int main(int argc, char** argv)
{
    int period = 1024, notes = 200, stepMs = 30;
    // Options are read as name and value pairs; an unknown name is skipped with its value, and a
    // last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--period")
            period = std::atoi(argv[i + 1]);
        else if (name == "--notes")
            notes = std::atoi(argv[i + 1]);
        else if (name == "--step-ms")
            stepMs = std::atoi(argv[i + 1]);
    }
    // The process id keeps the name apart from other servers. The environment is set before the
    // fork and the first client, since the listener opens the default server without naming one.
    const std::string server = "ztbench-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    const pid_t jackd = ::fork();
    if (jackd == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const std::string p = std::to_string(period);
        ::freopen("/dev/null", "w", stdout);
        ::freopen("/dev/null", "w", stderr);
        ::execlp("jackd", "jackd", "--realtime", "--sync", "-n", server.c_str(), "-d", "dummy", "-r", "48000", "-p",
                 p.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Listener listener;
    // Up to 200 tries 50 ms apart, about ten seconds for the server to come up.
    for (int tries = 0; tries < 200 && !listener.open(); ++tries)
        std::this_thread::sleep_for(50ms);
    const double rate = listener.rate();

    // The service's port, found by our listener's name.
    QString error;
    const int device = platform::findMidiOutput(QString::fromStdString(listener.portName()), &error);
    const platform::MidiOutHandle port = device > 0 ? platform::openMidiOutput(unsigned(device)) : nullptr;
    RtMidiOut reference(RtMidi::UNIX_JACK, "ztbench-rtmidi");
    for (unsigned i = 0; i < reference.getPortCount(); ++i)
        if (reference.getPortName(i) == listener.portName())
            reference.openPort(i);
    if (!port || !reference.isPortOpen()) {
        std::fprintf(stderr, "could not open both outputs to the listener\n");
        ::kill(jackd, SIGTERM);
        return 1;
    }
    std::printf("%d notes, one every %d ms, each sent at its due time, on a dummy JACK server\n", notes, stepMs);
    for (const bool timed : {true, false}) {
        std::this_thread::sleep_for(300ms);
        listener.take();
        const unsigned xrunsBefore = listener.xruns;
        std::vector<Clock::time_point> dues;
        // Starting 50 ms ahead gives the first note time to be waited for like the others.
        const auto start = Clock::now() + 50ms;
        for (int n = 0; n < notes; ++n) {
            // Counted from the start, not from the previous note, so late wake-ups don't add up:
            // note 10 at 30 ms steps is due at 300 ms.
            dues.push_back(start + n * std::chrono::milliseconds(stepMs));
            std::this_thread::sleep_until(dues.back());
            if (timed) {
                // The message is packed with the status in the low byte: 0x90, 0x3C, 0x64, the
                // same three bytes as the reference sends.
                platform::sendMidiMessage(port, 0x00643C90, dues.back());
            } else {
                const unsigned char bytes[3] = {0x90, 0x3C, 0x64};
                reference.sendMessage(bytes, 3);
            }
        }
        // Lets the last notes arrive before they are collected, including those written periods
        // ahead. At 1024 frames a period is 21 whole milliseconds, so the wait is 263 ms.
        std::this_thread::sleep_for(200ms + 3 * std::chrono::milliseconds(1000 * period / 48000));
        Report(timed ? "timed" : "reference", listener.take(), dues, rate, period, listener.xruns - xrunsBefore);
    }
    std::printf("timed: late messages %llu\n", static_cast<unsigned long long>(platform::lateMidiMessages(port)));
    reference.closePort();
    ::kill(jackd, SIGTERM);
    ::waitpid(jackd, nullptr, 0);
    return 0;
}
