#pragma once
// Same layer, the globals interface the bridge is handed, lower layers, a file beside it, the system.
#include "cLow.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/Model/cStore.h"
#include <vector>
