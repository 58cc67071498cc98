// The parameter table "Params.csv" as the model store is filled from it, into a small store so that the
// capacity error is reached too.
#include "engine/QuilloGlobals/ModelStoreFromParams.h"
#include "platform/common/Model/iStore.h"
#include "tools/globals_standin/abcQuilloGlobalsStandIn.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace
{

class cTableGlobals final : public abcQuilloGlobalsStandIn
{
public:
    explicit cTableGlobals(const std::string& iTable) : abcQuilloGlobalsStandIn("fuzz"), fTable(iTable) {}
    bool resourceExists(const char*, const char*, bool) override { return true; }
    void getTextResource(const char*, const char*, bool, std::string& oText) override
    {
        oText = fTable.c_str();
    }

private:
    std::string fTable;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    cTableGlobals globals(std::string(reinterpret_cast<const char*>(iData), iSize));
    try
    {
        createModelStoreFromParams(globals, 64);
    }
    catch (const std::exception&)
    {
        // the store's capacity error
    }
    return 0;
}
