#pragma once
// The factory types of the effect library.
#include "platform/audio/BlockSystem/cBlockFactory.h"

namespace Block
{

// Registers "cBitColor", "cChorus" and "cDelay".
void registerEffectBlockTypes(cBlockFactory& ioFactory);

} // namespace Block
