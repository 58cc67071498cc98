#pragma once
// One sampler voice (up to nine sample channels of one alternate of a stack layer, with its gains,
// pitch, envelopes and filters) and the engine's pool of 200 voices with choke groups and stealing.
#include "platform/audio/KVSampler/cAEEnvelope.h"
#include "platform/audio/KVSampler/cAESampleWindow.h"
#include "platform/audio/KVSampler/cAEVoiceFilter.h"
#include "platform/audio/KVSampler/scAEGlobals.h"
#include "platform/audio/KVShared/iMultiSample.h"
#include "platform/common/DspModulation.h"
#include "platform/common/PageMemory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class cAEKPSlotParams;

// The kit channels' silent marks, a bit per channel (set: silent), in words of 64 channels, so that a
// block's marks are set, cleared and scanned a word at a time.
class cAESilentMarks
{
public:
    // iCount channels, all silent.
    void Assign(int iCount)
    {
        fCount = std::max(iCount, 0);
        fWords.assign((size_t(fCount) + 63) / 64, 0);
        SetAll();
    }
    int Size() const { return fCount; }
    bool Silent(int c) const { return ((fWords[size_t(c) >> 6] >> (c & 63)) & 1u) != 0; }
    void MarkWritten(int c) { fWords[size_t(c) >> 6] &= ~(uint64_t(1) << (c & 63)); }
    // Marks written the channels below 64 whose bits are set.
    void MarkWrittenBits(uint64_t iBits)
    {
        if (!fWords.empty())
            fWords[0] &= ~iBits;
    }
    // Word w: channels 64w .. 64w + 63 (none set past the count).
    uint64_t Word(int w) const { return fWords[size_t(w)]; }
    void SetAll()
    {
        for (size_t w = 0; w < fWords.size(); ++w)
        {
            const int rest = fCount - int(64 * w);
            fWords[w] = rest >= 64 ? ~uint64_t(0) : (uint64_t(1) << rest) - 1;
        }
    }

private:
    std::vector<uint64_t> fWords;
    int fCount = 0;
};

constexpr int kAEMaxVoices = 200;
constexpr int kAEPedalDownGroup = -10;

enum eTriggerMode
{
    eTriggerMode_Normal = 0,
    eTriggerMode_PedalDown = 2,
    eTriggerMode_Noise = 3,
};

// A silenced slot's voices (muted, or another slot soloed) fade out over this long, and back in when it
// is heard again: a ringing cymbal stops at once, without a click.
constexpr float kAEMuteFadeSeconds = 0.003f;

// The change of a voice's mute gain per amplitude step (two frames) at rate iRate (44,100 when not set).
inline float MuteStep(float iRate)
{
    return 2.0f / (kAEMuteFadeSeconds * (iRate > 0.0f ? iRate : 44100.0f));
}

// What the voices read of their engine, kept current by its per-block control.
struct cAEEngineState
{
    float fSampleRate = -1.0f;
    float fMuteStep = MuteStep(-1.0f);
    double fBendFactor = 1.0;
    float fVibratoRate = 0.1f;
    float fVibratoDepth = 0.0f;
    float fXMod = 0.0f;
    int fFilterEnvUpdateRate = 2;
    double fHostTimeSeconds = 0.0; // set before each voice start
};

// The Catmull-Rom weights: 256 rows for t = i/256 (see CatmullRomWeights).
const float (&GetCatmullRomTable())[256][4];
// Turns the resampler's straight path (a sample at the output rate, unpitched) off and on again, so tests
// can compare it with the general path; on by default. // [any]
void AESetStraightResampling(bool iOn);
// Turns off and on again the mixed kernels' adds of a signal straight into its two kit channels (else it
// goes through a scratch block), so tests can compare the two; on by default. // [any]
void AESetDirectFanOut(bool iOn);
// The widest vectors the pair kernels may take, in floats: 4 (the baseline), 8 (AVX) or 16 (AVX-512),
// held to what the processor has; the widest by default. Tests compare the widths. Returns the width now
// in effect. // [any]
int AESetKernelWidth(int iFloats);

struct cAEMonoChannel
{
    cAEMonoChannel() = default;
    explicit cAEMonoChannel(cAEWindowFrames& iFrames) : fWindow(iFrames) {}

