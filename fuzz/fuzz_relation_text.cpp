// Relation text: the bytes up to the first zero as the text of a hooked relation parameter over 64
// float parameters. It is parsed, its relations run, and it is parsed again in place of itself.
#include "platform/common/Model/cModelSync.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/Model/xRelationSpecError.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string text(reinterpret_cast<const char*>(iData), iSize);
    std::shared_ptr<Model::iStore> store = Model::createStore(100);
    for (int i = 0; i < 64; ++i)
        store->createObject(("p" + std::to_string(i)).c_str(), Model::eObjectKind_Float);
    const int relations = store->createObject("relations", Model::eObjectKind_String);
    cModelSync sync;
    sync.init(store);
    store->setString(relations, text.c_str(), -1);
    try
    {
        sync.hookRelationSpecParam(relations);
    }
    catch (const xRelationSpecError&)
    {
    }
    const cRelationSpecHandler& handler = sync.getRelationSpec(0);
    if (handler.getCount() < 0 || handler.getCount() > kMaxRelationsPerSpec)
        std::abort();
    for (int i = 0; i < 64; i += 5)
        store->setFloat(i, 0.125f * float(i % 9) - 0.25f);
    sync.doSync();
    // The same text again: every relation is unhooked first, so nothing is registered twice.
    store->setString(relations, (text + " ").c_str(), -1);
    try
    {
        sync.doSync();
    }
    catch (const xRelationSpecError&)
    {
    }
    return 0;
}
