// The voice render: envelopes, vibrato, filter coefficients, the Catmull-Rom resamplers over the sample
// windows and the output kernels into the kit channels.
#include "platform/audio/KVSampler/cAEKPSlotParams.h"
#include "platform/audio/KVSampler/cAEVoice.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace
{
constexpr float kGroupWeights[4] = {0.0f, 0.25f, 0.5f, 0.75f};
std::atomic<bool> sStraightResampling{true};

// Routes voice position m of the voice's rendered block to the slot's kit channels: a position with one
// kit channel was rendered straight into it, the others are added from the scratch block. // [audio]
void MixChannelToOutputs(const cAEKPSlotParams& iSlot, int m, float** ioKitChannels, const float* iRendered,
                         std::vector<bool>& ioSilent)
{
    const int primary = iSlot.fOutChannel[m];
    if (iSlot.fExtraOutChannels[m][0] == -1)
    {
        if (primary != -1)
            ioSilent[size_t(primary)] = false;
        return;
    }
    auto add = [&](int k)
    {
        float* out = ioKitChannels[k];
        for (int n = 0; n < kAEBlockFrames; ++n)
            out[n] += iRendered[n];
        ioSilent[size_t(k)] = false;
    };
    if (primary != -1)
        add(primary);
    for (int i = 0; iSlot.fExtraOutChannels[m][i] != -1; ++i)
        add(iSlot.fExtraOutChannels[m][i]);
}

// Resamples 64 frames in 16 groups of four from the first window's read position and fraction, each
// window refilled as its taps need; iGroup(h, weights, base) receives, for frame j of group h, the
// Catmull-Rom row and, per window, the index in that window of the first of its four taps. Then every
// window's read position and fraction advance by what the block consumed.
//
// The straight path: when every step is exactly one source frame and the block starts on a whole frame
// (a sample at the output rate, unpitched), every frame reads table row 0 at taps P - 1 + n .. P + 2 + n.
// iStraight(h, first) then receives, per window, the index of frame 4h's first tap; row 0 weights the
// second tap by 1 and the others by zeros, so each frame is that tap (see StraightSum).
template <int kWindows, class tGroup, class tStraight>
void Resample(cAESampleWindow* const (&iWindows)[kWindows], double iStep0, const float* iPitch,
              tGroup&& iGroup, tStraight&& iStraight)
{
    const float(&table)[256][4] = GetCatmullRomTable();
    const cAESampleWindow& lead = *iWindows[0];
    float F = lead.fReadFraction;
    const int P = lead.fReadPosition;
    const __m128 ramp = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    float steps[8];
    bool straight = F == 0.0f && sStraightResampling.load(std::memory_order_relaxed);
    for (int i = 0; i < 8; ++i) // the pitch multiplier's 8-frame steps
    {
        steps[i] = float(CapStep(double(iPitch[i]) * iStep0));
        straight = straight && steps[i] == 1.0f;
    }
    for (int h = 0; h < 16; ++h)
    {
        const float s = steps[h / 2];
        // F_j = F + 256 s j for the four frames, truncated.
        alignas(16) int fj[4];
        _mm_store_si128(
            reinterpret_cast<__m128i*>(fj),
            _mm_cvttps_epi32(_mm_add_ps(_mm_set1_ps(F), _mm_mul_ps(_mm_set1_ps(256.0f * s), ramp))));
        const int k0 = fj[0] >> 8, k3 = fj[3] >> 8;
        int base[kWindows][4];
        for (int wi = 0; wi < kWindows; ++wi)
        {
            cAESampleWindow& w = *iWindows[wi];
            if (P + k0 - 1 < w.fWindowStart || P + k3 + 2 >= w.fWindowStart + w.fValid)
                w.Fill(P + k0 - 1, k3 - k0 + 4);
            for (int j = 0; j < 4; ++j)
                base[wi][j] = P + (fj[j] >> 8) - 1 - w.fWindowStart;
        }
        if (straight)
        {
            int first[kWindows];
            for (int wi = 0; wi < kWindows; ++wi)
                first[wi] = base[wi][0];
            iStraight(h, first);
        }
        else
        {
            const float* weights[4];
            for (int j = 0; j < 4; ++j)
                weights[j] = table[fj[j] & 255];
            iGroup(h, weights, base);
        }
        F += 1024.0f * s;
    }
    const int advance = int(F) >> 8;
    for (cAESampleWindow* w : iWindows)
    {
        w->fReadPosition = P + advance;
        w->fReadFraction = F - 256.0f * float(advance);
    }
}

// The straight path's four frames: lane j is tap src[j + 1]. Row 0 of the table is exactly
// (-0, 1, +0, +0), so its weighted sum is that tap itself for every finite tap but a -0.0 (whose sum
// could come out +0.0, the same value); a copy saves the seven multiplies and adds.
inline __m128 StraightSum(const float* iSrc)
{
    return _mm_loadu_ps(iSrc + 1);
}

// Sums each of four product vectors across its lanes, from the first lane on (the order of the scalar
// sum of four taps times their weights): lane i of the result is the sum of p_i.
inline __m128 SumEach(__m128 p0, __m128 p1, __m128 p2, __m128 p3)
{
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(p0, p1), p2), p3);
}