    cAESampleWindow fWindow;
    float fGain = 0.0f;
    float fBalance = 0.5f;
    float fSmoothing = 0.0f; // 40 Hz one-pole coefficient
    float fCutP = 0.0f, fCutM = 0.0f;
    cAEFilterState fFilter;
};

// Two stereo voice channels rendered together; index i of the four-entry arrays is signal i (L1, R1, L2,
// R2), the lane it takes in the pair kernels.
struct cAEChannelPair
{
    cAEChannelPair() = default;
    cAEChannelPair(cAEWindowFrames& iFirst, cAEWindowFrames& iSecond) : fFirst(iFirst), fSecond(iSecond) {}

    alignas(16) float fCutP[4] = {};
    alignas(16) float fCutM[4] = {};
    alignas(16) float fGainsA[4] = {}; // current 2x2 matrix of the first channel
    alignas(16) float fGainsB[4] = {}; // and of the second
    // Where the gains move: PairTargets as the voice last worked them out (at its start, and again
    // after a write of the slot's level or mixer).
    alignas(16) float fTargetA[4] = {};
    alignas(16) float fTargetB[4] = {};
    // The straight path's mix (diagonal or full) once its check found the gains at their targets; -1
    // until then, and again when the targets change (no block but a smoothed one moves the gains).
    int8_t fSettledMix = -1;
    cAESampleWindow fFirst, fSecond;
    cAEPairFilterState fFilter;
};

// A pair's 64 frames of its four signals (L1, R1, L2, R2) in one of two layouts: frame vectors, one
// signal per lane (the form of the filter and the cut stage, which run along the frames), or one row of
// 64 frames per signal (the resamplers' and the gains' form, four frames per vector).
struct cAEPairSignals
{
    alignas(16) float fData[4 * kAEBlockFrames];
    bool fLanes = false;                // frame n at fData[4n]; else signal s at fData[64s]
    bool fRendered[2] = {false, false}; // the first and the second window rendered this block

    __m128* Frames() { return reinterpret_cast<__m128*>(fData); }
    const __m128* Frames() const { return reinterpret_cast<const __m128*>(fData); }
    float* Row(int s) { return fData + kAEBlockFrames * s; }
    const float* Row(int s) const { return fData + kAEBlockFrames * s; }
    void ToLanes(); // [audio]
    void ToRows();  // [audio]
};

// What a pair's output stage takes for one block.
struct cAEPairOutput
{
    // Nothing set: the voice's render sets every member itself.
    enum eUnset
    {
        kUnset
    };
    cAEPairOutput() : fTargetA{}, fTargetB{}, fDest{} {}
    explicit cAEPairOutput(eUnset) {}

    const float* fAmp = nullptr; // 32 amplitude gains, one per two frames
    bool fUnity = false;         // every amplitude gain is 1
    float fHiCoef = 1.0f, fLoCoef = 0.0f;
    float fSmoothing = 0.0f; // the slot's gain smoothing coefficient
    float fTargetA[4], fTargetB[4];
    float* fDest[4];
};

// Where a pair's four signals go. Signal j goes into fDest[j], its one kit channel (or the discard
// block), and into fAlso[j] when it has a second; the signals in fSeveral, which have more than one kit
// channel, go through scratch block j instead unless fFan (then added to them after the render).
// fWritten: the kit channels the signals reach, as bits, when none lies past 63 (fBits).
struct cAEPairRoute
{
    float* fDest[4];
    float* fAlso[4];
    unsigned fSeveral;
    bool fFan, fBits;
    uint64_t fWritten;
};

inline bool IsAligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15u) == 0;
}

// dst = a + b over iCount floats (a multiple of 4), four at a time, for buffers without 16-byte alignment.
// [any]
void AddFloatsUnaligned(float* oDst, const float* iA, const float* iB, int iCount);
// Zeroes one block (kAEBlockFrames floats) of any alignment in the widest vector stores the kernels take: a
// memset of a block's constant size becomes a string store whose start-up costs more than the stores. //
// [any]
void ClearBlockUnaligned(float* oDst);
// Zeroes block iBlocks[i] for each bit i set in iBits, and copies iSrc[c] into oDst[c] for each of iCount
// blocks (buffers of any alignment that do not overlap): as above, with the kernels' width chosen once for
// them all. // [any]
void ClearBlocksUnaligned(float* const* iBlocks, uint64_t iBits);
void CopyBlocksUnaligned(float* const* oDst, const float* const* iSrc, int iCount);

