#include "platform/audio/KVSampler/cAEKPSlotParams.h"
#include "platform/audio/KVSampler/cAEVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

cAEVoicePool::cAEVoicePool(const cAEEngineState* iEngine, const scAEGlobals& iKit)
{
    for (cAEVoice*& v : fVoices)
        v = new (std::align_val_t(16)) cAEVoice(iEngine);
    fPerSlot.assign(size_t(iKit.GetNumSlots()), 0);
    fPerGroup.assign(iKit.fVoiceStealingGroupNames.size(), 0);
    fPerStrokeType.resize(size_t(iKit.GetNumSlots()));
    for (int s = 0; s < iKit.GetNumSlots(); ++s)
        fPerStrokeType[size_t(s)].assign(size_t(std::max(iKit.GetSlot(s).fNumStrokeTypes, 1)), 0);
    Reset(iEngine->fSampleRate);
}

cAEVoicePool::~cAEVoicePool()
{
    for (cAEVoice* v : fVoices)
    {
        v->~cAEVoice();
        ::operator delete(v, std::align_val_t(16));
    }
}

void cAEVoicePool::Reset(float iSampleRate)
{
    for (cAEVoice* v : fVoices)
        v->Reset(iSampleRate);
}

int cAEVoicePool::CountActiveVoices(bool iAll)
{
    int n = 0;
    for (int i = 0; i < fTotalVoiceCount; ++i)
        if (fVoices[i]->IsSounding() && (iAll || !fVoices[i]->fReleasing))
            ++n;
    return n;
}

void cAEVoicePool::ReleaseAll()
{
    for (int i = 0; i < fTotalVoiceCount; ++i)
        if (fVoices[i]->IsSounding() && !fVoices[i]->fReleasing)
            fVoices[i]->Release();
}

