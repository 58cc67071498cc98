#include "codec/DecodeOMACBlock.h"

#include "codec/OMACTables.h"

#include <emmintrin.h>

#include <array>
#include <cstring>
#include <utility>

namespace
{
// The three offsets -K, one four-lane constant per code width.
alignas(16) const float kOffset4Bits[4] = {-7.5f, -7.5f, -7.5f, -7.5f};
alignas(16) const float kOffset6Bits[4] = {-31.5f, -31.5f, -31.5f, -31.5f};
alignas(16) const float kOffset8Bits[4] = {-127.5f, -127.5f, -127.5f, -127.5f};

constexpr int kFramesPerPass = 16;
constexpr int kGroupsPerPass = kFramesPerPass / 4;
constexpr int kPasses = kOMACFramesPerBlock / kFramesPerPass;

// One coded channel of a kernel: unpacking, scaling and predictor fixed by its type.
template <unsigned kType> class tOMACChannel
{
public:
    static constexpr int kBits = OMACCodeBits(kType);
    static constexpr int kBytes = OMACGroupBytes(kType);
    static constexpr int kOrder = OMACOrder(kType);

    tOMACChannel(float iStep, float iStart, float iSlope)
        : fStep(_mm_set1_ps(iStep)), fStart(_mm_set1_ps(iStart)), fAccumulator(iStart), fSlope(iSlope)
    {
    }

    // Values of the four frames of a group; order 0 adds the start here, as one lane operation.
    __m128 Values(const uint8_t* iBytes) const
    {
        __m128 v = _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(Codes(iBytes)), Offset()), fStep);
        if constexpr (kOrder == 0)
            v = _mm_add_ps(v, fStart);
        return v;
    }

    // Running sums over the 16 frames of a pass, in frame order: the only serial work of a kernel.
    void Predict(__m128 (&ioValues)[kGroupsPerPass])
    {
        if constexpr (kOrder > 0)
        {
            alignas(16) float frames[kFramesPerPass];
            for (int g = 0; g < kGroupsPerPass; ++g)
                _mm_store_ps(frames + 4 * g, ioValues[g]);
            for (int k = 0; k < kFramesPerPass; ++k)
            {
                if constexpr (kOrder == 2)
                {
                    fSlope = fSlope + frames[k];
                    fAccumulator = fAccumulator + fSlope;
                }
                else
                    fAccumulator = fAccumulator + frames[k];
                frames[k] = fAccumulator;
            }
            for (int g = 0; g < kGroupsPerPass; ++g)
                ioValues[g] = _mm_load_ps(frames + 4 * g);
        }
    }

private:
    // Single-byte shifts and masks, so the source needs no alignment and no byte past the group is read.
    static __m128i Codes(const uint8_t* p)
    {
        if constexpr (kBits == 4)
            return _mm_setr_epi32(p[0] >> 4, p[0] & 15, p[1] >> 4, p[1] & 15);
        else if constexpr (kBits == 6)
        {
            const int w = (p[0] << 16) | (p[1] << 8) | p[2];
            return _mm_setr_epi32(w >> 18, (w >> 12) & 63, (w >> 6) & 63, w & 63);
        }
        else
            return _mm_setr_epi32(p[0], p[1], p[2], p[3]);
    }

    static __m128 Offset()
    {
        if constexpr (kBits == 4)
            return _mm_load_ps(kOffset4Bits);
        else if constexpr (kBits == 6)
            return _mm_load_ps(kOffset6Bits);
        else
            return _mm_load_ps(kOffset8Bits);
    }

    __m128 fStep;
    __m128 fStart;
    float fAccumulator;
    float fSlope;
};

// A silent channel: no bytes, +0.0 in every lane, which still takes part in the mid/side sums.
template <> class tOMACChannel<0>
{
public:
    static constexpr int kBytes = 0;

    tOMACChannel(float, float, float) {}
    __m128 Values(const uint8_t*) const { return _mm_setzero_ps(); }
    void Predict(__m128 (&)[kGroupsPerPass]) {}
};

