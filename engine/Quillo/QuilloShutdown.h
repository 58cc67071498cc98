#pragma once
// The one way the plug-in's hosts (the VST adapter, the reboot proxy) end the state every instance of
// the process shares: the globals and the sample manager's worker they own.

enum eQuilloShutdown
{
    // Later instances build new globals. Instances still alive keep the old ones, and with them the
    // sample manager's worker, which stops with their last holder.
    eQuilloShutdown_Release,
    // The library is about to unload: the worker of every globals object still alive stops now, whoever
    // holds it (a leaked instance, one released earlier), since no thread may run unloaded code; then as
    // eQuilloShutdown_Release.
    eQuilloShutdown_Unload,
};

void shutdownQuillo(eQuilloShutdown iHow); // [any]
