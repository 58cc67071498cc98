/*
 * Answers the resources' machine questions from the Linux environment: folders from HOME, the XDG
 * variables and the user folder file; the module path from the dynamic linker; free space from
 * statvfs; registry values from a tab-separated file; and the lock folder below the runtime or
 * cache folder. The folder helpers return the empty text when HOME or the variable they need is
 * missing, and callers turn that into an empty path. The registry file is read whole on every read
 * and rewritten whole on every write. Two test hooks replace the module path (under a mutex) and
 * the free space (an atomic).
 */
#include "engine/QuilloResources/Machine.h"

#include "platform/common/OmxFiles.h"
#include "platform/common/StringUtils.h"

#include <atomic>
#include <climits>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace QrvMachine
{

namespace
{

// An unset variable gives the empty text, so callers cannot tell it from one set to empty.
std::string env(const char* iName)
{
    const char* v = std::getenv(iName);
    return v ? std::string(v) : std::string();
}

// An empty path becomes "/", so callers test for empty before calling it wherever that matters.
std::string withSlash(std::string iPath)
{
    if (iPath.empty() || iPath.back() != '/')
        iPath += '/';
    return iPath;
}

// An XDG base folder, else HOME followed by the default; empty without both.
std::string xdgFolder(const char* iVariable, const char* iBelowHome)
{
    std::string v = env(iVariable);
    // A relative value is ignored like an empty one: XDG_DATA_HOME="data" with HOME="/home/u"
    // gives "/home/u/.local/share/".
    if (!v.empty() && v.front() == '/')
        return withSlash(v);
    const std::string home = env("HOME");
    return home.empty() ? std::string() : withSlash(home) + iBelowHome;
}

// A folder of the user folder file ("XDG_DOCUMENTS_DIR="$HOME/Documents""), else HOME and the default.
std::string userDir(const char* iKey, const char* iDefault)
{
    const std::string home = env("HOME");
    if (home.empty())
        return std::string();
    const std::string config = xdgFolder("XDG_CONFIG_HOME", ".config/");
    // A missing or unreadable file yields no lines, so the default below is used.
    std::ifstream in(config + "user-dirs.dirs");
    for (std::string line; std::getline(in, line);)
    {
        const std::string prefix = std::string(iKey) + "=\"";
        // Only a line of the form KEY="value" counts, e.g. XDG_DOCUMENTS_DIR="$HOME/Docs" gives
        // the value $HOME/Docs.
        if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 1 ||
            line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // A leading "$HOME" is replaced by HOME: "$HOME/Docs" with HOME "/home/u" becomes
        // "/home/u/Docs/".
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        // A value that is still relative is skipped and later lines are tried; the first absolute
        // one wins.
        if (!value.empty() && value.front() == '/')
            return withSlash(value);
    }
    // With HOME "/home/u" and the default "Documents" this gives "/home/u/Documents/".
    return withSlash(home) + iDefault + "/";
}

std::mutex& moduleMutex()
{
    static std::mutex m;
    return m;
}
std::u16string& moduleOverride()
{
    static std::u16string path;
    return path;
}

// The working folder when this code was loaded ("" when unknown): a library loaded by a relative name was
// found from there, whatever folder the host moves to later. A plain buffer: nothing to destroy at exit.
struct cLoadFolder
{
    // Runs during static initialisation when the code is loaded, before the host can change
    // folders; a failed getcwd leaves the empty text, meaning unknown.
    cLoadFolder()
    {
        if (::getcwd(fPath, sizeof fPath) == nullptr)
            fPath[0] = '\0';
    }
    char fPath[PATH_MAX];
} gLoadFolder;

std::string registryFile()
{
    const std::string config = xdgFolder("XDG_CONFIG_HOME", ".config/");
    // Empty when neither an absolute XDG_CONFIG_HOME nor HOME is set; read and write then act as
    // if there were no registry.
    return config.empty() ? std::string() : config + "QRV Audio/registry.tsv";
}

// One entry: the view text ("32" or "64"), the value path and the stored text.
struct RegistryLine
{
    std::string fView, fPath, fText;
};

std::vector<RegistryLine> readRegistry(const std::string& iFile)
{
    std::vector<RegistryLine> lines;
    std::ifstream in(iFile, std::ios::binary);
    for (std::string line; std::getline(in, line);)
    {
        // Splits at the first two tabs; the text keeps any later tabs, and a line with fewer than
        // two tabs is dropped.
        const size_t a = line.find('\t');
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b != std::string::npos)
            lines.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return lines;
}

// Creates one folder level owner-only; an existing folder counts.
bool makeFolder(const std::string& iPath)
{
    // errno is read only after mkdir failed; EEXIST accepts any existing entry, even a file, which
    // makeOwnFolder then rejects through lstat.
    return ::mkdir(iPath.c_str(), 0700) == 0 || errno == EEXIST;
}

// Creates one of our own folder levels, or accepts it when it already is ours: a real folder (not a
// link to elsewhere) of this user, closed to others (an existing one is closed now).
bool makeOwnFolder(const std::string& iPath)
{
    struct stat st = {};
    // lstat does not follow links, so a link to a folder fails S_ISDIR and is refused.
    if (!makeFolder(iPath) || ::lstat(iPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
        return false;
    // Group or other bits are cleared: mode 0755 gives 0755 & 077 = 055, so chmod to 0700 runs,
    // and its failure makes the result false.
    return (st.st_mode & 077) == 0 || ::chmod(iPath.c_str(), 0700) == 0;
}

} // namespace

std::u16string getSpecialFolder(eSpecialFolder iFolder)
{
    std::string folder;
    switch (iFolder)
    {
    case eSpecialFolder_CommonAppData:
        folder = xdgFolder("XDG_DATA_HOME", ".local/share/");
        break;
    case eSpecialFolder_Documents:
        folder = userDir("XDG_DOCUMENTS_DIR", "Documents");
        break;
    case eSpecialFolder_Desktop:
        folder = userDir("XDG_DESKTOP_DIR", "Desktop");
        break;
    case eSpecialFolder_ProgramFiles:
        folder = env("HOME").empty() ? std::string() : withSlash(env("HOME")) + ".local/lib/";
        break;
    case eSpecialFolder_CommonPrograms:
    {
        const std::string data = xdgFolder("XDG_DATA_HOME", ".local/share/");
        // An empty data folder stays empty rather than becoming "applications/".
        folder = data.empty() ? data : data + "applications/";
        break;
    }
    case eSpecialFolder_Vst:
        folder = env("HOME").empty() ? std::string() : withSlash(env("HOME")) + ".vst/";
        break;
    }
    return WideStringFromUTF8(folder);
}

std::u16string getTempFolder()
{
    const std::string tmp = env("TMPDIR");
    // TMPDIR is used as given, relative or not; unset or empty gives "/tmp/".
    return WideStringFromUTF8(withSlash(tmp.empty() ? std::string("/tmp") : tmp));
}

std::u16string getModuleFile()
{
    {
        // The lock covers only the override; it is released before the dynamic linker is asked.
        std::lock_guard<std::mutex> lock(moduleMutex());
        if (!moduleOverride().empty())
            return moduleOverride();
    }
    Dl_info info = {};
    link_map* object = nullptr;
    // The main program's entry has no name (dladdr would give its argv[0]).
    if (::dladdr1(reinterpret_cast<void*>(&getModuleFile), &info, reinterpret_cast<void**>(&object),
                  RTLD_DL_LINKMAP) != 0 &&
        object != nullptr && object->l_name != nullptr && object->l_name[0] != '\0')
    {
        std::string name = object->l_name;
        // A relative name such as "lib/x.so", loaded while in "/opt/h", becomes "/opt/h/lib/x.so".
        if (name[0] != '/' && gLoadFolder.fPath[0] != '\0')
            name = withSlash(gLoadFolder.fPath) + name;
        // A name that is still relative (working folder unknown) falls through to the host
        // executable.
        if (name[0] == '/')
        {
            // The path the library was loaded by may be a link: the content lies beside the real file.
            std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), &std::free);
            // When realpath fails, the path as built is kept.
            return WideStringFromUTF8(real ? std::string(real.get()) : name);
        }
    }
    // The main program holds the code (static link): its file.
    return WideStringFromUTF8(getHostExecutable());
}

void setModuleFileForTests(const std::u16string& iPath)
{
    std::lock_guard<std::mutex> lock(moduleMutex());
    moduleOverride() = iPath;
}

std::string getHostExecutable()
{
    std::vector<char> buffer(4096);
    // readlink adds no zero byte, so its returned length builds the string; a failure (-1) gives
    // the empty text.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

namespace
{
// -1 means no override; any value of 0 or above is reported for every path.
std::atomic<int64_t> gFreeDiskSpaceOverride{-1};
}

void setFreeDiskSpaceForTests(int64_t iBytes)
{
    gFreeDiskSpaceOverride = iBytes < 0 ? -1 : iBytes;
}

int64_t getFreeDiskSpace(const char* iPath)
{
    // The atomic is loaded once, so the test and the return see the same value.
    if (const int64_t forced = gFreeDiskSpaceOverride; forced >= 0)
        return forced;
    struct statvfs s = {};
    if (iPath == nullptr || ::statvfs(iPath, &s) != 0)
        return -1;
    // Blocks available to the user times the fragment size: 1000 blocks of 4096 bytes give
    // 4096000.
    return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
}

std::u16string readRegistryValue(const std::string& iValuePath, bool i32BitView)
{
    const std::string file = registryFile();
    if (file.empty())
        return std::u16string();
    const std::string view = i32BitView ? "32" : "64";
    for (const RegistryLine& line : readRegistry(file))
        if (line.fView == view && line.fPath == iValuePath)
            return WideStringFromUTF8(line.fText);
    return std::u16string();
}

bool writeRegistryValue(const std::string& iValuePath, bool i32BitView, const std::u16string& iText)
{
    const std::string text = UTF8FromWideString(iText);
    const std::string file = registryFile();
    // A tab or line break would split the entry, so such a text or path is refused before the file
    // is read.
    if (file.empty() || text.find_first_of("\t\r\n") != std::string::npos ||
        iValuePath.find_first_of("\t\r\n") != std::string::npos)
        return false;
    const std::string view = i32BitView ? "32" : "64";
    std::vector<RegistryLine> lines = readRegistry(file);
    bool found = false;
    for (RegistryLine& line : lines)
        if (line.fView == view && line.fPath == iValuePath)
            line.fText = text, found = true;
    if (!found)
        lines.push_back({view, iValuePath, text});
    std::string bytes;
    for (const RegistryLine& line : lines)
        bytes += line.fView + "\t" + line.fPath + "\t" + line.fText + "\n";
    try
    {
        const OmxFiles::Path target(WideStringFromUTF8(file));
        // The "QRV Audio" folder may not exist before the first write.
        target.getParent().createDirectory();
        OmxFiles::ExchangingFile out(target);
        out.write(OmxFiles::Int64(0), static_cast<uint32_t>(bytes.size()), bytes.data());
        // Any std::exception from creating the folder, writing or committing gives false instead
        // of propagating.
        out.commit();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

std::string getLockFolder()
{
    std::string base = env("XDG_RUNTIME_DIR");
    // A relative XDG_RUNTIME_DIR is ignored like an empty one.
    if (base.empty() || base.front() != '/')
        base = xdgFolder("XDG_CACHE_HOME", ".cache/");
    if (base.empty())
        return std::string();
    base = withSlash(base);
    const std::string maker = base + "QRV Audio";
    const std::string locks = maker + "/locks";
    // The base only has to exist and may have any mode; the two levels below must be this user's
    // real folders, closed to others. XDG_RUNTIME_DIR=/run/user/1000 gives "/run/user/1000/QRV
    // Audio/locks/".
    if (!makeFolder(base) || !makeOwnFolder(maker) || !makeOwnFolder(locks))
        return std::string();
    return locks + "/";
}

} // namespace QrvMachine
