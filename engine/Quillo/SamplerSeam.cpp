// The sampler in the globals' seam: the sample manager as a scan action of the "sound" scan (every sound
// file goes to it with the companions found in its folder), and the stack maker.
#include "engine/Quillo/SamplerSeam.h"

#include "engine/QuilloGlobals/SamplerMakers.h"
#include "engine/QuilloResources/ResourceCatalogs.h"
#include "engine/QuilloResources/iScanForResources.h"
#include "engine/QuilloResources/iZRResourceCatalog.h"
#include "platform/audio/KVSampler/CreateStack.h"
#include "platform/audio/KVSampler/scAESampleManager.h"
#include "platform/common/StringUtils.h"

#include <filesystem>

namespace
{

// The manager as a scan action: every sound file goes to it with its companions found in its folder.
class cManagerScanAction final : public iScanForResourcesAction
{
public:
    explicit cManagerScanAction(scAESampleManager& iManager) : fManager(iManager) {}
    virtual ~cManagerScanAction() = default;
    void onResourceFound(const std::string&, const std::string& iName,
                         const cResourceCatalogEntry& iEntry) override
    {
        // The file that holds the entry; entries inside packed files are not read here.
        int32_t buffer[4096] = {};
        int high = 0, low = 0;
        iEntry.getCatalog()->getPhysicalLocation(iEntry.getIndex(), &high, &low, 4095, buffer);
        if (high != 0 || low != 0)
            return;
        std::u16string wide;
        for (int i = 0; i < 4095 && buffer[i] != 0; ++i)
            wide.push_back(char16_t(buffer[i]));
        const std::string path = UTF8FromWideString(wide);
        const std::string folder = std::filesystem::path(path).parent_path().string() + "/";
        auto find = [&](const std::string& iOther)
        {
            return std::filesystem::is_regular_file(folder + iOther) ? AEFileSampleEntry(folder + iOther)
                                                                     : cAESampleEntry{};
        };
        fManager.OnSampleResourceFound(iName, AEFileSampleEntry(path), find);
    }

private:
    scAESampleManager& fManager;
};

struct cOwnedManager : scAESampleManager
{
    cManagerScanAction fAction{*this};
};

std::shared_ptr<iAESampleManager> createManager(const std::shared_ptr<iScanForResources>& iScanner)
{
    auto manager = std::make_shared<cOwnedManager>();
    iScanner->addAction(&manager->fAction, "");
    return manager;
}

std::shared_ptr<iMultiSample> createStack(const std::string& iName, const std::string& iText, int iKind,
                                          float iMaxPitchRatio, int iKeyOffset, iAESampleManager* iManager)
{
    return CreateStack(iName, iText, iKind, iMaxPitchRatio, iKeyOffset, iManager);
}

} // namespace

void installSamplerMakers()
{
    setSamplerMakers({&createManager, &createStack});
}