void cAEVoicePool::ReleaseGroup(int iGroup, bool iHalfMute, float iFactor)
{
    // Group 0 is no group: it names no voice.
    if (iGroup == 0)
        return;
    for (int i = 0; i < fTotalVoiceCount; ++i)
    {
        cAEVoice& v = *fVoices[i];
        if (!v.IsSounding() || v.fReleasing || v.fOwnGroup != iGroup)
            continue;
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
    for (int i = 0; i < fTotalVoiceCount; ++i)
    {
        cAEVoice& v = *fVoices[i];
        if (v.IsSounding() && !v.fReleasing && v.fOwnGroup == iGroup)
            v.EnterEnvelopeRelease();
    }
}

void cAEVoicePool::ReleasePedalDownVoices()
{
    for (int i = 0; i < fTotalVoiceCount; ++i)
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
    for (int i = 0; i < fTotalVoiceCount; ++i)
    {
        cAEVoice& v = *fVoices[i];
        if (!v.IsSounding() || v.fReleasing || v.fHalfMuting || v.fMode != eTriggerMode_Normal ||
            v.fOwnGroup != iGroup)
            continue;
        const float loudness = std::pow(10.0f, v.GetLayerLevelDb() / 20.0f) * v.fGain;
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
    for (int i = 0; i < fTotalVoiceCount; ++i)
    {
        cAEVoice& v = *fVoices[i];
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

cAEVoice* cAEVoicePool::ScoreCandidate(const cAEKeymapEntry* iRow, bool iReleasing, float* oMin, float* oMax)
{
    std::fill(fPerSlot.begin(), fPerSlot.end(), 0);
    std::fill(fPerGroup.begin(), fPerGroup.end(), 0);
    for (auto& types : fPerStrokeType)
        std::fill(types.begin(), types.end(), 0);
    auto countStroke = [&](int iSlot, int iType) -> int*
    {
        if (iSlot < 0 || size_t(iSlot) >= fPerStrokeType.size())
            return nullptr;
        auto& types = fPerStrokeType[size_t(iSlot)];
        return iType >= 0 && size_t(iType) < types.size() ? &types[size_t(iType)] : nullptr;
    };
    if (iRow && size_t(iRow->fSlotIndex) < fPerSlot.size())
    {
        ++fPerSlot[size_t(iRow->fSlotIndex)];
        if (int* c = countStroke(iRow->fSlotIndex, iRow->fStrokeTypeIndex))
            ++*c;
    }
    for (int i = 0; i < fTotalVoiceCount; ++i)
    {
        cAEVoice& v = *fVoices[i];
        if (!v.IsSounding() || v.fReleasing != iReleasing)
            continue;
        if (size_t(v.fVoiceStealingGroup) < fPerGroup.size())
            ++fPerGroup[size_t(v.fVoiceStealingGroup)];
        if (size_t(v.fSlotIndex) < fPerSlot.size())
            ++fPerSlot[size_t(v.fSlotIndex)];
        if (int* c = countStroke(v.fSlotIndex, v.fStrokeTypeIndex))
            ++*c;
    }
    float lo = 1e11f, hi = -1e11f;
    cAEVoice* candidate = nullptr;
    for (int i = 0; i < fTotalVoiceCount; ++i)
    {
        cAEVoice& v = *fVoices[i];
        if (!v.IsSounding() || v.fReleasing != iReleasing)
            continue;
        const int* strokes = countStroke(v.fSlotIndex, v.fStrokeTypeIndex);
        const float score =
            v.GetLevelDb() -
            3.0f * float(size_t(v.fVoiceStealingGroup) < fPerGroup.size()
                             ? fPerGroup[size_t(v.fVoiceStealingGroup)]
                             : 0) -
            3.0f * float(size_t(v.fSlotIndex) < fPerSlot.size() ? fPerSlot[size_t(v.fSlotIndex)] : 0) -
            6.0f * float(strokes ? *strokes : 0);
        if (score < lo)
        {
            lo = score;
            candidate = &v;
        }
        hi = std::max(hi, score);
    }
    *oMin = lo;
    *oMax = hi;
    return candidate;
}

cAEVoice* cAEVoicePool::StartVoice(const cAEStartRequest& r)
{
    const int ownGroup = r.fMode == eTriggerMode_PedalDown ? kAEPedalDownGroup : r.fRow->fOwnGroup;
    if (r.fRow->fChokeGroup != 0)
        for (int i = 0; i < fTotalVoiceCount; ++i)
        {
            cAEVoice& v = *fVoices[i];
            if (v.IsSounding() && !v.fReleasing && v.fOwnGroup == r.fRow->fChokeGroup)
                v.Release();
        }
    int n = CountActiveVoices(false);
    while (n >= fMinActiveVoiceCount)
    {
        float lo = 0, hi = 0;
        cAEVoice* candidate = ScoreCandidate(r.fRow, false, &lo, &hi);
        const float bound =
            80.0f / float(fMaxActiveVoiceCount - fMinActiveVoiceCount) * float(fMaxActiveVoiceCount - n);
        if (!candidate || !(hi - lo >= bound))
            break;
        candidate->Release();
        n = CountActiveVoices(false);
    }
    cAEVoice* voice = nullptr;
    for (int i = 0; i < fTotalVoiceCount && !voice; ++i)
        if (!fVoices[i]->IsSounding())
            voice = fVoices[i];
    float lo = 0, hi = 0;
    if (!voice)
        voice = ScoreCandidate(r.fRow, true, &lo, &hi);
    // Every voice sounding and none releasing: the lowest-scored of them is reused.
    if (!voice)
        voice = ScoreCandidate(r.fRow, false, &lo, &hi);
    if (!voice)
        return nullptr;
    voice->Start(r, ownGroup);
    return voice;
}

void cAEVoicePool::Render(std::vector<bool>& ioSilent, int iNumChannels, float** ioKit)
{
    std::fill(ioSilent.begin(), ioSilent.end(), true);
    for (int c = 0; c < iNumChannels; ++c)
        std::memset(ioKit[c], 0, sizeof(float) * kAEBlockFrames);
    std::memset(fDiscard, 0, sizeof(fDiscard));
    float* scratch[4] = {fScratch[0], fScratch[1], fScratch[2], fScratch[3]};
    for (int i = 0; i < fTotalVoiceCount; ++i)
        if (fVoices[i]->IsSounding())
            fVoices[i]->Render(ioSilent, ioKit, fDiscard, scratch);
}

void cAEVoicePool::ApplyBend(double iRatio)
{
    for (int i = 0; i < fTotalVoiceCount; ++i)
    {
        cAEVoice& v = *fVoices[i];
        if (v.fIgnoresBend)
            continue;
        v.fBendFactor = iRatio;
        v.fEffectiveRatio = iRatio * v.fBaseRatio;
    }
}
