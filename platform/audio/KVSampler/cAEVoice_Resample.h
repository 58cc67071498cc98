// The voice's resampling kernels: the Catmull-Rom read of a block from the sample windows, and a channel
// pair's output stage fused into it. No include guard: cAEVoice_Render.cpp includes this once per
// instruction set, inside that set's namespace (and target), with QRV_AE_WIDE 0 (a window's left and right
// signals in two 4-float vectors, the baseline), 1 (in the halves of one 8-float vector, AVX; the mixed
// output stage's straight chunks at settled gains eight frames of a signal a vector) or 2 (AVX-512: the
// windows' signals as in 1, and the output stage's four groups at a time, each signal's sixteen frames in one
// vector, picked from the window by two-source permutes). All take the same float operations in the same
// order, so all give the same bits.

// Four frames of a window's left and right signals, and the few operations the kernels take on them.
#if QRV_AE_WIDE
struct cStereo
{
    __m256 fV;
};
inline cStereo Stereo(__m128 l, __m128 r)
{
    return {_mm256_insertf128_ps(_mm256_castps128_ps256(l), r, 1)};
}
// Four floats at iSrc, 16-byte aligned, in both halves.
inline cStereo BothFrom(const float* iSrc)
{
    return {_mm256_broadcast_ps(reinterpret_cast<const __m128*>(iSrc))};
}
inline cStereo Mul(cStereo a, cStereo b)
{
    return {_mm256_mul_ps(a.fV, b.fV)};
}
inline cStereo Add(cStereo a, cStereo b)
{
    return {_mm256_add_ps(a.fV, b.fV)};
}
inline __m128 Left(cStereo s)
{
    return _mm256_castps256_ps128(s.fV);
}
inline __m128 Right(cStereo s)
{
    return _mm256_extractf128_ps(s.fV, 1);
}
inline cStereo Lefts(cStereo s)
{
    return {_mm256_insertf128_ps(s.fV, _mm256_castps256_ps128(s.fV), 1)};
}
inline cStereo Rights(cStereo s)
{
    return {_mm256_permute2f128_ps(s.fV, s.fV, 0x11)};
}
// Lane i of each half: the sum of that half's p_i across its lanes, from the first lane on.
inline cStereo SumEach(cStereo p0, cStereo p1, cStereo p2, cStereo p3)
{
    const __m256 t0 = _mm256_unpacklo_ps(p0.fV, p1.fV), t1 = _mm256_unpacklo_ps(p2.fV, p3.fV);
    const __m256 t2 = _mm256_unpackhi_ps(p0.fV, p1.fV), t3 = _mm256_unpackhi_ps(p2.fV, p3.fV);
    const __m256 c0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 c1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 c2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 c3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
    return {_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(c0, c1), c2), c3)};
}
#else
struct cStereo
{
    __m128 fL, fR;
};
inline cStereo Stereo(__m128 l, __m128 r)
{
    return {l, r};
}
inline cStereo BothFrom(const float* iSrc)
{
    const __m128 v = _mm_load_ps(iSrc);
    return {v, v};
}
inline cStereo Mul(cStereo a, cStereo b)
{
    return {_mm_mul_ps(a.fL, b.fL), _mm_mul_ps(a.fR, b.fR)};
}
inline cStereo Add(cStereo a, cStereo b)
{
    return {_mm_add_ps(a.fL, b.fL), _mm_add_ps(a.fR, b.fR)};
}
inline __m128 Left(cStereo s)
{
    return s.fL;
}
inline __m128 Right(cStereo s)
{
    return s.fR;
}
inline cStereo Lefts(cStereo s)
{
    return {s.fL, s.fL};
}
inline cStereo Rights(cStereo s)
{
    return {s.fR, s.fR};
}
inline __m128 SumEach(__m128 p0, __m128 p1, __m128 p2, __m128 p3)
{
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(p0, p1), p2), p3);
}
inline cStereo SumEach(cStereo p0, cStereo p1, cStereo p2, cStereo p3)
{
    return {SumEach(p0.fL, p1.fL, p2.fL, p3.fL), SumEach(p0.fR, p1.fR, p2.fR, p3.fR)};
}
#endif

inline cStereo LoadStereo(const float* l, const float* r)
{
    return Stereo(_mm_loadu_ps(l), _mm_loadu_ps(r));
}

inline cStereo Both(__m128 v)
{
    return Stereo(v, v);
}

// One block's plain adds, clears and copies, in this set's widest vectors (four floats in the baseline,
// eight with AVX, sixteen with AVX-512): each float takes the same add whatever the width.
constexpr int kBlockLanes = QRV_AE_WIDE == 2 ? 16 : QRV_AE_WIDE == 1 ? 8 : 4;
// A vector of kBlockLanes floats. Blocks may start at any float, so it is only loaded and stored through
// memcpy: a typedef's lowered alignment does not survive every compiler (clang emits aligned moves for it).
typedef float tBlockVector __attribute__((vector_size(4 * kBlockLanes)));
constexpr int kBlockVectors = kAEBlockFrames / kBlockLanes;

