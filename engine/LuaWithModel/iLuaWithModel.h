#pragma once

#include "engine/LuaWithModel/LuaValue.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Diluculum
{
class LuaState;
}
namespace Model
{
class iStore;
class iObserverHandle;
} // namespace Model
class iQuilloGlobals;
class iHardCodedLuaListener;

// One script environment: a Lua state with the object cpp and the prelude, bound to one model store, an
// optional procedure listener and an optional alternative observer handle. Used by one thread at a time.
class iLuaWithModel
{
public:
    virtual ~iLuaWithModel() = default;

    // Brings the relation parameters up to date, then delivers the parameter changes queued for the script's
    // hooks; returns how many notifications were delivered. // [any]
    virtual int sendNotifications() = 0;
    // Whether sendNotifications would apply or deliver anything: with nothing queued it runs no Lua. // [any]
    virtual bool hasPendingNotifications() = 0;
    // Calls the Lua global of that name without arguments; a failure is the binding layer's error. // [any]
    virtual void callGlobalFunction(const char* iName) = 0;
    // Runs the text as one chunk and returns what it returned; a failure is logged and thrown as a
    // std::runtime_error beginning "Lua doString exception". // [any]
    virtual Diluculum::LuaValueList doString(const std::string& iText) = 0;
    // doString for a fixed text run again and again (a tick's call into the script): parsed at its first
    // successful run only, then run from what it compiled to; the same results and failures. // [any]
    virtual Diluculum::LuaValueList doFixedString(const char* iText) = 0;
    // Valid while the environment lives.
    virtual Diluculum::LuaState* getLuaState() = 0;
    // One fixed incremental step of the garbage collector, in protected mode (a failure is the binding
    // layer's error). From the first step on, the collector runs only in these steps and in what the
    // script asks for itself, never at an allocation of its own accord; an environment over a memory
    // pool skips the step when nothing was allocated since the previous one. // [any]
    virtual void stepGarbageCollector() = 0;
    // Whether stepGarbageCollector would run a step (the only time it can run Lua: finalisers). // [any]
    virtual bool garbageStepDue() = 0;
    // With a memory pool, makes its pages present (cLuaMemoryPool::prefault); else nothing. Called where
    // processing is prepared.
    virtual void prefaultMemory() = 0;
    // With a memory pool, makes present its pages up to iAhead bytes past the part the script has reached
    // (cLuaMemoryPool::prefaultAhead); else nothing. Where processing is prepared, and again from the
    // message thread while the script runs elsewhere. // [any]
    virtual void prefaultMemoryAhead(size_t iAhead) = 0;
};

// A new environment; the prelude has run when it returns. The listener may be null and the alternative
// handle empty. An owner of an alternative handle stops dispatching it before it lets the environment go;
// from then on the handle delivers nothing to the environment.
// With iPoolBytes, all of the script's memory comes from a pool of that size made here (cLuaMemoryPool),
// never from the system allocator; a script that needs more fails with "not enough memory" like any
// other script error. Without, Lua uses the system allocator.
std::shared_ptr<iLuaWithModel> createLuaWithModelConnection(
    const std::shared_ptr<Model::iStore>& iStore, const std::shared_ptr<iQuilloGlobals>& iGlobals,
    iHardCodedLuaListener* iListener, const std::shared_ptr<Model::iObserverHandle>& iAlternativeHandle,
    bool iOpenStandardLibraries, size_t iPoolBytes = 0);

// What the script method clearCache does. The globals library installs its release of the process-wide
// globals object here when it builds that object, so the bridge needs no process-wide accessor of its
// own; until one is installed the method does nothing. Environments keep the globals they were made
// with either way. Installed and run on the message thread.
void setClearCacheAction(void (*iAction)());
// Runs the installed action, if any.
void runClearCacheAction();
