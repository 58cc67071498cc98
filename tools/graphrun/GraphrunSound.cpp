/*
 * Sets the process up for graphrun's sound options and undoes it in the destructor. The
 * constructor checks both folders before changing anything. It then makes a fresh temporary root,
 * records seven environment variables, points the machine at the root and writes the redirections
 * into the app folder's config.txt. Only after it installs the sampler makers does it build the
 * globals, so they see all of that.
 */
#include "tools/graphrun/GraphrunSound.h"

#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/cQuilloGlobals.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/audio/KVSampler/SamplerMakers.h"
#include "platform/common/StringUtils.h"
#include "tests/support/MachineRoot.h"
#include "tools/tool_common/ToolCommon.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace
{

// The "config.txt" line redirecting the domain to the folder; none for an empty name.
std::string redirection(const char* iDomain, const std::string& iFolder)
{
    if (iFolder.empty())
        return {};
    // absolute() followed by lexically_normal() turns "kits/../kits", run from /w, into /w/kits,
    // so the line becomes "sound,/w/kits/" followed by a newline.
    const std::filesystem::path folder = std::filesystem::absolute(iFolder).lexically_normal();
    if (!std::filesystem::is_directory(folder))
        throw std::runtime_error(std::string("--") + iDomain + ": not a folder: " + iFolder);
    return std::string(iDomain) + "," + folder.string() + "/\n";
}

} // namespace

cGraphrunSound::cGraphrunSound(const std::string& iSoundFolder, const std::string& iAppFolder)
{
    const std::string config = redirection("sound", iSoundFolder) + redirection("app", iAppFolder);
    std::string pattern = (std::filesystem::temp_directory_path() / "graphrun-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer itself, so afterwards pattern holds the
    // created folder's name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("graphrun: cannot make a temporary folder");
    fRoot = pattern;
    fRootSlot = RegisterToolTemporaryFolder(fRoot);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR", "TMPDIR"})
    {
        const char* value = std::getenv(name);
        // An unset variable is kept as nullopt so the destructor unsets it rather than setting it
        // to an empty value.
        fSavedEnvironment.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    qrvtest::pointMachineAt(fRoot);
    const std::string app =
        UTF8FromWideString(createIOResourceInstance()->getResourcePath("NOREDIRECTapp", nullptr));
    std::filesystem::create_directories(app);
    // The temporary stream is flushed and closed at the end of this statement, before the globals
    // are built and read it.
    std::ofstream(app + "config.txt", std::ios::binary) << config;
    InstallSamplerMakers();
    SetMissingContentReportedByCaller(true);
    fGlobals = getQuilloGlobals();
}

bool cGraphrunSound::hasKit() const
{
    // Needs the globals to be a cQuilloGlobals.
    return !std::dynamic_pointer_cast<cQuilloGlobals>(fGlobals)->getKitPieceIds().empty();
}

std::string cGraphrunSound::getKitFolder() const
{
    return std::dynamic_pointer_cast<cQuilloGlobals>(fGlobals)->getKitFolder();
}

cGraphrunSound::~cGraphrunSound()
{
    // This reference is dropped before releaseQuilloGlobals and before the root the globals were
    // built in is removed.
    fGlobals.reset();
    releaseQuilloGlobals();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(fRoot, ec);
    UnregisterToolTemporaryFolder(fRootSlot);
    for (const auto& [name, value] : fSavedEnvironment)
    {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}
