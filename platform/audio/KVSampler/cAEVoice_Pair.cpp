// A channel pair's output stage on its four signals at once. The filter and the low and high cut run
// along the frames with one signal per lane; the gains and the 2x2 matrices run on four frames of each
// signal per vector. Every lane takes the operations of the per-sample definition in their order (no
// fused multiply-add), so every frame of every signal gets the same floats.
#include "platform/audio/KVSampler/cAEVoice.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace
{
// Adds each group's four destination rows in place; every destination is 16-byte aligned.
struct cAlignedRows
{
    float* const* fDest;
    void Add(int j, int h, __m128 iRow)
    {
        float* d = fDest[j] + 4 * h;
        _mm_store_ps(d, _mm_add_ps(_mm_load_ps(d), iRow));
    }
    void Finish(const bool*) {}
};

// Collects the rows and adds them at the end, unaligned, for destinations without 16-byte alignment.
struct cStagedRows
{
    float* const* fDest;
    alignas(16) float fRows[4][kAEBlockFrames];
    void Add(int j, int h, __m128 iRow) { _mm_store_ps(fRows[j] + 4 * h, iRow); }
    void Finish(const bool* iWritten)
    {
        for (int j = 0; j < 4; ++j)
            if (iWritten[j / 2])
                AddFloatsUnaligned(fDest[j], fDest[j], fRows[j], kAEBlockFrames);
    }
};

enum eMatrix
{
    eMatrix_Full,     // D0 = L1 a0 + R1 a1, D1 = L1 a2 + R1 a3, D2 = L2 b0 + R2 b1, D3 = L2 b2 + R2 b3
    eMatrix_Diagonal, // a1 = a2 = b1 = b2 = 0 at their targets: D0 = L1 a0, D1 = R1 a3, D2 = L2 b0, D3 = R2
                      // b3
};

// The kernel, per group of four frames: the gains move once (kSmoothed); the four signal rows come
// from the frame vectors through the cut stage (kCut, amplitude gain inside) and a transpose, or
// straight from the rows; each destination row is its matrix row over the signals, times the
// amplitude gain (kScaled). Without the cut stage a window that did not render adds nothing (its
// signals are zeros), so its destinations are skipped.
template <bool kCut, bool kSmoothed, bool kScaled, eMatrix kMatrix, class tRows>
void MixPairKernel(const cAEPairSignals& iSig, const cAEPairOutput& o, cAEChannelPair& p, tRows& ioRows)
{
    __m128 g[8], t[8]; // a0..a3, b0..b3, each in all lanes
    for (int i = 0; i < 4; ++i)
    {
        g[i] = _mm_set1_ps(p.fGainsA[i]);
        g[4 + i] = _mm_set1_ps(p.fGainsB[i]);
        t[i] = _mm_set1_ps(o.fTargetA[i]);
        t[4 + i] = _mm_set1_ps(o.fTargetB[i]);
    }
    const __m128 c = _mm_set1_ps(o.fSmoothing), keep = _mm_set1_ps(1.0f - o.fSmoothing);
    const __m128 hi = _mm_set1_ps(o.fHiCoef), lo = _mm_set1_ps(o.fLoCoef);
    const __m128 offset = _mm_set1_ps(1e-9f), zero = _mm_setzero_ps();
    __m128 P = _mm_load_ps(p.fCutP), M = _mm_load_ps(p.fCutM);
    const bool written[2] = {kCut || iSig.fRendered[0], kCut || iSig.fRendered[1]};
    for (int h = 0; h < kAEBlockFrames / 4; ++h)
    {
        if (kSmoothed)
            for (int i = 0; i < 8; ++i)
                g[i] = _mm_add_ps(_mm_mul_ps(g[i], keep), _mm_mul_ps(t[i], c));
        // The amplitude gains of the group's frames: gain[2h] twice, gain[2h + 1] twice.
        double twoGains; // gains are 4-byte aligned only
        std::memcpy(&twoGains, o.fAmp + 2 * h, sizeof(twoGains));
        const __m128 pairOfGains = _mm_castpd_ps(_mm_set_sd(twoGains));
        const __m128 e = _mm_unpacklo_ps(pairOfGains, pairOfGains);
        __m128 r[4];
        if (kCut)
        {
            const __m128* x = iSig.Frames() + 4 * h;
            for (int j = 0; j < 4; ++j)
            {
                const __m128 ej = _mm_set1_ps(o.fAmp[2 * h + j / 2]);
                const __m128 in = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(ej, x[j]), j == 0 ? offset : zero), P);
                P = _mm_add_ps(P, _mm_mul_ps(in, hi));
                M = _mm_add_ps(M, _mm_mul_ps(_mm_sub_ps(P, M), lo));
                r[j] = _mm_sub_ps(P, M);
            }
            _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        }
        else if (iSig.fLanes)
        {
            const __m128* x = iSig.Frames() + 4 * h;
            r[0] = x[0], r[1] = x[1], r[2] = x[2], r[3] = x[3];
            _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        }
        else
            // Only a window that rendered has rows: the other's are never written nor read.
            for (int s = 0; s < 4; ++s)
                r[s] = written[s / 2] ? _mm_load_ps(iSig.Row(s) + 4 * h) : zero;
        for (int w = 0; w < 2; ++w)
        {
            if (!written[w])
                continue;
            const __m128* m = g + 4 * w; // this window's matrix
            __m128 d0, d1;
            if (kMatrix == eMatrix_Diagonal)
            {
                d0 = _mm_mul_ps(r[2 * w], m[0]);
                d1 = _mm_mul_ps(r[2 * w + 1], m[3]);
            }
            else
            {
                d0 = _mm_add_ps(_mm_mul_ps(r[2 * w], m[0]), _mm_mul_ps(r[2 * w + 1], m[1]));
                d1 = _mm_add_ps(_mm_mul_ps(r[2 * w], m[2]), _mm_mul_ps(r[2 * w + 1], m[3]));
            }
            if (kScaled)
            {
                d0 = _mm_mul_ps(d0, e);
                d1 = _mm_mul_ps(d1, e);
            }
            ioRows.Add(2 * w, h, d0);
            ioRows.Add(2 * w + 1, h, d1);
        }
    }
    ioRows.Finish(written);
    if (kCut)
    {
        _mm_store_ps(p.fCutP, P);
        _mm_store_ps(p.fCutM, M);
    }
    if (kSmoothed)
        for (int i = 0; i < 4; ++i)
        {
            const float a = _mm_cvtss_f32(g[i]), b = _mm_cvtss_f32(g[4 + i]);
            p.fGainsA[i] = std::fabs(a - o.fTargetA[i]) < 1e-4f ? o.fTargetA[i] : a;
            p.fGainsB[i] = std::fabs(b - o.fTargetB[i]) < 1e-4f ? o.fTargetB[i] : b;
        }
}

