// The service: numbers the output devices, finds the one a user means, opens it and hands it
// messages. The backends live in files of their own behind MidiPort (MidiPort.h).
#include "platform/ports/MidiService.h"
#include "platform/synth/AudioLibs.h"
#include "platform/ports/MidiPort.h"
#include "platform/text/NameMatch.h"
#include "platform/text/OutsideText.h"
#include "platform/synth/SoftSynth.h"
#include "platform/text/Terminal.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

using detail::SystemPortEntry;

namespace {

QString synthName()
{
    return QStringLiteral("Built-in synthesizer (FluidSynth, General MIDI)");
}

// One mutex guards the fields. The registry owns the ports, and handles are raw pointers to them:
// ports are added but never removed, and a growing vector moves only the unique_ptrs, so a handle
// outlives any relisting.
struct Registry {
    std::mutex mutex;
    QString soundFont;
    bool listed = false;
    bool shut = false;
    std::vector<SystemPortEntry> system;   // as last listed; sets the device numbers
    std::unique_ptr<MidiPort> synth;
    std::vector<std::unique_ptr<MidiPort>> opened;   // system ports, by their entries
    // Kept in step with `opened`: entry i describes port i.
    std::vector<SystemPortEntry> openedEntries;
    std::vector<std::unique_ptr<MidiPort>> added;
};

void shutDown(Registry& r);

// Both statics are set up once, even when threads race for the first call. Without such a call
// there is nothing to shut down at exit.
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

// The system's ports are looked at only when a user asks for them: listing opens a client of
// each MIDI system, which joins the user's JACK graph.
void refresh(Registry& r)
{
    // The order here is the numbering: ALSA ports first, then JACK's. The caller holds the mutex;
    // ports already opened are untouched.
    r.system = detail::listAlsaPorts();
    for (SystemPortEntry& port : detail::listJackPorts())
        r.system.push_back(std::move(port));
    r.listed = true;
}

// A name's index is its device number, so openMidiOutput() must count in the same order. With two
// system ports, the first added device is number 3.
QStringList deviceNames(const Registry& r)
{
    QStringList names{synthName()};
    for (const SystemPortEntry& port : r.system)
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
std::string otherOutputsLine(Registry& r)
{
    // Lists only when nothing was listed yet, as a new listing could change numbers the user has
    // already seen. The caller holds the mutex.
    if (!r.listed)
        refresh(r);
    const QStringList names = deviceNames(r);
    QList<int> others;
    for (int i = 1; i < names.size(); ++i)
        others << i;
    if (others.isEmpty())
        return std::string(ProgramPrefix) + "no other MIDI output is available (--list-midi-outputs)\n";
    return std::string(ProgramPrefix) + "other MIDI outputs: " + numbered(names, others, QStringLiteral(", ")).toStdString()
        + " (--list-midi-outputs lists them)\n";
}

MidiOutHandle openSynth(Registry& r)
{
    // There is at most one synthesizer, and later calls share it. After a failed search `synth`
    // stays null, so the next call looks again, with whatever SoundFont is set by then.
    if (r.synth)
        return r.synth.get();
    QString file;
    QString why;
    if (!SoftSynth::findSoundFont(r.soundFont, &file, &why)) {
        sayToUser("the built-in synthesizer cannot play: " + why.toStdString()
                 + "; install the package fluid-soundfont-gm or name another SoundFont file\n" + otherOutputsLine(r));
        return nullptr;
    }
    // The alternatives are listed only should the synthesizer fail on its own thread.
    r.synth.reset(detail::openSynthPort(synthName(), file, [] {
        Registry& registered = registry();
        // openSynth() runs with this mutex held by its caller, so this function must be called
        // from another thread, never from inside openSynthPort() itself.
        const std::lock_guard lock(registered.mutex);
        return otherOutputsLine(registered);
    }));
    return r.synth.get();
}

MidiOutHandle openSystemPort(Registry& r, const SystemPortEntry& wanted, unsigned device)
{
    // Compares kind and target, not the number: a relisting may give a port a new number, and
    // opening it again must return the same handle.
    for (std::size_t i = 0; i < r.opened.size(); ++i)
        if (r.openedEntries[i].kind == wanted.kind && r.openedEntries[i].target == wanted.target)
            return r.opened[i].get();
    std::string why;
    MidiPort* port = wanted.kind == SystemPortEntry::Alsa ? detail::openAlsaPort(wanted, &why)
                                                           : detail::openJackPort(wanted, &why);
    if (!port) {
        sayToUser("cannot open MIDI output " + std::to_string(device) + " \""
                 + wanted.name.toStdString() + "\": " + (why.empty() ? "the MIDI system did not answer" : why)
                 + " (--list-midi-outputs)\n");
        return nullptr;
    }
    r.opened.emplace_back(port);
    r.openedEntries.push_back(wanted);
    return port;
}

// Ports are gathered under the lock but closed without it: the synthesizer's thread may want the
// lock for its failure line, and a close() waiting for that thread would never return. `shut`
// keeps further ports from being opened after the gathering.
void shutDown(Registry& r)
{
    std::vector<MidiPort*> ports;
    {
        const std::lock_guard lock(r.mutex);
        r.shut = true;
        if (r.synth)
            ports.push_back(r.synth.get());
        for (const auto& port : r.opened)
            ports.push_back(port.get());
    }
    for (MidiPort* port : ports)
        port->close();
    detail::closeAlsa();
    detail::closeJack();
}

unsigned addDevice(const QString& name, std::function<void(MidiWord, MidiClock::time_point)> sink)
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    // The returned number counts the system ports, so they must have been listed. With three of
    // them, the first added device gets 3 + 1 = 4; a later listing of another length shifts it.
    if (!r.listed)
        refresh(r);
    r.added.emplace_back(detail::makeSinkPort(name, std::move(sink)));
    // Numbered after the system's ports as they were last listed.
    return static_cast<unsigned>(r.system.size() + r.added.size());
}

} // namespace

