// The program's side of the sound module: MidiService.h, SoundFontPresets.h, WaveFile.h and the
// offline part of SoftSynth.h, defined by loading the module on the first call that needs sound
// and calling through its table. What needs no sound (the SoundFont's name, a closed output, the
// JACK setting) is answered here, so that an export without sound never loads the audio
// libraries. An opened output is called through its own
// functions (MidiPort.h), as the module's service does, so that one whose device opens later
// (deferMidiOutputOpening) can stand in for it.
#include "platform/sound/SoundLoader.h"
#include "platform/sound/SoundModule.h"
#include "platform/files/WaveFile.h"
#include "platform/modules/ModuleLoader.h"
#include "platform/ports/MidiPort.h"
#include "platform/ports/MidiService.h"
#include "platform/synth/SoftSynth.h"
#include "platform/synth/SoundFontPresets.h"
#include "platform/text/OutsideText.h"
#include "platform/text/Terminal.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace detail {
// The module's synthesizer behind the program's SoftSynth.
struct SoftSynthState {
    sound::ModuleSynth* synth = nullptr;
    int sampleRate = 0;
};
} // namespace detail

namespace {

using sound::SoundModule;

class DeferredOutput;

// The SoundFont chosen, kept here until the module loads; the module, set once under the lock
// when it has loaded, or the reason it could not; the outputs whose devices open later.
struct Loader {
    std::mutex mutex;
    QString soundFont;
    const SoundModule* module = nullptr;
    QString failure;
    bool deferring = false;
    std::vector<std::unique_ptr<DeferredOutput>> deferred;
};

Loader& loader()
{
    static Loader* const l = new Loader;   // never destroyed: the module's outputs outlive main
    return *l;
}

const SoundModule* open(QString* why)
{
    const auto* module = static_cast<const SoundModule*>(modules::loadModule(sound::kModuleFile, sound::kModuleEntry, why));
    if (module && (module->version != sound::kModuleVersion || module->size != sizeof(SoundModule))) {
        *why = QStringLiteral("the module %1 belongs to another version of Zentrove").arg(QString::fromLatin1(sound::kModuleFile));
        return nullptr;
    }
    return module;
}

// The module, loaded on first use (a second caller waits for the first); nullptr when it cannot
// be (moduleFailure() says why). The loading holds no lock that the SoundFont's name needs.
const SoundModule* module()
{
    static std::once_flag once;
    Loader& l = loader();
    std::call_once(once, [&l] {
        QString failure;
        const SoundModule* opened = open(&failure);
        const std::lock_guard lock(l.mutex);
        l.failure = failure;
        l.module = opened;
        if (opened)
            opened->setSoundFont(l.soundFont);
    });
    return l.module;
}

QString moduleFailure()
{
    Loader& l = loader();
    const std::lock_guard lock(l.mutex);
    return l.failure.isEmpty() ? QString() : l.failure + QStringLiteral("; reinstall Zentrove");
}

// The module for the MIDI outputs; without it the program plays silently, having said why once.
// (The offline synthesizer's and the WAV's callers say it in their own errors.)
const SoundModule* outputModule()
{
    const SoundModule* m = module();
    static std::once_flag said;
    if (!m)
        std::call_once(said, [] { sayToUser(QStringLiteral("no sound: %1\n").arg(moduleFailure())); });
    return m;
}

MidiOutHandle openNow(unsigned device)
{
    const SoundModule* m = outputModule();
    return m ? m->openMidiOutput(device) : nullptr;
}

// An output whose device opens later (deferMidiOutputOpening); it stays, as opened outputs do,
// until the process ends.
class DeferredOutput final : public MidiPort {
public:
    explicit DeferredOutput(unsigned device)
        : MidiPort(QString())
        , device_(device)
    {
    }

