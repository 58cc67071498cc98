/*
 * Adds the five synthesiser and sampler creators to the given block factory, each under the type
 * name string paired with it here. The function keeps no state of its own and only adds entries to
 * the factory it is given.
 */
#include "platform/audio/BlockSystem/InstrumentBlockTypes.h"

#include "platform/audio/BlockSystem/GuitarLab/GuitarLabBlockType.h"
#include "platform/audio/BlockSystem/cBasicSamplerBlock.h"
#include "platform/audio/BlockSystem/cBassSynthBlock.h"
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockSystem/cGranularSamplerBlock.h"
#include "platform/audio/BlockSystem/cSimpleSynthBlock.h"

namespace Block
{

void registerInstrumentBlockTypes(cBlockFactory& ioFactory)
{
    ioFactory.registerCreator("cSimpleSynth", createSimpleSynthBlock);
    ioFactory.registerCreator("cBassSynth", createBassSynthBlock);
    ioFactory.registerCreator("cBasicSampler", createBasicSamplerBlock);
    ioFactory.registerCreator("cGranularSampler", createGranularSamplerBlock);
    ioFactory.registerCreator("cGuitarLab", createGuitarLabBlock);
}

} // namespace Block
