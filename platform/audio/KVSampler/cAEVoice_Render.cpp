// The voice render: envelopes, vibrato, filter coefficients, the Catmull-Rom resamplers over the sample
// windows and the output kernels into the kit channels.
#include "platform/audio/KVSampler/cAEKPSlotParams.h"
#include "platform/audio/KVSampler/cAEVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr float kGroupWeights[4] = {0.0f, 0.25f, 0.5f, 0.75f};

// Resamples 64 frames of the window's two channels; emit(frame, left, right). The read position and
// fraction advance by what the block consumed.
template <class tEmit> void Resample(cAESampleWindow& w, double iStep0, const float* iPitch, tEmit&& iEmit)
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
        for (int j = 0; j < 4; ++j)
        {
            const int base = P + k[j] - 1 - w.fWindowStart;
            const float* c = table[t[j]];
            const float* L = w.fLeft + base;
            const float* R = w.fRight + base;
            iEmit(4 * h + j, c, L, R);
        }
        F += 1024.0f * s;
    }
    const int advance = int(F) >> 8;
    w.fReadPosition = P + advance;
    w.fReadFraction = F - 256.0f * float(advance);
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

// Channel signal through the cut stage (gain inside) or the gain alone into a 64-float block.
void CutOrGain(const cAEKPSlotParams& s, const float* iX, const float* iAmp, float& p, float& m, float* oOut)
{
    std::memset(oOut, 0, sizeof(float) * kAEBlockFrames);
    if (CutActive(s))
        AddCutStage(iX, iAmp, s.fHiCoef, s.fLoCoef, p, m, oOut);
    else
    {
        p = m = 0.0f;
        for (int n = 0; n < kAEBlockFrames; ++n)
            oOut[n] = iX[n] * iAmp[n / 2];
    }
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
        if (RenderChannelPair(k, dest, ratio, pitch, amp, keep))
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
        float dg = 0.0f, db = 0.0f;
        const float c = ch.fSmoothing;
        Resample(ch.fWindow, Step0(ch.fWindow, iRatio), iPitch,
                 [&](int n, const float* w, const float* L, const float* R)
                 {
                     const int j = n & 3;
                     if (j == 0)
                     {
                         dg = (gTarget - ch.fGain) * c;
                         db = (bTarget - ch.fBalance) * c;
                     }
                     const float g = ch.fGain + dg * kGroupWeights[j];
                     const float b = ch.fBalance + db * kGroupWeights[j];
                     float sum = 0.0f;
                     for (int i = 0; i < 4; ++i)
                         sum += ((1.0f - b) * L[i] + b * R[i]) * w[i];
                     x[n] = sum * g;
                     if (j == 3)
                     {
                         ch.fGain += dg;
                         ch.fBalance += db;
                     }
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
                                 const float* iAmp, bool iKeep)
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
                     [&](int n, const float* c, const float* l, const float* r)
                     {
                         L[n] = l[0] * c[0] + l[1] * c[1] + l[2] * c[2] + l[3] * c[3];
                         R[n] = r[0] * c[0] + r[1] * c[1] + r[2] * c[2] + r[3] * c[3];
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
    // Each signal through its cut stage (amplitude gain inside) or the amplitude gain alone.
    alignas(16) float e[4][kAEBlockFrames];
    for (int s = 0; s < 4; ++s)
        CutOrGain(slot, sig[s], iAmp, pair.fCutP[s], pair.fCutM[s], e[s]);
    bool settled = true;
    for (int i = 0; i < 4; ++i)
        settled = settled && pair.fGainsA[i] == targetA[i] && pair.fGainsB[i] == targetB[i];
    const float c = slot.fDCCoef;
    float* a = pair.fGainsA;
    float* b = pair.fGainsB;
    if (settled && a[1] == 0.0f && a[2] == 0.0f && b[1] == 0.0f && b[2] == 0.0f)
    {
        for (int n = 0; n < kAEBlockFrames; ++n)
        {
            iDest[0][n] += e[0][n] * a[0];
            iDest[1][n] += e[1][n] * a[0];
            iDest[2][n] += e[2][n] * b[0];
            iDest[3][n] += e[3][n] * b[0];
        }
    }
    else
    {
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
    }
    return true;
}
