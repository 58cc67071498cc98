#include "codec/DecodeOMACBlock.h"

#include "codec/OMACTables.h"

#include <immintrin.h>

#include <atomic>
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
    // Unaligned reads of the group's own bytes only: no byte past the group is read.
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
        {
            // The group's four bytes widened in place.
            uint32_t word;
            std::memcpy(&word, p, sizeof word);
            const __m128i zero = _mm_setzero_si128();
            return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), zero),
                                      zero);
        }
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

// --- Blocks side by side ---
// Per vector width, in its own namespace: AVX2's only where the compiler takes per-function targets.
#if defined(__GNUC__) && defined(__x86_64__)
#define QRV_OMAC_HAS_AVX2 1
#else
#define QRV_OMAC_HAS_AVX2 0
#endif

namespace DecodeOMACLanes4
{
#define QRV_OMAC_LANES 4
#include "codec/DecodeOMACLanes.h"
#undef QRV_OMAC_LANES
} // namespace DecodeOMACLanes4

#if QRV_OMAC_HAS_AVX2
// The same operations in 8-float vectors, without FMA. The target region written out as DspTarget.h has
// it: the codec does not link the foundation library whose headers hold that.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace DecodeOMACLanes8
{
#define QRV_OMAC_LANES 8
#include "codec/DecodeOMACLanes.h"
#undef QRV_OMAC_LANES
} // namespace DecodeOMACLanes8

// Without a predictor there are no serial sums: a block's frames run side by side, two groups a vector, with
// the single-block kernel's operations.
namespace DecodeOMACFrames8
{
// One coded channel of order 0; kStride: the bytes from one group of the channel to the next.
template <unsigned kType, int kStride> class tOMACFrames
{
public:
    static constexpr int kBits = OMACCodeBits(kType);
    static constexpr int kBytes = OMACGroupBytes(kType);

    // iHeader: the channel's step index, then its start index.
    explicit tOMACFrames(const uint8_t* iHeader)
        : fStep(_mm256_set1_ps(kOMACStepTable[iHeader[0]] * kOMACTypeFactor[kType])),
          fStart(_mm256_set1_ps(kOMACStartTable[iHeader[1]]))
    {
    }

    // The eight frames of the group at p and the next one.
    __m256 Values(const uint8_t* p) const
    {
        const __m256 offset = _mm256_set1_ps(kBits == 4 ? -7.5f : kBits == 6 ? -31.5f : -127.5f);
        return _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(Codes(p)), offset), fStep),
                             fStart);
    }

private:
    static __m256i Codes(const uint8_t* p)
    {
        if constexpr (kBits == 8 && kStride == 4) // the two groups' bytes are adjacent
        {
            long long bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(bytes));
        }
        else
        {
            // Each group's word as in the lanes kernels (reaching back into the block, never past the
            // group), in four lanes each, with each frame's shift.
            const auto word = [](const uint8_t* q)
            {
                uint32_t w;
                std::memcpy(&w, kBits == 4 ? q - 2 : kBits == 6 ? q - 1 : q, sizeof w);
                return static_cast<int>(kBits == 6 ? __builtin_bswap32(w) : w);
            };
            const __m256i words =
                _mm256_setr_m128i(_mm_set1_epi32(word(p)), _mm_set1_epi32(word(p + kStride)));
            const __m256i shifts = kBits == 4   ? _mm256_setr_epi32(20, 16, 28, 24, 20, 16, 28, 24)
                                   : kBits == 6 ? _mm256_setr_epi32(18, 12, 6, 0, 18, 12, 6, 0)
                                                : _mm256_setr_epi32(0, 8, 16, 24, 0, 8, 16, 24);
            return _mm256_and_si256(_mm256_srlv_epi32(words, shifts), _mm256_set1_epi32((1 << kBits) - 1));
        }
    }

    __m256 fStep;
    __m256 fStart;
};

template <int kStride> class tOMACFrames<0, kStride>
{
public:
    static constexpr int kBytes = 0;

    explicit tOMACFrames(const uint8_t*) {}
    __m256 Values(const uint8_t*) const { return _mm256_setzero_ps(); }
};

