/*
 * Registers the sampler block under the type name "cKVSampler", built by createKVSamplerBlock.
 */
#include "platform/audio/KVSampler/SamplerBlockTypes.h"

#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/KVSampler/cKVSamplerBlock.h"

namespace Block
{
void registerSamplerBlockTypes(cBlockFactory& ioFactory)
{
    ioFactory.registerCreator("cKVSampler", &createKVSamplerBlock);
}
} // namespace Block
