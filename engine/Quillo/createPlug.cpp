/*
 * Builds the plug-in the host receives: a new heap-allocated reboot proxy wrapping
 * cQuilloInstance.
 */
#include "engine/Quillo/createPlug.h"

#include "engine/Quillo/cPlugWrapRebootProxy.h"
#include "engine/Quillo/cQuilloInstance.h"

template class cPlugWrapRebootProxy<cQuilloInstance>;

PlugWrap::iPlug* createPlug(PlugWrap::iHost* iHost)
{
    return new cPlugWrapRebootProxy<cQuilloInstance>(iHost);
}