// The kernel template: four passes of 16 frames, each fully unrolled over 4 groups and 2 channels.
template <unsigned kType1, unsigned kType2>
inline __attribute__((always_inline)) const uint8_t*
DecodeOMACKernel(const uint8_t* iSource, float iStep1, float iStep2, float iStart1, float iStart2,
                 float iSlope1, float iSlope2, float* iLeft, float* iRight)
{
    tOMACChannel<kType1> channel1(iStep1, iStart1, iSlope1);
    tOMACChannel<kType2> channel2(iStep2, iStart2, iSlope2);
    constexpr int kGroupBytes = tOMACChannel<kType1>::kBytes + tOMACChannel<kType2>::kBytes;
    const uint8_t* source = iSource;
    for (int pass = 0; pass < kPasses; ++pass)
    {
        __m128 mid[kGroupsPerPass];
        __m128 side[kGroupsPerPass];
#pragma GCC unroll 4
        for (int g = 0; g < kGroupsPerPass; ++g)
        {
            mid[g] = channel1.Values(source + g * kGroupBytes);
            side[g] = channel2.Values(source + g * kGroupBytes + tOMACChannel<kType1>::kBytes);
        }
        channel1.Predict(mid);
        channel2.Predict(side);
#pragma GCC unroll 4
        for (int g = 0; g < kGroupsPerPass; ++g)
        {
            const int frame = pass * kFramesPerPass + 4 * g;
            _mm_storeu_ps(iLeft + frame, _mm_add_ps(mid[g], side[g]));
            _mm_storeu_ps(iRight + frame, _mm_sub_ps(mid[g], side[g]));
        }
        source += kGroupsPerPass * kGroupBytes;
    }
    return source;
}

// --- Four blocks side by side ---
// A block's predictors are one serial chain of 64 sums per channel, so a single block waits on the latency
// of its additions. Four blocks of a cluster (one type pair, one block size) run as four lanes: each lane
// does, frame by frame, the very operations of DecodeOMACKernel on its own block, so the output is the same
// to the bit, and four chains advance per addition.

// One coded channel of four blocks, a block per lane; values come frame by frame (frame f of a group in
// register f).
template <unsigned kType> class tOMACLanes
{
public:
    static constexpr int kBits = OMACCodeBits(kType);
    static constexpr int kBytes = OMACGroupBytes(kType);
    static constexpr int kOrder = OMACOrder(kType);

    // iHeaders: each block's two header bytes of this channel, step index then start index.
    explicit tOMACLanes(const uint8_t* const (&iHeaders)[4])
    {
        alignas(16) float steps[4];
        alignas(16) float starts[4];
        for (int b = 0; b < 4; ++b)
        {
            steps[b] = kOMACStepTable[iHeaders[b][0]] * kOMACTypeFactor[kType];
            starts[b] = kOMACStartTable[iHeaders[b][1]];
        }
        fStep = _mm_load_ps(steps);
        fStart = _mm_load_ps(starts);
        fAccumulator = fStart;
        fSlope = _mm_setzero_ps();
    }

    // The four frames of the group at iOffset past each lane's codes, predicted, in frame order.
    void Frames(const uint8_t* const (&iCodes)[4], int iOffset, __m128 (&oFrames)[4])
    {
        const __m128i words = _mm_setr_epi32(Word(iCodes[0] + iOffset), Word(iCodes[1] + iOffset),
                                             Word(iCodes[2] + iOffset), Word(iCodes[3] + iOffset));
        Frame<0>(words, oFrames[0]);
        Frame<1>(words, oFrames[1]);
        Frame<2>(words, oFrames[2]);
        Frame<3>(words, oFrames[3]);
    }

private:
    // A group's codes as one 32-bit number whose bytes all lie within the block: a channel of 4 or 6 bits
    // always has at least two bytes of its block before it (its header at least), so the word may reach
    // back instead of past the group. 4 bits: the two code bytes in the top half, little-endian; 6 bits:
    // the big-endian 24-bit word in the low three bytes (the top byte is masked off); 8 bits: the four
    // codes, little-endian.
    static int Word(const uint8_t* p)
    {
        uint32_t word;
        if constexpr (kBits == 4)
            std::memcpy(&word, p - 2, sizeof word);
        else if constexpr (kBits == 6)
        {
            std::memcpy(&word, p - 1, sizeof word);
            word = __builtin_bswap32(word);
        }
        else
            std::memcpy(&word, p, sizeof word);
        return static_cast<int>(word);
    }

    // Frame f's code in every lane.
    template <int f> static __m128i Code(__m128i iWords)
    {
        constexpr int kShift = kBits == 4   ? 16 + (f % 2 == 0 ? 4 : 0) + 8 * (f / 2)
                               : kBits == 6 ? 18 - 6 * f
                                            : 8 * f;
        const __m128i shifted = _mm_srli_epi32(iWords, kShift);
        if constexpr (kShift + kBits == 32)
            return shifted;
        else
            return _mm_and_si128(shifted, _mm_set1_epi32((1 << kBits) - 1));
    }

    // Frame f's values in every lane, predicted, with the operations of tOMACChannel in its order.
    template <int f> void Frame(__m128i iWords, __m128& oFrame)
    {
        const __m128 offset = _mm_set1_ps(kBits == 4 ? -7.5f : kBits == 6 ? -31.5f : -127.5f);
        __m128 v = _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(Code<f>(iWords)), offset), fStep);
        if constexpr (kOrder == 0)
            v = _mm_add_ps(v, fStart);
        else if constexpr (kOrder == 1)
            v = fAccumulator = _mm_add_ps(fAccumulator, v);
        else
        {
            fSlope = _mm_add_ps(fSlope, v);
            v = fAccumulator = _mm_add_ps(fAccumulator, fSlope);
        }
        oFrame = v;
    }

    __m128 fStep;
    __m128 fStart;
    __m128 fAccumulator;
    __m128 fSlope;
};

