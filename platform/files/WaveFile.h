#pragma once
// WAV files through libsndfile, built in memory.
#include <QByteArray>
#include <QString>
#include <vector>

namespace platform {

// 16-bit PCM WAV of interleaved float samples (-1..1; louder ones are clipped, not wrapped).
// False, with the reason, when libsndfile refuses.
bool encodeWave16(const std::vector<float>& interleaved, int channels, int sampleRate, QByteArray* wave,
                  QString* error);

} // namespace platform
