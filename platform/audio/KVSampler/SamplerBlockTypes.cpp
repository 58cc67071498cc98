#include "platform/audio/KVSampler/SamplerBlockTypes.h"

#include "platform/audio/BlockSystem/cBlockFactory.h"

namespace Block
{
void registerSamplerBlockTypes(cBlockFactory& ioFactory)
{
    (void)ioFactory; // the sampler block registers here once it is built
}
} // namespace Block
