#include "engine/Quillo/QuilloShutdown.h"

#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/KVShared/iAESampleManager.h"

#include <memory>

void shutdownQuillo(eQuilloShutdown iHow)
{
    // Released globals a holder still keeps run their own worker.
    if (iHow == eQuilloShutdown_Unload)
        for (const std::shared_ptr<iQuilloGlobals>& globals : findAllQuilloGlobals())
            if (std::shared_ptr<iAESampleManager> manager = globals->getSampleManager())
                manager->Stop();
    releaseQuilloGlobals();
}