template <> class tOMACLanes<0>
{
public:
    static constexpr int kBytes = 0;

    explicit tOMACLanes(const uint8_t* const (&)[4]) {}
    void Frames(const uint8_t* const (&)[4], int, __m128 (&oFrames)[4])
    {
        for (__m128& frame : oFrames)
            frame = _mm_setzero_ps();
    }
};

// Four consecutive whole blocks of the type pair, each from its channel headers on.
template <unsigned kType1, unsigned kType2>
void DecodeOMACKernel4(const uint8_t* iBlocks, float* oLeft, float* oRight)
{
    constexpr int kHeader1 = kType1 != 0 ? 2 : 0;
    constexpr int kHeaders = kHeader1 + (kType2 != 0 ? 2 : 0);
    constexpr int kBytes1 = tOMACLanes<kType1>::kBytes;
    constexpr int kGroupBytes = kBytes1 + tOMACLanes<kType2>::kBytes;
    constexpr int kBlockBytes = OMACBlockBytes(kType1, kType2);
    const uint8_t* const headers1[4] = {iBlocks, iBlocks + kBlockBytes, iBlocks + 2 * kBlockBytes,
                                        iBlocks + 3 * kBlockBytes};
    const uint8_t* const headers2[4] = {headers1[0] + kHeader1, headers1[1] + kHeader1,
                                        headers1[2] + kHeader1, headers1[3] + kHeader1};
    const uint8_t* const codes[4] = {headers1[0] + kHeaders, headers1[1] + kHeaders, headers1[2] + kHeaders,
                                     headers1[3] + kHeaders};
    tOMACLanes<kType1> channel1(headers1);
    tOMACLanes<kType2> channel2(headers2);
    for (int g = 0; g < kOMACGroupsPerBlock; ++g)
    {
        __m128 mid[4];
        __m128 side[4];
        channel1.Frames(codes, g * kGroupBytes, mid);
        channel2.Frames(codes, g * kGroupBytes + kBytes1, side);
        // Frames of a lane back into the lane's block before the sums, which are the same either way: a
        // silent channel's zeros need no moving.
        _MM_TRANSPOSE4_PS(mid[0], mid[1], mid[2], mid[3]);
        _MM_TRANSPOSE4_PS(side[0], side[1], side[2], side[3]);
        for (int b = 0; b < 4; ++b)
        {
            _mm_storeu_ps(oLeft + b * kOMACFramesPerBlock + 4 * g, _mm_add_ps(mid[b], side[b]));
            _mm_storeu_ps(oRight + b * kOMACFramesPerBlock + 4 * g, _mm_sub_ps(mid[b], side[b]));
        }
    }
}

using tKernel4 = void (*)(const uint8_t*, float*, float*);

template <unsigned... kPairs>
constexpr std::array<tKernel4, sizeof...(kPairs)> MakeKernels4(std::integer_sequence<unsigned, kPairs...>)
{
    return {DecodeOMACKernel4<kPairs / kOMACNumTypes, kPairs % kOMACNumTypes>...};
}

// By type1 * 10 + type2.
constexpr auto kKernels4 =
    MakeKernels4(std::make_integer_sequence<unsigned, kOMACNumTypes * kOMACNumTypes>{});

using tKernel = const uint8_t* (*)(const uint8_t*, int, float, float, float, float, float, float, float*,
                                   float*);
using tDispatcher = const uint8_t* (*)(const uint8_t*, int, unsigned, float, float, float, float, float,
                                       float, float*, float*);

// The kernel DecodeOMACBlock_<t1><t2> of one type pair.
#define QRV_OMAC_KERNEL(t1, t2)                                                                              \
    const uint8_t* DecodeOMACBlock_##t1##t2(const uint8_t* iSource, int, float iStep1, float iStep2,         \
                                            float iStart1, float iStart2, float iSlope1, float iSlope2,      \
                                            float* iLeft, float* iRight)                                     \
    {                                                                                                        \
        return DecodeOMACKernel<t1, t2>(iSource, iStep1, iStep2, iStart1, iStart2, iSlope1, iSlope2, iLeft,  \
                                        iRight);                                                             \
    }

