#include "tools/graphrun/GraphrunSound.h"

#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/audio/KVSampler/SamplerMakers.h"
#include "platform/common/StringUtils.h"
#include "tests/support/MachineRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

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
    InstallSamplerMakers();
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
