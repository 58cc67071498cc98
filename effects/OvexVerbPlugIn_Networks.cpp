// The reverb's set-ups (tap tables from the delay tables, the rate and the size factor) and its four
// networks, one group of four frames at a time. A segment k runs from a write at tap k-1 to a read at
// tap k; every read of a group comes before the writes that could reach the same cells.
#include "effects/OvexVerbPlugIn.h"
#include "effects/OvexVerbTables.h"

#include "platform/common/DspFilters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace OvexVerbTables;

namespace
{
constexpr uint32_t kMask = OvexVerbPlugIn::kMemorySize - 1;

// Truncated toward zero and held to the int range, so an absurd rate gives wrong but safe taps. [any]
int64_t truncated(double iValue)
{
    if (!(iValue == iValue))
        return 0;
    return static_cast<int64_t>(std::clamp(iValue, -2147483648.0, 2147483647.0));
}

// The multiple of four at or below the position, in two's complement. [any]
int64_t floor4(int64_t iPosition)
{
    return iPosition & ~int64_t(3);
}

uint32_t wrapped(int64_t iPosition) // [any]
{
    return static_cast<uint32_t>(iPosition) & kMask;
}

// s = c x + (1 - c) s, frame by frame. [audio]
void lowPass4(float* ioSamples, float& ioState, float iCoefficient)
{
    for (int f = 0; f < 4; ++f)
    {
        ioState = iCoefficient * ioSamples[f] + (1.0f - iCoefficient) * ioState;
        ioSamples[f] = ioState;
    }
}
} // namespace

int OvexVerbPlugIn::GetSegmentLength(int iFrom, int iTo) const
{
    return static_cast<int>((fTaps[iFrom] - fTaps[iTo]) & kMask);
}

void OvexVerbPlugIn::read4(int iTap, int iOffset, float* oSamples) const
{
    const uint32_t p = fBase + fTaps[iTap] + static_cast<uint32_t>(iOffset);
    for (uint32_t l = 0; l < 4; ++l)
        oSamples[l] = fMemory[(p + l) & kMask];
}

void OvexVerbPlugIn::write4(int iTap, const float* iSamples)
{
    const uint32_t p = fBase + fTaps[iTap];
    for (uint32_t l = 0; l < 4; ++l)
    {
        fMemory[(p + l) & kMask] = iSamples[l];
        fWritePeak = std::max(fWritePeak, std::fabs(iSamples[l]));
    }
}

void OvexVerbPlugIn::setup()
{
    std::fill(fMemory.begin(), fMemory.end(), 0.0f);
    std::fill(std::begin(fLowPass), std::end(fLowPass), 0.0f);
    std::fill(std::begin(fTaps), std::end(fTaps), 0u);
    fBase = 0;
    switch (fAlgorithm)
    {
    case 0:
        setupAmbience();
        break;
    case 1:
        setupRoom();
        break;
    case 2:
        setupHall();
        break;
    case 3:
        setupPlate();
        break;
    default:
        return;
    }
    setDecay(true);
    setDamp();
    setDiffusion();
    fLongestPath = longestPath();
}

