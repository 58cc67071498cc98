#include "tools/graphrun/GraphrunSound.h"

#include "engine/QuilloGlobals/SamplerMakers.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "engine/QuilloResources/ResourceCatalogs.h"
#include "engine/QuilloResources/iScanForResources.h"
#include "engine/QuilloResources/iZRResourceCatalog.h"
#include "platform/audio/KVSampler/CreateStack.h"
#include "platform/audio/KVSampler/scAESampleManager.h"
#include "platform/common/StringUtils.h"
#include "tests/support/MachineRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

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

cGraphrunSound::cGraphrunSound(const std::string& iSoundFolder)
{
    const std::filesystem::path sound = std::filesystem::absolute(iSoundFolder).lexically_normal();
    if (!std::filesystem::is_directory(sound))
        throw std::runtime_error("--sound: not a folder: " + iSoundFolder);
    std::string pattern = (std::filesystem::temp_directory_path() / "graphrun-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("--sound: cannot make a temporary folder");
    fRoot = pattern;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR", "TMPDIR"})
    {
        const char* value = std::getenv(name);
        fSavedEnvironment.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    qrvtest::pointMachineAt(fRoot);
    const std::string app =
        UTF8FromWideString(createIOResourceInstance()->getResourcePath("NOREDIRECTapp", nullptr));
    std::filesystem::create_directories(app);
    std::ofstream(app + "config.txt", std::ios::binary) << "sound," << sound.string() << "/\n";
    setSamplerMakers({&createManager, &createStack});
    fGlobals = getQuilloGlobals();
}

cGraphrunSound::~cGraphrunSound()
{
    fGlobals.reset();
    releaseQuilloGlobals();
    std::error_code ec;
    std::filesystem::remove_all(fRoot, ec);
    for (const auto& [name, value] : fSavedEnvironment)
    {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}
