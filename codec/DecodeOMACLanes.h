// The lanes kernels of the run decoder: consecutive blocks of one cluster side by side, a block per lane.
// Included once per vector width, each time inside its own namespace (and, for AVX2, its own target), with
// QRV_OMAC_LANES 4 (SSE2) or 8 (AVX2); no include guard, on purpose.
//
// A block's predictors are one serial chain of 64 sums per channel, so a single block waits on the latency
// of its additions. Here each lane does, frame by frame, the very operations of the single-block kernel on
// its own block, so the output is the same to the bit, and a chain per lane advances per addition.

constexpr int kLanes = QRV_OMAC_LANES;

inline int Load32(const uint8_t* p)
{
    int word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

#if QRV_OMAC_LANES == 4
using tFloats = __m128;
using tInts = __m128i;

inline tFloats Add(tFloats a, tFloats b)
{
    return _mm_add_ps(a, b);
}
inline tFloats Mul(tFloats a, tFloats b)
{
    return _mm_mul_ps(a, b);
}
inline tFloats Splat(float a)
{
    return _mm_set1_ps(a);
}
inline tFloats Zero()
{
    return _mm_setzero_ps();
}
inline tFloats Load(const float* p)
{
    return _mm_load_ps(p);
}
inline tFloats ToFloats(tInts a)
{
    return _mm_cvtepi32_ps(a);
}
template <int kShift> inline tInts ShiftRight(tInts a)
{
    return _mm_srli_epi32(a, kShift);
}
inline tInts And(tInts a, tInts b)
{
    return _mm_and_si128(a, b);
}
inline tInts SplatInt(int a)
{
    return _mm_set1_epi32(a);
}
// The 32-bit little-endian words at each lane's address, byte-swapped when kSwap.
template <bool kSwap>
inline tInts LoadWords(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3)
{
    const auto word = [](const uint8_t* p)
    { return kSwap ? int(__builtin_bswap32(uint32_t(Load32(p)))) : Load32(p); };
    return _mm_setr_epi32(word(p0), word(p1), word(p2), word(p3));
}

// Group g's sums and differences of every lane, frame-major (frame f in register f), into each lane's
// block: lanes below iCount only.
template <bool kWhole>
inline void StoreGroup(tFloats (&mid)[4], tFloats (&side)[4], int iCount, int g, float* oLeft, float* oRight)
{
    // The sums are the same before or after the transposition; a silent channel's zeros need no moving.
    _MM_TRANSPOSE4_PS(mid[0], mid[1], mid[2], mid[3]);
    _MM_TRANSPOSE4_PS(side[0], side[1], side[2], side[3]);
    for (int b = 0; b < 4; ++b)
        if (kWhole || b < iCount)
        {
            _mm_storeu_ps(oLeft + b * kOMACFramesPerBlock + 4 * g, _mm_add_ps(mid[b], side[b]));
            _mm_storeu_ps(oRight + b * kOMACFramesPerBlock + 4 * g, _mm_sub_ps(mid[b], side[b]));
        }
}
#else
using tFloats = __m256;
using tInts = __m256i;

inline tFloats Add(tFloats a, tFloats b)
{
    return _mm256_add_ps(a, b);
}
inline tFloats Mul(tFloats a, tFloats b)
{
    return _mm256_mul_ps(a, b);
}
inline tFloats Splat(float a)
{
    return _mm256_set1_ps(a);
}
inline tFloats Zero()
{
    return _mm256_setzero_ps();
}
inline tFloats Load(const float* p)
{
    return _mm256_load_ps(p);
}
inline tFloats ToFloats(tInts a)
{
    return _mm256_cvtepi32_ps(a);
}
template <int kShift> inline tInts ShiftRight(tInts a)
{
    return _mm256_srli_epi32(a, kShift);
}
inline tInts And(tInts a, tInts b)
{
    return _mm256_and_si256(a, b);
}
inline tInts SplatInt(int a)
{
    return _mm256_set1_epi32(a);
}
// As the four-lane form; the loads go straight into the vector and one byte shuffle swaps them all.
template <bool kSwap>
inline tInts LoadWords(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                       const uint8_t* p4, const uint8_t* p5, const uint8_t* p6, const uint8_t* p7)
{
    __m128i low = _mm_cvtsi32_si128(Load32(p0));
    low = _mm_insert_epi32(low, Load32(p1), 1);
    low = _mm_insert_epi32(low, Load32(p2), 2);
    low = _mm_insert_epi32(low, Load32(p3), 3);
    __m128i high = _mm_cvtsi32_si128(Load32(p4));
    high = _mm_insert_epi32(high, Load32(p5), 1);
    high = _mm_insert_epi32(high, Load32(p6), 2);
    high = _mm_insert_epi32(high, Load32(p7), 3);
    const tInts words = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    if constexpr (kSwap)
        return _mm256_shuffle_epi8(words,
                                   _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                                    2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    else
        return words;
}

// As the four-lane form, with lanes b and b + 4 in the halves of one register: the transposition moves
// within each half.
template <bool kWhole>
inline void StoreGroup(tFloats (&mid)[4], tFloats (&side)[4], int iCount, int g, float* oLeft, float* oRight)
{
    const auto transpose = [](tFloats(&r)[4])
    {
        const tFloats t0 = _mm256_unpacklo_ps(r[0], r[1]);
        const tFloats t1 = _mm256_unpacklo_ps(r[2], r[3]);
        const tFloats t2 = _mm256_unpackhi_ps(r[0], r[1]);
        const tFloats t3 = _mm256_unpackhi_ps(r[2], r[3]);
        r[0] = _mm256_shuffle_ps(t0, t1, 0x44);
        r[1] = _mm256_shuffle_ps(t0, t1, 0xEE);
        r[2] = _mm256_shuffle_ps(t2, t3, 0x44);
        r[3] = _mm256_shuffle_ps(t2, t3, 0xEE);
    };
    transpose(mid);
    transpose(side);
    for (int b = 0; b < 4; ++b)
    {
        const tFloats left = _mm256_add_ps(mid[b], side[b]);
        const tFloats right = _mm256_sub_ps(mid[b], side[b]);
        const int at = b * kOMACFramesPerBlock + 4 * g;
        if (kWhole || b < iCount)
        {
            _mm_storeu_ps(oLeft + at, _mm256_castps256_ps128(left));
            _mm_storeu_ps(oRight + at, _mm256_castps256_ps128(right));
        }
        if (kWhole || b + 4 < iCount)
        {
            _mm_storeu_ps(oLeft + at + 4 * kOMACFramesPerBlock, _mm256_extractf128_ps(left, 1));
            _mm_storeu_ps(oRight + at + 4 * kOMACFramesPerBlock, _mm256_extractf128_ps(right, 1));
        }
    }
}
#endif

// One coded channel of kLanes blocks, a block per lane; values come frame by frame (frame f of a group in
// register f).
template <unsigned kType> class tOMACLanes
{
public:
    static constexpr int kBits = OMACCodeBits(kType);
    static constexpr int kBytes = OMACGroupBytes(kType);
    static constexpr int kOrder = OMACOrder(kType);

    // iHeaders: each lane's two header bytes of this channel, step index then start index.
    explicit tOMACLanes(const uint8_t* const (&iHeaders)[kLanes])
    {
        alignas(32) float steps[kLanes];
        alignas(32) float starts[kLanes];
        for (int b = 0; b < kLanes; ++b)
        {
            steps[b] = kOMACStepTable[iHeaders[b][0]] * kOMACTypeFactor[kType];
            starts[b] = kOMACStartTable[iHeaders[b][1]];
        }
        fStep = Load(steps);
        fStart = Load(starts);
        fAccumulator = fStart;
        fSlope = Zero();
    }

    // The four frames of the group at iOffset past each lane's codes, predicted, in frame order.
    void Frames(const uint8_t* const (&iCodes)[kLanes], int iOffset, tFloats (&oFrames)[4])
    {
        const tInts words = Words(iCodes, iOffset, std::make_index_sequence<kLanes>{});
        Frame<0>(words, oFrames[0]);
        Frame<1>(words, oFrames[1]);
        Frame<2>(words, oFrames[2]);
        Frame<3>(words, oFrames[3]);
    }

private:
    template <size_t... kLane>
    static tInts Words(const uint8_t* const (&iCodes)[kLanes], int iOffset, std::index_sequence<kLane...>)
    {
        return LoadWords<kBits == 6>(Address(iCodes[kLane] + iOffset)...);
    }

    // A group's codes as one 32-bit number whose bytes all lie within the block: a channel of 4 or 6 bits
    // always has at least two bytes of its block before it (its header at least), so the word may reach
    // back instead of past the group. 4 bits: the two code bytes in the top half, little-endian; 6 bits:
    // the big-endian 24-bit word in the low three bytes (the top byte is masked off); 8 bits: the four
    // codes, little-endian.
    static const uint8_t* Address(const uint8_t* p) { return kBits == 4 ? p - 2 : kBits == 6 ? p - 1 : p; }

    // Frame f's code in every lane.
    template <int f> static tInts Code(tInts iWords)
    {
        constexpr int kShift = kBits == 4   ? 16 + (f % 2 == 0 ? 4 : 0) + 8 * (f / 2)
                               : kBits == 6 ? 18 - 6 * f
                                            : 8 * f;
        const tInts shifted = ShiftRight<kShift>(iWords);
        if constexpr (kShift + kBits == 32)
            return shifted;
        else
            return And(shifted, SplatInt((1 << kBits) - 1));
    }

    // Frame f's values in every lane, predicted, with the operations of the single-block kernel in its
    // order.
    template <int f> void Frame(tInts iWords, tFloats& oFrame)
    {
        const tFloats offset = Splat(kBits == 4 ? -7.5f : kBits == 6 ? -31.5f : -127.5f);
        tFloats v = Mul(Add(ToFloats(Code<f>(iWords)), offset), fStep);
        if constexpr (kOrder == 0)
            v = Add(v, fStart);
        else if constexpr (kOrder == 1)
            v = fAccumulator = Add(fAccumulator, v);
        else
        {
            fSlope = Add(fSlope, v);
            v = fAccumulator = Add(fAccumulator, fSlope);
        }
        oFrame = v;
    }

    tFloats fStep;
    tFloats fStart;
    tFloats fAccumulator;
    tFloats fSlope;
};

template <> class tOMACLanes<0>
{
public:
    static constexpr int kBytes = 0;

    explicit tOMACLanes(const uint8_t* const (&)[kLanes]) {}
    void Frames(const uint8_t* const (&)[kLanes], int, tFloats (&oFrames)[4])
    {
        for (tFloats& frame : oFrames)
            frame = Zero();
    }
};

// iCount consecutive whole blocks of the type pair, each from its channel headers on: 1 to 4 with four lanes,
// always 8 with eight (so a kernel per pair serves every run, and the eight lanes' addresses are constants).
// A lane past the run decodes the run's first block again (so it reads only the run's bytes) and keeps its
// output. Inlined into a flattened function per pair, it is one loop of straight vector code.
template <unsigned kType1, unsigned kType2>
inline void DecodeLanes(const uint8_t* iBlocks, int iCount, float* oLeft, float* oRight)
{
    constexpr bool kWhole = kLanes == 8;
    constexpr int kHeader1 = kType1 != 0 ? 2 : 0;
    constexpr int kHeaders = kHeader1 + (kType2 != 0 ? 2 : 0);
    constexpr int kBytes1 = tOMACLanes<kType1>::kBytes;
    constexpr int kGroupBytes = kBytes1 + tOMACLanes<kType2>::kBytes;
    constexpr int kBlockBytes = OMACBlockBytes(kType1, kType2);
    const uint8_t* headers1[kLanes];
    const uint8_t* headers2[kLanes];
    const uint8_t* codes[kLanes];
    for (int b = 0; b < kLanes; ++b)
    {
        headers1[b] = iBlocks + (kWhole || b < iCount ? b : 0) * kBlockBytes;
        headers2[b] = headers1[b] + kHeader1;
        codes[b] = headers1[b] + kHeaders;
    }
    tOMACLanes<kType1> channel1(headers1);
    tOMACLanes<kType2> channel2(headers2);
    for (int g = 0; g < kOMACGroupsPerBlock; ++g)
    {
        tFloats mid[4];
        tFloats side[4];
        channel1.Frames(codes, g * kGroupBytes, mid);
        channel2.Frames(codes, g * kGroupBytes + kBytes1, side);
        StoreGroup<kWhole>(mid, side, iCount, g, oLeft, oRight);
    }
}
