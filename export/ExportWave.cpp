/*
 * Turns a row's sweep into a stereo 16-bit WAV held in memory, in two stages. The first gathers
 * notes, step length and channel programs from the grid and the global sound options into a job.
 * The second takes them from that job, pulls the sound piece by piece, and encodes it once whole.
 */
#include "export/ExportWave.h"

#include "platform/files/WaveFile.h"
#include "sonifier/Sonifier.h"
#include "sonifier/SoundOptions.h"
#include "sonifier/StepLength.h"

#include <QString>
#include <stdexcept>
#include <vector>

WaveJob SweepWaveJob(int row, int stepDelay)
{
    std::vector<ScoreNote> notes = SweepScore(row, Sound);
    // Worked out from the notes, so it must come before they are moved into the job.
    std::vector<ChannelProgram> programs = SweepPrograms(notes, Sound);
    return {std::move(notes), StepLengthOf(stepDelay, Sound), std::move(programs)};
}

QByteArray RenderWave(const WaveJob& job, const std::atomic<bool>& cancel, const std::function<void(double)>& progress)
{
    SweepSound sound(job);
    // Sized for the notes and a second of their decay at once, which most sweeps stay within.
    std::vector<float> interleaved;
    interleaved.reserve(2 * (sound.framesAtLeast() + SweepSound::Rate));
    std::vector<float> left, right;
    // The cancel flag is looked at once per quarter second of sound; next() refills both buffers
    // and returns 0 at the end.
    while (const std::size_t count = sound.next(SweepSound::Rate / 4, left, right)) {
        if (cancel)
            return {};
        if (progress)
            progress(sound.progress());
        // Counts samples, not frames: after one piece of 12000 frames it is 24000, where the next
        // left sample goes.
        const std::size_t at = interleaved.size();
        interleaved.resize(at + 2 * count);
        for (std::size_t i = 0; i < count; ++i) {
            interleaved[at + 2 * i] = left[i];
            interleaved[at + 2 * i + 1] = right[i];
        }
    }
    QByteArray wave;
    QString why;
    if (!platform::encodeWave16(interleaved, 2, SweepSound::Rate, &wave, &why))
        throw std::runtime_error(QStringLiteral("the WAV could not be encoded (%1)").arg(why).toStdString());
    if (progress)
        progress(1.0);
    return wave;
}

QByteArray SweepWave(int row, int stepDelay)
{
    // Stays false, so the result is never the empty one of a cancel; failures are thrown.
    const std::atomic<bool> never{false};
    return RenderWave(SweepWaveJob(row, stepDelay), never);
}