void prepareAudioEnvironment()
{
    detail::prepareAudioLibraries();
}

// Matters only while no synthesizer is open: openSynth() reads the path just before creating one.
void setSoundFont(const QString& path)
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.soundFont = path;
}

QString soundFont()
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    return r.soundFont;
}

// Lists afresh on each call; numbers given to openMidiOutput() refer to this result until the next
// listing.
QStringList midiOutputDevices()
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    refresh(r);
    return deviceNames(r);
}

MidiOutHandle openMidiOutput(unsigned device)
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    // Without this test NoMidiOutput would count as an unknown number and print the device list.
    if (r.shut || device == NoMidiOutput)
        return nullptr;
    if (device == 0)
        return openSynth(r);
    // Device numbers refer to the last listing; without one, list now.
    if (!r.listed)
        refresh(r);
    if (device <= r.system.size())
        return openSystemPort(r, r.system[device - 1], device);
    // `device` exceeds the count of system ports here, so the subtraction cannot wrap. With three
    // system ports and two added, device 5 gives 5 - 1 - 3 = 1, the second added one; device 6
    // gives 2 and ends in the message.
    const std::size_t added = device - 1 - r.system.size();
    if (added < r.added.size())
        return r.added[added].get();
    sayToUser("there is no MIDI output " + std::to_string(device) + "; the MIDI outputs are:\n"
             + everyDevice(deviceNames(r)).toStdString() + '\n');
    return nullptr;
}

// Takes no lock: the handle points straight at a port that is never deleted, so sending does not
// wait for a listing in progress.
void sendMidiMessage(MidiOutHandle port, MidiWord word, MidiClock::time_point due)
{
    if (port)
        port->send(word, due);
}

void sendMidiMessageOnFrame(MidiOutHandle port, MidiWord word, std::int64_t frame, MidiClock::time_point due)
{
    if (port)
        port->sendOnFrame(word, frame, due);
}

std::optional<TransportPosition> jackTransport()
{
    registry();   // the audio libraries are set up first
    return detail::queryJackTransport();
}

