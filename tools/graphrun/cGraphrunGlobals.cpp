/*
 * Holds the throw that each refused resource call ends in, so none returns.
 */
#include "tools/graphrun/cGraphrunGlobals.h"

#include <stdexcept>

void cGraphrunGlobals::refuseResources()
{
    throw std::runtime_error("graphrun has no resources");
}
