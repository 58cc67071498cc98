/*
 * Keeps a map from type name to create function, filled by the constructor with the block
 * library's types. create looks up the spec's type name and calls the matching function with the
 * whole spec.
 */
#include "platform/audio/BlockSystem/cBlockFactory.h"

#include "platform/audio/BlockSystem/cAudioRecorderBlock.h"
#include "platform/audio/BlockSystem/cClickFixBlock.h"
#include "platform/audio/BlockSystem/cContainer.h"
#include "platform/audio/BlockSystem/cConvertMonoBlock.h"
#include "platform/audio/BlockSystem/cGainBlock.h"
#include "platform/audio/BlockSystem/cMergeBlock.h"
#include "platform/audio/BlockSystem/cMixerBlock.h"
#include "platform/audio/BlockSystem/cPeakMeasureBlock.h"
#include "platform/common/LogUtils.h"

#include <stdexcept>

namespace Block
{

cBlockFactory::cBlockFactory()
{
    // These ten are plain map entries: a later registerCreator with the same name replaces the
    // built-in type.
    registerCreator("cContainer", createContainerBlock);
    registerCreator("cMix", createMixBlock);
    registerCreator("cMixer", createMixerBlock);
    registerCreator("cSwitch", createSwitchBlock);
    registerCreator("cConvertMono", createConvertMonoBlock);
    registerCreator("cMerge", createMergeBlock);
    registerCreator("cGain", createGainBlock);
    registerCreator("cPeakMeasure", createPeakMeasureBlock);
    registerCreator("cClickFix", createClickFixBlock);
    registerCreator("cAudioRecorder", createAudioRecorderBlock);
}

void cBlockFactory::create(std::shared_ptr<iBlock>& oBlock, const cBlockSpec& iSpec)
{
    QRV_TRACE("Creating block: %s", iSpec.fTypeName.c_str());
    auto creator = fCreators.find(iSpec.fTypeName);
    // The callers add what comes back to a container, which prepares and pulls every child: an unknown
    // type must not become an empty child.
    if (creator == fCreators.end())
        QRV_THROW(std::runtime_error("Unknown block type: " + iSpec.fTypeName));
    // Whatever the creator returns is handed back as it is; nothing here checks it.
    oBlock = creator->second(iSpec);
}

void cBlockFactory::registerCreator(const char* iTypeName, tCreateBlockFunction iCreate)
{
    fCreators[iTypeName] = std::move(iCreate);
}

std::vector<std::string> cBlockFactory::getTypeNames() const
{
    std::vector<std::string> names;
    // The map is keyed by std::string, so the names come out sorted and without duplicates.
    for (const auto& [name, create] : fCreators)
        names.push_back(name);
    return names;
}

} // namespace Block
