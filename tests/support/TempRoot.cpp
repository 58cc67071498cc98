/*
 * Builds a test's temporary machine root: the constructor makes a unique folder, records each
 * environment variable it will redirect, then points them into the folder. The destructor restores
 * those records and deletes the folder. sub, writeFile and readFile work on paths below it.
 */
#include "tests/support/TempRoot.h"
#include "tests/support/MachineRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qrvtest
{

namespace
{
const char* const kVars[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
}

TempRoot::TempRoot()
{
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qrvtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    fPath = tmpl;
    for (const char* v : kVars)
    {
        const char* old = std::getenv(v);
        // The flag separates an unset variable from an empty one, so the destructor unsets what
        // was unset.
        fSaved.push_back({v, {old != nullptr, old ? old : ""}});
    }
    // Runs after saving, so the saved values are those from before the redirection.
    pointMachineAt(fPath);
}

TempRoot::~TempRoot()
{
    for (auto& [name, value] : fSaved)
    {
        if (value.first)
            setenv(name.c_str(), value.second.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(fPath, ec);
}

std::string TempRoot::sub(const std::string& iRelative) const
{
    return fPath + "/" + iRelative;
}

std::string TempRoot::writeFile(const std::string& iRelative, const std::string& iBytes) const
{
    std::filesystem::path p = sub(iRelative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(iBytes.data(), static_cast<std::streamsize>(iBytes.size()));
    // Checked after the write, so a failed open or write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
    return p.string();
}

std::string TempRoot::readFile(const std::string& iAbsolute)
{
    // A file that cannot be opened gives an empty string rather than an error.
    std::ifstream in(iAbsolute, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace qrvtest
