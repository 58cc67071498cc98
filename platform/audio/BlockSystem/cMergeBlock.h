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

    // An input of the last pull whose channels are to be zeroed (level 0) or scaled.
    struct cPending
    {
        int fOffset;
        int fCount;
        float fLevel;
    };

    std::vector<cConnection> fInputs;
    std::vector<cPortData*> fInputPorts; // the ports fInputs lead to
    std::vector<int> fInputChannels;
    std::vector<cPending> fPending; // room for every input
    std::shared_ptr<Model::iStore> fStore;
};

std::shared_ptr<iBlock> createMergeBlock(const cBlockSpec& iSpec);

// The cells of the first row of a comma-separated text (the double quote quotes, CR and LF end lines).
std::vector<std::string> readFirstCsvRow(const std::string& iText);

} // namespace Block
