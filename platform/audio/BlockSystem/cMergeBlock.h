#pragma once
// Merges inputs of given channel counts into one output: "2,1" gives i00 (2 channels), i01 (1) and a
// 3-channel "out".
#include "platform/audio/BlockSystem/abcBlock.h"

#include <vector>

namespace Block
{

class cMergeBlock : public abcAudioBlock
{
public:
    // fArgs is read as a comma-separated table; each cell of its first row is one input, its leading
    // digits the input's channel count. More than kMaxContainerChannels in all: std::invalid_argument.
    explicit cMergeBlock(const cBlockSpec& iSpec);

    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]
    // As process; a silent input among sounding ones is marked instead of zero-filled.
    void processSparse(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                       float* oLevel, uint64_t* oSilent) override; // [audio]

private:
    // The channels a mark can name: the low bits of a uint64_t but its last, so that an input's bits are
    // one shift (channels past them are zero-filled).
    static constexpr int kMarkableChannels = 63;

    template <bool kSparse>
    [[gnu::always_inline]] inline void merge(int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                                             float* oLevel,
                                             uint64_t* oSilent); // [audio]
    // merge when every input is whole and marked by its bits. // [audio]
    template <bool kSparse>
    [[gnu::always_inline]] inline void mergeWhole(int iStamp, int iNumFrames, int iNumChannels,
                                                  float** ioBuffers, float* oLevel, uint64_t* oSilent);
    // The end of a merge: the answer, then the listed inputs zeroed or scaled. // [audio]
    template <bool kSparse>
    [[gnu::always_inline]] inline void finish(bool iAnySounding, uint64_t iSilent, size_t iNumPending,
                                              int iNumFrames, float** ioBuffers, float* oLevel,
                                              uint64_t* oSilent);

    // An input of the last pull whose channels are to be zeroed (level 0) or scaled.
    struct cPending
    {
        int fOffset;
        int fCount;
        float fLevel;
    };
    // An input where the pull asks for every channel: its place, fixed since the constructor.
    struct cWholeInput
    {
        cConnection* fInput;
        cPortData* fPort;
        uint64_t fMarks; // its channels' bits
        int fOffset;
        int fCount;
    };

    std::vector<cConnection> fInputs;
    std::vector<cWholeInput> fWholeInputs;
    int fTotalChannels = 0;
    size_t fInputsBeforeTheEnd = 0;      // the inputs that start before the last channel's end
    std::vector<cPortData*> fInputPorts; // the ports fInputs lead to
    std::vector<int> fInputChannels;
    std::vector<cPending> fPending; // room for every input
    std::shared_ptr<Model::iStore> fStore;
};

std::shared_ptr<iBlock> createMergeBlock(const cBlockSpec& iSpec);

// The cells of the first row of a comma-separated text (the double quote quotes, CR and LF end lines).
std::vector<std::string> readFirstCsvRow(const std::string& iText);

} // namespace Block
