#pragma once
// Pitch of rendered audio for the instrument tests: the autocorrelation peak near an expected
// frequency.
#include <cmath>
#include <cstddef>
#include <vector>

namespace qrvtest
{

// The fundamental of samples [iFrom, iTo), by the autocorrelation peak searched within two semitones
// of the expected frequency, refined by a parabola through the peak and its neighbours.
inline double measurePitch(const std::vector<float>& iSamples, size_t iFrom, size_t iTo, double iRate,
                           double iExpected)
{
    const int minLag = static_cast<int>(iRate / (iExpected * std::pow(2.0, 2.0 / 12.0)));
    const int maxLag = static_cast<int>(iRate / (iExpected * std::pow(2.0, -2.0 / 12.0))) + 1;
    std::vector<double> r(static_cast<size_t>(maxLag + 2), 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0;
        for (size_t i = iFrom; i + static_cast<size_t>(lag) < iTo; ++i)
            sum += static_cast<double>(iSamples[i]) * iSamples[i + static_cast<size_t>(lag)];
        r[static_cast<size_t>(lag)] = sum;
    }
    int best = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (r[static_cast<size_t>(lag)] > r[static_cast<size_t>(best)])
            best = lag;
    const double a = r[static_cast<size_t>(best - 1)];
    const double b = r[static_cast<size_t>(best)];
    const double c = r[static_cast<size_t>(best + 1)];
    return iRate / (best + (a - c) / (2.0 * (a - 2.0 * b + c)));
}

// Cents from iExpected to iMeasured.
inline double cents(double iMeasured, double iExpected)
{
    return 1200.0 * std::log2(iMeasured / iExpected);
}

} // namespace qrvtest