// No window to read and the cut stage's states all +0: rendering the channel would change nothing and
// give nothing (most of a voice's channels are at rest). // [audio]
bool AtRest(const cAEMonoChannel& c)
{
    return !c.fWindow.fSupplier && (std::bit_cast<uint32_t>(c.fCutP) | std::bit_cast<uint32_t>(c.fCutM)) == 0;
}

bool AtRest(const cAEChannelPair& p)
{
    if (p.fFirst.fSupplier || p.fSecond.fSupplier)
        return false;
    const __m128i states = _mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(p.fCutP)),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(p.fCutM)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(states, _mm_setzero_si128())) == 0xFFFF;
}

// Clears the destinations among the first iCount whose bit is set in iScratch. // [audio]
void ClearScratch(float* const* iDest, unsigned iScratch, int iCount)
{
    for (int j = 0; j < iCount; ++j)
        if (iScratch & (1u << j))
            std::memset(iDest[j], 0, sizeof(float) * kAEBlockFrames);
}

double Step0(const cAESampleWindow& w, double iRatio)
{
    return iRatio * double(w.fSupplier->GetSampleRate(0)) * double(w.fRateFactor);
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

// True while the window has a supplier before its end; else the supplier (if any) is dropped.
bool Readable(cAESampleWindow& w)
{
    if (w.fSupplier && w.fReadPosition < w.fSupplier->GetLength())
        return true;
    Drop(w);
    return false;
}

bool CutActive(const cAEKPSlotParams& s)
{
    return !(s.fHiCoef == 1.0f && s.fLoCoef == 0.0f);
}

// The two signals of each of kWindows windows, resampled from the first window's read position, into
// the signals iFirst.. of oSignals (the pair's first window gives signals 0 and 1, its second 2 and 3),
// as frame vectors (kLanes) or rows. The other signals stay as they are in rows and are 0 in frames.
template <int kWindows, bool kLanes>
void ResampleSignals(cAESampleWindow* const (&iWindows)[kWindows], int iFirst, double iStep0,
                     const float* iPitch, cAEPairSignals& oSignals)
{
    __m128* const frames = oSignals.Frames();
    // The windows' frames stay where they are, but the vector stores below could alias anything for the
    // compiler: locals keep it from reloading them every group.
    const float* left[kWindows];
    const float* right[kWindows];
    for (int wi = 0; wi < kWindows; ++wi)
    {
        left[wi] = iWindows[wi]->fLeft;
        right[wi] = iWindows[wi]->fRight;
    }
    float* const rows = oSignals.Row(iFirst);
    Resample(
        iWindows, iStep0, iPitch,
        [&](int h, const float* const* w, const int(*base)[4])
        {
            // p[s][j]: the taps of signal s at frame j times the frame's weights.
            __m128 p[2 * kWindows][4];
            for (int wi = 0; wi < kWindows; ++wi)
                for (int j = 0; j < 4; ++j)
                {
                    const __m128 weights = _mm_load_ps(w[j]);
                    p[2 * wi][j] = _mm_mul_ps(_mm_loadu_ps(left[wi] + base[wi][j]), weights);
                    p[2 * wi + 1][j] = _mm_mul_ps(_mm_loadu_ps(right[wi] + base[wi][j]), weights);
                }
            if constexpr (!kLanes)
                for (int s = 0; s < 2 * kWindows; ++s)
                    _mm_store_ps(rows + kAEBlockFrames * s + 4 * h,
                                 SumEach(p[s][0], p[s][1], p[s][2], p[s][3]));
            else if constexpr (kWindows == 2)
                for (int j = 0; j < 4; ++j)
                    frames[4 * h + j] = SumEach(p[0][j], p[1][j], p[2][j], p[3][j]);
            else
                // One window: two frames per sum (L_j, R_j, L_j+1, R_j+1), then into their lanes.
                for (int j = 0; j < 4; j += 2)
                {
                    const __m128 v = SumEach(p[0][j], p[1][j], p[0][j + 1], p[1][j + 1]);
                    const __m128 zero = _mm_setzero_ps();
                    frames[4 * h + j] = iFirst == 0 ? _mm_movelh_ps(v, zero) : _mm_movelh_ps(zero, v);
                    frames[4 * h + j + 1] = iFirst == 0 ? _mm_movehl_ps(zero, v)
                                                        : _mm_shuffle_ps(zero, v, _MM_SHUFFLE(3, 2, 0, 0));
                }
        },
        [&](int h, const int* first)
        {
            // v[s]: frames 4h .. 4h + 3 of signal s.
            __m128 v[4];
            for (int wi = 0; wi < kWindows; ++wi)
            {
                v[2 * wi] = StraightSum(left[wi] + first[wi]);
                v[2 * wi + 1] = StraightSum(right[wi] + first[wi]);
            }
            if constexpr (!kLanes)
                for (int s = 0; s < 2 * kWindows; ++s)
                    _mm_store_ps(rows + kAEBlockFrames * s + 4 * h, v[s]);
            else if constexpr (kWindows == 2)
            {
                _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
                for (int j = 0; j < 4; ++j)
                    frames[4 * h + j] = v[j];
            }
            else
            {
                const __m128 zero = _mm_setzero_ps();
                const __m128 pairs[2] = {_mm_unpacklo_ps(v[0], v[1]), _mm_unpackhi_ps(v[0], v[1])};
                for (int j = 0; j < 4; j += 2)
                {
                    const __m128 lr = pairs[j / 2]; // (L_j, R_j, L_j+1, R_j+1)
                    frames[4 * h + j] = iFirst == 0 ? _mm_movelh_ps(lr, zero) : _mm_movelh_ps(zero, lr);
                    frames[4 * h + j + 1] = iFirst == 0 ? _mm_movehl_ps(zero, lr)
                                                        : _mm_shuffle_ps(zero, lr, _MM_SHUFFLE(3, 2, 0, 0));
                }
            }
        });
}

} // namespace