struct cBlockOps
{
    // Vector i of a block.
    static tBlockVector Load(const float* iBlock, int i)
    {
        tBlockVector v;
        __builtin_memcpy(&v, iBlock + kBlockLanes * i, sizeof v);
        return v;
    }
    static void Store(float* oBlock, int i, tBlockVector iValue)
    {
        __builtin_memcpy(oBlock + kBlockLanes * i, &iValue, sizeof iValue);
    }

    // Adds iRendered to each of the iCount destinations, one destination at a time (a destination named
    // twice takes both adds in turn); the block stays in registers across them. // [audio]
    static void AddToEach(float* const* iDest, int iCount, const float* iRendered)
    {
        tBlockVector x[kBlockVectors];
#pragma GCC unroll 16
        for (int i = 0; i < kBlockVectors; ++i)
            x[i] = Load(iRendered, i);
        for (int k = 0; k < iCount; ++k)
        {
            float* const d = iDest[k];
#pragma GCC unroll 16
            for (int i = 0; i < kBlockVectors; ++i)
                Store(d, i, Load(d, i) + x[i]);
        }
    }

    static void Clear(float* oDst)
    {
#pragma GCC unroll 16
        for (int i = 0; i < kBlockVectors; ++i)
            Store(oDst, i, tBlockVector{});
    }

    static void Copy(float* oDst, const float* iSrc)
    {
#pragma GCC unroll 16
        for (int i = 0; i < kBlockVectors; ++i)
            Store(oDst, i, Load(iSrc, i));
    }

    // Clear of block iBlocks[i] for each bit i of iBits; Copy of each of iCount blocks. Here, so that the
    // single operations inline into the loops (they take this set's target).
    static void ClearEach(float* const* iBlocks, uint64_t iBits)
    {
        for (; iBits != 0; iBits &= iBits - 1)
            Clear(iBlocks[std::countr_zero(iBits)]);
    }

    static void CopyEach(float* const* oDst, const float* const* iSrc, int iCount)
    {
        for (int c = 0; c < iCount; ++c)
            Copy(oDst[c], iSrc[c]);
    }
};

// The steps of the pitch multiplier's eight 8-frame spans, CapStep(iPitch[i] * iStep0) in doubles, as
// floats; true when every one is exactly 1. Two spans a vector.
[[gnu::always_inline]] inline bool PitchSteps(const float* iPitch, double iStep0, float* oSteps)
{
    const __m128d step0 = _mm_set1_pd(iStep0), cap = _mm_set1_pd(16.0);
    if (iPitch == kOnes)
    {
        // No multiplier moves (most blocks): 1 * iStep0 is iStep0, so every span takes its one step.
        const __m128d capped = _mm_andnot_pd(_mm_cmpunord_pd(step0, step0), _mm_min_pd(step0, cap));
        const __m128 steps = _mm_movelh_ps(_mm_cvtpd_ps(capped), _mm_cvtpd_ps(capped));
        _mm_store_ps(oSteps, steps);
        _mm_store_ps(oSteps + 4, steps);
        return _mm_cvtss_f32(steps) == 1.0f;
    }
    __m128 ones = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int i = 0; i < 8; i += 4)
    {
        const __m128 pitch = _mm_loadu_ps(iPitch + i);
        __m128d s[2] = {_mm_mul_pd(_mm_cvtps_pd(pitch), step0),
                        _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(pitch, pitch)), step0)};
        for (__m128d& v : s) // the lesser of the step and 16 (16 for a NaN, which then gives 0)
            v = _mm_andnot_pd(_mm_cmpunord_pd(v, v), _mm_min_pd(v, cap));
        const __m128 steps = _mm_movelh_ps(_mm_cvtpd_ps(s[0]), _mm_cvtpd_ps(s[1]));
        _mm_store_ps(oSteps + i, steps);
        ones = _mm_and_ps(ones, _mm_cmpeq_ps(steps, _mm_set1_ps(1.0f)));
    }
    return _mm_movemask_ps(ones) == 15;
}

// Resamples 64 frames in 16 groups of four from the first window's read position and fraction, each
// window refilled as its taps need. iGroup(h, rows, k, offset) receives, for frame j of group h, the
// byte offset in the table of its Catmull-Rom row and the whole frames k[j] it lies past the read
// position, and per window the index of the first tap of a frame at the read position: frame j's four
// taps start at offset[w] + k[j] in window w. Then every window's read position and fraction advance by
// what the block consumed.
//
// The straight path: when every step is exactly one source frame and the block starts on a whole frame
// (a sample at the output rate, unpitched), every frame reads table row 0 at taps P - 1 + n .. P + 2 + n.
// iStraight(h, first) then receives, per window, the index of frame 4h's first tap; row 0 weights the
// second tap by 1 and the others by zeros, so each frame is that tap (see StraightTaps).
//
// Steps are never negative (CapStep of a product of positive ratios), so the frames' taps ascend and a
// group whose first tap lies in its window after the check below has every tap index at 0 or above.
//
// With iChunk (not cNoChunks), four groups at a time whose taps lie within kChunkTaps valid frames of
// their chunk's first tap in every window go to iChunk(c, straight, k, rows, offset) at once instead (k
// and rows from the chunk's first frame): groups no window fills for, handed over together. On the
// straight path with the block's taps in every window, every chunk goes to iChunk unchecked.
struct cNoChunks
{
};
constexpr int kChunkTaps = 32;

