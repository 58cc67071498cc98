#pragma once
// The construction record every block is made from; blocks keep a copy.
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/Model/iObserverHandle.h"
#include "platform/common/Model/iStore.h"

#include <memory>
#include <string>

namespace Block
{

struct cBlockSpec
{
    cBlockSpec() = default;
    // Note the flag order: add-to-state-set before register-in-sets, the reverse of the fields.
    cBlockSpec(const std::string& iPath, const std::string& iTypeName,
               const std::shared_ptr<Model::iStore>& iStore,
               const std::shared_ptr<Model::iObserverHandle>& iObserverHandleA,
               const std::shared_ptr<Model::iObserverHandle>& iObserverHandleB,
               const std::string& iParamPrefix, const std::string& iArgs, bool iAddToStateSet,
               bool iRegisterInSets, const std::shared_ptr<iQuilloGlobals>& iGlobals)
        : fPath(iPath), fTypeName(iTypeName), fStore(iStore), fObserverHandleA(iObserverHandleA),
          fObserverHandleB(iObserverHandleB), fParamPrefix(iParamPrefix), fArgs(iArgs),
          fRegisterInSets(iRegisterInSets), fAddToStateSet(iAddToStateSet), fGlobals(iGlobals)
    {
    }

    std::string fPath;
    std::string fTypeName;
    std::shared_ptr<Model::iStore> fStore;
    // The engine's block-observer handles: deferred, dispatched once per internal block before the pull.
    std::shared_ptr<Model::iObserverHandle> fObserverHandleA;
    std::shared_ptr<Model::iObserverHandle> fObserverHandleB;
    std::string fParamPrefix;
    std::string fArgs; // its meaning belongs to each block type
    bool fRegisterInSets = true;
    bool fAddToStateSet = true;
    std::shared_ptr<iQuilloGlobals> fGlobals;
};

} // namespace Block

// The store form with the store of the record: makes sure iName + ".AudioToGui" exists (1.0 when
// created), then finds or creates the float iName with the default.
int createParamWithAudioToGui(const Block::cBlockSpec& iSpec, const char* iName, float iDefault);
