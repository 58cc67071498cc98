/*
 * Keeps a fixed set of sampler voices and decides which voice plays each new note. The voices are
 * built in place in one page-aligned block, and each is tied to its own slice of a second block of
 * window frames. StartVoice releases the choke group, steals low-scored voices while the active
 * count is at or above the minimum, then takes a free voice, else the lowest-scored releasing or
 * sounding one. GatherScored fills the per-slot, per-group and per-stroke-type counters that
 * CountScored and LowestScored read, so it must run before either. The scans stop at SoundingEnd:
 * Render sets fSoundingEnd just past the last voice still sounding, and StartVoice raises it past
 * each voice it starts.
 */
#include "platform/audio/KVSampler/cAEKPSlotParams.h"
#include "platform/audio/KVSampler/cAEVoice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

cAEVoicePool::cAEVoicePool(const cAEEngineState* iEngine, const scAEGlobals& iKit)
    : fVoiceMemory(sizeof(cAEVoice) * kAEMaxVoices),
      fFrameMemory(sizeof(cAEWindowFrames) * kAENumVoiceChannels * kAEMaxVoices)
{
    static_assert(alignof(cAEVoice) <= 4096 && alignof(cAEWindowFrames) <= 4096,
                  "the blocks are page aligned");
    cAEVoice* voices = static_cast<cAEVoice*>(fVoiceMemory.data());
    cAEWindowFrames* frames = static_cast<cAEWindowFrames*>(fFrameMemory.data());
    // The voices write all of their block as they are made: its pages in one call, not one fault each.
    fVoiceMemory.prefault();
    // Voice i gets the kAENumVoiceChannels frames starting at frames + kAENumVoiceChannels * i;
    // because these are placement news, the destructor must call each voice's destructor itself.
    for (int i = 0; i < kAEMaxVoices; ++i)
        fVoices[i] = new (voices + i) cAEVoice(iEngine, frames + kAENumVoiceChannels * i);
    fPerSlot.assign(size_t(iKit.GetNumSlots()), 0);
    fPerGroup.assign(iKit.fVoiceStealingGroupNames.size(), 0);
    // A slot with no stroke types still gets one counter, so StrokeCounter finds type 0 for it.
    fPerStrokeType.resize(size_t(iKit.GetNumSlots()));
    for (int s = 0; s < iKit.GetNumSlots(); ++s)
        fPerStrokeType[size_t(s)].assign(size_t(std::max(iKit.GetSlot(s).fNumStrokeTypes, 1)), 0);
    // Reset also clears fKitClear, so the first Render clears every kit channel instead of relying
    // on the marks.
    Reset(iEngine->fSampleRate);
}

cAEVoicePool::~cAEVoicePool()
{
    for (cAEVoice* v : fVoices)
        v->~cAEVoice();
}

void cAEVoicePool::PrefaultVoices(int iCount)
{
    iCount = std::clamp(iCount, 0, kAEMaxVoices);
    // Only the frames of voices from done up to iCount are prefaulted; voices already covered are
    // skipped.
    int done = fPrefaultedVoices.load(std::memory_order_relaxed);
    if (iCount <= done)
        return;
    const size_t bytesPerVoice = sizeof(cAEWindowFrames) * kAENumVoiceChannels;
    fFrameMemory.prefault(bytesPerVoice * size_t(done), bytesPerVoice * size_t(iCount));
    // A failed exchange reloads done, and the loop ends once the count is at least iCount, so a
    // concurrent call that reached further is never lowered.
    while (done < iCount && !fPrefaultedVoices.compare_exchange_weak(done, iCount, std::memory_order_relaxed))
    {
    }
}

void cAEVoicePool::Reset(float iSampleRate)
{
    for (cAEVoice* v : fVoices)
        v->Reset(iSampleRate);
    // Every voice was just reset, so the scans cover none; fKitClear false makes the next Render
    // clear all kit channels.
    fSoundingEnd = 0;
    fKitClear = false;
}

int cAEVoicePool::CountActiveVoices(bool iAll)
{
    int n = 0;
    // With iAll false, releasing voices are left out of the count.
    for (int i = 0, end = SoundingEnd(); i < end; ++i)
        if (fVoices[i]->IsSounding() && (iAll || !fVoices[i]->fReleasing))
            ++n;
    return n;
}

