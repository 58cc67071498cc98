#include "tools/graphrun/cGraphrunGlobals.h"

#include <stdexcept>

void cGraphrunGlobals::refuse()
{
    throw std::runtime_error("graphrun has no resources");
}
