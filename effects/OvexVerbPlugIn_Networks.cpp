// The reverb's set-ups (tap tables from the delay tables, the rate and the size factor) and its four
// networks, one group of four frames at a time. A segment k runs from a write at tap k-1 to a read at
// tap k; every read of a group comes before the writes that could reach the same cells.
//
// The four frames of a group travel together in one SSE register. Where a network runs a one-pole
// recurrence per lane (combs, ambience lanes, plate tank), four lanes run side by side with the frames
// transposed into time steps. Every lane does the same float operations in the same order as one lane
// alone, so the output is the same to the bit.
#include "effects/OvexVerbPlugIn.h"
#include "effects/OvexVerbTables.h"

#include "platform/common/DspFilters.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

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

__m128 lowPassFrames(__m128 iFrames, float& ioState, float iCoefficient) // [audio]
{
    alignas(16) float samples[4];
    _mm_store_ps(samples, iFrames);
    lowPass4(samples, ioState, iCoefficient);
    return _mm_load_ps(samples);
}

// lowPass4 on four lanes at once, each with its own state and coefficient. [audio]
inline __attribute__((always_inline)) void lowPassLanes(__m128* ioLanes, float* ioStates,
                                                        __m128 iCoefficients)
{
    __m128 f0 = ioLanes[0], f1 = ioLanes[1], f2 = ioLanes[2], f3 = ioLanes[3];
    _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
    const __m128 keep = _mm_sub_ps(_mm_set1_ps(1.0f), iCoefficients);
    __m128 state = _mm_loadu_ps(ioStates);
    auto step = [&](__m128& ioFrame)
    {
        state = _mm_add_ps(_mm_mul_ps(iCoefficients, ioFrame), _mm_mul_ps(keep, state));
        ioFrame = state;
    };
    step(f0);
    step(f1);
    step(f2);
    step(f3);
    _mm_storeu_ps(ioStates, state);
    _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
    ioLanes[0] = f0;
    ioLanes[1] = f1;
    ioLanes[2] = f2;
    ioLanes[3] = f3;
}

// One lane (kLanes 1) the plain way, or four side by side. [audio]
template <int kLanes> void lowPassBatch(__m128* ioLanes, float* ioStates, const float* iCoefficients)
{
    if constexpr (kLanes == 4)
        lowPassLanes(ioLanes, ioStates, _mm_loadu_ps(iCoefficients));
    else
        ioLanes[0] = lowPassFrames(ioLanes[0], ioStates[0], iCoefficients[0]);
}

// Runs iBody with its lanes per batch, 4 or 1, as a constant, so that a batch of four unrolls. [audio]
template <typename tBody> void withLanes(bool iFour, tBody&& iBody)
{
    if (iFour)
        iBody(std::integral_constant<int, 4>{});
    else
        iBody(std::integral_constant<int, 1>{});
}

// An all-pass section on its segment: v = x + g d written at the upper tap, x becomes d - g v. [audio]
template <typename tLines>
__m128 allPass(tLines& ioLines, int iSegment, int iOffset, __m128 iInput, __m128 iCoefficient)
{
    const __m128 d = ioLines.read(iSegment + 1, iOffset);
    const __m128 v = _mm_add_ps(iInput, _mm_mul_ps(iCoefficient, d));
    ioLines.write(iSegment, v);
    return _mm_sub_ps(d, _mm_mul_ps(iCoefficient, v));
}

