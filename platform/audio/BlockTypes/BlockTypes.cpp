#include "platform/audio/BlockTypes/BlockTypes.h"

// Each library above the block library registers its own types; those not built are left out.
#ifdef QRV_HAVE_MIDIBLOCKS
#include "platform/audio/BlockMidiProcessing/MidiBlockTypes.h"
#endif
#ifdef QRV_HAVE_EFFECTS
#include "effects/EffectBlockTypes.h"
#endif
#ifdef QRV_HAVE_SAMPLER
#include "platform/audio/KVSampler/SamplerBlockTypes.h"
#endif

namespace Block
{

std::shared_ptr<cBlockFactory> createBlockFactory()
{
    auto factory = std::make_shared<cBlockFactory>();
#ifdef QRV_HAVE_MIDIBLOCKS
    registerMidiBlockTypes(*factory);
#endif
#ifdef QRV_HAVE_EFFECTS
    registerEffectBlockTypes(*factory);
#endif
#ifdef QRV_HAVE_SAMPLER
    registerSamplerBlockTypes(*factory);
#endif
    return factory;
}

} // namespace Block
