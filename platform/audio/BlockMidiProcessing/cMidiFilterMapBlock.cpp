#include "platform/audio/BlockMidiProcessing/cMidiFilterMapBlock.h"

#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"

namespace Block
{

cMidiFilterMapBlock::cMidiFilterMapBlock(const cBlockSpec& iSpec)
    : abcMidiFilter(iSpec), fFilterMap(iSpec.fStore, iSpec.fParamPrefix, iSpec.fArgs)
{
    const std::string& prefix = iSpec.fParamPrefix;
    const std::string setName = prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 1);
    for (const std::string& name : fFilterMap.getParamNames())
        if (!name.empty())
            registerParamInSets(iSpec.fStore, iSpec.fRegisterInSets, setName, name, 0.0f,
                                iSpec.fAddToStateSet);
    if (iSpec.fObserverHandleA)
        addBlockListener(iSpec.fObserverHandleA,
                         Model::findOrCreateFloatObject(iSpec.fStore, "TimeStamp", 0.0f), 0, this);
}

cMidiFilterMapBlock::~cMidiFilterMapBlock()
{
    removeBlockListeners();
}

void cMidiFilterMapBlock::objectChanged(int, int)
{
    if (fBlockBegun && !fRanInBlock)
    {
        iZRMidiFilterEdrummingandCustomMapping* filter = fFilterMap.getFilter();
        filter->beginBlock(kInternalBlockFrames);
        filter->endBlock();
    }
    fBlockBegun = true;
    fRanInBlock = false;
}

void cMidiFilterMapBlock::processEvents(int, int, int iInCount, const cMidiEvent* iInEvents)
{
    fRanInBlock = true;
    fFilterMap.dispatch();
    iZRMidiFilterEdrummingandCustomMapping* filter = fFilterMap.getFilter();
    filter->beginBlock(kInternalBlockFrames);
    for (int i = 0; i < iInCount; ++i)
    {
        cMidiEvent event = iInEvents[i];
        filter->processEvent(event, true);
        fOutEvents.push(event);
    }
    filter->endBlock();
}

std::shared_ptr<iBlock> createMidiFilterMapBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createMidiFilterMapBlock");
    return std::make_shared<cMidiFilterMapBlock>(iSpec);
}

} // namespace Block