// The ten kernels of channel 1's type t1 and their dispatcher DecodeOMACBlock_<t1>x: one table jump on type2.
#define QRV_OMAC_ROW(t1)                                                                                     \
    QRV_OMAC_KERNEL(t1, 0)                                                                                   \
    QRV_OMAC_KERNEL(t1, 1)                                                                                   \
    QRV_OMAC_KERNEL(t1, 2)                                                                                   \
    QRV_OMAC_KERNEL(t1, 3)                                                                                   \
    QRV_OMAC_KERNEL(t1, 4)                                                                                   \
    QRV_OMAC_KERNEL(t1, 5)                                                                                   \
    QRV_OMAC_KERNEL(t1, 6)                                                                                   \
    QRV_OMAC_KERNEL(t1, 7)                                                                                   \
    QRV_OMAC_KERNEL(t1, 8)                                                                                   \
    QRV_OMAC_KERNEL(t1, 9)                                                                                   \
    const uint8_t* DecodeOMACBlock_##t1##x(const uint8_t* iSource, int iFrames, unsigned iType2,             \
                                           float iStep1, float iStep2, float iStart1, float iStart2,         \
                                           float iSlope1, float iSlope2, float* iLeft, float* iRight)        \
    {                                                                                                        \
        static constexpr tKernel kKernels[kOMACNumTypes] = {                                                 \
            DecodeOMACBlock_##t1##0, DecodeOMACBlock_##t1##1, DecodeOMACBlock_##t1##2,                       \
            DecodeOMACBlock_##t1##3, DecodeOMACBlock_##t1##4, DecodeOMACBlock_##t1##5,                       \
            DecodeOMACBlock_##t1##6, DecodeOMACBlock_##t1##7, DecodeOMACBlock_##t1##8,                       \
            DecodeOMACBlock_##t1##9};                                                                        \
        if (iType2 >= kOMACNumTypes)                                                                         \
            return nullptr;                                                                                  \
        return kKernels[iType2](iSource, iFrames, iStep1, iStep2, iStart1, iStart2, iSlope1, iSlope2, iLeft, \
                                iRight);                                                                     \
    }

QRV_OMAC_ROW(0)
QRV_OMAC_ROW(1)
QRV_OMAC_ROW(2)
QRV_OMAC_ROW(3)
QRV_OMAC_ROW(4)
QRV_OMAC_ROW(5)
QRV_OMAC_ROW(6)
QRV_OMAC_ROW(7)
QRV_OMAC_ROW(8)
QRV_OMAC_ROW(9)

#undef QRV_OMAC_ROW
#undef QRV_OMAC_KERNEL

constexpr tDispatcher kDispatchers[kOMACNumTypes] = {
    DecodeOMACBlock_0x, DecodeOMACBlock_1x, DecodeOMACBlock_2x, DecodeOMACBlock_3x, DecodeOMACBlock_4x,
    DecodeOMACBlock_5x, DecodeOMACBlock_6x, DecodeOMACBlock_7x, DecodeOMACBlock_8x, DecodeOMACBlock_9x};
} // namespace

const uint8_t* DecodeOMACBlock(const uint8_t* iSource, int iFrames, unsigned iType1, unsigned iType2,
                               float iStep1, float iStep2, float iStart1, float iStart2, float iSlope1,
                               float iSlope2, float* iLeft, float* iRight)
{
    if (iType1 >= kOMACNumTypes)
        return nullptr;
    return kDispatchers[iType1](iSource, iFrames, iType2, iStep1, iStep2, iStart1, iStart2, iSlope1, iSlope2,
                                iLeft, iRight);
}

bool DecodeOMACBlocks(const uint8_t* iBlocks, int iCount, unsigned iType1, unsigned iType2, float* oLeft,
                      float* oRight)
{
    if (iType1 >= kOMACNumTypes || iType2 >= kOMACNumTypes)
        return false;
    const int blockBytes = OMACBlockBytes(iType1, iType2);
    int b = 0;
    for (; b + 4 <= iCount; b += 4)
        kKernels4[iType1 * kOMACNumTypes + iType2](iBlocks + b * blockBytes, oLeft + b * kOMACFramesPerBlock,
                                                   oRight + b * kOMACFramesPerBlock);
    for (; b < iCount; ++b)
    {
        const uint8_t* p = iBlocks + b * blockBytes;
        float step1 = 0.0f, step2 = 0.0f, start1 = 0.0f, start2 = 0.0f;
        if (iType1 != 0)
        {
            step1 = kOMACStepTable[p[0]] * kOMACTypeFactor[iType1];
            start1 = kOMACStartTable[p[1]];
            p += 2;
        }
        if (iType2 != 0)
        {
            step2 = kOMACStepTable[p[0]] * kOMACTypeFactor[iType2];
            start2 = kOMACStartTable[p[1]];
            p += 2;
        }
        DecodeOMACBlock(p, kOMACFramesPerBlock, iType1, iType2, step1, step2, start1, start2, 0.0f, 0.0f,
                        oLeft + b * kOMACFramesPerBlock, oRight + b * kOMACFramesPerBlock);
    }
    return true;
}
