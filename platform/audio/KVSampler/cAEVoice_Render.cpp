// The voice render: envelopes, vibrato, filter coefficients, the Catmull-Rom resamplers over the sample
// windows and the output kernels into the kit channels.
#include "platform/audio/KVSampler/cAEKPSlotParams.h"
#include "platform/audio/KVSampler/cAEVoice.h"

#include <algorithm>
#include <xmmintrin.h>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr float kGroupWeights[4] = {0.0f, 0.25f, 0.5f, 0.75f};

// Resamples 64 frames of the window's two channels in 16 groups of four frames; iGroup(h, weights, left,
// right) receives, for frame j of group h, the Catmull-Rom row and the first of its four left and right
// taps. The read position and fraction advance by what the block consumed.
template <class tGroup> void Resample(cAESampleWindow& w, double iStep0, const float* iPitch, tGroup&& iGroup)
{
    const float(&table)[256][4] = GetCatmullRomTable();
    float F = w.fReadFraction;
    const int P = w.fReadPosition;
    for (int h = 0; h < 16; ++h)
    {
        const float s = float(std::min(double(iPitch[h / 2]) * iStep0, 16.0));
        int k[4], t[4];
        for (int j = 0; j < 4; ++j)
        {
            const int fj = int(F + 256.0f * s * float(j));
            k[j] = fj >> 8;
            t[j] = fj & 255;
        }
        const int first = P + k[0] - 1;
        if (first < w.fWindowStart || P + k[3] + 2 >= w.fWindowStart + w.fValid)
            w.Fill(first, k[3] - k[0] + 4);
        const float* weights[4];
        const float* left[4];
        const float* right[4];
        for (int j = 0; j < 4; ++j)
        {
            const int base = P + k[j] - 1 - w.fWindowStart;
            weights[j] = table[t[j]];
            left[j] = w.fLeft + base;
            right[j] = w.fRight + base;
        }
        iGroup(h, weights, left, right);
        F += 1024.0f * s;
    }
    const int advance = int(F) >> 8;
    w.fReadPosition = P + advance;
    w.fReadFraction = F - 256.0f * float(advance);
}

// Four frames at once: lane j = taps[j] . weights[j], summed tap by tap from the first (the order a scalar
// sum takes, so the result is the same bit for bit).
inline __m128 Interpolate4(__m128 x0, __m128 x1, __m128 x2, __m128 x3, __m128 w0, __m128 w1, __m128 w2,
                           __m128 w3)
{
    _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
    _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
    __m128 acc = _mm_mul_ps(x0, w0);
    acc = _mm_add_ps(acc, _mm_mul_ps(x1, w1));
    acc = _mm_add_ps(acc, _mm_mul_ps(x2, w2));
    return _mm_add_ps(acc, _mm_mul_ps(x3, w3));
}

double Step0(const cAESampleWindow& w, double iRatio)
{
    return iRatio * double(w.fSupplier->GetSampleRate(0)) * double(w.fRateFactor);
}

bool Readable(cAESampleWindow& w)
{
    if (w.fSupplier && w.fReadPosition < w.fSupplier->GetLength())
        return true;
    if (w.fSupplier)
    {
        w.fSupplier->ChangeUseCount(-1);
        w.fSupplier = nullptr;
        w.fValid = 0;
    }
    return false;
}

void Drop(cAESampleWindow& w)
{
    if (w.fSupplier)
    {
        w.fSupplier->ChangeUseCount(-1);
        w.fSupplier = nullptr;
        w.fValid = 0;
    }
}

bool CutActive(const cAEKPSlotParams& s)
{
    return !(s.fHiCoef == 1.0f && s.fLoCoef == 0.0f);
}

bool Aligned(const float* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15u) == 0;
}

// dst += a over 64 floats, four at a time, for destinations without 16-byte alignment.
void AddFloatsUnaligned(float* ioDst, const float* iA)
{
    for (int n = 0; n < kAEBlockFrames; n += 4)
        for (int j = 0; j < 4; ++j)
            ioDst[n + j] += iA[n + j];
}

} // namespace

