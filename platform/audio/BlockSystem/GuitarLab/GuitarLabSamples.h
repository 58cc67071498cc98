#pragma once
// The guitar model's sample structures: mono sample suppliers over the process's shared decoded files,
// velocity-layered stacks, the 128-note tables of a string with their gap filling, and the grip
// notation. Internal to the guitar model; tests reach them through this namespace.
#include "engine/QuilloGlobals/iSharedUserResource.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Block::GuitarLab
{

constexpr int kNumStrings = 6;
// MIDI note of each open string, string 1 (the lowest) first.
constexpr int kOpenPitch[kNumStrings] = {40, 45, 50, 55, 59, 64};
// The rate the samples were recorded at and the model's times are given for.
constexpr float kSourceRate = 44100.0f;

// The prepared rate as the model uses it: sample steps scale by kSourceRate / rate, times in frames
// and per-frame constants follow the rate, so every rate hears what 44,100 Hz hears.
struct cTiming
{
    void prepare(double iSampleRate);
    // ms to frames at the prepared rate (44.1 at 44,100 Hz).
    float frames(float iMilliseconds) const { return iMilliseconds * fFramesPerMs; }

    float fSampleRate = kSourceRate;
    float fScale = 1.0f; // kSourceRate / rate: exactly 1 at 44,100 Hz
    float fFramesPerMs = 44.1f;
};

// The first channel of one decoded WAV file, shared by every guitar block of the process.
class cCachedSampleData : public iUserResourceBase
{
public:
    // The creator of the shared user resources: parseWav, first channel kept. Throws what the WAV
    // reader throws.
    static std::shared_ptr<iUserResourceBase> create(int iByteCount, const void* iBytes, const char* iName,
                                                     const void* iContext);

    std::vector<float> fFrames;
    int fNumChannels = 0;
};

// One mono sample: its frames and the pitch correction in semitones measured for it.
class cAEDataSupplier
{
public:
    // Frames of its own (the test signal).
    explicit cAEDataSupplier(std::vector<float> iFrames);
    // The frames of a shared decoded file, acquired here and released with the supplier.
    cAEDataSupplier(std::shared_ptr<iSharedUserResource> iResource, const cCachedSampleData& iData);
    ~cAEDataSupplier();
    cAEDataSupplier(const cAEDataSupplier&) = delete;
    cAEDataSupplier& operator=(const cAEDataSupplier&) = delete;

    const float* getData() const { return fData; }
    int getLength() const { return fLength; }

    float fPitchCorrection = 0.0f;

private:
    std::vector<float> fOwnFrames;
    std::shared_ptr<iSharedUserResource> fResource;
    const float* fData = nullptr;
    int fLength = 0;
};

using tSupplierPtr = std::shared_ptr<cAEDataSupplier>;
using tAlternates = std::vector<tSupplierPtr>;

// Round-robin alternates below an exclusive upper velocity bound (none for the last layer).
struct cAESampleLayer
{
    static constexpr int kNoUpperBound = 1 << 30;
    int fUpperBound = kNoUpperBound;
    tAlternates fAlternates;
};

struct cAESampleStack
{
    // The first layer whose upper bound is above the velocity; none for an empty stack.
    const cAESampleLayer* findLayer(int iVelocity) const; // [audio]

    std::vector<cAESampleLayer> fLayers;
};

// The velocity a stack file number k starts its layer at: (126 k) / 64 + 1.
inline int layerLowerBound(int iFileNumber)
{
    return (126 * iFileNumber) / 64 + 1;
}

struct cAENoteEntry
{
    tAlternates fAlternates;
    float fShift = 0.0f;            // semitones
    float fNominalFrequency = 0.0f; // Hz
};

using tNoteTable = std::array<cAENoteEntry, 128>;

// Gives every empty entry the samples of the nearest filled one (the higher on a tie), shifted by the
// distance in semitones.
void FillNoteGaps(tNoteTable& ioTable);

// The equal-tempered frequency of a MIDI note, A4 = 440 Hz.
float nominalFrequency(int iNote);

// The samples of one string.
struct cAESampleSet
{
    tNoteTable fDebug; // the test signal
    tNoteTable fN;     // normal notes
    tNoteTable fG;     // notes played while damped
    tNoteTable fO;     // release noises of a damped ringing string
    std::shared_ptr<cAESampleStack> fPick1;
    std::shared_ptr<cAESampleStack> fPick2;
    std::shared_ptr<cAESampleStack> fDampNoise;
    std::shared_ptr<cAESampleStack> fFretNoiseSoft;
    std::shared_ptr<cAESampleStack> fFretNoiseHard;
    int fOpenPitch = 40;
};

// Grip notation, one character per string from string 1: "X" muted, "0".."9" and "A".."W" frets 0 to
// 32; -1 for "X" and every other character.
int gripFret(char iCharacter);
char fretCharacter(int iFret);

// The pitch classes a grip sounds, bit (pitch mod 12) + 1 per fretted string, and its mean fret (not a
// number when every string is muted). Reads at most six characters.
uint32_t PitchClassMask(const std::string& iGrip, float* oMeanFret);

} // namespace Block::GuitarLab
