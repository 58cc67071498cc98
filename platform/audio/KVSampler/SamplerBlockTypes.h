#pragma once
// The block types the sampler library adds to the block factory.
namespace Block
{
class cBlockFactory;

// "cKVSampler": the drum sampler played from a KVSampler text.
void registerSamplerBlockTypes(cBlockFactory& ioFactory);
} // namespace Block
