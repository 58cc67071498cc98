#pragma once
// Points HOME, the XDG folders and TMPDIR at folders below a root (made when missing), so the machine
// layer sees a fresh machine there. Used by TempRoot and by tools that take a --root.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qrvtest
{

inline void pointMachineAt(const std::string& iRoot)
{
    auto set = [&](const char* iName, const char* iRelative)
    {
        const std::string path = iRoot + "/" + iRelative;
        std::filesystem::create_directories(path);
        setenv(iName, path.c_str(), 1);
    };
    set("HOME", "home");
    set("XDG_CONFIG_HOME", "home/.config");
    set("XDG_DATA_HOME", "home/.local/share");
    set("XDG_CACHE_HOME", "home/.cache");
    set("XDG_STATE_HOME", "home/.local/state");
    set("XDG_RUNTIME_DIR", "run");
    std::filesystem::permissions(iRoot + "/run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    set("TMPDIR", "tmp");
}

} // namespace qrvtest