// The straight path's frames: frame n lies n whole frames past the read position, on table row 0.
struct cStraightFrames
{
    alignas(64) int fK[kAEBlockFrames];
    alignas(64) unsigned fRows[kAEBlockFrames] = {};
    constexpr cStraightFrames() : fK()
    {
        for (int n = 0; n < kAEBlockFrames; ++n)
            fK[n] = n;
    }
};
inline constexpr cStraightFrames kStraightFrames;

template <int kWindows, class tGroup, class tStraight, class tChunk = cNoChunks>
inline void Resample(cAESampleWindow* const (&iWindows)[kWindows], double iStep0, const float* iPitch,
                     tGroup&& iGroup, tStraight&& iStraight, tChunk&& iChunk = cNoChunks())
{
    const cAESampleWindow& lead = *iWindows[0];
    float F = lead.fReadFraction;
    const int P = lead.fReadPosition;
    alignas(16) float steps[8];
    const bool straight = PitchSteps(iPitch, iStep0, steps) && F == 0.0f && StraightResampling();
    // Per frame n, F_n = F + 256 s n within its group (F advancing by 1024 s a group), truncated: the
    // whole frames past P and the table row's byte offset. On the straight path every step is 1 and F
    // starts at 0, so these are n and row 0, and F ends 64 frames on (all exact in floats).
    alignas(64) int kComputed[kAEBlockFrames];
    alignas(64) unsigned rowsComputed[kAEBlockFrames];
    const int* const k = straight ? kStraightFrames.fK : kComputed;
    const unsigned* const rows = straight ? kStraightFrames.fRows : rowsComputed;
    if (straight)
        F = 256.0f * float(kAEBlockFrames);
    else
    {
#if QRV_AE_WIDE == 2
        // Four groups a vector: each group's F (the last plus 1024 s) in its quarter.
        const __m512i quarter = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
        const __m512 ramp = _mm512_setr_ps(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
        for (int c = 0; c < 4; ++c)
        {
            const float s0 = steps[2 * c], s1 = steps[2 * c + 1];
            const float f0 = F, f1 = f0 + 1024.0f * s0, f2 = f1 + 1024.0f * s0;
            const float f3 = f2 + 1024.0f * s1;
            F = f3 + 1024.0f * s1;
            const __m512 f =
                _mm512_permutexvar_ps(quarter, _mm512_castps128_ps512(_mm_setr_ps(f0, f1, f2, f3)));
            const __m512 s =
                _mm512_permutexvar_ps(quarter, _mm512_castps128_ps512(_mm_setr_ps(s0, s0, s1, s1)));
            const __m512i fj = _mm512_cvttps_epi32(
                _mm512_add_ps(f, _mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(256.0f), s), ramp)));
            _mm512_store_si512(kComputed + 16 * c, _mm512_srai_epi32(fj, 8));
            _mm512_store_si512(rowsComputed + 16 * c,
                               _mm512_slli_epi32(_mm512_and_si512(fj, _mm512_set1_epi32(255)), 4));
        }
#else
        const __m128 ramp = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
        for (int h = 0; h < 16; ++h)
        {
            const float s = steps[h / 2];
            const __m128i fj =
                _mm_cvttps_epi32(_mm_add_ps(_mm_set1_ps(F), _mm_mul_ps(_mm_set1_ps(256.0f * s), ramp)));
            _mm_store_si128(reinterpret_cast<__m128i*>(kComputed + 4 * h), _mm_srai_epi32(fj, 8));
            _mm_store_si128(reinterpret_cast<__m128i*>(rowsComputed + 4 * h),
                            _mm_slli_epi32(_mm_and_si128(fj, _mm_set1_epi32(255)), 4));
            F += 1024.0f * s;
        }
#endif
    }
    int offset[kWindows];
    for (int wi = 0; wi < kWindows; ++wi)
        offset[wi] = P - 1 - iWindows[wi]->fWindowStart;
    auto group = [&](int h)
    {
        const int k0 = k[4 * h], k3 = k[4 * h + 3];
        for (int wi = 0; wi < kWindows; ++wi)
        {
            // Taps k0 - 1 .. k3 + 2 past P must lie in the window.
            if (offset[wi] + k0 < 0 || offset[wi] + k3 + 3 >= iWindows[wi]->fValid)
            {
                cAESampleWindow& w = *iWindows[wi];
                w.Fill(P + k0 - 1, k3 - k0 + 4);
                offset[wi] = P - 1 - w.fWindowStart;
            }
        }
        if (straight)
        {
            unsigned first[kWindows];
            for (int wi = 0; wi < kWindows; ++wi)
                first[wi] = unsigned(offset[wi] + k0);
            iStraight(h, first);
        }
        else
            iGroup(h, rows + 4 * h, k + 4 * h, offset);
    };
    // The taps ascend: with the block's first and last frames' taps in every window, no group fills one.
    bool inWindows = true;
    for (int wi = 0; wi < kWindows; ++wi)
        inWindows = inWindows && offset[wi] + k[0] >= 0 &&
                    offset[wi] + k[kAEBlockFrames - 1] + 3 < iWindows[wi]->fValid;
    if constexpr (std::is_same_v<std::decay_t<tChunk>, cNoChunks>)
    {
        if (inWindows && straight)
            for (int h = 0; h < 16; ++h)
            {
                unsigned first[kWindows];
                for (int wi = 0; wi < kWindows; ++wi)
                    first[wi] = unsigned(offset[wi] + 4 * h);
                iStraight(h, first);
            }
        else if (inWindows)
            for (int h = 0; h < 16; ++h)
                iGroup(h, rows + 4 * h, k + 4 * h, offset);
        else
            for (int h = 0; h < 16; ++h)
                group(h);
    }
    else if (inWindows && straight)
        // A straight chunk reads its frames' own taps only, all in every window here.
        for (int c = 0; c < 4; ++c)
            iChunk(c, true, k + 16 * c, rows + 16 * c, offset);
    else
        for (int c = 0; c < 4; ++c)
        {
            // The taps ascend, so the chunk's first and last frames bound them all. With the kChunkTaps
            // frames from the first tap on valid in every window (all a chunk reads), no group of the
            // chunk would fill one.
            const int k0 = k[16 * c], k15 = k[16 * c + 15];
            bool whole = k15 - k0 + 3 < kChunkTaps;
            for (int wi = 0; wi < kWindows; ++wi)
                whole = whole && offset[wi] + k0 >= 0 && offset[wi] + k0 + kChunkTaps <= iWindows[wi]->fValid;
            if (whole)
                iChunk(c, straight, k + 16 * c, rows + 16 * c, offset);
            else
                for (int h = 4 * c; h < 4 * c + 4; ++h)
                    group(h);
        }
    const int advance = int(F) >> 8;
    for (cAESampleWindow* w : iWindows)
    {
        w->fReadPosition = P + advance;
        w->fReadFraction = F - 256.0f * float(advance);
    }
}

