#pragma once
// The block types the sampler library adds to the block factory.
namespace Block
{
class cBlockFactory;

// Registers the sampler's block types; the sample data layer adds none of its own yet.
void registerSamplerBlockTypes(cBlockFactory& ioFactory);
} // namespace Block