// The rows and values a start needs, gathered by the trigger.
struct cAEStartRequest
{
    const cAEKeymapEntry* fRow = nullptr;
    cAEKPSlotParams* fSlot = nullptr;
    const cAEAlternate* fAlternate = nullptr;
    float fVelocity = 0.0f;
    float fGain = 0.0f;
    const float* fChannelGains = nullptr;
    int fFrameOffset = 0;
    class cAEVoice* fPrevious = nullptr;
    double fRatio = 1.0;
    eTriggerMode fMode = eTriggerMode_Normal;
    iSampleDataLayer* fLayer = nullptr;
    std::shared_ptr<iMultiSample> fStack;
};

class cAEVoice
{
public:
    // The windows play from iFrames, nine frames of window memory, as their owner keeps it.
    cAEVoice(const cAEEngineState* iEngine, cAEWindowFrames* iFrames)
        : fEngine(iEngine), fMono(iFrames[0]), fPairs{{iFrames[1], iFrames[2]},
                                                      {iFrames[3], iFrames[4]},
                                                      {iFrames[5], iFrames[6]},
                                                      {iFrames[7], iFrames[8]}}
    {
    }
    cAEVoice(const cAEVoice&) = delete;
    cAEVoice& operator=(const cAEVoice&) = delete;

    void Start(const cAEStartRequest& iRequest, int iOwnGroup); // [audio]
    // Release: the fade falls over the slot's MuteTime (a half-muting fade is squared first). // [audio]
    void Release();
    void EnterEnvelopeRelease(); // [audio]
    // Inline: the pool asks every voice it walks, before and after its render. // [audio]
    bool IsSounding() { return fSounding && (fKnownSounding || StillSounding()); }
    // Renders the block into the kit channels. // [audio]
    // The kit channels below 64 it wrote are added to ioWritten as bits, the others marked in ioSilent.
    // ioKitChannels holds the same buffers whenever it is the same array: the routes keep them.
    void Render(cAESilentMarks& ioSilent, uint64_t& ioWritten, float** ioKitChannels, float* iDiscard,
                float* const* iScratch);
    void Reset(float iSampleRate); // [audio]

    // How a pair's render went.
    enum ePairRender
    {
        ePairRender_None,      // nothing rendered: the pair fell silent
        ePairRender_Direct,    // into the route's kit channels
        ePairRender_ViaScratch // its signals on several kit channels into the scratch blocks
    };

    // A pair's block after the resamplers: drive and filter (when iFilter is given) for the windows that
    // rendered, then the output stage. // [audio]
    static void FinishChannelPair(cAEPairSignals& ioSignals, const cAEVoiceFilter* iFilter,
                                  const cAEFilterSettings& iSettings, const cAEPairOutput& iOut,
                                  cAEChannelPair& ioPair);
    // The output kernels: cut stage on or off, gains moving (smoothed) or at their targets. The cut
    // kernels take frame vectors, the others either layout. // [audio]
    static void MixPairSmoothedCut(const cAEPairSignals& iSignals, const cAEPairOutput& iOut,
                                   cAEChannelPair& ioPair);
    static void MixPairCut(const cAEPairSignals& iSignals, const cAEPairOutput& iOut, cAEChannelPair& ioPair);
    static void MixPairSmoothed(const cAEPairSignals& iSignals, const cAEPairOutput& iOut,
                                cAEChannelPair& ioPair);
    static void MixPairDirect(const cAEPairSignals& iSignals, const cAEPairOutput& iOut,
                              cAEChannelPair& ioPair);

    float GetElapsedSeconds();
    float GetLayerLevelDb();
    float GetLayerPosition();
    float GetLinearLevel();
    float GetLevelDb();

