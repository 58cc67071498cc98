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
    fInputLevels.assign(cells.size(), 0.0f);
}

void cMergeBlock::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel)
{
    // An input's level holds for all of its channels: levels are kept per input, not per channel.
    int offset = 0;
    size_t pulled = 0;
    bool allSilent = true;
    bool allUnity = true;
    for (; pulled < fInputs.size() && offset < iNumChannels; ++pulled)
    {
        const int count = std::min(fInputChannels[pulled], iNumChannels - offset);
        float level = 1.0f;
        fInputs[pulled].pull(iStamp, iNumFrames, count, ioBuffers + offset, &level);
        fInputLevels[pulled] = level;
        if (count > 0)
        {
            allSilent = allSilent && level == 0.0f;
            allUnity = allUnity && level == 1.0f;
        }
        offset += count;
    }
    if (allSilent || allUnity)
    {
        *oLevel = allSilent ? 0.0f : 1.0f;
        return;
    }
    offset = 0;
    for (size_t i = 0; i < pulled; ++i)
    {
        const int count = std::min(fInputChannels[i], iNumChannels - offset);
        const float level = fInputLevels[i];
        if (level == 0.0f)
            zeroChannels(ioBuffers + offset, count, iNumFrames);
        else if (level != 1.0f)
            scaleChannels(ioBuffers + offset, level, count, iNumFrames);
        offset += count;
    }
    *oLevel = 1.0f;
}

} // namespace Block