// Four all-pass biquads side by side, loaded from and stored back into their records. [audio]
template <typename tBiquad> struct cBiquadLanes
{
    tBiquad* fBiquads;
    __m128 fB0, fB1, fB2, fA1, fA2, fX1, fX2, fY1, fY2;

    explicit cBiquadLanes(tBiquad* ioBiquads) : fBiquads(ioBiquads)
    {
        auto lanes = [&](float tBiquad::*iField)
        {
            return _mm_setr_ps(ioBiquads[0].*iField, ioBiquads[1].*iField, ioBiquads[2].*iField,
                               ioBiquads[3].*iField);
        };
        fB0 = lanes(&tBiquad::fB0);
        fB1 = lanes(&tBiquad::fB1);
        fB2 = lanes(&tBiquad::fB2);
        fA1 = lanes(&tBiquad::fA1);
        fA2 = lanes(&tBiquad::fA2);
        fX1 = lanes(&tBiquad::fX1);
        fX2 = lanes(&tBiquad::fX2);
        fY1 = lanes(&tBiquad::fY1);
        fY2 = lanes(&tBiquad::fY2);
    }
    // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, then the state shifts.
    __m128 step(__m128 iInput)
    {
        const __m128 y =
            _mm_sub_ps(_mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(fB0, iInput), _mm_mul_ps(fB1, fX1)),
                                             _mm_mul_ps(fB2, fX2)),
                                  _mm_mul_ps(fA1, fY1)),
                       _mm_mul_ps(fA2, fY2));
        fX2 = fX1;
        fX1 = iInput;
        fY2 = fY1;
        fY1 = y;
        return y;
    }
    void store() const
    {
        alignas(16) float values[4][4];
        _mm_store_ps(values[0], fX1);
        _mm_store_ps(values[1], fX2);
        _mm_store_ps(values[2], fY1);
        _mm_store_ps(values[3], fY2);
        for (int i = 0; i < 4; ++i)
        {
            fBiquads[i].fX1 = values[0][i];
            fBiquads[i].fX2 = values[1][i];
            fBiquads[i].fY1 = values[2][i];
            fBiquads[i].fY2 = values[3][i];
        }
    }
};

__m128 broadcast(float iValue) // [audio]
{
    return _mm_set1_ps(iValue);
}

__m128 sum4(__m128 iA, __m128 iB, __m128 iC, __m128 iD) // [audio]
{
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(iA, iB), iC), iD);
}

// Within four cells of each other, modulo the memory. [any]
bool near(uint32_t iA, uint32_t iB)
{
    return ((iA - iB + 4u) & kMask) <= 8u;
}
} // namespace

// The delay memory as one call of the network sees it: the base of the current group and, four lanes
// wide, whether a sample of kQuietLevel or more was written so far. Tap positions and the base are
// multiples of four, so a write never wraps; a read at an offset may run into the guard, which mirrors
// the first four cells. A group works on a local copy, so that the compiler keeps it in registers across
// the stores into the memory.
struct OvexVerbPlugIn::cLines
{
    float* fMemory;
    const uint32_t* fTaps;
    uint32_t fBase;
    __m128 fSound = _mm_setzero_ps();

    __m128 read(int iTap, int iOffset) const
    {
        return _mm_loadu_ps(fMemory + ((fBase + fTaps[iTap] + static_cast<uint32_t>(iOffset)) & kMask));
    }
    void write(int iTap, __m128 iSamples)
    {
        const uint32_t p = (fBase + fTaps[iTap]) & kMask;
        _mm_storeu_ps(fMemory + p, iSamples);
        if (p == 0)
            _mm_storeu_ps(fMemory + kMemorySize, iSamples);
        // A flag, not a running maximum: an OR chains one cycle per write where a maximum chains four.
        // Not a number never counts, as the comparison is false.
        fSound = _mm_or_ps(
            fSound, _mm_cmpge_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), iSamples), _mm_set1_ps(kQuietLevel)));
    }
    bool sound() const { return _mm_movemask_ps(fSound) != 0; }
};

int OvexVerbPlugIn::GetSegmentLength(int iFrom, int iTo) const
{
    return static_cast<int>((fTaps[iFrom] - fTaps[iTo]) & kMask);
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
    fLanesApart = lanesAreApart();
}