void cAEVoicePool::ReleaseAll()
{
    for (int i = 0, end = SoundingEnd(); i < end; ++i)
        if (fVoices[i]->IsSounding() && !fVoices[i]->fReleasing)
            fVoices[i]->Release();
}

void cAEVoicePool::ReleaseGroup(int iGroup, bool iHalfMute, float iFactor)
{
    // Group 0 is no group: it names no voice.
    if (iGroup == 0)
        return;
    for (int i = 0, end = SoundingEnd(); i < end; ++i)
    {
        cAEVoice& v = *fVoices[i];
        if (!v.IsSounding() || v.fReleasing || v.fOwnGroup != iGroup)
            continue;
        // A half-mute leaves the voice sounding and starts only once: a voice already half-muting
        // keeps its first speed.
        if (!iHalfMute)
            v.Release();
        else if (!v.fHalfMuting)
        {
            v.fHalfMuting = true;
            v.fHalfMuteSpeed = iFactor;
        }
    }
}

void cAEVoicePool::ReleaseEnvelopesOfGroup(int iGroup)
{
    if (iGroup == 0)
        return;
    for (int i = 0, end = SoundingEnd(); i < end; ++i)
    {
        cAEVoice& v = *fVoices[i];
        if (v.IsSounding() && !v.fReleasing && v.fOwnGroup == iGroup)
            v.EnterEnvelopeRelease();
    }
}

void cAEVoicePool::ReleasePedalDownVoices()
{
    for (int i = 0, end = SoundingEnd(); i < end; ++i)
    {
        cAEVoice& v = *fVoices[i];
        if (v.IsSounding() && !v.fReleasing && v.fOwnGroup == kAEPedalDownGroup)
            v.Release();
    }
}

cAEVoice* cAEVoicePool::FindLoudestOfGroup(int iGroup, float* oLoudness)
{
    *oLoudness = 0.0f;
    if (iGroup == 0)
        return nullptr;
    cAEVoice* best = nullptr;
    for (int i = 0, end = SoundingEnd(); i < end; ++i)
    {
        cAEVoice& v = *fVoices[i];
        // Only normal-mode voices that are neither releasing nor half-muting can win here.
        if (!v.IsSounding() || v.fReleasing || v.fHalfMuting || v.fMode != eTriggerMode_Normal ||
            v.fOwnGroup != iGroup)
            continue;
        // Converts dB to linear and multiplies by the voice gain: -6 dB with gain 0.5 gives about
        // 0.501 * 0.5 = 0.25.
        const float loudness = std::pow(10.0f, v.GetLayerLevelDb() / 20.0f) * v.fGain;
        // The first eligible voice is taken even at loudness 0, so a null result means no voice
        // matched.
        if (!best || loudness > *oLoudness)
        {
            best = &v;
            *oLoudness = loudness;
        }
    }
    return best;
}

cAEVoice* cAEVoicePool::FindLoudestOfGroupAsLevel(int iGroup, float* oLevel)
{
    *oLevel = 0.0f;
    if (iGroup == 0)
        return nullptr;
    cAEVoice* best = nullptr;
    for (int i = 0, end = SoundingEnd(); i < end; ++i)
    {
        cAEVoice& v = *fVoices[i];
        // Unlike FindLoudestOfGroup, half-muting and non-normal-mode voices count here, ranked by
        // the voice's own linear level.
        if (!v.IsSounding() || v.fReleasing || v.fOwnGroup != iGroup)
            continue;
        const float level = v.GetLinearLevel();
        if (!best || level > *oLevel)
        {
            best = &v;
            *oLevel = level;
        }
    }
    return best;
}

int* cAEVoicePool::StrokeCounter(int iSlot, int iType)
{
    // A slot or type out of range gives null, and callers then skip that count.
    if (iSlot < 0 || size_t(iSlot) >= fPerStrokeType.size())
        return nullptr;
    auto& types = fPerStrokeType[size_t(iSlot)];
    return iType >= 0 && size_t(iType) < types.size() ? &types[size_t(iType)] : nullptr;
}