void cAEVoice::Render(std::vector<bool>& ioSilent, float** ioKit, float* iDiscard, float* const* iScratch)
{
    cAEKPSlotParams& slot = *fSlot;
    if (slot.fNoteOffMode && !fNoteOffModeSeen && !fReleasing)
        Release();
    fNoteOffModeSeen = slot.fNoteOffMode;
    const int u = fEngine->fFilterEnvUpdateRate;

    float pitch[8], amp[32];
    bool unity = false;
    const bool keep = ComputeEnvelopes(pitch, amp, unity);

    double r = fEffectiveRatio;
    if (!fIgnoresBend && fEngine->fVibratoDepth != 0.0f)
    {
        const float rate = fEngine->fSampleRate > 0.0f ? fEngine->fSampleRate : 44100.0f;
        fVibrato.fIncrement = fEngine->fVibratoRate * 64.0f / rate;
        const float w = fVibrato.Tick();
        r *= std::pow(2.0, double(w) * 2.0 * double(fEngine->fVibratoDepth) / 12.0);
    }
    if (slot.fFilterEnable)
    {
        float env[kAEMaxFilterSets];
        ComputeFilterEnvelope(env);
        fFilter.Update(slot.fFilter, u, env, fEngine->fXMod, fFilterVelAmount, fStrokeTypeIndex, fVelocity);
    }

    auto destination = [&](int m, int j) -> float*
    {
        if (slot.fExtraOutChannels[m][0] == -1)
            return slot.fOutChannel[m] == -1 ? iDiscard : ioKit[slot.fOutChannel[m]];
        std::memset(iScratch[j], 0, sizeof(float) * kAEBlockFrames);
        return iScratch[j];
    };

    {
        float* dest = destination(0, 0);
        const double ratio = fIgnoresBend ? r : r * slot.fCloseRatio;
        if (RenderMonoChannel(dest, ratio, pitch, amp, unity, keep))
            MixChannelToOutputs(slot, 0, ioKit, iScratch[0], ioSilent);
    }
    for (int k = 0; k < 4; ++k)
    {
        float* dest[4];
        for (int j = 0; j < 4; ++j)
            dest[j] = destination(1 + 4 * k + j, j);
        const double ratio = fIgnoresBend ? r : r * slot.fAmbienceRatio;
        if (RenderChannelPair(k, dest, ratio, pitch, amp, unity, keep))
            for (int j = 0; j < 4; ++j)
                MixChannelToOutputs(slot, 1 + 4 * k + j, ioKit, iScratch[j], ioSilent);
    }
}

