/*
 * Registers each effect block's creator function with a block factory under a fixed type name, so
 * the factory can later build that block from its name alone.
 */
#include "effects/EffectBlockTypes.h"

#include "effects/cBitColorBlock.h"
#include "effects/cChorusBlock.h"
#include "effects/cDelayBlock.h"
#include "effects/cNoiseBlock.h"
#include "effects/cPhaserBlock.h"
#include "effects/cPlugChainBlock.h"
#include "effects/cReso12Block.h"
#include "effects/cResoXBlock.h"
#include "effects/cTremoloBlock.h"

namespace Block
{

// Pairs ten names with ten creators; the two plug-chain names map to separate creators, a stereo
// and a mono one, so each needs its own entry.
void registerEffectBlockTypes(cBlockFactory& ioFactory)
{
    ioFactory.registerCreator("cBitColor", createBitColorBlock);
    ioFactory.registerCreator("cChorus", createChorusBlock);
    ioFactory.registerCreator("cDelay", createDelayBlock);
    ioFactory.registerCreator("cNoise", createNoiseBlock);
    ioFactory.registerCreator("cPhaser", createPhaserBlock);
    ioFactory.registerCreator("cReso12", createReso12Block);
    ioFactory.registerCreator("cResoX", createResoXBlock);
    ioFactory.registerCreator("cTremolo", createTremoloBlock);
    ioFactory.registerCreator("cPlugChain", createPlugChainBlock);
    ioFactory.registerCreator("cPlugChainMono", createPlugChainMonoBlock);
}

} // namespace Block