// The Catmull-Rom weights at t, of a float or of a vector with the float operators: the table's rows and
// the weights the widest kernels compute take these operations in this order, so they agree bit for bit.
// Halving is a multiply by 0.5, which rounds as the division by 2 does (a power of two) and costs less.
template <class T> inline void CatmullRomWeights(const T& t, T* oWeights)
{
    oWeights[0] = -t * (1.0f - t) * (1.0f - t) * 0.5f;
    oWeights[1] = (3.0f * t * t * t - 5.0f * t * t + 2.0f) * 0.5f;
    oWeights[2] = (-3.0f * t * t * t + 4.0f * t * t + t) * 0.5f;
    oWeights[3] = (t * t * t - t * t) * 0.5f;
}

// Frame j's Catmull-Rom row from its byte offset in the table.
inline const float* TableRow(unsigned iBytes)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(CatmullRomTable()) + iBytes);
}

// The straight path's four frames from the first tap of the first: lane j is tap iSrc[j + 1]. Row 0 of
// the table is exactly (-0, 1, +0, +0), so its weighted sum is that tap itself for every finite tap but a
// -0.0 (whose sum could come out +0.0, the same value); a copy saves the seven multiplies and adds.
inline const float* StraightTaps(const float* iSrc)
{
    return iSrc + 1;
}

#if QRV_AE_WIDE == 2
// Sixteen frames of one signal, with the float operators the Catmull-Rom weights take.
struct cV16
{
    __m512 fV;
};
inline cV16 V16(float v)
{
    return {_mm512_set1_ps(v)};
}
inline cV16 operator+(cV16 a, cV16 b)
{
    return {_mm512_add_ps(a.fV, b.fV)};
}
inline cV16 operator-(cV16 a, cV16 b)
{
    return {_mm512_sub_ps(a.fV, b.fV)};
}
inline cV16 operator*(cV16 a, cV16 b)
{
    return {_mm512_mul_ps(a.fV, b.fV)};
}
inline cV16 operator*(cV16 a, float b)
{
    return {_mm512_mul_ps(a.fV, _mm512_set1_ps(b))};
}
inline cV16 operator*(float a, cV16 b)
{
    return V16(a) * b;
}
inline cV16 operator-(float a, cV16 b)
{
    return V16(a) - b;
}
inline cV16 operator+(cV16 a, float b)
{
    return a + V16(b);
}
inline cV16 operator-(cV16 a) // the sign flipped, as a float's
{
    return {_mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a.fV), _mm512_set1_epi32(INT32_MIN)))};
}

// Sixteen frames from sixteen of kChunkTaps floats at iSrc: lane n takes iSrc[iAt[n]].
inline cV16 Pick(const float* iSrc, __m512i iAt)
{
    return {_mm512_permutex2var_ps(_mm512_loadu_ps(iSrc), iAt, _mm512_loadu_ps(iSrc + 16))};
}

