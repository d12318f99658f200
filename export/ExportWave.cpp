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
    std::vector<ChannelProgram> programs = SweepPrograms(notes, Sound);
    return {std::move(notes), StepLengthOf(stepDelay, Sound), std::move(programs)};
}

QByteArray RenderWave(const WaveJob& job, const std::atomic<bool>& cancel, const std::function<void(double)>& progress)
{
    SweepSound sound(job);
    std::vector<float> interleaved;
    std::vector<float> left, right;
    while (sound.next(SweepSound::Rate / 4, left, right) > 0) {
        if (cancel)
            return {};
        if (progress)
            progress(sound.progress());
        for (std::size_t i = 0; i < left.size(); ++i) {
            interleaved.push_back(left[i]);
            interleaved.push_back(right[i]);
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
    const std::atomic<bool> never{false};
    return RenderWave(SweepWaveJob(row, stepDelay), never);
}
