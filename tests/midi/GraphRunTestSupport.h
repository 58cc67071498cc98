#pragma once
// graphrun scripts run in process for the MIDI tests: what the watched ports and the scratch pad gave.
#include "tools/graphrun/cGraphRun.h"

#include <string>
#include <vector>

namespace qrvtest
{

struct cMidiRun
{
    std::vector<std::string> fWatched;
    std::vector<std::string> fScratch;
    std::shared_ptr<Model::iStore> fStore;
};

inline cMidiRun runScript(const std::string& iText, int iBlocks)
{
    cGraphScript script;
    parseGraphScript(iText, readGraphFile, script);
    const std::vector<std::vector<float>> noInput; // the run keeps a reference
    cGraphRun run(script, script.fRate != 0.0 ? script.fRate : 44100.0, noInput, 2);
    run.build();
    std::vector<std::vector<float>> output;
    run.render(iBlocks, output);
    return cMidiRun{run.watchLines(), run.takeScratchLines(), run.getStore()};
}

inline std::string errorOf(const std::string& iText)
{
    try
    {
        runScript(iText, 1);
    }
    catch (const xGraphScriptError& e)
    {
        return "line " + std::to_string(e.fLine) + ": " + e.what();
    }
    return "no error";
}

} // namespace qrvtest
