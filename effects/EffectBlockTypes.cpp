#include "effects/EffectBlockTypes.h"

#include "effects/cBitColorBlock.h"

namespace Block
{

void registerEffectBlockTypes(cBlockFactory& ioFactory)
{
    ioFactory.registerCreator("cBitColor", createBitColorBlock);
}

} // namespace Block
