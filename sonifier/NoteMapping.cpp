#include "sonifier/NoteMapping.h"

#include "visualizer/DensityRamp.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Velocity that follows the density: the ear hears loudness roughly by the logarithm of the
// strength, and the counts of a row span several orders of magnitude.
constexpr int SoftestVelocity = 32;
constexpr int LoudestVelocity = 127;

} // namespace

int KeyForCount(std::int32_t count, std::int32_t max, const SoundOptions& options)
{
    if (max == 0)
        throw std::domain_error("Division by zero");
    const int span = options.highKey - options.lowKey;
    std::int64_t key = 0;
    if (options.mapping == PitchMapping::Linear) {
        key = options.lowKey + std::int64_t{count} * span / max;
    } else {
        // The small allowance keeps a product that is whole in exact arithmetic from truncating
        // one key low.
        const double position = DensityLogShare(count, max) * span + 1e-9;
        key = options.lowKey + static_cast<std::int64_t>(std::min(position, 256.0));
    }
    key = std::clamp<std::int64_t>(key, 0, 127);
    if (options.scale == Scale::Chromatic)
        return static_cast<int>(key);

    // The nearest note of the scale within the range (stretched to the key when a count above
    // the max took it past HIGH); of two at the same distance, the lower. A range that holds no
    // note of the scale keeps the key.
    const int k = static_cast<int>(key);
    const int lowest = std::min(options.lowKey, k);
    const int highest = std::max(options.highKey, k);
    for (int distance = 0; distance <= 127; ++distance) {
        if (k - distance >= lowest && InScale(k - distance, options))
            return k - distance;
        if (k + distance <= highest && InScale(k + distance, options))
            return k + distance;
    }
    return k;
}

int VelocityForCount(std::int32_t count, std::int32_t max, const SoundOptions& options)
{
    if (!options.velocityFromDensity)
        return options.velocity;
    if (max == 0)
        throw std::domain_error("Division by zero");
    const double velocity = SoftestVelocity + (LoudestVelocity - SoftestVelocity) * DensityLogShare(count, max);
    return static_cast<int>(std::clamp(std::floor(velocity + 0.5), 1.0, 127.0));
}

