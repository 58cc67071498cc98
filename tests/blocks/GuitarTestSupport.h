#pragma once
// The guitar model in tests: globals that serve the generated guitar data (flat names, shared decoded
// samples) from memory, the 29 parameters made under a prefix, and a graph with a "cGuitarLab" block.
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLab.h"
#include "tests/blocks/InstrumentTestSupport.h"
#include "tools/make_guitar/GuitarContent.h"
#include "tools/make_guitar/cGuitarMemoryGlobals.h"

#include <map>
#include <memory>
#include <string>

namespace qrvtest
{

// The generated data with tones long enough for pitch measurements, made once per program.
inline const std::map<std::string, std::string>& guitarContent()
{
    static const std::map<std::string, std::string> sContent = makeGuitarContent(cGuitarContentOptions{0.6f});
    return sContent;
}

// Serves "app" files by flat name; a shared user resource is made once per globals and name.
class cGuitarGlobals : public cFakeQuilloGlobals
{
public:
    // With the generated data unless told otherwise.
    explicit cGuitarGlobals(bool iWithContent = true)
    {
        if (!iWithContent)
            return;
        for (const auto& [path, bytes] : guitarContent())
            fFiles[key("app", path.substr(path.rfind('/') + 1).c_str())] = bytes;
    }

    std::shared_ptr<iSharedUserResource> getSharedUserResource(const char* iDomain, const char* iName, bool,
                                                               tUserResourceCreator iCreator,
                                                               const void* iContext, int) override
    {
        return fResources.get(fFiles, key(iDomain, iName), iName, iCreator, iContext);
    }

    cMemorySharedResources fResources;
};

// Makes the 29 parameters under the prefix (0 unless given).
inline void makeGuitarParams(const std::shared_ptr<Model::iStore>& iStore, const std::string& iPrefix)
{
    for (int p = 0; p < Block::GuitarLab::eParam_Count; ++p)
        Model::findOrCreateFloatObject(iStore, (iPrefix + Block::GuitarLab::paramName(p)).c_str(), 0.0f);
}

// A graph with the block "Inst" of type "cGuitarLab" (prefix "G_") fed by the scripted MIDI source.
class GuitarGraph : public InstrumentGraph
{
protected:
    GuitarGraph()
    {
        fGuitarGlobals = std::make_shared<cGuitarGlobals>();
        fGlobals = fGuitarGlobals;
        makeGuitarParams(fStore, "G_");
        set("G_Enable", 1.0f);
        set("G_Intonation", 0.5f);
    }
    Block::GuitarLab::cGuitarLab& makeGuitar(double iRate = 44100.0)
    {
        fGuitar = makeInstrument<Block::GuitarLab::cGuitarLab>("cGuitarLab", "G_", iRate);
        return *fGuitar;
    }
    Block::GuitarLab::cGuitarLabData& data() { return fGuitar->getData(); }
    Block::GuitarLab::cAEString& string(int iIndex) { return data().getString(iIndex); }
    // Plays n blocks; returns the output of channel 0, appended.
    std::vector<float> playBlocks(int iCount)
    {
        std::vector<float> samples;
        for (int n = 0; n < iCount; ++n)
        {
            play();
            for (int i = 0; i < Block::kInternalBlockFrames; ++i)
                samples.push_back(out(0, i));
        }
        return samples;
    }

    std::shared_ptr<cGuitarGlobals> fGuitarGlobals;
    std::shared_ptr<Block::GuitarLab::cGuitarLab> fGuitar;
};

} // namespace qrvtest