    eTriggerMode fMode = eTriggerMode_Normal;
    const cAEEngineState* fEngine;
    cAEMonoChannel fMono;
    cAEChannelPair fPairs[4];
    int fSlotIndex = 0, fStrokeTypeIndex = 0;
    float fVelocity = 0.0f;
    int fVoiceStealingGroup = 0;
    cAEKPSlotParams* fSlot = nullptr;
    bool fReleasing = false, fHalfMuting = false;
    float fHalfMuteSpeed = 1.0f, fFade = 1.0f;
    // 1 while the slot is heard, 0 once its mute or a solo elsewhere has faded the voice out; between,
    // it moves by the engine's mute step per amplitude step. Exactly 1 leaves the amplitude gains as
    // they are.
    float fMuteGain = 1.0f;
    int fOwnGroup = 0;
    bool fNoteOffModeSeen = false, fSounding = false;
    // The last check found the voice sounding, and nothing it looks at has moved since: only the render
    // moves the windows and the cut stage, and a window's length stays while it holds its sample.
    bool fKnownSounding = false;
    // Bit k: pair k got a sample at the start (bit 4: the mono channel). A channel that got none starts at
    // rest and stays so until the next start; the render skips it unasked.
    unsigned fStartedChannels = 0;
    // The first window of the lowest pair in fStartedChannels (null: none), set with it: the render's
    // usual check that the voice still sounds looks at it alone.
    const cAESampleWindow* fLeadWindow = nullptr;
    // The pairs' routes resolved into the kit channels fRoutedKit and the discard block fRoutedDiscard
    // (the pool's own, the same block after block) as the slot's fRouteChanges stood; null: none yet.
    cAEPairRoute fRoutes[4];
    float** fRoutedKit = nullptr;
    const float* fRoutedDiscard = nullptr;
    uint32_t fRouteChanges = 0;
    // The slot's fGainChanges when the pairs' targets were worked out.
    uint32_t fGainChanges = 0;
    double fBaseRatio = 1.0, fBendFactor = 1.0, fEffectiveRatio = 1.0;
    bool fIgnoresBend = false;
    bool fPitchEnvActive = false;
    cAEEnvelopeState fPitchEnv;
    int fPitchHold = 0;
    float fPitchDepth = 1.0f, fPitchLastMultiplier = 1.0f;
    cAELfo fVibrato{LfoShapeSine, {0.0f, 0.0f}, 0.0f, 0.0f};
    iSampleDataLayer* fLayer = nullptr;
    std::shared_ptr<iMultiSample> fStack;
    const float* fChannelGains = nullptr;
    float fGain = 0.0f;
    bool fAmpEnvActive = false;
    cAEEnvelopeState fAmpEnv;
    int fAmpHold = 0;
    float fAmpAttackRate = 100.0f;
    float fAmpEstimate = 1.0f;
    cAEEnvelopeState fFilterEnv;
    float fFilterVelAmount = 0.0f, fFilterAttackRate = 100.0f;
    cAEVoiceFilter fFilter;

private:
    // A sounding voice's check: a window still reads, or a cut stage still rings; else it falls silent.
    // iLengthsRead: every window that holds a supplier has read its length into fLength this block (the
    // render's end), so the suppliers are not asked again. // [audio]
    bool StillSounding(bool iLengthsRead = false);
    // 8 pitch multipliers, 32 amplitude gains; false when the fade is spent. // [audio]
    bool ComputeEnvelopes(float* oPitch, float* oAmp, bool& oUnity);
    // The mute gain, stepped toward 0 while the slot is silenced and toward 1 otherwise, into the 32
    // amplitude gains. // [audio]
    void ApplyMuteGain(float* ioAmp, bool& ioUnity);
    void ComputeFilterEnvelope(float* oValues);
    // Bit j of iScratch marks destination j as a scratch block, cleared only once the channel is
    // known to render (most of a voice's channels have nothing to play). // [audio]
    bool RenderMonoChannel(float* iDest, unsigned iScratch, double iRatio, const float* iPitch,
                           const float* iAmp, bool iUnity, bool iKeep);
    // iFan: the route's fFan, when the direct fan-out is on; iStages: the slot's filter or cut stage is on.
    // [audio]
    inline ePairRender RenderChannelPair(int k, const cAEPairRoute& iRoute, bool iFan, bool iStages,
                                         float* const* iScratch, double iRatio, const float* iPitch,
                                         const float* iAmp, bool iUnity, bool iKeep);
    // The pair's windows in iMask (or none, while its cut stage rings out) through the filter, the cut
    // stage and the output stage, in frame vectors. Out of line: the pair render keeps a small frame.
    // [audio]
    [[gnu::noinline]] void RenderPairThroughStages(cAEChannelPair& ioPair, unsigned iMask, double iStep0,
                                                   const float* iPitch, const cAEPairOutput& iOut);
    // Inline: out of line it is a call through the library's symbol table, and a start that may steal
    // scores every sounding voice over all nine windows.
    cAESampleWindow* WindowOf(int iVoiceChannel)
    {
        if (iVoiceChannel == 0)
            return &fMono.fWindow;
        cAEChannelPair& pair = fPairs[(iVoiceChannel - 1) / 2];
        return (iVoiceChannel - 1) % 2 == 0 ? &pair.fFirst : &pair.fSecond;
    }
    // Pair k's target gains (the 2x2 matrices of its two channels), computed one way at the start and
    // after a gain write so that a voice starts settled. // [audio]
    void PairTargets(int k, float* oA, float* oB) const;
};