void cAEVoicePool::CountScored(const cAEVoice& iVoice, int iStep)
{
    // The size_t casts turn a negative index into a huge one, which fails the bounds check and
    // leaves every counter alone.
    if (size_t(iVoice.fVoiceStealingGroup) < fPerGroup.size())
        fPerGroup[size_t(iVoice.fVoiceStealingGroup)] += iStep;
    if (size_t(iVoice.fSlotIndex) < fPerSlot.size())
        fPerSlot[size_t(iVoice.fSlotIndex)] += iStep;
    if (int* c = StrokeCounter(iVoice.fSlotIndex, iVoice.fStrokeTypeIndex))
        *c += iStep;
}

int cAEVoicePool::GatherScored(const cAEKeymapEntry* iRow, bool iReleasing)
{
    std::fill(fPerSlot.begin(), fPerSlot.end(), 0);
    std::fill(fPerGroup.begin(), fPerGroup.end(), 0);
    for (auto& types : fPerStrokeType)
        std::fill(types.begin(), types.end(), 0);
    // The incoming row counts as one more voice of its slot and stroke type (not of its group), so
    // the voices sharing them score lower.
    if (iRow && size_t(iRow->fSlotIndex) < fPerSlot.size())
    {
        ++fPerSlot[size_t(iRow->fSlotIndex)];
        if (int* c = StrokeCounter(iRow->fSlotIndex, iRow->fStrokeTypeIndex))
            ++*c;
    }
    fNumScored = 0;
    for (int i = 0, end = SoundingEnd(); i < end; ++i)
    {
        cAEVoice& v = *fVoices[i];
        // iReleasing selects either only releasing voices or only non-releasing ones.
        if (!v.IsSounding() || v.fReleasing != iReleasing)
            continue;
        CountScored(v, 1);
        fScored[fNumScored] = &v;
        fScoredLevelDb[fNumScored] = v.GetLevelDb();
        ++fNumScored;
    }
    return fNumScored;
}

cAEVoice* cAEVoicePool::LowestScored(int* oIndex, float* oMin, float* oMax)
{
    float lo = 1e11f, hi = -1e11f;
    cAEVoice* candidate = nullptr;
    // Entries nulled by a steal are skipped. With none left, the result is null, oIndex is
    // untouched, and oMin stays above oMax.
    for (int i = 0; i < fNumScored; ++i)
    {
        const cAEVoice* v = fScored[i];
        if (!v)
            continue;
        const int* strokes = StrokeCounter(v->fSlotIndex, v->fStrokeTypeIndex);
        // Example: a voice at -12 dB with group count 2, slot count 3 and stroke count 1 scores
        // -12 - 6 - 9 - 6 = -33; the lowest score goes first.
        const float score =
            fScoredLevelDb[i] -
            3.0f * float(size_t(v->fVoiceStealingGroup) < fPerGroup.size()
                             ? fPerGroup[size_t(v->fVoiceStealingGroup)]
                             : 0) -
            3.0f * float(size_t(v->fSlotIndex) < fPerSlot.size() ? fPerSlot[size_t(v->fSlotIndex)] : 0) -
            6.0f * float(strokes ? *strokes : 0);
        if (score < lo)
        {
            lo = score;
            candidate = fScored[i];
            *oIndex = i;
        }
        hi = std::max(hi, score);
    }
    *oMin = lo;
    *oMax = hi;
    return candidate;
}

cAEVoice* cAEVoicePool::ScoreCandidate(const cAEKeymapEntry* iRow, bool iReleasing)
{
    GatherScored(iRow, iReleasing);
    int index = -1;
    float lo = 0, hi = 0;
    return LowestScored(&index, &lo, &hi);
}

