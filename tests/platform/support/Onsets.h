#pragma once
// Finding notes in recorded sound and holding them against the times they were due: shared by
// the timing tests and the sound benchmark.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

namespace onsets {

// Where notes start in a mono signal, in samples. A strike is a burst of high frequencies, so
// the signal's first difference is watched: a note starts where its energy over 1.3 ms jumps
// well above what the last 8 ms held, and exactly at the first sample there that stands out
// from that background. One short, sharp sound at one pitch (a woodblock) gives onsets that
// are found to the same sample of every strike. Notes closer than `minGapMs` count as one.
inline std::vector<double> find(const std::vector<float>& x, int rate, double minGapMs = 12.0)
{
    const std::size_t hop = 16, window = 64;
    const std::size_t history = static_cast<std::size_t>(0.008 * rate) / hop;
    std::vector<double> energy;
    for (std::size_t at = 1; at + window < x.size(); at += hop) {
        double sum = 0;
        for (std::size_t i = at; i < at + window; ++i) {
            const double d = double(x[i]) - double(x[i - 1]);
            sum += d * d;
        }
        energy.push_back(sum);
    }
    // A strike is never this much softer than the loudest moment, even when that is a burst of
    // many notes at once, nor than the loud part of the sound (its top tenth); a dying
    // note's tail is.
    std::vector<double> sorted = energy;
    const auto loud = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() * 9 / 10);
    if (!sorted.empty())
        std::nth_element(sorted.begin(), loud, sorted.end());
    const double loudest = sorted.empty() ? 0 : *std::max_element(sorted.begin(), sorted.end());
    const double floor = sorted.empty() ? 0 : std::max(*loud * 1e-2, loudest * 3e-3);
    std::vector<double> found;
    double lastAt = -1e18;
    for (std::size_t i = history + 1; i < energy.size(); ++i) {
        double before = 0;
        for (std::size_t j = i - history - 1; j + 1 < i; ++j)
            before += energy[j];
        before /= double(history);
        const std::size_t at = 1 + i * hop;
        if (energy[i] > floor && energy[i] > 8 * before + floor && double(at) - lastAt > minGapMs * rate / 1000.0) {
            // The strike's first sample: louder than the background by far, and a fair part of
            // the strike's own peak.
            const std::size_t from = at > window ? at - window : 1, to = std::min(x.size(), at + 2 * window);
            double peak = 0;
            for (std::size_t k = from; k < to; ++k)
                peak = std::max(peak, std::abs(double(x[k]) - double(x[k - 1])));
            const double backgroundRms = std::sqrt(before / double(window));
            std::size_t first = at;
            for (std::size_t k = from; k < to; ++k) {
                const double d = std::abs(double(x[k]) - double(x[k - 1]));
                if (d > 0.2 * peak && d > 4 * backgroundRms) {
                    first = k;
                    break;
                }
            }
            found.push_back(double(first));
            lastAt = double(at);
        }
    }
    return found;
}

struct Match {
    std::size_t notes = 0, matched = 0, extra = 0;   // onsets that belong to no note: extra
    double offsetMs = 0;                             // the one constant offset removed
    double maxAbsMs = 0, stdDevMs = 0;
    double rateErrorPpm = 0;                         // a line's slope through the deviations
    std::vector<double> deviationsMs;                // per matched note
    std::vector<double> matchedDueMs;                // and when each was due
};

// Holds onset times against due times (both in ms on one clock): finds the one constant offset
// under which most notes have an onset within half a step, then how far each strays from it.
inline Match match(const std::vector<double>& onsetMs, const std::vector<double>& dueMs, double stepMs,
                   double maxOffsetMs = 300)
{
    Match m;
    m.notes = dueMs.size();
    if (dueMs.empty() || onsetMs.empty())
        return m;
    const auto nearest = [&](double t) {
        const auto it = std::lower_bound(onsetMs.begin(), onsetMs.end(), t);
        double best = 1e18;
        if (it != onsetMs.end())
            best = *it - t;
        if (it != onsetMs.begin() && std::abs(*(it - 1) - t) < std::abs(best))
            best = *(it - 1) - t;
        return best;
    };
    double bestOffset = 0;
    std::size_t bestCount = 0;
    double bestError = 1e18;
    for (double offset = -maxOffsetMs; offset <= maxOffsetMs; offset += 0.25) {
        std::size_t count = 0;
        double error = 0;
        for (const double due : dueMs) {
            const double d = nearest(due + offset);
            if (std::abs(d) < stepMs / 2) {
                ++count;
                error += std::abs(d);
            }
        }
        if (count > bestCount || (count == bestCount && error < bestError)) {
            bestCount = count;
            bestError = error;
            bestOffset = offset;
        }
    }
    std::vector<double> diffs;
    for (const double due : dueMs) {
        const double d = nearest(due + bestOffset);
        if (std::abs(d) < stepMs / 2) {
            diffs.push_back(bestOffset + d);
            m.matchedDueMs.push_back(due);
        }
    }
    m.matched = diffs.size();
    m.extra = onsetMs.size() > m.matched ? onsetMs.size() - m.matched : 0;
    if (diffs.empty())
        return m;
    std::vector<double> sorted = diffs;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    m.offsetMs = sorted[sorted.size() / 2];
    double sumSquares = 0;
    for (const double d : diffs) {
        m.deviationsMs.push_back(d - m.offsetMs);
        m.maxAbsMs = std::max(m.maxAbsMs, std::abs(d - m.offsetMs));
        sumSquares += (d - m.offsetMs) * (d - m.offsetMs);
    }
    const double mean = std::accumulate(m.deviationsMs.begin(), m.deviationsMs.end(), 0.0) / double(diffs.size());
    m.stdDevMs = std::sqrt(std::max(0.0, sumSquares / double(diffs.size()) - mean * mean));
    double st = 0, sd = 0, stt = 0, std_ = 0;
    for (std::size_t i = 0; i < diffs.size(); ++i) {
        st += m.matchedDueMs[i];
        sd += m.deviationsMs[i];
        stt += m.matchedDueMs[i] * m.matchedDueMs[i];
        std_ += m.matchedDueMs[i] * m.deviationsMs[i];
    }
    const double n = double(diffs.size()), denominator = n * stt - st * st;
    if (denominator > 0)
        m.rateErrorPpm = (n * std_ - st * sd) / denominator * 1e6;
    return m;
}

// Runs of exact silence inside the sound: what a buffer the output could not fill in time
// leaves behind (a synthesizer's reverb never falls to exactly zero while notes ring).
inline std::size_t dropouts(const std::vector<float>& x, std::size_t from, std::size_t to, std::size_t minRun = 32)
{
    std::size_t count = 0, run = 0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) {
        if (x[i] == 0.0f) {
            if (++run == minRun)
                ++count;
        } else {
            run = 0;
        }
    }
    return count;
}

} // namespace onsets
