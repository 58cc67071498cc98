// graphrun's script text: parsed and, when it parses, built and pulled for a few internal blocks, so the
// script's names, paths, argument texts and blobs reach the factory, the containers and the blocks.
// Every "@file" names the same short argument text.
#include "tools/graphrun/cGraphRun.h"
#include "tools/graphrun/cGraphScript.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace
{
std::string argumentFile(const std::string&)
{
    return "in,2,2,out,2";
}

constexpr int kBlocks = 4;
constexpr double kRate = 8000.0; // keeps the recorder's image small
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string_view text(reinterpret_cast<const char*>(iData), iSize);
    cGraphScript script;
    try
    {
        parseGraphScript(text, argumentFile, script);
    }
    catch (const xGraphScriptError&)
    {
        return 0;
    }
    const std::vector<std::vector<float>> input(2, std::vector<float>(100, 0.25f));
    try
    {
        cGraphRun run(script, kRate, input, 2);
        run.build();
        std::vector<std::vector<float>> output;
        run.render(kBlocks, output);
        run.printLines();
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
