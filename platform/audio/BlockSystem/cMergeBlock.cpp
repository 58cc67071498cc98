#include "platform/audio/BlockSystem/cMergeBlock.h"

#include "platform/audio/BlockSystem/BlockBuffers.h"
#include "platform/audio/BlockSystem/cContainer.h"
#include "platform/common/LogUtils.h"
#include "platform/common/cCsvTable.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace Block
{

namespace
{
// The leading decimal digits; 0 when there are none.
long leadingDigits(const std::string& iText)
{
    long value = 0;
    for (char digit : iText)
    {
        if (digit < '0' || digit > '9' || value > kMaxContainerChannels)
            break;
        value = value * 10 + (digit - '0');
    }
    return value;
}
} // namespace

std::vector<std::string> readFirstCsvRow(const std::string& iText)
{
    std::vector<std::string> cells;
    if (iText.empty())
        return cells;
    cCsvTable table(iText.c_str(), static_cast<int>(iText.size()), ',', '"', '\r', '\n');
    for (int c = 0; table.GetNumRows() > 0 && c < table.GetNumColumns(); ++c)
        cells.emplace_back(table.GetString(0, c));
    return cells;
}

std::shared_ptr<iBlock> createMergeBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createMergeBlock");
    return std::make_shared<cMergeBlock>(iSpec);
}

cMergeBlock::cMergeBlock(const cBlockSpec& iSpec) : abcAudioBlock(iSpec), fStore(iSpec.fStore)
{
    const std::vector<std::string> cells = readFirstCsvRow(iSpec.fArgs);
    long total = 0;
    for (const std::string& cell : cells)
    {
        fInputChannels.push_back(static_cast<int>(leadingDigits(cell)));
        total += fInputChannels.back();
        if (total > kMaxContainerChannels)
            QRV_THROW(std::invalid_argument("Too many channels for a merge: " + iSpec.fArgs));
    }
    fInputs.resize(cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
    {
        char name[16];
        std::snprintf(name, sizeof(name), "i%02d", static_cast<int>(i));
        registerPort(fInputs[i], name, static_cast<int>(i), fInputChannels[i]);
        fInputPorts.push_back(static_cast<cPortData*>(fInputs[i].fProcessor));
    }
    registerPort(fOut, "out", kFirstOutputPortId, static_cast<int>(total));
    fPending.resize(cells.size());
    fTotalChannels = static_cast<int>(total);
    int offset = 0;
    for (size_t i = 0; i < cells.size(); ++i)
    {
        const int count = fInputChannels[i];
        const bool markable = count > 0 && offset + count <= kMarkableChannels;
        const uint64_t marks = markable ? ((uint64_t{1} << count) - 1) << offset : 0;
        fWholeInputs.push_back(cWholeInput{&fInputs[i], fInputPorts[i], marks, offset, count});
        if (offset < fTotalChannels)
            fInputsBeforeTheEnd = i + 1;
        offset += count;
    }
}

void cMergeBlock::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel)
{
    merge<false>(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, nullptr);
}

void cMergeBlock::processSparse(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                                float* oLevel, uint64_t* oSilent)
{
    merge<true>(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, oSilent);
}

template <bool kSparse>
void cMergeBlock::merge(int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel,
                        uint64_t* oSilent)
{
    // An input's level holds for all of its channels: levels are kept per input, not per channel. Every
    // input is pulled first; those not at a level of 1 are listed (in a sparse pull those silent are
    // marked instead), so that the second pass (when the inputs are neither all silent nor all at 1)
    // visits them alone. The vectors are fixed since the constructor: their data in locals is not read
    // again after each pull's call.
    // Mostly every channel is asked for and a mark names each: the inputs' places are fixed.
    if (iNumChannels >= fTotalChannels && fTotalChannels <= kMarkableChannels)
        return mergeWhole<kSparse>(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, oSilent);
    cConnection* const inputs = fInputs.data();
    cPortData* const* const ports = fInputPorts.data();
    const int* const channels = fInputChannels.data();
    cPending* const pending = fPending.data();
    const size_t numInputs = fInputs.size();
    size_t numPending = 0;
    int offset = 0;
    bool anySounding = false;
    uint64_t silent = 0;
    for (size_t i = 0; i < numInputs && offset < iNumChannels; ++i)
    {
        const int count = std::min(channels[i], iNumChannels - offset);
        // Mostly about half of the inputs sleep: their answer is made here, without a call.
        float level = 1.0f;
        if (ports[i]->answersAsleep(inputs[i], iStamp, count))
            level = 0.0f;
        else
            ports[i]->pullThrough<false>(inputs[i], iStamp, iNumFrames, count, ioBuffers + offset, &level,
                                         nullptr);
        if (count > 0)
        {
            if (level != 0.0f)
            {
                anySounding = true;
                if (level != 1.0f)
                    pending[numPending++] = {offset, count, level};
            }
            else if (kSparse && offset + count <= kMarkableChannels)
                silent |= ((uint64_t{1} << count) - 1) << offset;
            else
                pending[numPending++] = {offset, count, 0.0f};
        }
        offset += count;
    }
    finish<kSparse>(anySounding, silent, numPending, iNumFrames, ioBuffers, oLevel, oSilent);
}

template <bool kSparse>
void cMergeBlock::mergeWhole(int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel,
                             uint64_t* oSilent)
{
    // merge's loop where every input is whole (its count and offset as merge finds them) and its
    // channels have their bits; extra channels asked for are left to the caller, as merge leaves them.
    cPending* const pending = fPending.data();
    size_t numPending = 0;
    bool anySounding = false;
    uint64_t silent = 0;
    // merge stops at an input that starts at the channels' end (inputs of none there).
    const cWholeInput* const inputs = fWholeInputs.data();
    const size_t numInputs = iNumChannels > fTotalChannels ? fWholeInputs.size() : fInputsBeforeTheEnd;
    for (size_t i = 0; i < numInputs; ++i)
    {
        const cWholeInput& input = inputs[i];
        float level = 1.0f;
        if (input.fPort->answersAsleep(*input.fInput, iStamp, input.fCount))
            level = 0.0f;
        else
            input.fPort->pullThroughInline<false>(*input.fInput, iStamp, iNumFrames, input.fCount,
                                                  ioBuffers + input.fOffset, &level, nullptr);
        if (input.fCount == 0)
            continue;
        if (level != 0.0f)
        {
            anySounding = true;
            if (level != 1.0f)
                pending[numPending++] = {input.fOffset, input.fCount, level};
        }
        else if constexpr (kSparse)
            silent |= input.fMarks;
        else
            pending[numPending++] = {input.fOffset, input.fCount, 0.0f};
    }
    finish<kSparse>(anySounding, silent, numPending, iNumFrames, ioBuffers, oLevel, oSilent);
}

template <bool kSparse>
void cMergeBlock::finish(bool iAnySounding, uint64_t iSilent, size_t iNumPending, int iNumFrames,
                         float** ioBuffers, float* oLevel, uint64_t* oSilent)
{
    if constexpr (kSparse)
        *oSilent = iAnySounding ? iSilent : 0;
    *oLevel = iAnySounding ? 1.0f : 0.0f;
    if (!iAnySounding)
        return;
    for (size_t p = 0; p < iNumPending; ++p)
    {
        const cPending& input = fPending[p];
        if (input.fLevel == 0.0f)
            zeroChannels(ioBuffers + input.fOffset, input.fCount, iNumFrames);
        else
            scaleChannels(ioBuffers + input.fOffset, input.fLevel, input.fCount, iNumFrames);
    }
}

} // namespace Block
