#pragma once
// Setup shared by the synthesizer and the MIDI ports: the audio libraries must neither start
// servers nor print to the terminal, so that our own one-line messages are all the user sees.
#include <QString>
#include <string>

namespace platform::detail {

// Idempotent; call before the first use of FluidSynth, JACK or ALSA.
void prepareAudioLibraries();

// The name for one of our JACK clients. libjack names a client's notification socket in
// /dev/shm after the client's name alone, whatever the server, so clients of the same name in
// two processes on two servers cut each other off; the process id keeps ours apart.
std::string jackClientName(const char* role = nullptr);

// FluidSynth's most recent error or warning, kept instead of printed.
std::string lastFluidSynthError();
void clearFluidSynthError();
// Why FluidSynth could not load a SoundFont since the last clearing, escaped, as " (reason)" to end
// our sentence; empty when it gave none. Its first error: the reader's own ("Not a RIFF file"), where
// the last one only says that loading failed and names the file unescaped.
QString soundFontLoadReason();

} // namespace platform::detail
