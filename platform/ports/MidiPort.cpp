/*
 * Builds and prints the line that tells the user which MIDI output was lost and why.
 */
#include "platform/ports/MidiPort.h"

#include "platform/text/Terminal.h"

namespace platform::detail {

void tellOutputGone(const QString& name, const char* why)
{
    sayToUser("MIDI output \"" + name.toStdString() + "\" is gone (" + why + "); going on without it\n");
}

} // namespace platform::detail