bool OvexVerbPlugIn::lanesAreApart() const
{
    // Each pair: an access moved ahead of a write (or a write moved behind an access) by running four
    // lanes together, which the plain order makes the other way round.
    auto apart = [this](int iTap, int iWrite) { return !near(fTaps[iTap], fTaps[iWrite]); };
    switch (fAlgorithm)
    {
    case 0:
        // A lane's three input reads move ahead of the all-pass writes of the lanes before it in its four.
        for (int n = 0; n < 12; ++n)
            for (int m = n + 1; m < (n / 4 + 1) * 4; ++m)
                for (int t = 0; t < 3; ++t)
                    for (int s = 0; s < 3; ++s)
                        if (!apart(1 + 12 * (m / 4) + 3 * (m % 4) + t, 37 + 3 * n + s))
                            return false;
        return true;
    case 1:
    case 2:
        // A comb's read moves ahead of the writes of the combs before it in its four.
        for (int k = 1; k <= (fAlgorithm == 1 ? 16 : 20); k += 4)
            for (int i = 0; i < 4; ++i)
                for (int j = i + 1; j < 4; ++j)
                    if (!apart(k + j, k - 1 + i))
                        return false;
        return true;
    case 3:
        // A tank lane's feedback write moves behind the reads and writes of the lanes after it in its four.
        for (int n = 0; n < 24; ++n)
            for (int m = n + 1; m < (n / 4 + 1) * 4; ++m)
                if (!apart(7 + 2 * m, 6 + 2 * n) || !apart(8 + 2 * m, 6 + 2 * n))
                    return false;
        return true;
    default:
        return true;
    }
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
    cLines lines{fMemory.data(), fTaps, fBase};
    const __m128 guard = broadcast(0.0001f);
    float sign = fDenormalSign;
    for (int start = 0; start < iFrames; start += 4)
    {
        const int count = std::min(4, iFrames - start);
        __m128 input;
        if (count == 4)
            input = _mm_add_ps(_mm_loadu_ps(iLeft + start), _mm_loadu_ps(iRight + start));
        else
        {
            alignas(16) float partial[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int f = 0; f < count; ++f)
                partial[f] = iLeft[start + f] + iRight[start + f];
            input = _mm_load_ps(partial);
        }
        // A tiny offset of alternating sign keeps the loops away from denormal numbers.
        input = _mm_add_ps(input, _mm_mul_ps(_mm_setr_ps(1e-12f, -1e-12f, 1e-12f, -1e-12f), broadcast(sign)));
        sign = -sign;
        __m128 left;
        __m128 right;
        runGroup(lines, input, left, right);
        left = _mm_sub_ps(_mm_add_ps(left, guard), guard);
        right = _mm_sub_ps(_mm_add_ps(right, guard), guard);
        if (count == 4)
        {
            _mm_storeu_ps(oLeft + start, left);
            if (oRight != oLeft)
                _mm_storeu_ps(oRight + start, right);
        }
        else
        {
            alignas(16) float outputs[2][4];
            _mm_store_ps(outputs[0], left);
            _mm_store_ps(outputs[1], right);
            std::copy_n(outputs[0], count, oLeft + start);
            if (oRight != oLeft)
                std::copy_n(outputs[1], count, oRight + start);
        }
    }
    fDenormalSign = sign;
    fBase = lines.fBase;
    fWroteSound = fWroteSound || lines.sound();
}

void OvexVerbPlugIn::runGroup(cLines& ioLines, __m128 iInput, __m128& oLeft, __m128& oRight)
{
    switch (fAlgorithm)
    {
    case 0:
        groupAmbience(ioLines, iInput, oLeft, oRight);
        break;
    case 1:
        groupCombs(ioLines, iInput, oLeft, oRight, 16, 8, 4);
        break;
    case 2:
        groupCombs(ioLines, iInput, oLeft, oRight, 20, 10, 3);
        break;
    default:
        groupPlate(ioLines, iInput, oLeft, oRight);
        break;
    }
    ioLines.fBase += 4;
}