void AESetStraightResampling(bool iOn)
{
    sStraightResampling.store(iOn);
}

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

    // Position m's destination: its one kit channel (or the discard block), or scratch block j when it
    // has extra kit channels (marked in ioScratch for clearing).
    auto destination = [&](int m, int j, unsigned& ioScratch) -> float*
    {
        if (slot.fExtraOutChannels[m][0] == -1)
            return slot.fOutChannel[m] == -1 ? iDiscard : ioKit[slot.fOutChannel[m]];
        ioScratch |= 1u << j;
        return iScratch[j];
    };

    if (!AtRest(fMono))
    {
        unsigned scratch = 0;
        float* dest = destination(0, 0, scratch);
        const double ratio = fIgnoresBend ? r : r * slot.fCloseRatio;
        if (RenderMonoChannel(dest, scratch, ratio, pitch, amp, unity, keep))
            MixChannelToOutputs(slot, 0, ioKit, iScratch[0], ioSilent);
    }
    for (int k = 0; k < 4; ++k)
    {
        if (AtRest(fPairs[k]))
            continue;
        unsigned scratch = 0;
        float* dest[4];
        for (int j = 0; j < 4; ++j)
            dest[j] = destination(1 + 4 * k + j, j, scratch);
        const double ratio = fIgnoresBend ? r : r * slot.fAmbienceRatio;
        if (RenderChannelPair(k, dest, scratch, ratio, pitch, amp, unity, keep))
            for (int j = 0; j < 4; ++j)
                MixChannelToOutputs(slot, 1 + 4 * k + j, ioKit, iScratch[j], ioSilent);
    }
}

