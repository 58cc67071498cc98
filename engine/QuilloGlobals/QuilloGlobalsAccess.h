#pragma once

#include "engine/QuilloGlobals/iQuilloGlobals.h"

#include <memory>
#include <vector>

// The process-wide object, built when none is alive; never empty. Defined by the globals library alone:
// lower layers (the Lua bridge) use the object they are handed. Any thread may call it; two first calls
// at once make one object.
std::shared_ptr<iQuilloGlobals> getQuilloGlobals(); // [any]

// The current object, or null when none is alive; never builds one. // [any]
std::shared_ptr<iQuilloGlobals> findQuilloGlobals();

// Every object built and still alive: the current one and released ones their holders keep. // [any]
std::vector<std::shared_ptr<iQuilloGlobals>> findAllQuilloGlobals();

// Stops sharing the current object: its holders keep it, the next getQuilloGlobals builds a new one.
void releaseQuilloGlobals(); // [any]

// For tools that say themselves what is missing, in their own words: while on, the objects built do not
// look for the content scripts, nor log or print that they or the kit are missing. // [any]
void SetMissingContentReportedByCaller(bool iOn);