int OvexVerbPlugIn::longestPath() const
{
    auto segment = [this](int iFrom, int iTo) { return GetSegmentLength(iFrom, iTo); };
    int longest = 0;
    switch (fAlgorithm)
    {
    case 0:
        // Lane n: a tap behind one of the two input heads, then three all-pass segments.
        for (int n = 0; n < 12; ++n)
        {
            const int first = 1 + 12 * (n / 4) + 3 * (n % 4);
            const int allPasses = segment(37 + 3 * n, 38 + 3 * n) + segment(38 + 3 * n, 39 + 3 * n) +
                                  segment(39 + 3 * n, 40 + 3 * n);
            for (int t = first; t < first + 3; ++t)
            {
                // Taps 1 + 3i, 20 + 3i and 21 + 3i count from the second head.
                const bool second = (t <= 18 && (t - 1) % 3 == 0) || (t >= 20 && (t - 20) % 3 != 2);
                longest = std::max(longest, segment(second ? 18 : 0, t) + allPasses);
            }
        }
        break;
    case 1:
    case 2:
    {
        // A comb's output tap, then its side's all-pass chain; or once around a comb.
        const int combs = fAlgorithm == 1 ? 16 : 20;
        const int allPasses = fAlgorithm == 1 ? 4 : 3;
        const int outputs = combs / 2;
        for (int side = 0; side < 2; ++side)
        {
            int chain = 0;
            for (int j = 0; j < allPasses; ++j)
                chain += segment(combs + side * allPasses + j, combs + side * allPasses + j + 1);
            for (int m = 0; m < outputs; ++m)
            {
                const int comb = side * outputs + m + 1;
                longest = std::max(longest, segment(comb - 1, comb));
                longest = std::max(longest,
                                   segment(comb - 1, combs + 2 * allPasses + 1 + side * outputs + m) + chain);
            }
        }
        break;
    }
    case 3:
    {
        // An input diffuser, then a tank lane's long and all-pass lines; or a reflection line, then a
        // segment of the output network.
        const int diffusers = std::max(segment(0, 1) + segment(1, 2) + segment(2, 3),
                                       segment(3, 4) + segment(4, 5) + segment(5, 6));
        for (int n = 0; n < 24; ++n)
            longest =
                std::max(longest, diffusers + segment(6 + 2 * n, 7 + 2 * n) + segment(7 + 2 * n, 8 + 2 * n));
        int network = 0;
        for (int k = 54; k < 62; ++k)
            network = std::max(network, segment(k, k + 1));
        for (int t = 63; t <= 80; ++t)
            longest = std::max(longest, segment(t <= 71 ? 62 : 71, t) + network);
        break;
    }
    default:
        break;
    }
    return longest;
}

void OvexVerbPlugIn::setupRoom()
{
    const float u = fInternalRate * fSize * 0.001f;
    int64_t taps[41] = {};
    for (int k = 1; k <= 16; ++k)
    {
        taps[k] = floor4(taps[k - 1] - truncated(u * kRoomComb[k - 1]) - 2);
        taps[24 + k] = floor4(taps[k - 1] - truncated(u * kRoomTap[k - 1]) - 1);
    }
    for (int j = 1; j <= 8; ++j)
        taps[16 + j] = floor4(taps[15 + j] - truncated(u * kRoomAllPass[j - 1]));
    for (int k = 0; k < 41; ++k)
        fTaps[k] = wrapped(taps[k]);
}

void OvexVerbPlugIn::setupHall()
{
    const double sr = fInternalRate;
    int64_t taps[47] = {};
    for (int k = 1; k <= 20; ++k)
    {
        taps[k] = floor4(taps[k - 1] - truncated(fInternalRate / (kHallComb[k - 1] * fSize) + 2.0f));
        taps[26 + k] = floor4(taps[k - 1] - truncated(fInternalRate / (kHallTap[k - 1] * fSize) + 1.0f));
    }
    const float v = static_cast<float>(sr * 44.1 * 5 * 0.5 * 0.707099974155426 * 6.920296933332697e-10) *
                    32767.0f * 0.75f;
    for (int j = 1; j <= 6; ++j)
        taps[20 + j] = floor4(taps[19 + j] - truncated(v * kHallAllPass[j - 1]));
    for (int k = 0; k < 47; ++k)
        fTaps[k] = wrapped(taps[k]);
}

void OvexVerbPlugIn::setupAmbience()
{
    const double span = static_cast<double>(fSize) * fInternalRate;
    const double h = static_cast<double>(truncated(-span * 0.1));
    int64_t taps[74] = {};
    for (int i = 0; i < 6; ++i)
    {
        taps[1 + 3 * i] = truncated(h - span * kAmbienceB[3 * i]);
        taps[2 + 3 * i] = truncated(-span * kAmbienceA[3 * i + 1]);
        taps[3 + 3 * i] = truncated(-span * kAmbienceA[3 * i + 2]);
        taps[19 + 3 * i] = truncated(-span * kAmbienceA[3 * i]);
        taps[20 + 3 * i] = truncated(h - span * kAmbienceB[3 * i + 1]);
        taps[21 + 3 * i] = truncated(h - span * kAmbienceB[3 * i + 2]);
    }
    taps[37] = truncated(h - span * 0.099 - 64.0);
    const double w = 2.0 * std::sqrt(0.5 * fSize);
    for (int m = 0; m < 36; ++m)
        taps[38 + m] = truncated(static_cast<double>(taps[37 + m]) - w * fInternalRate * kAmbienceAllPass[m]);
    for (int k = 0; k < 74; ++k)
        fTaps[k] = wrapped(floor4(taps[k]));
}

