// The voice render: envelopes, vibrato, filter coefficients, the Catmull-Rom resamplers over the sample
// windows and the output kernels into the kit channels.
#include "platform/audio/KVSampler/cAEKPSlotParams.h"
#include "platform/audio/KVSampler/cAEVoice.h"
#include "platform/common/DspTarget.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

// The kernels in 8- and 16-float vectors need per-function targets; elsewhere the baseline ones run.
#if defined(__GNUC__) && defined(__x86_64__)
#define QRV_AE_HAS_WIDE 1
#else
#define QRV_AE_HAS_WIDE 0
#endif

namespace
{
constexpr float kGroupWeights[4] = {0.0f, 0.25f, 0.5f, 0.75f};
// A block's pitch multipliers or amplitude gains when none moves.
alignas(16) constexpr float kOnes[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
std::atomic<bool> sStraightResampling{true};
std::atomic<bool> sDirectFanOut{true};

// The widest kernels the processor takes: 4 (the baseline), 8 (AVX) or 16 floats (AVX-512).
int WidestKernels()
{
#if QRV_AE_HAS_WIDE
    __builtin_cpu_init(); // may run before the constructors that would have done it
    return __builtin_cpu_supports("avx512f") ? 16 : __builtin_cpu_supports("avx") ? 8 : 4;
#else
    return 4;
#endif
}

std::atomic<int> sKernelWidth{WidestKernels()};

bool StraightResampling()
{
    return sStraightResampling.load(std::memory_order_relaxed);
}

// Taken once at load, so the resampler's blocks skip the table's first-use check.
const float (&sCatmullRomTable)[256][4] = GetCatmullRomTable();

const float (&CatmullRomTable())[256][4]
{
    return sCatmullRomTable;
}

// What a pair's straight-path kernel takes beside the pair, its step and its pitch: the block's amplitude
// gains, the slot's gain smoothing, and the four destinations with their second ones (null: none).
struct cAEMixArgs
{
    const float* fAmp;
    float fSmoothing;
    float* const* fDest;
    float* const* fAlso;
};
using tAEMixKernel = void (*)(cAEChannelPair&, double, const float*, const cAEMixArgs&);
// [window mask - 1][mix][amplitude gains not all 1][second destinations]
using tAEMixKernels = tAEMixKernel[3][3][2][2];

namespace AEVoiceKernelsBase
{
#define QRV_AE_WIDE 0
#include "platform/audio/KVSampler/cAEVoice_Resample.h"
#undef QRV_AE_WIDE
} // namespace AEVoiceKernelsBase

#if QRV_AE_HAS_WIDE
// AVX and AVX-512 without FMA: the same multiplies and adds as the baseline, two and four times as wide.
QRV_DSP_TARGET_BEGIN("avx")
namespace AEVoiceKernelsAvx
{
#define QRV_AE_WIDE 1
#include "platform/audio/KVSampler/cAEVoice_Resample.h"
#undef QRV_AE_WIDE
} // namespace AEVoiceKernelsAvx
QRV_DSP_TARGET_END

QRV_DSP_TARGET_BEGIN("avx512f")
#if !defined(__clang__)
// GCC 12's AVX-512 intrinsics pass a self-initialised "undefined" vector that its own warnings flag.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace AEVoiceKernelsAvx512
{
#define QRV_AE_WIDE 2
#include "platform/audio/KVSampler/cAEVoice_Resample.h"
#undef QRV_AE_WIDE
} // namespace AEVoiceKernelsAvx512
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
QRV_DSP_TARGET_END
#endif

// Calls iCall with the block operations of the widest kernels the processor takes. // [audio]
template <class tCall> void WithBlockOps(tCall&& iCall)
{
#if QRV_AE_HAS_WIDE
    switch (sKernelWidth.load(std::memory_order_relaxed))
    {
    case 16:
        return iCall(AEVoiceKernelsAvx512::cBlockOps());
    case 8:
        return iCall(AEVoiceKernelsAvx::cBlockOps());
    }
#endif
    iCall(AEVoiceKernelsBase::cBlockOps());
}

// Routes voice position m of the voice's rendered block to the slot's kit channels: a position with one
// kit channel was rendered straight into it, the others are added from the scratch block. // [audio]
void MixChannelToOutputs(const cAEKPSlotParams& iSlot, int m, float** ioKitChannels, const float* iRendered,
                         cAESilentMarks& ioSilent)
{
    const int primary = iSlot.fOutChannel[m];
    const int* extra = iSlot.fExtraOutChannels[m];
    if (extra[0] == -1)
    {
        if (primary != -1)
            ioSilent.MarkWritten(primary);
        return;
    }
    float* dest[kAENumSlotPositions + 1];
    int count = 0;
    if (primary != -1)
    {
        dest[count++] = ioKitChannels[primary];
        ioSilent.MarkWritten(primary);
    }
    for (int i = 0; extra[i] != -1 && count <= kAENumSlotPositions; ++i)
    {
        dest[count++] = ioKitChannels[extra[i]];
        ioSilent.MarkWritten(extra[i]);
    }
    WithBlockOps([&](auto iOps) { iOps.AddToEach(dest, count, iRendered); });
}

// Marks the kit channels of voice position m written. // [audio]
void MarkWritten(const cAEKPSlotParams& iSlot, int m, cAESilentMarks& ioSilent)
{
    if (iSlot.fOutChannel[m] != -1)
        ioSilent.MarkWritten(iSlot.fOutChannel[m]);
    for (const int* extra = iSlot.fExtraOutChannels[m]; *extra != -1; ++extra)
        ioSilent.MarkWritten(*extra);
}

// Pair k's route into the kit channels (see cAEPairRoute), from the slot's map of it. A signal on two kit
// channels may go into both straight when that keeps every kit channel's adds in their order (the map's
// fFan). Then each of its frames takes the same two adds as from its scratch block, which holds +0 + x (x
// itself, or +0 for a -0): a kit channel starts at +0 and a sum that starts there never becomes -0, so
// adding x or that gives the same bits. // [audio]
void RoutePair(const cAEKPSlotParams& iSlot, int k, float** ioKit, float* iDiscard, cAEPairRoute& oRoute)
{
    const cAEKPSlotParams::cPairRouteMap& map = iSlot.fPairRoutes[k];
    for (int j = 0; j < 4; ++j)
    {
        oRoute.fDest[j] = map.fFirst[j] == -1 ? iDiscard : ioKit[map.fFirst[j]];
        oRoute.fAlso[j] = map.fSecond[j] == -1 ? nullptr : ioKit[map.fSecond[j]];
    }
    oRoute.fSeveral = map.fSeveral;
    oRoute.fBits = map.fBits;
    oRoute.fWritten = map.fWritten;
    oRoute.fFan = map.fFan;
}

// The destinations (and second ones, when given) through the scratch blocks (cleared) for the signals on
// several kit channels. // [audio]
void ThroughScratch(const cAEPairRoute& iRoute, float* const* iScratch, float** ioDest, float** ioAlso)
{
    for (int j = 0; j < 4; ++j)
        if (iRoute.fSeveral & (1u << j))
        {
            ioDest[j] = iScratch[j];
            if (ioAlso)
                ioAlso[j] = nullptr;
            ClearBlockUnaligned(iScratch[j]);
        }
}

// A pair's mixed kernel with the signals on several kit channels going into the scratch blocks. Out of
// line: rare, and its copies of the destinations would otherwise take room in the voice render's frame.
// [audio]
[[gnu::noinline]] void MixThroughScratch(tAEMixKernel iKernel, cAEChannelPair& ioPair, double iStep0,
                                         const float* iPitch, const cAEMixArgs& iArgs,
                                         const cAEPairRoute& iRoute, float* const* iScratch)
{
    float* dest[4];
    float* also[4];
    std::copy_n(iRoute.fDest, 4, dest);
    std::copy_n(iRoute.fAlso, 4, also);
    ThroughScratch(iRoute, iScratch, dest, also);
    iKernel(ioPair, iStep0, iPitch, cAEMixArgs{iArgs.fAmp, iArgs.fSmoothing, dest, also});
}

using AEVoiceKernelsBase::eMix_Diagonal;
using AEVoiceKernelsBase::eMix_Full;
using AEVoiceKernelsBase::eMix_Smoothed;
using AEVoiceKernelsBase::Resample;
using AEVoiceKernelsBase::StraightTaps;
using AEVoiceKernelsBase::SumEach;

// The pair's windows in iMask into frame vectors, or resampled and mixed into the destinations, in the
// widest kernels the processor has. Out of line: the pair render that calls them keeps a small frame.
// [audio]
[[gnu::noinline]] void ResamplePairLanes(cAEChannelPair& ioPair, unsigned iMask, double iStep0,
                                         const float* iPitch, cAEPairSignals& oSignals)
{
#if QRV_AE_HAS_WIDE
    if (sKernelWidth.load(std::memory_order_relaxed) > 4) // the 8-float kernel serves the widest too
        return AEVoiceKernelsAvx::ReadPairLanes(ioPair, iMask, iStep0, iPitch, oSignals);
#endif
    AEVoiceKernelsBase::ReadPairLanes(ioPair, iMask, iStep0, iPitch, oSignals);
}

// The straight-path kernels of a width (4, 8 or 16 floats).
const tAEMixKernels& MixKernelsOf(int iWidth)
{
#if QRV_AE_HAS_WIDE
    if (iWidth == 16)
        return AEVoiceKernelsAvx512::kMixKernels.fKernels;
    if (iWidth == 8)
        return AEVoiceKernelsAvx::kMixKernels.fKernels;
#endif
    (void)iWidth;
    return AEVoiceKernelsBase::kMixKernels.fKernels;
}

// Those of the width in effect, set with it.
std::atomic<const tAEMixKernels*> sMixKernels{&MixKernelsOf(sKernelWidth.load())};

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
            ClearBlockUnaligned(iDest[j]);
}

// Of a window Readable found readable this block: its rate was read with its length.
double Step0(const cAESampleWindow& w, double iRatio)
{
    return iRatio * double(w.fRate) * double(w.fRateFactor);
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

// True while the window has a supplier before its end; else the supplier (if any) is dropped. The
// length stays in fLength for the voice's check after the render: the render itself never shortens a
// supplier it holds, and a length another thread changes meanwhile may as well have changed after it.
// The rate comes in the same call, for Step0.
[[gnu::always_inline]] inline bool Readable(cAESampleWindow& w)
{
    if (w.fSupplier && w.fReadPosition < (w.fLength = w.fSupplier->GetLengthAndRate(w.fRate)))
        return true;
    Drop(w);
    return false;
}

bool CutActive(const cAEKPSlotParams& s)
{
    return !(s.fHiCoef == 1.0f && s.fLoCoef == 0.0f);
}

} // namespace

void AESetStraightResampling(bool iOn)
{
    sStraightResampling.store(iOn);
}

void AESetDirectFanOut(bool iOn)
{
    sDirectFanOut.store(iOn);
}

int AESetKernelWidth(int iFloats)
{
    const int width = std::min(iFloats, WidestKernels());
    sKernelWidth.store(width >= 16 ? 16 : width >= 8 ? 8 : 4);
    sMixKernels.store(&MixKernelsOf(sKernelWidth.load()));
    return sKernelWidth.load();
}

void ClearBlockUnaligned(float* oDst)
{
    WithBlockOps([&](auto iOps) { iOps.Clear(oDst); });
}

void ClearBlocksUnaligned(float* const* iBlocks, uint64_t iBits)
{
    WithBlockOps([&](auto iOps) { iOps.ClearEach(iBlocks, iBits); });
}

void CopyBlocksUnaligned(float* const* oDst, const float* const* iSrc, int iCount)
{
    WithBlockOps([&](auto iOps) { iOps.CopyEach(oDst, iSrc, iCount); });
}

const float (&GetCatmullRomTable())[256][4]
{
    struct cTable
    {
        alignas(16) float fRows[256][4];
        cTable()
        {
            for (int i = 0; i < 256; ++i)
                AEVoiceKernelsBase::CatmullRomWeights(float(i) * (1.0f / 256.0f), fRows[i]);
        }
    };
    static const cTable table;
    return table.fRows;
}

void cAEVoice::Render(cAESilentMarks& ioSilent, uint64_t& ioWritten, float** ioKit, float* iDiscard,
                      float* const* iScratch)
{
    cAEKPSlotParams& slot = *fSlot;
    fKnownSounding = false;
    if (slot.fNoteOffMode && !fNoteOffModeSeen && !fReleasing)
        Release();
    fNoteOffModeSeen = slot.fNoteOffMode;

    // Most voices play with no envelope, fade or mute moving: their 8 pitch multipliers and 32
    // amplitude gains are all 1, as ComputeEnvelopes would write them.
    float pitchValues[8], ampValues[32];
    const float* pitch = kOnes;
    const float* amp = kOnes;
    bool unity = true, keep = true;
    if (fPitchEnvActive || fAmpEnvActive || fReleasing || !(fFade > 0.0f) || fMuteGain != 1.0f ||
        slot.fSilenced)
    {
        keep = ComputeEnvelopes(pitchValues, ampValues, unity);
        pitch = pitchValues;
        amp = ampValues;
    }

    double r = fEffectiveRatio;
    if (!fIgnoresBend && fEngine->fVibratoDepth != 0.0f)
    {
        const float rate = fEngine->fSampleRate > 0.0f ? fEngine->fSampleRate : 44100.0f;
        fVibrato.fIncrement = fEngine->fVibratoRate * 64.0f / rate;
        const float w = fVibrato.Tick();
        r *= std::pow(2.0, double(w) * 2.0 * double(fEngine->fVibratoDepth) / 12.0);
    }
    if (fGainChanges != slot.fGainChanges) [[unlikely]]
    {
        for (int k = 0; k < 4; ++k)
        {
            PairTargets(k, fPairs[k].fTargetA, fPairs[k].fTargetB);
            fPairs[k].fSettledMix = -1;
        }
        fGainChanges = slot.fGainChanges;
    }
    if (slot.fFilterEnable)
    {
        float env[kAEMaxFilterSets];
        ComputeFilterEnvelope(env);
        fFilter.Update(slot.fFilter, fEngine->fFilterEnvUpdateRate, env, fEngine->fXMod, fFilterVelAmount,
                       fStrokeTypeIndex, fVelocity);
    }

    if ((fStartedChannels & 16u) && !AtRest(fMono))
    {
        // Its one kit channel (or the discard block), or scratch block 0 when it has more.
        const bool several = slot.fExtraOutChannels[0][0] != -1;
        const unsigned scratch = several ? 1u : 0u;
        float* dest = several                     ? iScratch[0]
                      : slot.fOutChannel[0] == -1 ? iDiscard
                                                  : ioKit[slot.fOutChannel[0]];
        const double ratio = fIgnoresBend ? r : r * slot.fCloseRatio;
        if (RenderMonoChannel(dest, scratch, ratio, pitch, amp, unity, keep))
            MixChannelToOutputs(slot, 0, ioKit, iScratch[0], ioSilent);
    }
    // Only the pairs that got a sample at the start, in pair order.
    // The routes change only with the slot's routing (or another slot, at a start).
    if (fRoutedKit != ioKit || fRoutedDiscard != iDiscard || fRouteChanges != slot.fRouteChanges) [[unlikely]]
    {
        for (int k = 0; k < 4; ++k)
            RoutePair(slot, k, ioKit, iDiscard, fRoutes[k]);
        fRoutedKit = ioKit;
        fRoutedDiscard = iDiscard;
        fRouteChanges = slot.fRouteChanges;
    }
    const bool directFan = sDirectFanOut.load(std::memory_order_relaxed);
    // The same for every pair: taken once, not again after each pair's calls through its suppliers.
    const double pairRatio = fIgnoresBend ? r : r * slot.fAmbienceRatio;
    const bool stages = slot.fFilterEnable || CutActive(slot);
    for (unsigned started = fStartedChannels & 15u; started != 0; started &= started - 1)
    {
        const int k = std::countr_zero(started);
        if (AtRest(fPairs[k]))
            continue;
        const cAEPairRoute& route = fRoutes[k];
        const ePairRender rendered = RenderChannelPair(k, route, route.fFan && directFan, stages, iScratch,
                                                       pairRatio, pitch, amp, unity, keep);
        if (rendered == ePairRender_None)
            continue;
        if (rendered == ePairRender_ViaScratch)
            for (int j = 0; j < 4; ++j)
                if (route.fSeveral & (1u << j))
                    MixChannelToOutputs(slot, 1 + 4 * k + j, ioKit, iScratch[j], ioSilent);
        if (route.fBits)
            ioWritten |= route.fWritten;
        else
            for (int j = 0; j < 4; ++j)
                MarkWritten(slot, 1 + 4 * k + j, ioSilent);
    }
    // Every window that still holds a supplier was asked for its length above. The usual answer first:
    // the first started pair's first window still reads.
    if (const cAESampleWindow* w = fLeadWindow; w && w->fSupplier && w->fReadPosition < w->fLength)
    {
        fKnownSounding = true;
        return;
    }
    StillSounding(true);
}

void cAEVoice::PairTargets(int k, float* oA, float* oB) const
{
    const cAEKPSlotParams& slot = *fSlot;
    const int c1 = 1 + 2 * k, c2 = 2 + 2 * k;
    // Per gain i, ((fGain * mixer gain i) * channel gain) * level gain, four at a time.
    const __m128 gain = _mm_set1_ps(fGain), level = _mm_set1_ps(slot.fLevelGain);
    auto targets = [&](int c, float* o)
    {
        const __m128 mixed = _mm_mul_ps(gain, _mm_loadu_ps(slot.fMixer[c - 1].fGains));
        _mm_storeu_ps(o, _mm_mul_ps(_mm_mul_ps(mixed, _mm_set1_ps(fChannelGains[c])), level));
    };
    targets(c1, oA);
    targets(c2, oB);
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
            [&](int h, const unsigned* rows, const int* k, const int* offset)
            {
                const float dg = (gTarget - ch.fGain) * c;
                const float db = (bTarget - ch.fBalance) * c;
                __m128 p[4];
                float gains[4];
                for (int j = 0; j < 4; ++j)
                {
                    const float b = ch.fBalance + db * kGroupWeights[j];
                    gains[j] = ch.fGain + dg * kGroupWeights[j];
                    const unsigned tap = unsigned(offset[0] + k[j]);
                    const __m128 mixed =
                        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.0f - b), _mm_loadu_ps(left + tap)),
                                   _mm_mul_ps(_mm_set1_ps(b), _mm_loadu_ps(right + tap)));
                    p[j] = _mm_mul_ps(mixed, _mm_load_ps(AEVoiceKernelsBase::TableRow(rows[j])));
                }
                const __m128 sum = SumEach(p[0], p[1], p[2], p[3]);
                _mm_store_ps(x + 4 * h, _mm_mul_ps(sum, _mm_loadu_ps(gains)));
                ch.fGain += dg;
                ch.fBalance += db;
            },
            [&](int h, const unsigned* first)
            {
                const float dg = (gTarget - ch.fGain) * c;
                const float db = (bTarget - ch.fBalance) * c;
                const __m128 weights = _mm_loadu_ps(kGroupWeights);
                const __m128 b = _mm_add_ps(_mm_set1_ps(ch.fBalance), _mm_mul_ps(_mm_set1_ps(db), weights));
                const __m128 gains = _mm_add_ps(_mm_set1_ps(ch.fGain), _mm_mul_ps(_mm_set1_ps(dg), weights));
                const __m128 a = _mm_sub_ps(_mm_set1_ps(1.0f), b);
                // Row 0 picks the centre tap (see StraightTaps).
                const __m128 mixed = _mm_add_ps(_mm_mul_ps(a, _mm_loadu_ps(StraightTaps(left + first[0]))),
                                                _mm_mul_ps(b, _mm_loadu_ps(StraightTaps(right + first[0]))));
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

// Inline in Render, the only caller: a voice renders one or two pairs a block, and the call with its
// nine arguments cost more than the pair's own setup.
[[gnu::always_inline]] inline cAEVoice::ePairRender
cAEVoice::RenderChannelPair(int k, const cAEPairRoute& iRoute, bool iFan, bool iStages,
                            float* const* iScratch, double iRatio, const float* iPitch, const float* iAmp,
                            bool iUnity, bool iKeep)
{
    const cAEKPSlotParams& slot = *fSlot;
    cAEChannelPair& pair = fPairs[k];
    if (!iKeep)
    {
        Drop(pair.fFirst);
        Drop(pair.fSecond);
    }
    const bool rendered[2] = {Readable(pair.fFirst), Readable(pair.fSecond)};
    const unsigned mask = (rendered[0] ? 1u : 0u) | (rendered[1] ? 2u : 0u);
    if (!mask)
    {
        bool quiet = true;
        for (float m : pair.fCutM)
            quiet = quiet && std::fabs(m) < 1e-6f;
        if (quiet)
        {
            std::fill(pair.fCutP, pair.fCutP + 4, 0.0f);
            std::fill(pair.fCutM, pair.fCutM + 4, 0.0f);
            return ePairRender_None;
        }
    }
    const double step0 = mask ? Step0(rendered[0] ? pair.fFirst : pair.fSecond, iRatio) : 0.0;
    if (mask && !iStages)
    {
        // Neither the filter nor the cut: the output stage runs on each group as it is resampled.
        for (int i = 0; i < 4; ++i)
            pair.fCutP[i] = pair.fCutM[i] = 0.0f;
        int mix = pair.fSettledMix;
        if (mix < 0)
        {
            // Settled: every gain at its target; diagonal: a1, a2, b1 and b2 zero.
            const __m128 a = _mm_load_ps(pair.fGainsA), b = _mm_load_ps(pair.fGainsB);
            const bool settled =
                _mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(a, _mm_load_ps(pair.fTargetA)),
                                           _mm_cmpeq_ps(b, _mm_load_ps(pair.fTargetB)))) == 15;
            const bool diagonal = _mm_movemask_ps(_mm_cmpeq_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 1, 2, 1)),
                                                               _mm_setzero_ps())) == 15;
            mix = !settled ? eMix_Smoothed : diagonal ? eMix_Diagonal : eMix_Full;
            if (settled) // only a new target moves them again
                pair.fSettledMix = int8_t(mix);
        }
        // Settled gains only: a voice's first blocks take the scratch blocks (the kernels without second
        // destinations).
        const tAEMixKernel(&kernels)[2] =
            (*sMixKernels.load(std::memory_order_relaxed))[mask - 1][mix][iUnity ? 0 : 1];
        const cAEMixArgs args{iAmp, slot.fDCCoef, iRoute.fDest, iRoute.fAlso};
        if (iRoute.fSeveral && !(iFan && mix != eMix_Smoothed)) [[unlikely]]
        {
            MixThroughScratch(kernels[0], pair, step0, iPitch, args, iRoute, iScratch);
            return ePairRender_ViaScratch;
        }
        kernels[iFan ? 1 : 0](pair, step0, iPitch, args);
        return ePairRender_Direct;
    }
    // Every member is set below: a value-initialised output is a string store of all its bytes, most of
    // which are written again at once.
    cAEPairOutput out(cAEPairOutput::kUnset);
    out.fAmp = iAmp;
    out.fUnity = iUnity;
    out.fHiCoef = slot.fHiCoef;
    out.fLoCoef = slot.fLoCoef;
    out.fSmoothing = slot.fDCCoef;
    std::copy_n(pair.fTargetA, 4, out.fTargetA);
    std::copy_n(pair.fTargetB, 4, out.fTargetB);
    std::copy_n(iRoute.fDest, 4, out.fDest);
    if (iRoute.fSeveral)
        ThroughScratch(iRoute, iScratch, out.fDest, nullptr);
    RenderPairThroughStages(pair, mask, step0, iPitch, out);
    return iRoute.fSeveral ? ePairRender_ViaScratch : ePairRender_Direct;
}

void cAEVoice::RenderPairThroughStages(cAEChannelPair& ioPair, unsigned iMask, double iStep0,
                                       const float* iPitch, const cAEPairOutput& iOut)
{
    // The filter and the cut stage run along the frames: they take frame vectors.
    const cAEKPSlotParams& slot = *fSlot;
    cAEPairSignals signals;
    signals.fLanes = true;
    signals.fRendered[0] = (iMask & 1u) != 0;
    signals.fRendered[1] = (iMask & 2u) != 0;
    if (iMask)
        ResamplePairLanes(ioPair, iMask, iStep0, iPitch, signals);
    else
        std::memset(signals.fData, 0, sizeof(signals.fData));
    FinishChannelPair(signals, slot.fFilterEnable ? &fFilter : nullptr, slot.fFilter, iOut, ioPair);
}