cAEVoice* cAEVoicePool::StartVoice(const cAEStartRequest& r)
{
    const int ownGroup = r.fMode == eTriggerMode_PedalDown ? kAEPedalDownGroup : r.fRow->fOwnGroup;
    // A row with a choke group first releases every held voice whose own group is that choke
    // group.
    if (r.fRow->fChokeGroup != 0)
        for (int i = 0, end = SoundingEnd(); i < end; ++i)
        {
            cAEVoice& v = *fVoices[i];
            if (v.IsSounding() && !v.fReleasing && v.fOwnGroup == r.fRow->fChokeGroup)
                v.Release();
        }
    int n = CountActiveVoices(false);
    // The voices are scored once: a steal only takes its voice out of the counts the others' scores use.
    if (n >= fMinActiveVoiceCount)
        n = GatherScored(r.fRow, false);
    while (n >= fMinActiveVoiceCount)
    {
        int index = -1;
        float lo = 0, hi = 0;
        cAEVoice* candidate = LowestScored(&index, &lo, &hi);
        // The score spread needed to steal shrinks as n nears the maximum: with min 32, max 64 and
        // n 48 it is 80 / 32 * 16 = 40, and at n = 64 it is 0, so any candidate goes.
        const float bound =
            80.0f / float(fMaxActiveVoiceCount - fMinActiveVoiceCount) * float(fMaxActiveVoiceCount - n);
        // Because the test is written as !(>=), a NaN spread stops the stealing as well.
        if (!candidate || !(hi - lo >= bound))
            break;
        candidate->Release();
        // Taking the stolen voice out of the counts lowers the penalties of the remaining voices
        // for the next pass without a rescan.
        CountScored(*candidate, -1);
        fScored[index] = nullptr;
        --n;
    }
    cAEVoice* voice = nullptr;
    // Any voice up to fTotalVoiceCount that is not sounding counts as free, including voices past
    // fSoundingEnd.
    for (int i = 0; i < fTotalVoiceCount && !voice; ++i)
        if (!fVoices[i]->IsSounding())
            voice = fVoices[i];
    if (!voice)
        voice = ScoreCandidate(r.fRow, true);
    // Every voice sounding and none releasing: the lowest-scored of them is reused.
    if (!voice)
        voice = ScoreCandidate(r.fRow, false);
    if (!voice)
        return nullptr;
    voice->Start(r, ownGroup);
    // The voice's index comes from its address relative to fVoices[0], which works because all the
    // voices sit contiguously in one block.
    fSoundingEnd = std::max(fSoundingEnd, int(voice - fVoices[0]) + 1);
    return voice;
}

int cAEVoicePool::Render(cAESilentMarks& ioSilent, int iNumChannels, float** ioKit)
{
    // Most kit channels stay silent block after block (an idle stem, a piece not played): only the ones
    // written since their last clear are cleared, found a word of marks at a time.
    const int known = fKitClear ? std::min(ioSilent.Size(), iNumChannels) : 0;
    for (int base = 0; base < known; base += 64)
    {
        // A set mark means silent, so the complement gives the channels to clear. For example,
        // with known 70 the second word keeps bits 0 to 5 (mask 0x3F), covering channels 64 to 69.
        uint64_t dirty = ~ioSilent.Word(base / 64);
        if (known - base < 64)
            dirty &= (uint64_t(1) << (known - base)) - 1;
        ClearBlocksUnaligned(ioKit + base, dirty);
    }
    // Channels past the marks, or every channel when fKitClear is false, are cleared
    // unconditionally.
    for (int c = known; c < iNumChannels; ++c)
        ClearBlockUnaligned(ioKit[c]);
    fKitClear = true;
    // Every channel starts the block marked silent, and the voices then mark the channels they
    // write.
    ioSilent.SetAll();
    ClearBlockUnaligned(fDiscard);
    float* scratch[4] = {fScratch[0], fScratch[1], fScratch[2], fScratch[3]};
    // In pool order, as the kit channels add up; a voice's check after its render is the count's.
    int sounding = 0, end = 0;
    uint64_t written = 0; // the kit channels below 64 written, marked once at the end
    for (int i = 0, last = SoundingEnd(); i < last; ++i)
    {
        cAEVoice& v = *fVoices[i];
        if (!v.IsSounding())
            continue;
        v.Render(ioSilent, written, ioKit, fDiscard, scratch);
        // A voice that stops during its render is not counted and does not extend the end, so the
        // next scans end after the last voice still sounding.
        if (v.IsSounding())
        {
            ++sounding;
            end = i + 1;
        }
    }
    ioSilent.MarkWrittenBits(written);
    fSoundingEnd = end;
    return sounding;
}

void cAEVoicePool::ApplyBend(double iRatio)
{
    // Every voice up to fTotalVoiceCount takes the ratio, sounding or not, except those flagged to
    // ignore bend.
    for (int i = 0; i < fTotalVoiceCount; ++i)
    {
        cAEVoice& v = *fVoices[i];
        if (v.fIgnoresBend)
            continue;
        v.fBendFactor = iRatio;
        v.fEffectiveRatio = iRatio * v.fBaseRatio;
    }
}