void OvexVerbPlugIn::groupCombs(cLines& ioLines, __m128 iInput, __m128& oLeft, __m128& oRight, int iCombs,
                                int iOutputs, int iAllPasses)
{
    cLines lines = ioLines;
    static const int kOutputOffset[10] = {0, 1, 3, 2, 0, 1, 2, 3, 0, 0};
    const __m128 feedback = broadcast(fFeedback);
    const float damping[4] = {fDamping, fDamping, fDamping, fDamping};
    withLanes(fLanesApart,
              [&](auto iLanes)
              {
                  constexpr int kLanes = decltype(iLanes)::value;
                  static constexpr int kCombOffset[4] = {2, 0, 3, 1}; // by comb number modulo 4
                  for (int k0 = 1; k0 <= iCombs; k0 += kLanes)
                  {
                      __m128 combs[kLanes];
                      for (int i = 0; i < kLanes; ++i)
                          combs[i] = lines.read(k0 + i, kCombOffset[(k0 + i) % 4]);
                      lowPassBatch<kLanes>(combs, fLowPass + k0 - 1, damping);
                      for (int i = 0; i < kLanes; ++i)
                          lines.write(k0 - 1 + i, _mm_add_ps(_mm_mul_ps(combs[i], feedback), iInput));
                  }
              });
    const int outputBase = iCombs + 2 * iAllPasses + 1;
    const __m128 scale = broadcast(iCombs == 16 ? 6.0f : 0.1f);
    for (int side = 0; side < 2; ++side)
    {
        __m128 x = _mm_setzero_ps();
        for (int m = 0; m < iOutputs; ++m)
            x = _mm_add_ps(x, lines.read(outputBase + side * iOutputs + m, kOutputOffset[m]));
        x = iCombs == 16 ? _mm_div_ps(x, scale) : _mm_mul_ps(scale, x);
        // The second section of each chain turns the sign of the coefficient.
        for (int j = 0; j < iAllPasses; ++j)
            x = allPass(lines, iCombs + side * iAllPasses + j, 0, x,
                        broadcast((j == 1 ? -1.0f : 1.0f) * fDiffusionCoefficient));
        (side == 0 ? oLeft : oRight) = x;
    }
    ioLines = lines;
}

void OvexVerbPlugIn::groupAmbience(cLines& ioLines, __m128 iInput, __m128& oLeft, __m128& oRight)
{
    cLines lines = ioLines;
    const __m128 coefficient = broadcast(0.7f);
    __m128 lanes[12];
    withLanes(fLanesApart,
              [&](auto iLanes)
              {
                  constexpr int kLanes = decltype(iLanes)::value;
                  static constexpr int kLaneOffsets[4][3] = {{0, 2, 3}, {1, 0, 2}, {0, 1, 0}, {3, 0, 3}};
                  for (int n0 = 0; n0 < 12; n0 += kLanes)
                  {
                      for (int n = n0; n < n0 + kLanes; ++n)
                      {
                          const int l = n % 4;
                          const int first = 1 + 12 * (n / 4) + 3 * l;
                          lanes[n] = _mm_setzero_ps();
                          for (int t = 0; t < 3; ++t)
                              lanes[n] = _mm_add_ps(lanes[n], lines.read(first + t, kLaneOffsets[l][t]));
                      }
                      lowPassBatch<kLanes>(lanes + n0, fLowPass + n0, fLaneDamping + n0);
                      for (int n = n0; n < n0 + kLanes; ++n)
                          for (int s = 0; s < 3; ++s)
                              lanes[n] = allPass(lines, 37 + 3 * n + s, 0, lanes[n], coefficient);
                  }
              });
    // The input enters at the first head and again at the second one.
    lines.write(0, iInput);
    lines.write(18, iInput);
    static const int kLeftLanes[6] = {0, 7, 2, 9, 4, 11};
    static const int kRightLanes[6] = {6, 1, 8, 3, 10, 5};
    oLeft = _mm_setzero_ps();
    oRight = _mm_setzero_ps();
    for (int i = 0; i < 6; ++i)
    {
        const __m128 gain = broadcast(fOutputGains[i]);
        oLeft = _mm_add_ps(oLeft, _mm_mul_ps(gain, lanes[kLeftLanes[i]]));
        oRight = _mm_add_ps(oRight, _mm_mul_ps(gain, lanes[kRightLanes[i]]));
    }
    ioLines = lines;
}

