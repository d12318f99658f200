#include "platform/synth/AudioLibs.h"
#include "platform/text/OutsideText.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <glib.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <mutex>
#include <thread>

namespace platform::detail {
namespace {

// FluidSynth's last warning or error, and its first error since they were cleared. FluidSynth
// logs from its audio thread too, which must neither wait nor allocate: the message goes into a
// fixed buffer, or is dropped while another thread holds the buffers for that moment.
std::atomic<bool> fluidErrorBusy{false};
char fluidError[512] = {};
char fluidFirstError[512] = {};

bool takeFluidError()
{
    bool expected = false;
    return fluidErrorBusy.compare_exchange_strong(expected, true, std::memory_order_acquire);
}

void keepFluidSynthMessage(int level, const char* message, void*)
{
    if (level > FLUID_WARN || !message || !takeFluidError())
        return;
    std::strncpy(fluidError, message, sizeof fluidError - 1);
    if (level <= FLUID_ERR && fluidFirstError[0] == '\0')
        std::strncpy(fluidFirstError, message, sizeof fluidFirstError - 1);
    fluidErrorBusy.store(false, std::memory_order_release);
}

void dropJackMessage(const char*) {}

void dropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

void dropGLibMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

} // namespace

void prepareAudioLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A desktop program must not start a JACK server as a side effect of looking for one;
        // libjack reads this each time a client opens, so it must be set before any does. The
        // program sets it first thing (the libraries may load when threads already run, and
        // setenv() beside another thread's getenv() is a race), so it is set here only if not.
        const char* noStart = std::getenv("JACK_NO_START_SERVER");
        if (!noStart || std::strcmp(noStart, "1") != 0)
            setenv("JACK_NO_START_SERVER", "1", 1);
        jack_set_error_function(dropJackMessage);
        jack_set_info_function(dropJackMessage);
        snd_lib_error_set_handler(dropAlsaMessage);
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, keepFluidSynthMessage, nullptr);
        // FluidSynth hands a file that is no SoundFont 2 to libinstpatch, which fails an assertion on
        // every broken one and says so through GLib under the default log domain, as FluidSynth's
        // own checks do. GLib's own domains are left alone: they are the event loop's too. An
        // error, or a message made fatal (G_DEBUG), still reaches the terminal: it ends the program.
        g_log_set_handler(nullptr,
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE
                                                      | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          dropGLibMessage, nullptr);
    });
}

std::string jackClientName(const char* role)
{
    std::string name = "Zentrove-" + std::to_string(::getpid());
    if (role)
        name += std::string("-") + role;
    return name;
}

std::string lastFluidSynthError()
{
    while (!takeFluidError())
        std::this_thread::yield();
    std::string message = fluidError;
    fluidErrorBusy.store(false, std::memory_order_release);
    return message;
}

void clearFluidSynthError()
{
    while (!takeFluidError())
        std::this_thread::yield();
    fluidError[0] = '\0';
    fluidFirstError[0] = '\0';
    fluidErrorBusy.store(false, std::memory_order_release);
}

QString soundFontLoadReason()
{
    while (!takeFluidError())
        std::this_thread::yield();
    const std::string reason = fluidFirstError;
    fluidErrorBusy.store(false, std::memory_order_release);
    return reason.empty() ? QString() : QStringLiteral(" (%1)").arg(Escaped(QString::fromStdString(reason)));
}

} // namespace platform::detail
