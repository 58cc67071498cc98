/*
 * Implements the guitar model's sample helpers: preparing for a sample rate, decoding a shared WAV
 * file down to its first channel, suppliers that either own their frames or point into a shared
 * file's frames, velocity-layer lookup, gap filling of the 128-note tables, and the grip notation
 * with its pitch-class mask. A supplier over a shared file keeps the resource beside its frame
 * pointer and calls release on it when destroyed. The gap fill repeats whole passes until one
 * changes nothing, so filled notes spread one semitone per pass.
 */
#include "platform/audio/BlockSystem/GuitarLab/GuitarLabSamples.h"

#include "engine/QuilloResources/ResourceCatalogs.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Block::GuitarLab
{

void cTiming::prepare(double iSampleRate)
{
    // The graph is prepared with positive rates; anything else keeps the recorded rate.
    if (!(iSampleRate >= 1000.0 && iSampleRate <= 1000000.0))
        iSampleRate = kSourceRate;
    // A NaN rate fails both comparisons above and so also falls back to kSourceRate.
    fSampleRate = static_cast<float>(iSampleRate);
    // Exact constants at 44,100 Hz avoid any rounding at the recorded rate; 48,000 Hz gives fScale
    // 0.91875 and 48 frames per ms.
    fScale = iSampleRate == kSourceRate ? 1.0f : static_cast<float>(kSourceRate / iSampleRate);
    fFramesPerMs = iSampleRate == kSourceRate ? 44.1f : static_cast<float>(iSampleRate * 0.001);
}

std::shared_ptr<iUserResourceBase> cCachedSampleData::create(int iByteCount, const void* iBytes, const char*,
                                                             const void*)
{
    auto data = std::make_shared<cCachedSampleData>();
    // Empty or null input gives data with no frames and zero channels.
    if (iByteCount <= 0 || !iBytes)
        return data;
    std::vector<float> interleaved;
    int channels = 1;
    parseWav(iByteCount, iBytes, interleaved, &channels);
    data->fNumChannels = channels;
    if (channels <= 1)
        data->fFrames = std::move(interleaved);
    else
    {
        // The model plays one float per frame: a file of more channels gives its first.
        const size_t frames = interleaved.size() / static_cast<size_t>(channels);
        // 1,000 stereo floats give 500 frames, frame i taking interleaved[2i].
        data->fFrames.resize(frames);
        for (size_t i = 0; i < frames; ++i)
            data->fFrames[i] = interleaved[i * static_cast<size_t>(channels)];
    }
    return data;
}

// fOwnFrames is declared first and so is filled before fData points into it; the deleted copy
// keeps two suppliers from sharing that pointer.
cAEDataSupplier::cAEDataSupplier(std::vector<float> iFrames)
    : fOwnFrames(std::move(iFrames)), fData(fOwnFrames.data()), fLength(static_cast<int>(fOwnFrames.size()))
{
}

// The length is capped at INT_MAX / 2 frames, so a longer file is played only up to that point.
cAEDataSupplier::cAEDataSupplier(std::shared_ptr<iSharedUserResource> iResource,
                                 const cCachedSampleData& iData)
    : fResource(std::move(iResource)), fData(iData.fFrames.data()),
      fLength(static_cast<int>(std::min<size_t>(iData.fFrames.size(), std::numeric_limits<int>::max() / 2)))
{
}

cAEDataSupplier::~cAEDataSupplier()
{
    if (fResource)
        fResource->release();
}

const cAESampleLayer* cAESampleStack::findLayer(int iVelocity) const
{
    // Layers are searched in order and bounds are exclusive, so they must rise; with bounds 40, 90
    // and none, velocity 40 gets the second layer, and any velocity past every bound falls back to
    // the last.
    for (const cAESampleLayer& layer : fLayers)
    {
        if (layer.fUpperBound > iVelocity)
            return &layer;
    }
    return fLayers.empty() ? nullptr : &fLayers.back();
}

float nominalFrequency(int iNote)
{
    // 0.083333336f is 1/12; note 81 gives 440 × 2^(12/12) = 880 Hz.
    return 440.0f * std::pow(2.0f, static_cast<float>(iNote - 69) * 0.083333336f);
}

void FillNoteGaps(tNoteTable& ioTable)
{
    std::array<bool, 128> empty{};
    for (;;)
    {
        bool changed = false;
        // The emptiness is taken before the pass, so an entry filled in this pass is not copied
        // onward until the next; an all-empty table stops after one pass.
        for (size_t j = 0; j < ioTable.size(); ++j)
            empty[j] = ioTable[j].fAlternates.empty();
        // Filling j + 1 from j shifts up a semitone; when j sits between two filled notes, the
        // second branch runs later in the pass and overwrites it from j + 1, so the higher
        // neighbour wins the tie.
        for (size_t j = 0; j + 1 < ioTable.size(); ++j)
        {
            if (!empty[j] && empty[j + 1])
            {
                ioTable[j + 1].fAlternates = ioTable[j].fAlternates;
                ioTable[j + 1].fShift = ioTable[j].fShift + 1.0f;
                // The nominal frequency stays the source note's; only fShift records the distance.
                ioTable[j + 1].fNominalFrequency = ioTable[j].fNominalFrequency;
                changed = true;
            }
            else if (empty[j] && !empty[j + 1])
            {
                ioTable[j].fAlternates = ioTable[j + 1].fAlternates;
                ioTable[j].fShift = ioTable[j + 1].fShift - 1.0f;
                ioTable[j].fNominalFrequency = ioTable[j + 1].fNominalFrequency;
                changed = true;
            }
        }
        if (!changed)
            return;
    }
}

int gripFret(char iCharacter)
{
    if (iCharacter >= '0' && iCharacter <= '9')
        return iCharacter - '0';
    if (iCharacter >= 'A' && iCharacter <= 'W')
        return iCharacter - 'A' + 10;
    return -1;
}

char fretCharacter(int iFret)
{
    if (iFret >= 0 && iFret <= 9)
        return static_cast<char>('0' + iFret);
    if (iFret >= 10 && iFret <= 32)
        return static_cast<char>('A' + iFret - 10);
    return 'X';
}

uint32_t PitchClassMask(const std::string& iGrip, float* oMeanFret)
{
    uint32_t mask = 0;
    int sum = 0;
    int count = 0;
    for (size_t s = 0; s < iGrip.size() && s < static_cast<size_t>(kNumStrings); ++s)
    {
        const int fret = gripFret(iGrip[s]);
        if (fret < 0)
            continue;
        // Bit 0 is never set; "X32010" sets bits 1 (C), 5 (E) and 8 (G), mask 290, with mean fret
        // 6 / 5 = 1.2.
        mask |= 1u << ((fret + kOpenPitch[s]) % 12 + 1);
        sum += fret;
        ++count;
    }
    if (oMeanFret)
        *oMeanFret = count ? static_cast<float>(sum) / static_cast<float>(count)
                           : std::numeric_limits<float>::quiet_NaN();
    return mask;
}

} // namespace Block::GuitarLab