void OvexVerbPlugIn::setupPlate()
{
    const float u = fInternalRate * fSize * 0.001f * 2.0f * 0.2f;
    int64_t sum = 0;
    for (int k = 0; k < 81; ++k)
    {
        sum -= truncated(u * kPlateSegment[k]);
        fTaps[k] = wrapped(floor4(sum + k % 4));
    }
}

void OvexVerbPlugIn::runNetwork(int iFrames, const float* iLeft, const float* iRight, float* oLeft,
                                float* oRight)
{
    for (int start = 0; start < iFrames; start += 4)
    {
        const int count = std::min(4, iFrames - start);
        float input[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int f = 0; f < count; ++f)
            input[f] = iLeft[start + f] + iRight[start + f];
        // A tiny offset of alternating sign keeps the loops away from denormal numbers.
        for (int f = 0; f < 4; ++f)
            input[f] += (f % 2 == 0 ? 1e-12f : -1e-12f) * fDenormalSign;
        fDenormalSign = -fDenormalSign;
        float left[4];
        float right[4];
        runGroup(input, left, right);
        for (int f = 0; f < count; ++f)
        {
            oLeft[start + f] = OmxDsp::DenormalGuard(left[f]);
            if (oRight != oLeft)
                oRight[start + f] = OmxDsp::DenormalGuard(right[f]);
        }
    }
}

void OvexVerbPlugIn::runGroup(const float* iInput, float* oLeft, float* oRight)
{
    switch (fAlgorithm)
    {
    case 0:
        groupAmbience(iInput, oLeft, oRight);
        break;
    case 1:
        groupCombs(iInput, oLeft, oRight, 16, 8, 4);
        break;
    case 2:
        groupCombs(iInput, oLeft, oRight, 20, 10, 3);
        break;
    default:
        groupPlate(iInput, oLeft, oRight);
        break;
    }
    fBase += 4;
}

void OvexVerbPlugIn::groupCombs(const float* iInput, float* oLeft, float* oRight, int iCombs, int iOutputs,
                                int iAllPasses)
{
    static const int kCombOffset[4] = {2, 0, 3, 1}; // by comb number modulo 4
    static const int kOutputOffset[10] = {0, 1, 3, 2, 0, 1, 2, 3, 0, 0};
    float samples[4];
    for (int k = 1; k <= iCombs; ++k)
    {
        read4(k, kCombOffset[k % 4], samples);
        lowPass4(samples, fLowPass[k - 1], fDamping);
        for (int f = 0; f < 4; ++f)
            samples[f] = samples[f] * fFeedback + iInput[f];
        write4(k - 1, samples);
    }
    const int outputBase = iCombs + 2 * iAllPasses + 1;
    const float g = fDiffusionCoefficient;
    for (int side = 0; side < 2; ++side)
    {
        float x[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int m = 0; m < iOutputs; ++m)
        {
            read4(outputBase + side * iOutputs + m, kOutputOffset[m], samples);
            for (int f = 0; f < 4; ++f)
                x[f] += samples[f];
        }
        for (int f = 0; f < 4; ++f)
            x[f] = iCombs == 16 ? x[f] / 6.0f : 0.1f * x[f];
        // The second section of each chain turns the sign of the coefficient.
        for (int j = 0; j < iAllPasses; ++j)
        {
            const int segment = iCombs + side * iAllPasses + j;
            const float sign = j == 1 ? -1.0f : 1.0f;
            float d[4];
            float v[4];
            read4(segment + 1, 0, d);
            for (int f = 0; f < 4; ++f)
            {
                v[f] = x[f] + sign * g * d[f];
                x[f] = d[f] - sign * g * v[f];
            }
            write4(segment, v);
        }
        std::copy_n(x, 4, side == 0 ? oLeft : oRight);
    }
}

