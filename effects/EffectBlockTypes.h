#pragma once
// The factory types of the effect library.
#include "platform/audio/BlockSystem/cBlockFactory.h"

namespace Block
{

// Registers "cBitColor", "cChorus", "cDelay", "cNoise", "cPhaser", "cReso12", "cResoX", "cTremolo",
// "cPlugChain" and "cPlugChainMono".
void registerEffectBlockTypes(cBlockFactory& ioFactory);

} // namespace Block