// Each of four 4-float vectors in all four lanes of its quarter.
inline __m512 Quarters(__m128 a, __m128 b, __m128 c, __m128 d)
{
    const __m512 ab = _mm512_insertf32x4(_mm512_castps128_ps512(a), b, 1);
    return _mm512_insertf32x4(_mm512_insertf32x4(ab, c, 2), d, 3);
}
#endif

// Reads the block of each of kWindows windows and hands each group's sums to ioOut.Group(h, s), s[i]
// the four frames of window i's two signals; in 16-float vectors, a sink that takes them gets the chunks
// of four groups that need no refill as ioOut.Chunk(c, l, r), the sixteen frames of each window's left
// and right signals.
template <int kWindows, class tOut>
inline void ReadWindows(cAESampleWindow* const (&iWindows)[kWindows], double iStep0, const float* iPitch,
                        tOut& ioOut)
{
    // The windows' frames stay where they are, but stores into the destinations could alias anything for
    // the compiler: locals keep it from reloading them every group.
    const float* left[kWindows];
    const float* right[kWindows];
    for (int wi = 0; wi < kWindows; ++wi)
    {
        left[wi] = iWindows[wi]->fLeft;
        right[wi] = iWindows[wi]->fRight;
    }
    auto group = [&](int h, const unsigned* rows, const int* k, const int* offset)
    {
        cStereo w[4];
        for (int j = 0; j < 4; ++j)
            w[j] = BothFrom(TableRow(rows[j]));
        cStereo s[kWindows];
        for (int wi = 0; wi < kWindows; ++wi)
        {
            cStereo p[4];
            for (int j = 0; j < 4; ++j)
            {
                const unsigned tap = unsigned(offset[wi] + k[j]);
                p[j] = Mul(LoadStereo(left[wi] + tap, right[wi] + tap), w[j]);
            }
            s[wi] = SumEach(p[0], p[1], p[2], p[3]);
        }
        ioOut.Group(h, s);
    };
    auto straight = [&](int h, const unsigned* first)
    {
        cStereo s[kWindows];
        for (int wi = 0; wi < kWindows; ++wi)
            s[wi] = LoadStereo(StraightTaps(left[wi] + first[wi]), StraightTaps(right[wi] + first[wi]));
        ioOut.Group(h, s);
    };
#if QRV_AE_WIDE == 2
    if constexpr (requires(cV16 * v) { ioOut.Chunk(0, v, v); })
    {
        // Frame n's taps are the four from k[n] - k[0] on, at the chunk's first tap.
        Resample(iWindows, iStep0, iPitch, group, straight,
                 [&](int c, bool iStraight, const int* k, const unsigned* rows, const int* offset)
                 {
                     cV16 l[kWindows], r[kWindows];
                     if (iStraight)
                         for (int wi = 0; wi < kWindows; ++wi)
                         {
                             const unsigned first = unsigned(offset[wi] + k[0]);
                             l[wi] = {_mm512_loadu_ps(StraightTaps(left[wi] + first))};
                             r[wi] = {_mm512_loadu_ps(StraightTaps(right[wi] + first))};
                         }
                     else
                     {
                         const __m512i at = _mm512_sub_epi32(_mm512_load_si512(k), _mm512_set1_epi32(k[0]));
                         // The table's row for each frame, computed: the same operations the table took.
                         const __m512i row = _mm512_srli_epi32(_mm512_load_si512(rows), 4);
                         cV16 w[4];
                         CatmullRomWeights(cV16{_mm512_cvtepi32_ps(row)} * (1.0f / 256.0f), w);
                         for (int wi = 0; wi < kWindows; ++wi)
                         {
                             const unsigned first = unsigned(offset[wi] + k[0]);
                             cV16 p[2][4];
                             for (int t = 0; t < 4; ++t)
                             {
                                 const __m512i tap = _mm512_add_epi32(at, _mm512_set1_epi32(t));
                                 p[0][t] = Pick(left[wi] + first, tap) * w[t];
                                 p[1][t] = Pick(right[wi] + first, tap) * w[t];
                             }
                             l[wi] = ((p[0][0] + p[0][1]) + p[0][2]) + p[0][3];
                             r[wi] = ((p[1][0] + p[1][1]) + p[1][2]) + p[1][3];
                         }
                     }
                     ioOut.Chunk(c, l, r);
                 });
        return;
    }
#endif
#if QRV_AE_WIDE == 1
    if constexpr (requires(const __m256* v) { ioOut.Rows(0, v, v); })
    {
        // On the straight path a chunk's frames are its taps as they lie: each signal's eight frames at
        // a time in one vector. Resampled chunks go group by group as elsewhere.
        Resample(iWindows, iStep0, iPitch, group, straight,
                 [&](int c, bool iStraight, const int* k, const unsigned* rows, const int* offset)
                 {
                     if (!iStraight)
                     {
                         for (int g = 0; g < 4; ++g)
                             group(4 * c + g, rows + 4 * g, k + 4 * g, offset);
                         return;
                     }
                     for (int half = 0; half < 2; ++half)
                     {
                         __m256 l[kWindows], r[kWindows];
                         for (int wi = 0; wi < kWindows; ++wi)
                         {
                             const unsigned first = unsigned(offset[wi] + k[0] + 8 * half);
                             l[wi] = _mm256_loadu_ps(StraightTaps(left[wi] + first));
                             r[wi] = _mm256_loadu_ps(StraightTaps(right[wi] + first));
                         }
                         ioOut.Rows(2 * c + half, l, r);
                     }
                 });
        return;
    }
#endif
    Resample(iWindows, iStep0, iPitch, group, straight);
}