// JACK's sources precede ALSA's, and `names` and `bare` run parallel to `sources`, so the index
// chosen by name also picks the entry. `error` may be null.
bool followMidiClock(const QString& asked, QString* error)
{
    registry();
    std::vector<SystemPortEntry> sources = detail::listJackSources();
    for (SystemPortEntry& source : detail::listAlsaSources())
        sources.push_back(std::move(source));
    QStringList names, bare;
    for (const SystemPortEntry& source : sources) {
        names << source.name;
        bare << QString::fromStdString(source.target);
    }
    const auto fail = [&](const QString& why) {
        if (error) {
            *error = why;
            *error += names.isEmpty() ? QStringLiteral(" There is no MIDI source to follow.")
                                      : QStringLiteral(" The MIDI sources are:\n  ") + names.join(QStringLiteral("\n  "));
        }
        return false;
    };
    const QString wanted = asked.trimmed();
    const NameMatches matches = matchNames(names, wanted, bare);
    if (wanted.isEmpty() || matches.fits().isEmpty())
        return fail(QStringLiteral("No MIDI source is called %1 or has it in its name.").arg(Quoted(wanted)));
    if (matches.chosen() < 0)
        return fail(QStringLiteral("%1 fits more than one MIDI source; give more of its name.").arg(Quoted(wanted)));
    const SystemPortEntry& source = sources[std::size_t(matches.chosen())];
    std::string why;
    const bool following = source.kind == SystemPortEntry::Jack ? detail::followJackClock(source, &why)
                                                                : detail::followAlsaClock(source, &why);
    if (!following)
        return fail(QStringLiteral("The clock of %1 cannot be followed: %2.").arg(source.name, QString::fromStdString(why)));
    return true;
}

bool takeClockMessage(ClockMessage* message)
{
    // ALSA's queue is asked only when JACK's gave nothing, so one call never takes two messages
    // and loses the first.
    return detail::takeJackClockMessage(message) || detail::takeAlsaClockMessage(message);
}

bool waitForMidiOutput(MidiOutHandle port)
{
    // Waits without the registry's mutex, since a failing synthesizer takes it to name the other
    // outputs.
    return port && port->waitUntilReady();
}

int findMidiOutput(const QString& asked, QString* error)
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    // Relists so that the number returned fits the listing openMidiOutput() will use.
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
    // Digits alone are taken as a number and never tried as part of a name. "+1" goes on to the
    // name search; a value too big for unsigned clears `ok` and fails.
    if (std::all_of(wanted.begin(), wanted.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        bool ok = false;
        const unsigned number = wanted.toUInt(&ok);
        if (ok && number < static_cast<unsigned>(names.size()))
            return static_cast<int>(number);
        return fail(QStringLiteral("There is no MIDI output %1.").arg(Quoted(wanted)));
    }

    // System ports also answer to their own name, without our "ALSA: " or "JACK: " in front.
    QStringList bare{QString()};
    // `bare` must line up with `names`: its first entry holds the place of device 0. Added devices
    // get no entry.
    for (const SystemPortEntry& port : r.system)
        bare << QString::fromStdString(port.target);
    const NameMatches matches = matchNames(names, wanted, bare);
    if (matches.chosen() >= 0)
        return matches.chosen();
    if (matches.fits().isEmpty())
        return fail(QStringLiteral("No MIDI output is called %1 or has it in its name.").arg(Quoted(wanted)));
    return fail(QStringLiteral("%1 fits more than one MIDI output (%2); give more of the name, or the number.")
                    .arg(Quoted(wanted), numbered(names, matches.fits(), QStringLiteral(", "))));
}

unsigned addMidiOutputDevice(const QString& name, std::function<void(MidiWord)> sink)
{
    // The check belongs in this lambda: the wrapper itself is never empty, so the port's own check
    // of its function cannot notice an empty `sink`.
    return addDevice(name, [sink = std::move(sink)](MidiWord word, MidiClock::time_point) {
        if (sink)
            sink(word);
    });
}

unsigned addMidiOutputDevice(const QString& name, std::function<void(MidiWord, MidiClock::time_point)> sink)
{
    return addDevice(name, std::move(sink));
}

std::uint64_t lateMidiMessages(MidiOutHandle port)
{
    return port ? port->lateMessages() : 0;
}

MidiDrops droppedMidiMessages(MidiOutHandle port)
{
    // A null handle counts as an output that dropped nothing.
    return port ? port->droppedMessages() : MidiDrops{};
}

} // namespace platform
