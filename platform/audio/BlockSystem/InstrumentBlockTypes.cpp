#include "platform/audio/BlockSystem/InstrumentBlockTypes.h"

#include "platform/audio/BlockSystem/cBassSynthBlock.h"
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockSystem/cSimpleSynthBlock.h"

namespace Block
{

void registerInstrumentBlockTypes(cBlockFactory& ioFactory)
{
    ioFactory.registerCreator("cSimpleSynth", createSimpleSynthBlock);
    ioFactory.registerCreator("cBassSynth", createBassSynthBlock);
}

} // namespace Block