// The signals of the windows in kMask (bit 0 the pair's first, bit 1 its second) as frame vectors, a
// window not in kMask giving zeros: for the filter and the cut stage.
template <unsigned kMask> struct cLanesOut
{
    __m128* fFrames;
    void Group(int h, const cStereo* s)
    {
        const __m128 zero = _mm_setzero_ps();
        const cStereo first = kMask & 1 ? s[0] : Both(zero);
        const cStereo second = kMask == 3 ? s[1] : kMask == 2 ? s[0] : Both(zero);
        __m128 r[4] = {Left(first), Right(first), Left(second), Right(second)};
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        for (int j = 0; j < 4; ++j)
            fFrames[4 * h + j] = r[j];
    }
};

enum eMix
{
    eMix_Diagonal, // at their targets, a1 = a2 = b1 = b2 = 0: D0 = L1 a0, D1 = R1 a3, likewise D2, D3 with b
    eMix_Full,     // at their targets: D0 = L1 a0 + R1 a1, D1 = L1 a2 + R1 a3, likewise D2, D3 with b
    eMix_Smoothed, // the full matrix, every gain moving toward its target once per group
};

// A pair's output stage without the filter and the cut, on each group as the resampler gives it: each
// destination row is its matrix row over the signals, times the amplitude gain (kScaled), added into
// the destination, and then into its second one where it has one (kFan). A window not in kMask adds
// nothing (its signals are zeros).
template <unsigned kMask, eMix kMix, bool kScaled, bool kFan> struct cMixOut
{
    const float* fAmp;
    float* fDest[4]; // held here: stores into them could alias the output for the compiler
    float* fAlso[4];
    // Per window, (m0 | m2) and (m1 | m3) of its matrix m; diagonal: (m0 | m3) first.
    cStereo fGains[2][2];
    cStereo fTargets[2][2];
    cStereo fKeep, fRate;

    cMixOut(const cAEChannelPair& iPair, const cAEMixArgs& iArgs)
        : fAmp(iArgs.fAmp), fDest{iArgs.fDest[0], iArgs.fDest[1], iArgs.fDest[2], iArgs.fDest[3]},
          fAlso{iArgs.fAlso[0], iArgs.fAlso[1], iArgs.fAlso[2], iArgs.fAlso[3]}
    {
        const float* gains[2] = {iPair.fGainsA, iPair.fGainsB};
        const float* targets[2] = {iPair.fTargetA, iPair.fTargetB};
        for (int w = 0; w < 2; ++w)
        {
            const float* m = gains[w];
            const float* t = targets[w];
            if (kMix == eMix_Diagonal)
                fGains[w][0] = Stereo(_mm_set1_ps(m[0]), _mm_set1_ps(m[3]));
            else
                for (int c = 0; c < 2; ++c)
                {
                    fGains[w][c] = Stereo(_mm_set1_ps(m[c]), _mm_set1_ps(m[2 + c]));
                    fTargets[w][c] = Stereo(_mm_set1_ps(t[c]), _mm_set1_ps(t[2 + c]));
                }
        }
        fKeep = Both(_mm_set1_ps(1.0f - iArgs.fSmoothing));
        fRate = Both(_mm_set1_ps(iArgs.fSmoothing));
    }

    void Group(int h, const cStereo* s)
    {
        if (kMix == eMix_Smoothed)
            for (int w = 0; w < 2; ++w)
                for (int c = 0; c < 2; ++c)
                    fGains[w][c] = Add(Mul(fGains[w][c], fKeep), Mul(fTargets[w][c], fRate));
        cStereo e;
        if (kScaled)
        {
            // The amplitude gains of the group's frames: gain[2h] twice, gain[2h + 1] twice.
            double twoGains; // gains are 4-byte aligned only
            std::memcpy(&twoGains, fAmp + 2 * h, sizeof(twoGains));
            const __m128 pairOfGains = _mm_castpd_ps(_mm_set_sd(twoGains));
            e = Both(_mm_unpacklo_ps(pairOfGains, pairOfGains));
        }
        int i = 0;
        for (int w = 0; w < 2; ++w)
        {
            if (!(kMask & (1u << w)))
                continue;
            const cStereo x = s[i++];
            cStereo d = kMix == eMix_Diagonal
                            ? Mul(x, fGains[w][0])
                            : Add(Mul(Lefts(x), fGains[w][0]), Mul(Rights(x), fGains[w][1]));
            if (kScaled)
                d = Mul(d, e);
            AddInto(2 * w, 4 * h, Left(d));
            AddInto(2 * w + 1, 4 * h, Right(d));
        }
    }

    // Destination i's four frames from frame n on, and its second destination's.
    void AddInto(int i, int n, __m128 iRow)
    {
        AddRow(fDest[i] + n, iRow);
        if (kFan && fAlso[i])
            AddRow(fAlso[i] + n, iRow);
    }

    static void AddRow(float* ioDest, __m128 iRow)
    {
        _mm_storeu_ps(ioDest, _mm_add_ps(_mm_loadu_ps(ioDest), iRow));
    }

#if QRV_AE_WIDE == 1
    // Eight frames from frame 8q on, l and r each window's left and right signals, at settled gains: what
    // Group does to the two groups they make, a signal's eight frames a vector.
    void Rows(int q, const __m256* l, const __m256* r) requires(kMix != eMix_Smoothed)
    {
        __m256 e;
        if (kScaled) // frame n's amplitude gain, gain[n / 2]
        {
            const __m128 g = _mm_loadu_ps(fAmp + 4 * q);
            e = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_unpacklo_ps(g, g)), _mm_unpackhi_ps(g, g), 1);
        }
        int i = 0;
        for (int w = 0; w < 2; ++w)
        {
            if (!(kMask & (1u << w)))
                continue;
            const __m256 x = l[i], y = r[i];
            ++i;
            __m256 d[2];
            if (kMix == eMix_Diagonal)
            {
                d[0] = _mm256_mul_ps(x, Lefts(fGains[w][0]).fV);
                d[1] = _mm256_mul_ps(y, Rights(fGains[w][0]).fV);
            }
            else
            {
                d[0] = _mm256_add_ps(_mm256_mul_ps(x, Lefts(fGains[w][0]).fV),
                                     _mm256_mul_ps(y, Lefts(fGains[w][1]).fV));
                d[1] = _mm256_add_ps(_mm256_mul_ps(x, Rights(fGains[w][0]).fV),
                                     _mm256_mul_ps(y, Rights(fGains[w][1]).fV));
            }
            for (int j = 0; j < 2; ++j)
            {
                if (kScaled)
                    d[j] = _mm256_mul_ps(d[j], e);
                float* dest = fDest[2 * w + j] + 8 * q;
                _mm256_storeu_ps(dest, _mm256_add_ps(_mm256_loadu_ps(dest), d[j]));
                if (kFan && fAlso[2 * w + j])
                {
                    float* also = fAlso[2 * w + j] + 8 * q;
                    _mm256_storeu_ps(also, _mm256_add_ps(_mm256_loadu_ps(also), d[j]));
                }
            }
        }
    }
