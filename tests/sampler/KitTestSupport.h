/*
 * Gives the sampler tests a globals object whose stroke-type ids, stack lookups and sample manager
 * come from public maps and a field the test fills in before the code under test asks for them.
 * Names are numbered lazily, so a name's id depends on the order in which names are first looked
 * up.
 */
#pragma once
// Shared helpers of the sampler tests: a globals stand-in with stroke-type ids and a stack registry, and
// construction records over a fresh store.
#include "platform/audio/BlockSystem/BlockConstructionRecord.h"
#include "tools/globals_standin/abcQuilloGlobalsStandIn.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace SamplerTest
{

// Stroke types "000".."126" have their numbers as ids; names get 127, 128, ... as first asked.
class cFakeGlobals : public abcQuilloGlobalsStandIn
{
public:
    cFakeGlobals() : abcQuilloGlobalsStandIn("sampler test globals") {}
    int strokeTypeNameToId(const std::string& iText) override
    {
        int number = 0;
        char rest = 0;
        // The scan returns 1 only when the digits end the text, so "12a" or "1.5" fall through to
        // the name map, while "042" gives 42.
        if (iText.size() == 3 && std::sscanf(iText.c_str(), "%d%c", &number, &rest) == 1 && number <= 126)
            return number;
        auto found = fNames.find(iText);
        if (found == fNames.end())
            found = fNames.emplace(iText, 127 + int(fNames.size())).first;
        return found->second;
    }
    std::shared_ptr<iMultiSample> findStack(int iKitPieceId, int iStrokeTypeId) override
    {
        const auto found = fStacks.find({iKitPieceId, iStrokeTypeId});
        // An unregistered pair of kit piece and stroke type yields nullptr.
        return found == fStacks.end() ? nullptr : found->second;
    }
    std::shared_ptr<iAESampleManager> getSampleManager() override { return fManager; }

    std::map<std::string, int> fNames;
    std::map<std::pair<int, int>, std::shared_ptr<iMultiSample>> fStacks;
    std::shared_ptr<iAESampleManager> fManager;
};

inline Block::cBlockSpec MakeSpec(const std::shared_ptr<Model::iStore>& iStore,
                                  const std::shared_ptr<iQuilloGlobals>& iGlobals, const std::string& iArgs,
                                  const std::string& iPrefix = "Drums_")
{
    auto handleA = iStore->createObserverHandle(nullptr, false);
    auto handleB = iStore->createObserverHandle(nullptr, false);
    return Block::cBlockSpec("Root/Drums", "cKVSampler", iStore, handleA, handleB, iPrefix, iArgs, true, true,
                             iGlobals);
}

} // namespace SamplerTest
