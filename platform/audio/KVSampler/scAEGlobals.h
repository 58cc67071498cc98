#pragma once
// The kit of one sampler block as read from its KVSampler text: output ports and their kit channels,
// kit-piece slots with their sample-channel routing, voice stealing groups and the keymap. Built once by
// LoadKeymap, read-only afterwards.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Block
{
struct cBlockSpec;
}

constexpr int kAENumSlotPositions = 17;  // 0 mono close, 2j+1 / 2j+2 left / right of stereo channel j
constexpr int kAEMaxMixerChannels = 8;   // stereo channels of a slot
constexpr int kAEKeymapRowsPerNote = 24; // rows a note can hold
constexpr int kAEMaxStrokeTypeLength = 3;

struct cAEPortSpec
{
    std::string fName;
    int fNumChannels = 0;
    std::vector<int> fChannels; // kit channel index of each port channel
};

struct cAEKPSlot
{
    cAEKPSlot(int iIndex, int iVoiceStealingGroup, const std::string& iName);

    int fIndex;
    std::vector<int> fStrokeTypeIds; // global id per slot-local stroke type (sorted texts), -1 unknown
    int fNumStrokeTypes = 0;
    int fVoiceStealingGroup;
    std::string fName;
    std::array<int, kAENumSlotPositions> fChannelMap; // kit channel per sample channel position, -1 none
};

struct cAEKeymapEntry
{
    int fMidiChannel = 0; // 0 any channel, else 1..16
    int fSlotIndex = 0;
    char fStrokeType[kAEMaxStrokeTypeLength + 1] = {};
    int fOwnGroup = 0;   // group letter code, or the numeric stroke type's own group; 0 none
    int fChokeGroup = 0; // group letter code, 0 none
    int fGainParamId = -1;
    bool fSecondary = false;
    bool fLevelFollows = false;
    int fGainController = -1; // 0..127, -1 none
    bool fGainInvert = false;
    float fGainGamma = 1.0f;
    int fStrokeTypeIndex = -1; // slot-local; -1 ends a note's list
    int fVoiceStealingGroup = -1;
};

class scAEGlobals
{
public:
    scAEGlobals();

    // Reads the record's argument text as a KVSampler file; appends the mixer channel names (the pair
    // names of the slot title row). Gain parameters go to the record's store, stroke-type ids come from
    // its globals. Throws xZRFormatException on the first error.
    void LoadKeymap(const Block::cBlockSpec& iSpec, std::vector<std::string>& ioMixerChannelNames);

    int GetNumChannels() const { return int(fChannelNames.size()); }
    int GetNumPortSpecs() const { return int(fPortSpecs.size()); }
    const cAEPortSpec& GetPortSpec(int i) const { return fPortSpecs[size_t(i)]; }
    int GetNumSlots() const { return int(fKPSlots.size()); }
    const cAEKPSlot& GetSlot(int i) const { return *fKPSlots[size_t(i)]; }
    const std::array<cAEKeymapEntry, kAEKeymapRowsPerNote>& GetNoteEntries(int iNote) const // [audio]
    {
        return fKeymap[size_t(iNote)];
    }

    std::map<std::string, int> fChannelNames;
    std::vector<cAEPortSpec> fPortSpecs;
    std::vector<std::string> fVoiceStealingGroupNames;
    std::vector<std::shared_ptr<cAEKPSlot>> fKPSlots;
    std::array<std::array<cAEKeymapEntry, kAEKeymapRowsPerNote>, 128> fKeymap;
    std::multimap<signed char, cAEKeymapEntry> fKeymapRows;
};
