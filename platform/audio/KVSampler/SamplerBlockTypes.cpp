#include "platform/audio/KVSampler/SamplerBlockTypes.h"

namespace Block
{
void registerSamplerBlockTypes(cBlockFactory&) {}
} // namespace Block
