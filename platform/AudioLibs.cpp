#include "platform/AudioLibs.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <jack/jack.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <mutex>

namespace platform::detail {
namespace {

std::mutex fluidErrorMutex;
std::string fluidError;

// FluidSynth logs from its audio thread too, hence the lock.
void keepFluidSynthMessage(int level, const char* message, void*)
{
    if (level > FLUID_WARN || !message)
        return;
    std::lock_guard lock(fluidErrorMutex);
    fluidError = message;
}

void dropJackMessage(const char*) {}

void dropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

} // namespace

void prepareAudioLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A desktop program must not start a JACK server as a side effect of looking for one;
        // libjack reads this each time a client opens, so it must be set before any does.
        setenv("JACK_NO_START_SERVER", "1", 1);
        jack_set_error_function(dropJackMessage);
        jack_set_info_function(dropJackMessage);
        snd_lib_error_set_handler(dropAlsaMessage);
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, keepFluidSynthMessage, nullptr);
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
    std::lock_guard lock(fluidErrorMutex);
    return fluidError;
}

void clearFluidSynthError()
{
    std::lock_guard lock(fluidErrorMutex);
    fluidError.clear();
}

} // namespace platform::detail
