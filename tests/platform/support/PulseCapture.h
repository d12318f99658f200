#pragma once
// A PulseAudio server of our own with a null sink, and a recorder of what plays into it with
// the program's clock beside every sample: the real audio path of the built-in synthesizer,
// with no sound card. Runs as root too (the server complains, and goes on). The recording is
// made by parec in a process of its own, so that the synthesizer is this process's only
// PulseAudio client, as in the program.
#include "tests/platform/support/ChildProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pulsecapture {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr const char* kSink = "zentrove_null";

using childprocess::findProgram;

// Starts with start(); this process's PulseAudio clients then find it through PULSE_SERVER,
// which start() sets, so call it before any client opens.
class Server {
public:
    ~Server() { stop(); }

    bool start(std::string* why)
    {
        const std::string pulseaudio = findProgram("pulseaudio");
        if (pulseaudio.empty()) {
            *why = "pulseaudio is not installed (package pulseaudio)";
            return false;
        }
        dir_ = std::filesystem::temp_directory_path() / ("zentrove-pulse-" + std::to_string(::getpid()));
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        std::filesystem::create_directories(dir_);
        const std::string socket = (dir_ / "native").string();
        std::vector<std::string> args{pulseaudio, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                      "--log-target=stderr", "--log-level=error",
                                      std::string("--load=module-null-sink sink_name=") + kSink
                                          + " rate=48000 format=float32le channels=2",
                                      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket};
        const std::string runtime = dir_.string(), log = (dir_ / "log").string();
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // A sound server runs ahead of the programs it serves: real-time where granted.
        if (in >= 0 && out >= 0)
            pid_ = childprocess::start({args, in, out, out, 50,
                                        {{"PULSE_RUNTIME_PATH", runtime}, {"PULSE_STATE_PATH", runtime}, {"HOME", runtime}}});
        for (const int fd : {in, out})
            if (fd >= 0)
                ::close(fd);
        if (pid_ < 0) {
            *why = "pulseaudio could not be started";
            return false;
        }
        ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        // Up once its socket takes a connection.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                *why = "pulseaudio stopped at once";
                return false;
            }
            if (accepts(socket))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        *why = "pulseaudio did not come up";
        return false;
    }

    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            pid_ = -1;
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            dir_.clear();
        }
    }

private:
    static bool accepts(const std::string& path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    pid_t pid_ = -1;
    std::filesystem::path dir_;
};

// Another program playing to the same sink with a short latency, as a browser tab or a second
// synthesizer does: pacat playing silence with 10 ms of buffer, which makes the server wake
// every client in bursts of its period. Its sound is silence, so it adds nothing to a recording.
class OtherClient {
public:
    ~OtherClient() { stop(); }

    bool start(std::string* why, int latencyMs = 10)
    {
        const std::string pacat = findProgram("pacat");
        if (pacat.empty()) {
            *why = "pacat is not installed (package pulseaudio-utils)";
            return false;
        }
        const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = childprocess::start({{pacat, "--playback", "--raw", "--format=s16le", "--channels=2", "--rate=48000",
                                     "--latency-msec=" + std::to_string(latencyMs),
                                     "--process-time-msec=" + std::to_string(latencyMs / 2),
                                     std::string("--device=") + kSink},
                                    zero, null, null, 50, {}});
        for (const int fd : {zero, null})
            if (fd >= 0)
                ::close(fd);
        if (pid_ < 0) {
            *why = "pacat could not be started";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));   // connected and playing
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *why = "pacat stopped at once";
            return false;
        }
        return true;
    }

    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// Records the null sink's monitor, mono, in small pieces; notes the clock after each read.
class Recorder {
public:
    ~Recorder() { stop(); }