    void send(MidiWord word, MidiClock::time_point due) override { pass({word, -1, due}); }
    void sendOnFrame(MidiWord word, std::int64_t frame, MidiClock::time_point due) override { pass({word, frame, due}); }
    bool waitUntilReady() override
    {
        MidiPort* const port = open();
        // Without the lock: the wait may last while the synthesizer reads its SoundFont.
        return port && port->waitUntilReady();
    }
    std::uint64_t lateMessages() const override
    {
        const std::lock_guard lock(mutex_);
        return port_ ? port_->lateMessages() : 0;
    }
    MidiDrops droppedMessages() const override
    {
        const std::lock_guard lock(mutex_);
        return port_ ? port_->droppedMessages() : MidiDrops{};
    }

    MidiPort* open()
    {
        const std::lock_guard lock(mutex_);
        return openOnce();
    }

private:
    struct Message {
        MidiWord word;
        std::int64_t frame;   // -1: none
        MidiClock::time_point due;
    };
    // A start sends a Program Change or a few before the device opens; should anything send more,
    // the device opens then rather than keep an unbounded list.
    static constexpr std::size_t MostKept = 256;

    static void forward(MidiPort* port, const Message& message)
    {
        if (!port)
            return;
        if (message.frame >= 0)
            port->sendOnFrame(message.word, message.frame, message.due);
        else
            port->send(message.word, message.due);
    }

    // Under the lock, so that what was kept goes out first and in order.
    MidiPort* openOnce()
    {
        if (opened_)
            return port_;
        opened_ = true;
        port_ = openNow(device_);
        for (const Message& message : kept_)
            forward(port_, message);
        kept_ = {};
        return port_;
    }

    void pass(const Message& message)
    {
        const std::lock_guard lock(mutex_);
        if (!opened_ && !midi::isSoundingNoteOn(message.word) && kept_.size() < MostKept) {
            kept_.push_back(message);
            return;
        }
        forward(openOnce(), message);
    }

    mutable std::mutex mutex_;
    const unsigned device_;
    bool opened_ = false;
    MidiPort* port_ = nullptr;
    std::vector<Message> kept_;
};

} // namespace

void deferMidiOutputOpening()
{
    Loader& l = loader();
    const std::lock_guard lock(l.mutex);
    l.deferring = true;
}

void openDeferredMidiOutputs()
{
    std::vector<DeferredOutput*> outputs;
    {
        Loader& l = loader();
        const std::lock_guard lock(l.mutex);
        l.deferring = false;
        for (const std::unique_ptr<DeferredOutput>& output : l.deferred)
            outputs.push_back(output.get());
    }
    // Without the loader's lock: opening loads the module, which takes it.
    for (DeferredOutput* output : outputs)
        output->open();
}

QString soundModuleProblem()
{
    return module() ? QString() : moduleFailure();
}

void prepareAudioEnvironment()
{
    // What the module's prepareAudioLibraries() sets too, here before any thread exists, since
    // the module may load when threads run: no JACK server started by looking for one.
    setenv("JACK_NO_START_SERVER", "1", 1);
}

void setSoundFont(const QString& path)
{
    Loader& l = loader();
    const std::lock_guard lock(l.mutex);
    l.soundFont = path;
    if (l.module)
        l.module->setSoundFont(path);
}

QString soundFont()
{
    Loader& l = loader();
    const std::lock_guard lock(l.mutex);
    return l.soundFont;
}

QStringList midiOutputDevices()
{
    const SoundModule* m = outputModule();
    return m ? m->midiOutputDevices() : QStringList();
}

MidiOutHandle openMidiOutput(unsigned device)
{
    if (device == NoMidiOutput)
        return nullptr;
    {
        Loader& l = loader();
        const std::lock_guard lock(l.mutex);
        if (l.deferring)
            return l.deferred.emplace_back(std::make_unique<DeferredOutput>(device)).get();
    }
    return openNow(device);
}

bool waitForMidiOutput(MidiOutHandle port)
{
    return port && port->waitUntilReady();
}

void sendMidiMessage(MidiOutHandle port, MidiWord word, MidiClock::time_point due)
{
    if (port)
        port->send(word, due);
}

// Without the module there is no JACK server to follow: the sweep plays free, as without one.
std::optional<TransportPosition> jackTransport()
{
    const SoundModule* m = outputModule();
    return m ? m->jackTransport() : std::nullopt;
}

