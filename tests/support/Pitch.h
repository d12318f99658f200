#pragma once
// The pitch of a recorded note, for the tests that listen to the synthesizer's sound.
#include <algorithm>
#include <cstddef>
#include <vector>

// From sample `start` on (past a mallet's strike), by McLeod's normalised square difference: the
// first peak that comes close to the highest one is the period, which keeps a strong overtone (a
// marimba bar's is two octaves up) from passing for the fundamental, and a period's multiples
// from passing for an octave down.
inline double EstimatePitch(const std::vector<float>& x, std::size_t start, int rate)
{
    const std::size_t window = 8192;
    const std::size_t minLag = static_cast<std::size_t>(rate / 2000);
    const std::size_t maxLag = static_cast<std::size_t>(rate / 30);
    if (x.size() < start + window + maxLag)
        return 0;
    std::vector<double> nsdf(maxLag + 1, 0.0);
    for (std::size_t lag = 0; lag <= maxLag; ++lag) {
        double acf = 0, m = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            acf += double(x[i]) * x[i + lag];
            m += double(x[i]) * x[i] + double(x[i + lag]) * x[i + lag];
        }
        nsdf[lag] = m > 0 ? 2 * acf / m : 0;
    }
    // Peaks of the positive stretches after the first fall below zero.
    std::vector<std::size_t> peaks;
    std::size_t lag = minLag;
    while (lag <= maxLag && nsdf[lag] > 0)
        ++lag;
    while (lag <= maxLag) {
        while (lag <= maxLag && nsdf[lag] <= 0)
            ++lag;
        std::size_t best = lag;
        while (lag <= maxLag && nsdf[lag] > 0) {
            if (nsdf[lag] > nsdf[best])
                best = lag;
            ++lag;
        }
        if (best <= maxLag && lag <= maxLag)   // a stretch cut off by maxLag is no peak
            peaks.push_back(best);
    }
    if (peaks.empty())
        return 0;
    double highest = 0;
    for (std::size_t p : peaks)
        highest = std::max(highest, nsdf[p]);
    for (std::size_t p : peaks) {
        if (nsdf[p] >= 0.9 * highest) {
            const double a = nsdf[p - 1], b = nsdf[p], c = nsdf[p + 1];
            const double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
            return rate / (double(p) + shift);
        }
    }
    return 0;
}
