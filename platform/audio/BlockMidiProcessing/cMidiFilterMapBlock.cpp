/*
 * Feeds every incoming event through the e-drum filter map and passes it on. The constructor
 * registers the map's parameter names in the model sets. TimeStamp notifications mark internal
 * blocks, and the frames of blocks in which processEvents did not run are saved up and handed to
 * the filter before its next run, so its sense of time still advances without MIDI.
 */
#include "platform/audio/BlockMidiProcessing/cMidiFilterMapBlock.h"

#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"

namespace Block
{

namespace
{
// Idle frames are handed over before their count could overflow (the pedal window saturates at 2^30).
constexpr int kMaxIdleFrames = 1 << 30;
} // namespace

cMidiFilterMapBlock::cMidiFilterMapBlock(const cBlockSpec& iSpec)
    : abcMidiFilter(iSpec), fFilterMap(iSpec.fStore, iSpec.fParamPrefix, iSpec.fArgs)
{
    const std::string& prefix = iSpec.fParamPrefix;
    // The set name is the prefix without its last character, so "Kit." gives "Kit"; an empty
    // prefix gives an empty name.
    const std::string setName = prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 1);
    for (const std::string& name : fFilterMap.getParamNames())
        if (!name.empty())
            registerParamInSets(iSpec.fStore, iSpec.fRegisterInSets, setName, name, 0.0f,
                                iSpec.fAddToStateSet);
    // Without handle A there is no TimeStamp listener, and idle frames are never counted.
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
    // Most blocks pass without MIDI: their frames are counted here and handed over in one go.
    if (fBlockBegun && !fRanInBlock)
    {
        fIdleFrames += kInternalBlockFrames;
        if (fIdleFrames >= kMaxIdleFrames)
            passIdleFrames();
    }
    fBlockBegun = true;
    fRanInBlock = false;
}

void cMidiFilterMapBlock::passIdleFrames()
{
    fFilterMap.getFilter()->passIdleFrames(fIdleFrames);
    fIdleFrames = 0;
}

void cMidiFilterMapBlock::processEvents(int, int, int iInCount, const cMidiEvent* iInEvents)
{
    fRanInBlock = true;
    // Idle frames reach the filter before its parameters and the new block, so its window is
    // current when it looks at time.
    if (fIdleFrames != 0)
        passIdleFrames();
    fFilterMap.dispatch();
    iZRMidiFilterEdrummingandCustomMapping* filter = fFilterMap.getFilter();
    filter->beginBlock(kInternalBlockFrames);
    for (int i = 0; i < iInCount; ++i)
    {
        cMidiEvent event = iInEvents[i];
        // Each event is rewritten in place on a copy and pushed even when the filter deletes it.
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