void sendMidiMessageOnFrame(MidiOutHandle port, MidiWord word, std::int64_t frame, MidiClock::time_point due)
{
    if (port)
        port->sendOnFrame(word, frame, due);
}

bool followMidiClock(const QString& wanted, QString* error)
{
    if (const SoundModule* m = module())
        return m->followMidiClock(wanted, error);
    if (error)
        *error = QStringLiteral("There is no MIDI clock to follow: %1.").arg(moduleFailure());
    return false;
}

// Asked by a timer while a clock is followed, which only a loaded module can have begun.
bool takeClockMessage(ClockMessage* message)
{
    const SoundModule* m = module();
    return m && m->takeClockMessage(message);
}

std::uint64_t lateMidiMessages(MidiOutHandle port)
{
    return port ? port->lateMessages() : 0;
}

MidiDrops droppedMidiMessages(MidiOutHandle port)
{
    return port ? port->droppedMessages() : MidiDrops{};
}

int findMidiOutput(const QString& wanted, QString* error)
{
    if (const SoundModule* m = module())
        return m->findMidiOutput(wanted, error);
    if (error)
        *error = QStringLiteral("There are no MIDI outputs: %1.").arg(moduleFailure());
    return -1;
}

unsigned addMidiOutputDevice(const QString& name, std::function<void(MidiWord)> sink)
{
    return addMidiOutputDevice(name, [sink = std::move(sink)](MidiWord word, MidiClock::time_point) { sink(word); });
}

unsigned addMidiOutputDevice(const QString& name, std::function<void(MidiWord, MidiClock::time_point)> sink)
{
    const SoundModule* m = outputModule();
    return m ? m->addMidiOutputDevice(name, std::move(sink)) : NoMidiOutput;
}

std::vector<SoundFontPreset> soundFontPresets(const QString& path, QString* error)
{
    if (const SoundModule* m = module())
        return m->soundFontPresets(path, error);
    if (error)
        *error = moduleFailure();
    return {};
}

bool encodeWave16(const std::vector<float>& interleaved, int channels, int sampleRate, QByteArray* wave, QString* error)
{
    if (const SoundModule* m = module())
        return m->encodeWave16(interleaved, channels, sampleRate, wave, error);
    if (error)
        *error = moduleFailure();
    return false;
}

// The synthesizer without the module is one without a SoundFont: it says why when asked to load
// one, has no instrument and renders silence.
SoftSynth::SoftSynth(int sampleRate)
    : d(std::make_unique<detail::SoftSynthState>())
{
    d->sampleRate = sampleRate;
    if (const SoundModule* m = module())
        d->synth = m->newSynth(sampleRate);
}

SoftSynth::~SoftSynth()
{
    if (d->synth)
        module()->deleteSynth(d->synth);
}

bool SoftSynth::findSoundFont(const QString& path, QString* file, QString* error)
{
    if (const SoundModule* m = module())
        return m->findSoundFont(path, file, error);
    if (error)
        *error = moduleFailure();
    return false;
}

bool SoftSynth::loadSoundFont(const QString& path, QString* error)
{
    if (d->synth)
        return module()->loadSoundFont(d->synth, path, error);
    if (error)
        *error = moduleFailure();
    return false;
}

void SoftSynth::send(MidiWord word)
{
    if (d->synth)
        module()->send(d->synth, word);
}

void SoftSynth::render(float* left, float* right, int frames)
{
    if (d->synth) {
        module()->render(d->synth, left, right, frames);
        return;
    }
    std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
    std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
}

int SoftSynth::sampleRate() const
{
    return d->synth ? module()->sampleRate(d->synth) : d->sampleRate;
}

bool SoftSynth::hasProgram(int bank, int program) const
{
    return d->synth && module()->hasProgram(d->synth, bank, program);
}

QString SoftSynth::missingProgram(int bank, int program) const
{
    return d->synth ? module()->missingProgram(d->synth, bank, program) : moduleFailure();
}

} // namespace platform
