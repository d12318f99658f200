// What the built-in synthesizer costs before the first note: create it, load the SoundFont and
// select the marimba. Run under /usr/bin/time -v for the peak memory.
//   midi_startup            FluidSynth's default SoundFont
//   midi_startup FILE.sf2   that SoundFont
//   midi_startup --none     no SoundFont, for the baseline
#include "platform/synth/SoftSynth.h"

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool load = !(argc > 1 && std::strcmp(argv[1], "--none") == 0);
    const QString file = argc > 1 && load ? QString::fromLocal8Bit(argv[1]) : QString();

    const auto start = std::chrono::steady_clock::now();
    platform::SoftSynth synth;
    if (load) {
        QString error;
        if (!synth.loadSoundFont(file, &error)) {
            std::fprintf(stderr, "midi_startup: %s\n", qPrintable(error));
            return 1;
        }
    }
    synth.send(0x00000CC0);   // Program Change 12, marimba: loads its samples
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::printf("%s: %.1f ms\n", load ? "SoundFont loaded, marimba selected" : "no SoundFont",
                elapsed.count());
    return 0;
}