#endif

#if QRV_AE_WIDE == 2
    // Four groups at once, c the chunk: the gains of each group (moving as Group moves them) in its
    // quarter of the vectors.
    void Chunk(int c, const cV16* l, const cV16* r)
    {
        cV16 m[2][4]; // per window, m0 .. m3 of its matrix for each frame
        if (kMix == eMix_Smoothed)
        {
            __m128 steps[2][4][4]; // per window and gain, the value in each group
            for (int g = 0; g < 4; ++g)
                for (int w = 0; w < 2; ++w)
                    for (int i = 0; i < 2; ++i)
                    {
                        fGains[w][i] = Add(Mul(fGains[w][i], fKeep), Mul(fTargets[w][i], fRate));
                        steps[w][i][g] = Left(fGains[w][i]);
                        steps[w][2 + i][g] = Right(fGains[w][i]);
                    }
            for (int w = 0; w < 2; ++w)
                for (int i = 0; i < 4; ++i)
                    m[w][i] = {Quarters(steps[w][i][0], steps[w][i][1], steps[w][i][2], steps[w][i][3])};
        }
        else if (kMix == eMix_Diagonal)
            for (int w = 0; w < 2; ++w)
            {
                m[w][0] = {_mm512_broadcastss_ps(Left(fGains[w][0]))};
                m[w][3] = {_mm512_broadcastss_ps(Right(fGains[w][0]))};
            }
        else
            for (int w = 0; w < 2; ++w)
                for (int i = 0; i < 2; ++i)
                {
                    m[w][i] = {_mm512_broadcastss_ps(Left(fGains[w][i]))};
                    m[w][2 + i] = {_mm512_broadcastss_ps(Right(fGains[w][i]))};
                }
        cV16 e;
        if (kScaled) // frame n's amplitude gain, gain[n / 2]
            e = {_mm512_permutexvar_ps(_mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7),
                                       _mm512_castps256_ps512(_mm256_loadu_ps(fAmp + 8 * c)))};
        int i = 0;
        for (int w = 0; w < 2; ++w)
        {
            if (!(kMask & (1u << w)))
                continue;
            const cV16 x = l[i], y = r[i];
            ++i;
            cV16 d0 = kMix == eMix_Diagonal ? x * m[w][0] : x * m[w][0] + y * m[w][1];
            cV16 d1 = kMix == eMix_Diagonal ? y * m[w][3] : x * m[w][2] + y * m[w][3];
            if (kScaled)
            {
                d0 = d0 * e;
                d1 = d1 * e;
            }
            for (int j = 0; j < 2; ++j)
            {
                float* dest = fDest[2 * w + j] + 16 * c;
                _mm512_storeu_ps(dest, _mm512_add_ps(_mm512_loadu_ps(dest), (j ? d1 : d0).fV));
                if (kFan && fAlso[2 * w + j])
                {
                    float* also = fAlso[2 * w + j] + 16 * c;
                    _mm512_storeu_ps(also, _mm512_add_ps(_mm512_loadu_ps(also), (j ? d1 : d0).fV));
                }
            }
        }
    }
