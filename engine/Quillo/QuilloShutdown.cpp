#include "engine/Quillo/QuilloShutdown.h"

#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/KVShared/iAESampleManager.h"

#include <memory>

void shutdownQuillo(eQuilloShutdown iHow)
{
    if (iHow == eQuilloShutdown_Unload)
        if (std::shared_ptr<iQuilloGlobals> globals = findQuilloGlobals())
            if (std::shared_ptr<iAESampleManager> manager = globals->getSampleManager())
                manager->Stop();
    releaseQuilloGlobals();
}
