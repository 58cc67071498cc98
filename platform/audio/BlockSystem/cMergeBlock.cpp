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
    }
    registerPort(fOut, "out", kFirstOutputPortId, static_cast<int>(total));
    fChannelLevels.assign(static_cast<size_t>(total), 0.0f);
}

void cMergeBlock::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel)
{
    int offset = 0;
    for (size_t i = 0; i < fInputs.size() && offset < iNumChannels; ++i)
    {
        const int count = std::min(fInputChannels[i], iNumChannels - offset);
        float level = 1.0f;
        fInputs[i].pull(iStamp, iNumFrames, count, ioBuffers + offset, &level);
        std::fill_n(fChannelLevels.begin() + offset, count, level);
        offset += count;
    }
    const int numChannels = std::min(iNumChannels, static_cast<int>(fChannelLevels.size()));
    bool allSilent = true;
    bool allUnity = true;
    for (int c = 0; c < numChannels; ++c)
    {
        allSilent = allSilent && fChannelLevels[static_cast<size_t>(c)] == 0.0f;
        allUnity = allUnity && fChannelLevels[static_cast<size_t>(c)] == 1.0f;
    }
    if (allSilent || allUnity)
    {
        *oLevel = allSilent ? 0.0f : 1.0f;
        return;
    }
    for (int c = 0; c < numChannels; ++c)
    {
        const float level = fChannelLevels[static_cast<size_t>(c)];
        if (level == 0.0f)
            zeroChannels(ioBuffers + c, 1, iNumFrames);
        else if (level != 1.0f)
            scaleChannel(ioBuffers[c], level, iNumFrames);
    }
    *oLevel = 1.0f;
}

} // namespace Block