// Runs the kernel into the destinations directly when all four are aligned, else through staged rows.
template <bool kCut, bool kSmoothed, bool kScaled, eMatrix kMatrix>
void MixPairInto(const cAEPairSignals& iSig, const cAEPairOutput& o, cAEChannelPair& p)
{
    if (IsAligned16(o.fDest[0]) && IsAligned16(o.fDest[1]) && IsAligned16(o.fDest[2]) &&
        IsAligned16(o.fDest[3]))
    {
        cAlignedRows rows{o.fDest};
        MixPairKernel<kCut, kSmoothed, kScaled, kMatrix>(iSig, o, p, rows);
    }
    else
    {
        cStagedRows rows; // every row is written before it is read
        rows.fDest = o.fDest;
        MixPairKernel<kCut, kSmoothed, kScaled, kMatrix>(iSig, o, p, rows);
    }
}

bool Diagonal(const cAEChannelPair& p)
{
    return p.fGainsA[1] == 0.0f && p.fGainsA[2] == 0.0f && p.fGainsB[1] == 0.0f && p.fGainsB[2] == 0.0f;
}

// Between the layouts: 4 x 4 blocks of four frames of the four signals, transposed.
void Relayout(float* ioData, bool iToLanes)
{
    alignas(16) float copy[4 * kAEBlockFrames];
    for (int i = 0; i < 4 * kAEBlockFrames; i += 4)
        _mm_store_ps(copy + i, _mm_load_ps(ioData + i));
    auto rowAt = [](int s, int h) { return kAEBlockFrames * s + 4 * h; };
    auto frameAt = [](int j, int h) { return 16 * h + 4 * j; };
    for (int h = 0; h < kAEBlockFrames / 4; ++h)
    {
        __m128 v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = _mm_load_ps(copy + (iToLanes ? rowAt(i, h) : frameAt(i, h)));
        _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
        for (int i = 0; i < 4; ++i)
            _mm_store_ps(ioData + (iToLanes ? frameAt(i, h) : rowAt(i, h)), v[i]);
    }
}
} // namespace