bool cAEVoice::RenderMonoChannel(float* iDest, double iRatio, const float* iPitch, const float* iAmp,
                                 bool iUnity, bool iKeep)
{
    const cAEKPSlotParams& slot = *fSlot;
    cAEMonoChannel& ch = fMono;
    if (!iKeep)
        Drop(ch.fWindow);
    alignas(16) float x[kAEBlockFrames];
    if (Readable(ch.fWindow))
    {
        const float gTarget = fChannelGains[0] * fGain * slot.fLevelGain;
        const float bTarget = slot.fMicBalance;
        if (std::fabs(ch.fGain - gTarget) < 1e-4f)
            ch.fGain = gTarget;
        if (std::fabs(ch.fBalance - bTarget) < 1e-4f)
            ch.fBalance = bTarget;
        const float c = ch.fSmoothing;
        Resample(ch.fWindow, Step0(ch.fWindow, iRatio), iPitch,
                 [&](int h, const float* const* w, const float* const* L, const float* const* R)
                 {
                     const float dg = (gTarget - ch.fGain) * c;
                     const float db = (bTarget - ch.fBalance) * c;
                     __m128 mixed[4];
                     float gains[4];
                     for (int j = 0; j < 4; ++j)
                     {
                         const float b = ch.fBalance + db * kGroupWeights[j];
                         gains[j] = ch.fGain + dg * kGroupWeights[j];
                         mixed[j] = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.0f - b), _mm_loadu_ps(L[j])),
                                               _mm_mul_ps(_mm_set1_ps(b), _mm_loadu_ps(R[j])));
                     }
                     const __m128 sum =
                         Interpolate4(mixed[0], mixed[1], mixed[2], mixed[3], _mm_load_ps(w[0]),
                                      _mm_load_ps(w[1]), _mm_load_ps(w[2]), _mm_load_ps(w[3]));
                     _mm_store_ps(x + 4 * h, _mm_mul_ps(sum, _mm_loadu_ps(gains)));
                     ch.fGain += dg;
                     ch.fBalance += db;
                 });
    }
    else
    {
        if (std::fabs(ch.fCutM) < 1e-6f)
        {
            ch.fCutP = ch.fCutM = 0.0f;
            return false;
        }
        std::fill(x, x + kAEBlockFrames, 0.0f);
    }
    if (slot.fFilterEnable)
        fFilter.Run(slot.fFilter, ch.fFilter, x);
    if (CutActive(slot))
        AddCutStage(x, iAmp, slot.fHiCoef, slot.fLoCoef, ch.fCutP, ch.fCutM, iDest);
    else
    {
        ch.fCutP = ch.fCutM = 0.0f;
        if (iUnity)
        {
            if (Aligned(iDest))
                for (int n = 0; n < kAEBlockFrames; ++n)
                    iDest[n] += x[n];
            else
                AddFloatsUnaligned(iDest, x);
        }
        else
            for (int n = 0; n < kAEBlockFrames; ++n)
                iDest[n] += x[n] * iAmp[n / 2];
    }
    return true;
}