void OvexVerbPlugIn::groupPlate(cLines& ioLines, __m128 iInput, __m128& oLeft, __m128& oRight)
{
    cLines lines = ioLines;
    alignas(16) float input[4];
    alignas(16) float branches[2][4];
    _mm_store_ps(input, iInput);
    for (int f = 0; f < 4; ++f)
    {
        branches[0][f] = fBiquads[0].Step(input[f]);
        branches[1][f] = fBiquads[1].Step(input[f]);
    }
    const __m128 x = _mm_load_ps(branches[0]);
    const __m128 y = _mm_load_ps(branches[1]);
    // Input diffusers: three all-pass sections per branch with coefficient 0.5.
    static const int kDiffuserOffset[6] = {0, 3, 1, 0, 2, 1};
    __m128 diffused[2] = {x, y};
    for (int branch = 0; branch < 2; ++branch)
        for (int s = 0; s < 3; ++s)
            diffused[branch] = allPass(lines, 3 * branch + s, kDiffuserOffset[3 * branch + s],
                                       diffused[branch], broadcast(0.5f));
    // Tank: 24 lanes of a long line, an all-pass line and a damped, inverted feedback.
    const float b = fDiffusionCoefficient;
    const float damping[4] = {fDamping, fDamping, fDamping, fDamping};
    const __m128 feedback = broadcast(fFeedback);
    const __m128 negative = broadcast(-0.0f);
    __m128 lanes[24];
    withLanes(fLanesApart,
              [&](auto iLanes)
              {
                  constexpr int kLanes = decltype(iLanes)::value;
                  static constexpr int kAllPassOffset[4] = {2, 0, 1, 1};
                  static constexpr int kLongOffset[4] = {0, 2, 2, 3};
                  for (int n0 = 0; n0 < 24; n0 += kLanes)
                  {
                      __m128 s[kLanes];
                      for (int n = n0; n < n0 + kLanes; ++n)
                      {
                          const int j = n % 4;
                          const __m128 g = broadcast((j % 2 == 0 ? 1.0f : -1.0f) * b);
                          const __m128 q = lines.read(7 + 2 * n, kLongOffset[j]);
                          const __m128 d = lines.read(8 + 2 * n, kAllPassOffset[j]);
                          const __m128 v = _mm_add_ps(q, _mm_mul_ps(g, d));
                          lanes[n] = _mm_sub_ps(d, _mm_mul_ps(g, v));
                          lines.write(7 + 2 * n, v);
                          s[n - n0] = lanes[n];
                      }
                      lowPassBatch<kLanes>(s, fLowPass + n0, damping);
                      for (int n = n0; n < n0 + kLanes; ++n)
                      {
                          const bool fromLeft = (n % 2 == 0) != (n / 4 >= 3);
                          lines.write(6 + 2 * n, _mm_xor_ps(_mm_add_ps(_mm_mul_ps(feedback, s[n - n0]),
                                                                       diffused[fromLeft ? 0 : 1]),
                                                            negative));
                      }
                  }
              });
    // Output network: every read first.
    static const int kNetworkOffset[9] = {0, 3, 0, 2, 0, 1, 0, 0, 0}; // taps 54 .. 62
    static const int kReflectionOffset[18] = {0, 1, 2, 0, 2, 1, 0, 1, 3,
                                              0, 3, 1, 0, 3, 2, 0, 1, 3}; // 63 .. 80
    __m128 r[9];
    __m128 e[18];
    for (int k = 0; k < 9; ++k)
        r[k] = lines.read(54 + k, kNetworkOffset[k]);
    for (int k = 0; k < 18; ++k)
        e[k] = lines.read(63 + k, kReflectionOffset[k]);
    auto R = [&](int iTap) { return r[iTap - 54]; };
    auto E = [&](int iTap) { return e[iTap - 63]; };
    auto times = [](float iGain, __m128 iSamples) { return _mm_mul_ps(broadcast(iGain), iSamples); };
    // Left to right, as the scalar sums: ((((a + b) - c) + d) ...).
    auto network = [&](int iFirst)
    {
        __m128 o = _mm_add_ps(times(1.4f * b, R(iFirst)), R(iFirst + 1));
        o = _mm_add_ps(_mm_sub_ps(o, times(1.58f * b, R(iFirst + 1))), R(iFirst + 2));
        o = _mm_add_ps(_mm_add_ps(o, times(1.68f * b, R(iFirst + 2))), R(iFirst + 3));
        return _mm_add_ps(_mm_sub_ps(o, times(1.84f * b, R(iFirst + 3))), R(iFirst + 4));
    };
    const __m128 o1 = network(54);
    const __m128 o2 = network(58);
    // Each side's four writes: reflection taps by weight, then the network's taps from 55 or 59 on.
    static constexpr int kReflections[2][9] = {{73, 63, 65, 71, 68, 66, 79, 78, 76},
                                               {72, 64, 74, 80, 77, 75, 70, 69, 67}};
    __m128 writes[8];
    for (int side = 0; side < 2; ++side)
    {
        const int* t = kReflections[side];
        const int n = 55 + 4 * side;
        writes[4 * side] =
            _mm_sub_ps(_mm_add_ps(times(0.5f, E(t[0])), times(0.5f, E(t[1]))), times(0.7f * b, R(n)));
        writes[4 * side + 1] = _mm_add_ps(times(0.4f, E(t[2])), times(0.79f * b, R(n + 1)));
        writes[4 * side + 2] = _mm_sub_ps(
            _mm_add_ps(_mm_add_ps(times(0.2f, E(t[3])), times(0.32f, E(t[4]))), times(0.35f, E(t[5]))),
            times(0.84f * b, R(n + 2)));
        writes[4 * side + 3] = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(times(0.28f, E(t[6])), times(0.29f, E(t[7]))), times(0.31f, E(t[8]))),
            times(0.92f * b, R(n + 3)));
    }
    for (int k = 0; k < 8; ++k)
        lines.write(54 + k, writes[k]);
    lines.write(62, x);
    lines.write(71, y);
    // Output sums of the lanes' all-pass outputs, each through its own all-pass biquad: four biquads
    // side by side per channel, the frames transposed into time steps.
    static const int kSums[8][3] = {{14, 1, 0},  {5, 4, 15},  {8, 19, 18}, {23, 22, 9},
                                    {2, 13, 12}, {17, 16, 3}, {20, 7, 6},  {11, 10, 21}};
    __m128 out[2];
    for (int side = 0; side < 2; ++side)
    {
        __m128 sums[4];
        for (int i = 0; i < 4; ++i)
        {
            const int* sum = kSums[4 * side + i];
            sums[i] = _mm_add_ps(_mm_add_ps(lanes[sum[0]], lanes[sum[1]]), lanes[sum[2]]);
        }
        _MM_TRANSPOSE4_PS(sums[0], sums[1], sums[2], sums[3]);
        cBiquadLanes<cBiquad> biquads(fBiquads + 2 + 4 * side);
        for (__m128& frame : sums)
            frame = biquads.step(frame);
        biquads.store();
        _MM_TRANSPOSE4_PS(sums[0], sums[1], sums[2], sums[3]);
        out[side] = sum4(_mm_add_ps(_mm_setzero_ps(), sums[0]), sums[1], sums[2], sums[3]);
    }
    const __m128 tenth = broadcast(0.1f);
    oLeft = _mm_mul_ps(tenth, _mm_add_ps(out[0], o1));
    oRight = _mm_mul_ps(tenth, _mm_add_ps(out[1], o2));
    ioLines = lines;
}