bool cAEVoice::RenderMonoChannel(float* iDest, unsigned iScratch, double iRatio, const float* iPitch,
                                 const float* iAmp, bool iUnity, bool iKeep)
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
        cAESampleWindow* const windows[1] = {&ch.fWindow};
        const float* const left = ch.fWindow.fLeft;
        const float* const right = ch.fWindow.fRight;
        Resample(
            windows, Step0(ch.fWindow, iRatio), iPitch,
            [&](int h, const float* const* w, const int(*base)[4])
            {
                const float dg = (gTarget - ch.fGain) * c;
                const float db = (bTarget - ch.fBalance) * c;
                __m128 p[4];
                float gains[4];
                for (int j = 0; j < 4; ++j)
                {
                    const float b = ch.fBalance + db * kGroupWeights[j];
                    gains[j] = ch.fGain + dg * kGroupWeights[j];
                    const __m128 mixed =
                        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.0f - b), _mm_loadu_ps(left + base[0][j])),
                                   _mm_mul_ps(_mm_set1_ps(b), _mm_loadu_ps(right + base[0][j])));
                    p[j] = _mm_mul_ps(mixed, _mm_load_ps(w[j]));
                }
                const __m128 sum = SumEach(p[0], p[1], p[2], p[3]);
                _mm_store_ps(x + 4 * h, _mm_mul_ps(sum, _mm_loadu_ps(gains)));
                ch.fGain += dg;
                ch.fBalance += db;
            },
            [&](int h, const int* first)
            {
                const float dg = (gTarget - ch.fGain) * c;
                const float db = (bTarget - ch.fBalance) * c;
                const __m128 weights = _mm_loadu_ps(kGroupWeights);
                const __m128 b = _mm_add_ps(_mm_set1_ps(ch.fBalance), _mm_mul_ps(_mm_set1_ps(db), weights));
                const __m128 gains = _mm_add_ps(_mm_set1_ps(ch.fGain), _mm_mul_ps(_mm_set1_ps(dg), weights));
                const __m128 a = _mm_sub_ps(_mm_set1_ps(1.0f), b);
                // Row 0 picks the centre tap (see StraightSum).
                const __m128 mixed = _mm_add_ps(_mm_mul_ps(a, StraightSum(left + first[0])),
                                                _mm_mul_ps(b, StraightSum(right + first[0])));
                _mm_store_ps(x + 4 * h, _mm_mul_ps(mixed, gains));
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
    ClearScratch(&iDest, iScratch, 1);
    if (slot.fFilterEnable)
        fFilter.Run(slot.fFilter, ch.fFilter, x);
    if (CutActive(slot))
        AddCutStage(x, iAmp, slot.fHiCoef, slot.fLoCoef, ch.fCutP, ch.fCutM, iDest);
    else
    {
        ch.fCutP = ch.fCutM = 0.0f;
        if (iUnity)
        {
            if (IsAligned16(iDest))
                for (int n = 0; n < kAEBlockFrames; n += 4)
                    _mm_store_ps(iDest + n, _mm_add_ps(_mm_load_ps(iDest + n), _mm_load_ps(x + n)));
            else
                AddFloatsUnaligned(iDest, iDest, x, kAEBlockFrames);
        }
        else
            for (int n = 0; n < kAEBlockFrames; ++n)
                iDest[n] += x[n] * iAmp[n / 2];
    }
    return true;
}

bool cAEVoice::RenderChannelPair(int k, float* const* iDest, unsigned iScratch, double iRatio,
                                 const float* iPitch, const float* iAmp, bool iUnity, bool iKeep)
{
    const cAEKPSlotParams& slot = *fSlot;
    cAEChannelPair& pair = fPairs[k];
    if (!iKeep)
    {
        Drop(pair.fFirst);
        Drop(pair.fSecond);
    }
    cAEPairSignals signals;
    signals.fRendered[0] = Readable(pair.fFirst);
    signals.fRendered[1] = Readable(pair.fSecond);
    // The filter and the cut stage run along the frames: they take frame vectors; otherwise rows.
    signals.fLanes = slot.fFilterEnable || CutActive(slot);
    cAESampleWindow* const both[2] = {&pair.fFirst, &pair.fSecond};
    cAESampleWindow* const first[1] = {&pair.fFirst};
    cAESampleWindow* const second[1] = {&pair.fSecond};
    if (signals.fRendered[0] && signals.fRendered[1])
        signals.fLanes ? ResampleSignals<2, true>(both, 0, Step0(pair.fFirst, iRatio), iPitch, signals)
                       : ResampleSignals<2, false>(both, 0, Step0(pair.fFirst, iRatio), iPitch, signals);
    else if (signals.fRendered[0])
        signals.fLanes ? ResampleSignals<1, true>(first, 0, Step0(pair.fFirst, iRatio), iPitch, signals)
                       : ResampleSignals<1, false>(first, 0, Step0(pair.fFirst, iRatio), iPitch, signals);
    else if (signals.fRendered[1])
        signals.fLanes ? ResampleSignals<1, true>(second, 2, Step0(pair.fSecond, iRatio), iPitch, signals)
                       : ResampleSignals<1, false>(second, 2, Step0(pair.fSecond, iRatio), iPitch, signals);
    else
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
        std::memset(signals.fData, 0, sizeof(signals.fData));
    }
    ClearScratch(iDest, iScratch, 4);
    cAEPairOutput out;
    out.fAmp = iAmp;
    out.fUnity = iUnity;
    out.fHiCoef = slot.fHiCoef;
    out.fLoCoef = slot.fLoCoef;
    out.fSmoothing = slot.fDCCoef;
    // Targets of the gains, recomputed every block.
    PairTargets(k, out.fTargetA, out.fTargetB);
    for (int i = 0; i < 4; ++i)
        out.fDest[i] = iDest[i];
    FinishChannelPair(signals, slot.fFilterEnable ? &fFilter : nullptr, slot.fFilter, out, pair);
    return true;
}