void cAEPairSignals::ToLanes()
{
    if (!fLanes)
        Relayout(fData, true);
    fLanes = true;
}

void cAEPairSignals::ToRows()
{
    if (fLanes)
        Relayout(fData, false);
    fLanes = false;
}

void AddFloatsUnaligned(float* oDst, const float* iA, const float* iB, int iCount)
{
    for (int n = 0; n < iCount; n += 4)
        _mm_storeu_ps(oDst + n, _mm_add_ps(_mm_loadu_ps(iA + n), _mm_loadu_ps(iB + n)));
}

void cAEVoice::MixPairSmoothedCut(const cAEPairSignals& iSig, const cAEPairOutput& o, cAEChannelPair& p)
{
    MixPairInto<true, true, false, eMatrix_Full>(iSig, o, p);
}

void cAEVoice::MixPairCut(const cAEPairSignals& iSig, const cAEPairOutput& o, cAEChannelPair& p)
{
    if (Diagonal(p))
        MixPairInto<true, false, false, eMatrix_Diagonal>(iSig, o, p);
    else
        MixPairInto<true, false, false, eMatrix_Full>(iSig, o, p);
}

void cAEVoice::MixPairSmoothed(const cAEPairSignals& iSig, const cAEPairOutput& o, cAEChannelPair& p)
{
    if (o.fUnity)
        MixPairInto<false, true, false, eMatrix_Full>(iSig, o, p);
    else
        MixPairInto<false, true, true, eMatrix_Full>(iSig, o, p);
}

void cAEVoice::MixPairDirect(const cAEPairSignals& iSig, const cAEPairOutput& o, cAEChannelPair& p)
{
    const bool diagonal = Diagonal(p);
    if (o.fUnity)
        diagonal ? MixPairInto<false, false, false, eMatrix_Diagonal>(iSig, o, p)
                 : MixPairInto<false, false, false, eMatrix_Full>(iSig, o, p);
    else
        diagonal ? MixPairInto<false, false, true, eMatrix_Diagonal>(iSig, o, p)
                 : MixPairInto<false, false, true, eMatrix_Full>(iSig, o, p);
}

void cAEVoice::FinishChannelPair(cAEPairSignals& ioSig, const cAEVoiceFilter* iFilter,
                                 const cAEFilterSettings& iSettings, const cAEPairOutput& o,
                                 cAEChannelPair& p)
{
    const bool cut = !(o.fHiCoef == 1.0f && o.fLoCoef == 0.0f);
    if (iFilter && (ioSig.fRendered[0] || ioSig.fRendered[1]))
    {
        ioSig.ToLanes();
        const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1)), none = _mm_setzero_ps();
        const __m128 lanes = _mm_shuffle_ps(ioSig.fRendered[0] ? all : none, ioSig.fRendered[1] ? all : none,
                                            _MM_SHUFFLE(0, 0, 0, 0));
        iFilter->RunPair(iSettings, p.fFilter, ioSig.Frames(), lanes);
    }
    bool settled = true;
    for (int i = 0; i < 4; ++i)
        settled = settled && p.fGainsA[i] == o.fTargetA[i] && p.fGainsB[i] == o.fTargetB[i];
    if (cut)
    {
        ioSig.ToLanes();
        settled ? MixPairCut(ioSig, o, p) : MixPairSmoothedCut(ioSig, o, p);
        return;
    }
    for (int i = 0; i < 4; ++i)
        p.fCutP[i] = p.fCutM[i] = 0.0f;
    settled ? MixPairDirect(ioSig, o, p) : MixPairSmoothed(ioSig, o, p);
}