bool cAEVoice::RenderChannelPair(int k, float* const* iDest, double iRatio, const float* iPitch,
                                 const float* iAmp, bool iUnity, bool iKeep)
{
    const cAEKPSlotParams& slot = *fSlot;
    cAEChannelPair& pair = fPairs[k];
    if (!iKeep)
    {
        Drop(pair.fFirst);
        Drop(pair.fSecond);
    }
    alignas(16) float sig[4][kAEBlockFrames];
    cAESampleWindow* windows[2] = {&pair.fFirst, &pair.fSecond};
    bool rendered[2] = {false, false};
    const bool both = Readable(pair.fFirst) && Readable(pair.fSecond);
    if (both)
    {
        // One read position drives both windows; the second takes it over after the block.
        pair.fSecond.fReadPosition = pair.fFirst.fReadPosition;
        pair.fSecond.fReadFraction = pair.fFirst.fReadFraction;
    }
    for (int wi = 0; wi < 2; ++wi)
    {
        cAESampleWindow& w = *windows[wi];
        if (Readable(w))
        {
            float* L = sig[2 * wi];
            float* R = sig[2 * wi + 1];
            Resample(w, Step0(w, iRatio), iPitch,
                     [&](int h, const float* const* c, const float* const* l, const float* const* r)
                     {
                         const __m128 w0 = _mm_load_ps(c[0]), w1 = _mm_load_ps(c[1]), w2 = _mm_load_ps(c[2]),
                                      w3 = _mm_load_ps(c[3]);
                         _mm_store_ps(L + 4 * h,
                                      Interpolate4(_mm_loadu_ps(l[0]), _mm_loadu_ps(l[1]), _mm_loadu_ps(l[2]),
                                                   _mm_loadu_ps(l[3]), w0, w1, w2, w3));
                         _mm_store_ps(R + 4 * h,
                                      Interpolate4(_mm_loadu_ps(r[0]), _mm_loadu_ps(r[1]), _mm_loadu_ps(r[2]),
                                                   _mm_loadu_ps(r[3]), w0, w1, w2, w3));
                     });
            rendered[wi] = true;
        }
        else
        {
            std::fill(sig[2 * wi], sig[2 * wi] + kAEBlockFrames, 0.0f);
            std::fill(sig[2 * wi + 1], sig[2 * wi + 1] + kAEBlockFrames, 0.0f);
        }
    }
    if (!rendered[0] && !rendered[1])
    {
        bool quiet = true;
        for (float m : pair.fCutM)
            quiet = quiet && std::fabs(m) < 1e-6f;
        if (quiet)
        {
            std::fill(pair.fCutP, pair.fCutP + 4, 0.0f);
            std::fill(pair.fCutM, pair.fCutM + 4, 0.0f);
            return false;
        }
    }
    if (slot.fFilterEnable)
        for (int wi = 0; wi < 2; ++wi)
            if (rendered[wi])
                for (int s = 0; s < 2; ++s)
                    fFilter.Run(slot.fFilter, pair.fFilter[2 * wi + s], sig[2 * wi + s]);

    // Targets of the gains, recomputed every block.
    const int c1 = 1 + 2 * k, c2 = 2 + 2 * k;
    float targetA[4], targetB[4];
    for (int i = 0; i < 4; ++i)
    {
        targetA[i] = fGain * slot.fMixer[c1 - 1].fGains[i] * fChannelGains[c1] * slot.fLevelGain;
        targetB[i] = fGain * slot.fMixer[c2 - 1].fGains[i] * fChannelGains[c2] * slot.fLevelGain;
    }
    // Each signal through its cut stage (amplitude gain inside) or the amplitude gain alone. Without the
    // cut stage a window that did not render contributes nothing and is skipped.
    const bool cut = CutActive(slot);
    alignas(16) float scaled[4][kAEBlockFrames];
    const float* e[4] = {};
    for (int si = 0; si < 4; ++si)
    {
        if (cut)
        {
            std::memset(scaled[si], 0, sizeof(scaled[si]));
            AddCutStage(sig[si], iAmp, slot.fHiCoef, slot.fLoCoef, pair.fCutP[si], pair.fCutM[si],
                        scaled[si]);
            e[si] = scaled[si];
            continue;
        }
        pair.fCutP[si] = pair.fCutM[si] = 0.0f;
        if (!rendered[si / 2])
            continue;
        if (iUnity)
            e[si] = sig[si];
        else
        {
            for (int n = 0; n < kAEBlockFrames; ++n)
                scaled[si][n] = sig[si][n] * iAmp[n / 2];
            e[si] = scaled[si];
        }
    }
    bool settled = true;
    for (int i = 0; i < 4; ++i)
        settled = settled && pair.fGainsA[i] == targetA[i] && pair.fGainsB[i] == targetB[i];
    const float c = slot.fDCCoef;
    float* a = pair.fGainsA;
    float* b = pair.fGainsB;
    if (settled && a[1] == 0.0f && a[2] == 0.0f && b[1] == 0.0f && b[2] == 0.0f)
    {
        const float g[4] = {a[0], a[0], b[0], b[0]};
        for (int si = 0; si < 4; ++si)
            if (e[si])
            {
                float* d = iDest[si];
                const float* x = e[si];
                for (int n = 0; n < kAEBlockFrames; ++n)
                    d[n] += x[n] * g[si];
            }
        return true;
    }
    static const float kZeros[kAEBlockFrames] = {};
    for (int si = 0; si < 4; ++si)
        if (!e[si])
            e[si] = kZeros;
    for (int n = 0; n < kAEBlockFrames; ++n)
    {
        if ((n & 3) == 0 && !settled)
            for (int i = 0; i < 4; ++i)
            {
                a[i] = a[i] * (1.0f - c) + targetA[i] * c;
                b[i] = b[i] * (1.0f - c) + targetB[i] * c;
            }
        iDest[0][n] += e[0][n] * a[0] + e[1][n] * a[1];
        iDest[1][n] += e[0][n] * a[2] + e[1][n] * a[3];
        iDest[2][n] += e[2][n] * b[0] + e[3][n] * b[1];
        iDest[3][n] += e[2][n] * b[2] + e[3][n] * b[3];
    }
    for (int i = 0; i < 4; ++i)
    {
        if (std::fabs(a[i] - targetA[i]) < 1e-4f)
            a[i] = targetA[i];
        if (std::fabs(b[i] - targetB[i]) < 1e-4f)
            b[i] = targetB[i];
    }
    return true;
}