    bool start(std::string* why)
    {
        const std::string parec = findProgram("parec");
        if (parec.empty()) {
            *why = "parec is not installed (package pulseaudio-utils)";
            return false;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            *why = "pipe failed";
            return false;
        }
        std::vector<std::string> args{parec, "--raw", "--format=float32le", "--channels=1", "--rate=48000",
                                      "--latency-msec=5", "--process-time-msec=5",
                                      std::string("--device=") + kSink + ".monitor"};
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Recording, too, must not be starved by a busy machine.
        pid_ = childprocess::start({args, -1, fds[1], null, 50, {}});
        if (null >= 0)
            ::close(null);
        if (pid_ < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            *why = "parec could not be started";
            return false;
        }
        ::close(fds[1]);
        fd_ = fds[0];
        samples_.reserve(std::size_t(kRate) * 120);
        thread_ = std::thread([this] {
            std::vector<char> bytes;
            char piece[kPiece * sizeof(float)];
            for (;;) {
                const ssize_t got = ::read(fd_, piece, sizeof piece);
                if (got <= 0)
                    return;
                const auto now = Clock::now();
                bytes.insert(bytes.end(), piece, piece + got);
                const std::size_t whole = bytes.size() / sizeof(float);
                const std::lock_guard lock(mutex_);
                const std::size_t before = samples_.size();
                samples_.resize(before + whole);
                std::memcpy(samples_.data() + before, bytes.data(), whole * sizeof(float));
                bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole * sizeof(float)));
                reads_.push_back({samples_.size(), now});
            }
        });
        return true;
    }

    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // Whether anything but silence has been recorded yet.
    bool heardAnything()
    {
        const std::lock_guard lock(mutex_);
        for (std::size_t i = checked_; i < samples_.size(); ++i)
            if (samples_[i] != 0.0f)
                return true;
        checked_ = samples_.size();
        return false;
    }

    // Forgets what was recorded so far: what comes next is what counts.
    void restart()
    {
        const std::lock_guard lock(mutex_);
        samples_.clear();
        reads_.clear();
        checked_ = 0;
    }

    // The sound so far.
    std::vector<float> samples()
    {
        const std::lock_guard lock(mutex_);
        return samples_;
    }

    // When a sample of the sound so far was recorded, in ms after `origin` on the program's
    // clock. Reads come late at times, never early, so in each second the read that came
    // earliest against the sample count tells the sound's clock; a line through those points
    // also takes in a sound card whose clock runs a little fast or slow against ours.
    double msAfter(Clock::time_point origin, double sample)
    {
        const std::lock_guard lock(mutex_);
        if (reads_.empty())
            return 0;
        std::vector<std::pair<double, double>> points;   // (sample, ms of sample 0 as that read says)
        const std::size_t perSecond = kRate / kPiece;
        for (std::size_t from = 0; from < reads_.size(); from += perSecond) {
            double best = 1e300, bestSample = 0;
            for (std::size_t i = from; i < std::min(reads_.size(), from + perSecond); ++i) {
                const double startMs = std::chrono::duration<double, std::milli>(reads_[i].second - origin).count()
                    - 1000.0 * double(reads_[i].first) / kRate;
                if (startMs < best) {
                    best = startMs;
                    bestSample = double(reads_[i].first);
                }
            }
            points.push_back({bestSample, best});
        }
        double slope = 0, intercept = points.front().second;
        if (points.size() >= 3) {
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (const auto& [x, y] : points) {
                sx += x;
                sy += y;
                sxx += x * x;
                sxy += x * y;
            }
            const double n = double(points.size());
            const double denominator = n * sxx - sx * sx;
            if (denominator != 0) {
                slope = (n * sxy - sx * sy) / denominator;
                intercept = (sy - slope * sx) / n;
            }
        }
        return intercept + slope * sample + 1000.0 * sample / kRate;
    }

private:
    static constexpr std::size_t kPiece = 240;   // 5 ms
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<float> samples_;
    std::size_t checked_ = 0;
    std::vector<std::pair<std::size_t, Clock::time_point>> reads_;   // samples so far, and when
};

} // namespace pulsecapture