void OvexVerbPlugIn::groupAmbience(const float* iInput, float* oLeft, float* oRight)
{
    static const int kLaneOffsets[4][3] = {{0, 2, 3}, {1, 0, 2}, {0, 1, 0}, {3, 0, 3}};
    float lanes[12][4];
    for (int n = 0; n < 12; ++n)
    {
        const int l = n % 4;
        const int first = 1 + 12 * (n / 4) + 3 * l;
        float* x = lanes[n];
        float samples[4];
        std::fill_n(x, 4, 0.0f);
        for (int t = 0; t < 3; ++t)
        {
            read4(first + t, kLaneOffsets[l][t], samples);
            for (int f = 0; f < 4; ++f)
                x[f] += samples[f];
        }
        lowPass4(x, fLowPass[n], fLaneDamping[n]);
        for (int s = 0; s < 3; ++s)
        {
            const int segment = 37 + 3 * n + s;
            float d[4];
            float v[4];
            read4(segment + 1, 0, d);
            for (int f = 0; f < 4; ++f)
            {
                v[f] = x[f] + 0.7f * d[f];
                x[f] = d[f] - 0.7f * v[f];
            }
            write4(segment, v);
        }
    }
    // The input enters at the first head and again at the second one.
    write4(0, iInput);
    write4(18, iInput);
    static const int kLeftLanes[6] = {0, 7, 2, 9, 4, 11};
    static const int kRightLanes[6] = {6, 1, 8, 3, 10, 5};
    for (int f = 0; f < 4; ++f)
    {
        oLeft[f] = 0.0f;
        oRight[f] = 0.0f;
        for (int i = 0; i < 6; ++i)
        {
            oLeft[f] += fOutputGains[i] * lanes[kLeftLanes[i]][f];
            oRight[f] += fOutputGains[i] * lanes[kRightLanes[i]][f];
        }
    }
}