// One whole block of an order-0 pair (types 0 to 3), from its channel headers on.
template <unsigned kType1, unsigned kType2>
inline void DecodeFrames(const uint8_t* iBlock, float* oLeft, float* oRight)
{
    constexpr int kHeader1 = kType1 != 0 ? 2 : 0;
    constexpr int kBytes1 = OMACGroupBytes(kType1);
    constexpr int kGroupBytes = kBytes1 + OMACGroupBytes(kType2);
    const tOMACFrames<kType1, kGroupBytes> channel1(iBlock);
    const tOMACFrames<kType2, kGroupBytes> channel2(iBlock + kHeader1);
    const uint8_t* codes = iBlock + kHeader1 + (kType2 != 0 ? 2 : 0);
    for (int g = 0; g < kOMACGroupsPerBlock; g += 2)
    {
        const __m256 mid = channel1.Values(codes + g * kGroupBytes);
        const __m256 side = channel2.Values(codes + g * kGroupBytes + kBytes1);
        _mm256_storeu_ps(oLeft + 4 * g, _mm256_add_ps(mid, side));
        _mm256_storeu_ps(oRight + 4 * g, _mm256_sub_ps(mid, side));
    }
}

} // namespace DecodeOMACFrames8

// A pair's AVX2 kernel: iCount blocks eight frames a vector without a predictor, else 8 blocks in lanes.
template <unsigned kType1, unsigned kType2>
inline void DecodeAvx2(const uint8_t* iBlocks, int iCount, float* oLeft, float* oRight)
{
    if constexpr ((kType1 == 0 || OMACOrder(kType1) == 0) && (kType2 == 0 || OMACOrder(kType2) == 0))
        for (int b = 0; b < iCount; ++b)
            DecodeOMACFrames8::DecodeFrames<kType1, kType2>(iBlocks + b * OMACBlockBytes(kType1, kType2),
                                                            oLeft + b * kOMACFramesPerBlock,
                                                            oRight + b * kOMACFramesPerBlock);
    else
        DecodeOMACLanes8::DecodeLanes<kType1, kType2>(iBlocks, iCount, oLeft, oRight);
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// The widest lanes the processor takes: 4 (the baseline) or 8 (AVX2).
int WidestLanes()
{
#if QRV_OMAC_HAS_AVX2
    __builtin_cpu_init(); // may run before the constructors that would have done it
    return __builtin_cpu_supports("avx2") ? 8 : 4;
#else
    return 4;
#endif
}

std::atomic<int> sLanes{WidestLanes()};

using tKernel = const uint8_t* (*)(const uint8_t*, int, float, float, float, float, float, float, float*,
                                   float*);
using tDispatcher = const uint8_t* (*)(const uint8_t*, int, unsigned, float, float, float, float, float,
                                       float, float*, float*);

using tLanesKernel = void (*)(const uint8_t*, int, float*, float*);

// Each pair's kernels lie next to each other, the pairs in the order of channel 2's type, then channel 1's
// (sorted by the linker): a kit touches the kernels of a few pairs, and the code the system maps around
// each touch is then mostly theirs (the pairs of mono samples all together) rather than all the kernels.
#define QRV_OMAC_SECTION(t1, t2, kind) __attribute__((section(".text.sorted.omac." #t2 #t1 kind)))

#if QRV_OMAC_HAS_AVX2
#define QRV_OMAC_AVX2_KERNEL(t1, t2)                                                                         \
    QRV_OMAC_SECTION(t1, t2, ".8")                                                                           \
    __attribute__((flatten, target("avx2"))) void DecodeOMACAvx2_##t1##t2(                                   \
        const uint8_t* iBlocks, int iCount, float* oLeft, float* oRight)                                     \
    {                                                                                                        \
        DecodeAvx2<t1, t2>(iBlocks, iCount, oLeft, oRight);                                                  \
    }
#else
#define QRV_OMAC_AVX2_KERNEL(t1, t2)
#endif

// The kernels of one type pair: DecodeOMACBlock_<t1><t2> (one block), DecodeOMACLanes4_<t1><t2> and, with
// AVX2, DecodeOMACAvx2_<t1><t2>.
#define QRV_OMAC_KERNEL(t1, t2)                                                                              \
    QRV_OMAC_SECTION(t1, t2, ".1")                                                                           \
    const uint8_t* DecodeOMACBlock_##t1##t2(const uint8_t* iSource, int, float iStep1, float iStep2,         \
                                            float iStart1, float iStart2, float iSlope1, float iSlope2,      \
                                            float* iLeft, float* iRight)                                     \
    {                                                                                                        \
        return DecodeOMACKernel<t1, t2>(iSource, iStep1, iStep2, iStart1, iStart2, iSlope1, iSlope2, iLeft,  \
                                        iRight);                                                             \
    }                                                                                                        \
    QRV_OMAC_SECTION(t1, t2, ".4")                                                                           \
    __attribute__((flatten)) void DecodeOMACLanes4_##t1##t2(const uint8_t* iBlocks, int iCount,              \
                                                            float* oLeft, float* oRight)                     \
    {                                                                                                        \
        DecodeOMACLanes4::DecodeLanes<t1, t2>(iBlocks, iCount, oLeft, oRight);                               \
    }                                                                                                        \
    QRV_OMAC_AVX2_KERNEL(t1, t2)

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