class cAEVoicePool
{
public:
    cAEVoicePool(const cAEEngineState* iEngine, const scAEGlobals& iKit);
    ~cAEVoicePool();
    cAEVoicePool(const cAEVoicePool&) = delete;
    cAEVoicePool& operator=(const cAEVoicePool&) = delete;

    cAEVoice* StartVoice(const cAEStartRequest& iRequest);          // [audio]
    void ReleaseAll();                                              // [audio]
    void ReleaseGroup(int iGroup, bool iHalfMute, float iFactor);   // [audio]
    void ReleaseEnvelopesOfGroup(int iGroup);                       // [audio]
    void ReleasePedalDownVoices();                                  // [audio]
    cAEVoice* FindLoudestOfGroup(int iGroup, float* oLoudness);     // [audio]
    cAEVoice* FindLoudestOfGroupAsLevel(int iGroup, float* oLevel); // [audio]
    int CountActiveVoices(bool iAll);                               // [audio]
    void Reset(float iSampleRate);                                  // [audio]
    // Makes present the frames' pages of the first iCount voices, the ones a total voice count of iCount
    // plays: before processing starts, and again from the message thread when the count grows. Frames of
    // voices no count reached stay untouched. Cheap when nothing is missing. // [any]
    void PrefaultVoices(int iCount);
    // Renders the sounding voices into the kit channels and returns how many sound after it. ioSilent
    // comes in as the last render left it (the channels' buffers untouched since): a channel it marks
    // silent is still clear and is not cleared again (every channel is, in the first render after a
    // reset). An array given again holds the same buffers. // [audio]
    int Render(cAESilentMarks& ioSilent, int iNumChannels, float** ioKitChannels);
    // Bend factor and effective ratio of every voice that follows the bend. // [audio]
    void ApplyBend(double iRatio);

    int fTotalVoiceCount = 20, fMinActiveVoiceCount = 4, fMaxActiveVoiceCount = 16;
    cAEVoice* fVoices[kAEMaxVoices] = {}; // into fVoiceMemory, in order

private:
    // The lowest-scored voice among the sounding ones that are (iReleasing) or are not releasing.
    cAEVoice* ScoreCandidate(const cAEKeymapEntry* iRow, bool iReleasing);
    // Gathers those voices in pool order with their levels into fScored and counts them, with the new
    // row, per stealing group, slot and stroke type; returns how many.
    int GatherScored(const cAEKeymapEntry* iRow, bool iReleasing);
    // The lowest-scored gathered voice still in fScored (the first on ties; its index in oIndex), with the
    // lowest and highest scores; null when none is left.
    cAEVoice* LowestScored(int* oIndex, float* oMin, float* oMax);
    // Adds iStep to the voice's counters.
    void CountScored(const cAEVoice& iVoice, int iStep);
    int* StrokeCounter(int iSlot, int iType);
    // Where the walks over the sounding voices end.
    int SoundingEnd() const { return std::min(fTotalVoiceCount, fSoundingEnd); }

    // The 200 voices in one array (under 1 MB), and their windows' frames in another (some 14 MB), written
    // only as a voice plays; Prefault makes the frames' pages present before that.
    cPageBlock fVoiceMemory;
    cPageBlock fFrameMemory;
    std::atomic<int> fPrefaultedVoices{0};
    std::vector<int> fPerSlot, fPerGroup;
    std::vector<std::vector<int>> fPerStrokeType;
    cAEVoice* fScored[kAEMaxVoices] = {}; // null once stolen
    float fScoredLevelDb[kAEMaxVoices] = {};
    int fNumScored = 0;
    // No voice from here on sounds: the walks stop here. Raised by a start, lowered by the render.
    int fSoundingEnd = 0;
    bool fKitClear = false; // the kit channels the last render marked silent are clear
    // On cache lines of their own, as the kit channels (see cKVSamplerBlock).
    alignas(64) float fScratch[4][kAEBlockFrames] = {};
    alignas(64) float fDiscard[kAEBlockFrames] = {};
};