void OvexVerbPlugIn::groupPlate(const float* iInput, float* oLeft, float* oRight)
{
    float x[4];
    float y[4];
    for (int f = 0; f < 4; ++f)
    {
        x[f] = fBiquads[0].Step(iInput[f]);
        y[f] = fBiquads[1].Step(iInput[f]);
    }
    // Input diffusers: three all-pass sections per branch with coefficient 0.5.
    static const int kDiffuserOffset[6] = {0, 3, 1, 0, 2, 1};
    float diffused[2][4];
    for (int branch = 0; branch < 2; ++branch)
    {
        float signal[4];
        std::copy_n(branch == 0 ? x : y, 4, signal);
        for (int s = 0; s < 3; ++s)
        {
            const int segment = 3 * branch + s;
            float d[4];
            float v[4];
            read4(segment + 1, kDiffuserOffset[segment], d);
            for (int f = 0; f < 4; ++f)
            {
                v[f] = signal[f] + 0.5f * d[f];
                signal[f] = d[f] - 0.5f * v[f];
            }
            write4(segment, v);
        }
        std::copy_n(signal, 4, diffused[branch]);
    }
    // Tank: 24 lanes of a long line, an all-pass line and a damped, inverted feedback.
    static const int kLongOffset[4] = {0, 2, 2, 3};
    static const int kAllPassOffset[4] = {2, 0, 1, 1};
    const float b = fDiffusionCoefficient;
    float lanes[24][4];
    for (int n = 0; n < 24; ++n)
    {
        const int j = n % 4;
        const float sign = j % 2 == 0 ? 1.0f : -1.0f;
        float q[4];
        float d[4];
        float v[4];
        read4(7 + 2 * n, kLongOffset[j], q);
        read4(8 + 2 * n, kAllPassOffset[j], d);
        for (int f = 0; f < 4; ++f)
        {
            v[f] = q[f] + sign * b * d[f];
            lanes[n][f] = d[f] - sign * b * v[f];
        }
        write4(7 + 2 * n, v);
        float s[4];
        std::copy_n(lanes[n], 4, s);
        lowPass4(s, fLowPass[n], fDamping);
        const bool fromLeft = (j % 2 == 0) != (n / 4 >= 3);
        const float* in = diffused[fromLeft ? 0 : 1];
        for (int f = 0; f < 4; ++f)
            s[f] = -(fFeedback * s[f] + in[f]);
        write4(6 + 2 * n, s);
    }
    // Output network: every read first.
    static const int kNetworkOffset[9] = {0, 3, 0, 2, 0, 1, 0, 0, 0}; // taps 54 .. 62
    static const int kReflectionOffset[18] = {0, 1, 2, 0, 2, 1, 0, 1, 3,
                                              0, 3, 1, 0, 3, 2, 0, 1, 3}; // 63 .. 80
    float r[9][4];
    float e[18][4];
    for (int k = 0; k < 9; ++k)
        read4(54 + k, kNetworkOffset[k], r[k]);
    for (int k = 0; k < 18; ++k)
        read4(63 + k, kReflectionOffset[k], e[k]);
    auto R = [&](int iTap, int f) { return r[iTap - 54][f]; };
    auto E = [&](int iTap, int f) { return e[iTap - 63][f]; };
    float o1[4];
    float o2[4];
    float writes[8][4];
    for (int f = 0; f < 4; ++f)
    {
        o1[f] = 1.4f * b * R(54, f) + R(55, f) - 1.58f * b * R(55, f) + R(56, f) + 1.68f * b * R(56, f) +
                R(57, f) - 1.84f * b * R(57, f) + R(58, f);
        o2[f] = 1.4f * b * R(58, f) + R(59, f) - 1.58f * b * R(59, f) + R(60, f) + 1.68f * b * R(60, f) +
                R(61, f) - 1.84f * b * R(61, f) + R(62, f);
        writes[0][f] = 0.5f * E(73, f) + 0.5f * E(63, f) - 0.7f * b * R(55, f);
        writes[1][f] = 0.4f * E(65, f) + 0.79f * b * R(56, f);
        writes[2][f] = 0.2f * E(71, f) + 0.32f * E(68, f) + 0.35f * E(66, f) - 0.84f * b * R(57, f);
        writes[3][f] = 0.28f * E(79, f) + 0.29f * E(78, f) + 0.31f * E(76, f) + 0.92f * b * R(58, f);
        writes[4][f] = 0.5f * E(72, f) + 0.5f * E(64, f) - 0.7f * b * R(59, f);
        writes[5][f] = 0.4f * E(74, f) + 0.79f * b * R(60, f);
        writes[6][f] = 0.2f * E(80, f) + 0.32f * E(77, f) + 0.35f * E(75, f) - 0.84f * b * R(61, f);
        writes[7][f] = 0.28f * E(70, f) + 0.29f * E(69, f) + 0.31f * E(67, f) + 0.92f * b * R(62, f);
    }
    for (int k = 0; k < 8; ++k)
        write4(54 + k, writes[k]);
    write4(62, x);
    write4(71, y);
    // Output sums of the lanes' all-pass outputs, each through its own all-pass biquad.
    static const int kSums[8][3] = {{14, 1, 0},  {5, 4, 15},  {8, 19, 18}, {23, 22, 9},
                                    {2, 13, 12}, {17, 16, 3}, {20, 7, 6},  {11, 10, 21}};
    for (int f = 0; f < 4; ++f)
    {
        float out[2] = {0.0f, 0.0f};
        for (int s = 0; s < 8; ++s)
            out[s / 4] +=
                fBiquads[2 + s].Step(lanes[kSums[s][0]][f] + lanes[kSums[s][1]][f] + lanes[kSums[s][2]][f]);
        oLeft[f] = 0.1f * (out[0] + o1[f]);
        oRight[f] = 0.1f * (out[1] + o2[f]);
    }
}
