#pragma once
// The instance's model store made from the parameter table "Params.csv" of "app": one row per parameter
// with its name, kind, default, host text style and set memberships.
#include <memory>

namespace Model
{
class iStore;
}
class iQuilloGlobals;

// A new store of that capacity, filled from the table the globals find (flat name); without a table it
// holds "Set_State" (empty), "PlugWidth" 320 and "PlugHeight" 480.
std::shared_ptr<Model::iStore> createModelStoreFromParams(iQuilloGlobals& iGlobals, int iNumReservedObjects);