#endif

    // The gains where the block left them, each within 1e-4 of its target snapped to it.
    void Finish(cAEChannelPair& ioPair) const
    {
        if (kMix != eMix_Smoothed)
            return;
        float* gains[2] = {ioPair.fGainsA, ioPair.fGainsB};
        const float* targets[2] = {ioPair.fTargetA, ioPair.fTargetB};
        for (int w = 0; w < 2; ++w)
            for (int c = 0; c < 2; ++c)
            {
                const float now[2] = {_mm_cvtss_f32(Left(fGains[w][c])), _mm_cvtss_f32(Right(fGains[w][c]))};
                for (int r = 0; r < 2; ++r)
                {
                    const int i = 2 * r + c;
                    gains[w][i] = std::fabs(now[r] - targets[w][i]) < 1e-4f ? targets[w][i] : now[r];
                }
            }
    }
};

// The windows of kMask as an array for the resampler.
template <unsigned kMask> inline void WithWindows(cAEChannelPair& ioPair, auto&& iRead)
{
    if constexpr (kMask == 3)
    {
        cAESampleWindow* const both[2] = {&ioPair.fFirst, &ioPair.fSecond};
        iRead(both);
    }
    else
    {
        cAESampleWindow* const one[1] = {kMask == 1 ? &ioPair.fFirst : &ioPair.fSecond};
        iRead(one);
    }
}

template <unsigned kMask>
void ReadPairLanesOf(cAEChannelPair& ioPair, double iStep0, const float* iPitch, cAEPairSignals& oSignals)
{
    cLanesOut<kMask> out{oSignals.Frames()};
    WithWindows<kMask>(ioPair, [&](auto& iWindows) { ReadWindows(iWindows, iStep0, iPitch, out); });
}

template <unsigned kMask, eMix kMix, bool kScaled, bool kFan>
void ReadPairMixedWith(cAEChannelPair& ioPair, double iStep0, const float* iPitch, const cAEMixArgs& iArgs)
{
    cMixOut<kMask, kMix, kScaled, kFan> out(ioPair, iArgs);
    WithWindows<kMask>(ioPair, [&](auto& iWindows) { ReadWindows(iWindows, iStep0, iPitch, out); });
    out.Finish(ioPair);
}

// The pair's windows in iMask (at least one) into oSignals as frame vectors. // [audio]
inline void ReadPairLanes(cAEChannelPair& ioPair, unsigned iMask, double iStep0, const float* iPitch,
                          cAEPairSignals& oSignals)
{
    if (iMask == 3)
        ReadPairLanesOf<3>(ioPair, iStep0, iPitch, oSignals);
    else if (iMask == 1)
        ReadPairLanesOf<1>(ioPair, iStep0, iPitch, oSignals);
    else
        ReadPairLanesOf<2>(ioPair, iStep0, iPitch, oSignals);
}

// The pair's windows in mask m (at least one) resampled and mixed into the destinations:
// fKernels[m - 1][mix][amplitude gains not all 1][second destinations], one look-up for the caller.
// Second destinations only at settled gains: moving ones add through the scratch blocks.
template <unsigned kMask, eMix kMix> constexpr void FillMixKernels(tAEMixKernel (&oKernels)[2][2])
{
    constexpr bool kFan = kMix != eMix_Smoothed;
    oKernels[0][0] = &ReadPairMixedWith<kMask, kMix, false, false>;
    oKernels[0][1] = &ReadPairMixedWith<kMask, kMix, false, kFan>;
    oKernels[1][0] = &ReadPairMixedWith<kMask, kMix, true, false>;
    oKernels[1][1] = &ReadPairMixedWith<kMask, kMix, true, kFan>;
}

template <unsigned kMask> constexpr void FillMixKernels(tAEMixKernel (&oKernels)[3][2][2])
{
    FillMixKernels<kMask, eMix_Diagonal>(oKernels[eMix_Diagonal]);
    FillMixKernels<kMask, eMix_Full>(oKernels[eMix_Full]);
    FillMixKernels<kMask, eMix_Smoothed>(oKernels[eMix_Smoothed]);
}

struct cMixKernels
{
    tAEMixKernels fKernels;
    constexpr cMixKernels() : fKernels{}
    {
        FillMixKernels<1>(fKernels[0]);
        FillMixKernels<2>(fKernels[1]);
        FillMixKernels<3>(fKernels[2]);
    }
};
inline constexpr cMixKernels kMixKernels;