// By type1 * 10 + type2, the pair kernels of one kind.
#define QRV_OMAC_ROW_OF(kind, t1)                                                                            \
    Decode##kind##_##t1##0, Decode##kind##_##t1##1, Decode##kind##_##t1##2, Decode##kind##_##t1##3,          \
        Decode##kind##_##t1##4, Decode##kind##_##t1##5, Decode##kind##_##t1##6, Decode##kind##_##t1##7,      \
        Decode##kind##_##t1##8, Decode##kind##_##t1##9
#define QRV_OMAC_TABLE(kind)                                                                                 \
    {                                                                                                        \
        QRV_OMAC_ROW_OF(kind, 0), QRV_OMAC_ROW_OF(kind, 1), QRV_OMAC_ROW_OF(kind, 2),                        \
            QRV_OMAC_ROW_OF(kind, 3), QRV_OMAC_ROW_OF(kind, 4), QRV_OMAC_ROW_OF(kind, 5),                    \
            QRV_OMAC_ROW_OF(kind, 6), QRV_OMAC_ROW_OF(kind, 7), QRV_OMAC_ROW_OF(kind, 8),                    \
            QRV_OMAC_ROW_OF(kind, 9)                                                                         \
    }
constexpr tLanesKernel kLanes4Kernels[kOMACNumTypes * kOMACNumTypes] = QRV_OMAC_TABLE(OMACLanes4);
#if QRV_OMAC_HAS_AVX2
constexpr tLanesKernel kAvx2Kernels[kOMACNumTypes * kOMACNumTypes] = QRV_OMAC_TABLE(OMACAvx2);
#endif

#undef QRV_OMAC_TABLE
#undef QRV_OMAC_ROW_OF
#undef QRV_OMAC_AVX2_KERNEL
#undef QRV_OMAC_SECTION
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

int SetOMACDecodeLanes(int iLanes)
{
    sLanes.store(iLanes >= 8 ? WidestLanes() : 4);
    return sLanes.load();
}

bool DecodeOMACBlocks(const uint8_t* iBlocks, int iCount, unsigned iType1, unsigned iType2, float* oLeft,
                      float* oRight)
{
    if (iType1 >= kOMACNumTypes || iType2 >= kOMACNumTypes)
        return false;
    const unsigned pair = iType1 * kOMACNumTypes + iType2;
    const int blockBytes = OMACBlockBytes(iType1, iType2);
    // iLength blocks from iFirst on through one lanes kernel.
    const auto lanes = [&](const auto& iKernels, int iFirst, int iLength)
    {
        iKernels[pair](iBlocks + iFirst * blockBytes, iLength, oLeft + iFirst * kOMACFramesPerBlock,
                       oRight + iFirst * kOMACFramesPerBlock);
    };
    // Whole groups of iLanes blocks, the last one ending with the run: the blocks it decodes again get the
    // same bits again, which costs less than a kernel for the few left.
    const auto wholeGroups = [&](const auto& iKernels, int iLanes)
    {
        for (int b = 0; b + iLanes <= iCount; b += iLanes)
            lanes(iKernels, b, iLanes);
        if (iCount % iLanes != 0)
            lanes(iKernels, iCount - iLanes, iLanes);
    };
    const bool predicted = (iType1 != 0 && OMACOrder(iType1) > 0) || (iType2 != 0 && OMACOrder(iType2) > 0);
#if QRV_OMAC_HAS_AVX2
    if (!predicted && sLanes.load(std::memory_order_relaxed) == 8)
    {
        kAvx2Kernels[pair](iBlocks, iCount, oLeft, oRight);
        return true;
    }
    if (iCount >= 8 && sLanes.load(std::memory_order_relaxed) == 8)
    {
        wholeGroups(kAvx2Kernels, 8);
        return true;
    }
#endif
    if (iCount >= 4)
    {
        wholeGroups(kLanes4Kernels, 4);
        return true;
    }
    // Two or three blocks side by side pay where a predictor's serial sums dominate; without one a block's
    // frames already run side by side.
    if (iCount >= 2 && predicted)
    {
        lanes(kLanes4Kernels, 0, iCount);
        return true;
    }
    for (int b = 0; b < iCount; ++b)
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
