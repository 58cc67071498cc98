// Resource domains: the table of domain folders, "installData_" overrides, "config.txt" redirection,
// other products' user sub-folders, and the resolution of names inside a domain's folder.
#include "engine/QuilloResources/Machine.h"
#include "engine/QuilloResources/ResourceNames.h"
#include "engine/QuilloResources/cIOResourceInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"
#include "platform/common/SystemErrors.h"
#include "platform/common/cCsvTable.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace
{
// Guards gToolDomains, which the lookup below and setToolDomainFolder both touch from any thread.
std::mutex gToolDomainsMutex;
// Domain folders set through setToolDomainFolder, keyed by plain domain name; resolvePath consults
// them before any other source.
std::map<std::string, std::u16string> gToolDomains;

// Copies the folder out under the lock; an empty result means no tool folder is set for the
// domain.
std::u16string toolDomainFolder(const std::string& iDomain)
{
    std::lock_guard<std::mutex> lock(gToolDomainsMutex);
    const auto found = gToolDomains.find(iDomain);
    return found == gToolDomains.end() ? std::u16string() : found->second;
}

// The domain prefix that turns off "config.txt" redirection; resolvePath strips it by its length
// of 10 characters.
const char kNoRedirect[] = "NOREDIRECT";
const char kInstallPathValue[] = "QRV Audio\\Brevanic Drums\\InstallPath";
const char kVstPathValue[] = "QRV Audio\\Brevanic Drums\\VSTPath";
const char kVstPluginsPathValue[] = "VST\\VSTPluginsPath";

// Domains that, without an explicit product folder, resolve under the online installer's name
// instead of the product's.
bool isInstallerDomain(const std::string& iDomain)
{
    for (const char* d : {"vst", "vst_x86", "au", "aax", "aax_x86", "rtas", "gbi"})
        if (iDomain == d)
            return true;
    return false;
}

// Either separator counts, so a folder given with a backslash is not given a second separator.
bool endsWithSeparator(const std::u16string& iText)
{
    return !iText.empty() && (iText.back() == u'/' || iText.back() == u'\\');
}

// "a" becomes "a/"; "a/" and "a\" stay as they are; an empty text becomes "/".
std::u16string withSeparator(std::u16string iText)
{
    if (!endsWithSeparator(iText))
        iText += u'/';
    return iText;
}

// A product folder or user id names one folder: no separators, not "." or "..". (Empty is allowed for
// the user id: it adds no level.)
bool isPlainName(const std::string& iName)
{
    // "foo" and "" pass; "a/b", "a\b", "." and ".." fail.
    return iName.find_first_of("/\\") == std::string::npos && iName != "." && iName != "..";
}

// The special folder followed by the suffix; empty when the machine has no such folder (no HOME).
std::u16string special(QrvMachine::eSpecialFolder iFolder, const std::u16string& iSuffix = u"")
{
    // Returns the empty folder itself, not the bare suffix, so callers can treat empty as missing.
    const std::u16string folder = QrvMachine::getSpecialFolder(iFolder);
    return folder.empty() ? folder : folder + iSuffix;
}

// Raises the path-not-found error naming the domain; it is the one error the find/resolve variants
// avoid by reporting the missing domain instead.
[[noreturn]] void throwNoSpecialFolder(const std::string& iDomain)
{
    throwWin32Exception("getSystemPath: SHGetSpecialFolderPath: " + iDomain, OmxErrors::kErrPathNotFound);
}

} // namespace

// A text for logs: a null domain gives "NULL", and ("app", null) gives "app:NULL".
std::string resourceAsString(const char* iDomain, const char* iSpec)
{
    if (iDomain == nullptr)
        return "NULL";
    return std::string(iDomain) + ":" + (iSpec ? iSpec : "NULL");
}

// Builds "<message> : <system text> [<code>]", with trailing CR/LF removed from the system text;
// code 0 gives the message alone, and an empty system text leaves only the bracketed code.
void throwWin32Exception(const std::string& iMessage, uint32_t iCode)
{
    std::string text = iMessage;
    if (iCode != 0)
    {
        std::string system = OmxErrors::errorText(iCode);
        while (!system.empty() && (system.back() == '\r' || system.back() == '\n'))
            system.pop_back();
        if (!system.empty())
            text += " : " + system;
        text += " [" + std::to_string(iCode) + "]";
    }
    QRV_THROW(std::runtime_error(text));
}

// Exceptions from the directory check are swallowed, so an unreadable or vanished folder yields
// empty rather than an error.
std::u16string readRegistryFolder(const std::string& iValuePath, bool i32BitView)
{
    // The separator is added before the check, so the returned text always ends in one.
    std::u16string text = QrvMachine::readRegistryValue(iValuePath, i32BitView);
    // Only an absolute folder counts: nothing is resolved against the host's working folder.
    if (text.empty() || text.front() != u'/')
        return std::u16string();
    text = withSeparator(text);
    try
    {
        if (OmxFiles::Path(text).isDirectory())
            return text;
    }
    catch (const OmxFiles::Exception&)
    {
    }
    return std::u16string();
}

// Maps a system domain to its base folder; "sound" is not handled here (resolvePath maps it to
// "app"), and any unlisted name throws rather than returning empty.
std::u16string findSystemPath(const std::string& iDomain)
{
    using namespace QrvMachine;
    if (iDomain == "app")
        return special(eSpecialFolder_CommonAppData);
    // A folder recorded through setDomainPath for "<product>/app_kv" is read back here (32-bit
    // view), before falling back to the maker and product folder under Program Files.
    if (iDomain == "app_kv")
    {
        const std::u16string installed = readRegistryFolder(kInstallPathValue, true);
        if (!installed.empty())
            return installed;
        return special(eSpecialFolder_ProgramFiles, WideStringFromUTF8(getManufacturerName()) + u"/" +
                                                        WideStringFromUTF8(getProductName()) + u"/");
    }
    if (iDomain == "user" || iDomain == "logs")
        return special(eSpecialFolder_Documents);
    if (iDomain == "prg" || iDomain == "prg_x86")
        return special(eSpecialFolder_ProgramFiles);
    // The 32-bit registry view is used only for "vst_x86"; the product's own VST path value is
    // preferred over the generic plug-ins path value.
    if (iDomain == "vst" || iDomain == "vst_x86")
    {
        const bool view32 = iDomain == "vst_x86";
        std::u16string folder = readRegistryFolder(kVstPathValue, view32);
        if (folder.empty())
            folder = readRegistryFolder(kVstPluginsPathValue, view32);
        if (!folder.empty())
            return folder;
        return special(eSpecialFolder_Vst);
    }
    if (iDomain == "aax" || iDomain == "aax_x86")
        return special(eSpecialFolder_ProgramFiles, u"Avid/Audio/Plug-ins/");
    if (iDomain == "rtas")
        return special(eSpecialFolder_ProgramFiles, u"DigiDesign/DAE/Plug-ins/");
    if (iDomain == "temp")
        return getTempFolder();
    if (iDomain == "desktop" || iDomain == "root")
        return special(eSpecialFolder_Desktop);
    // The folder holding this library, with a trailing separator; it does not go through special,
    // so it is never reported as missing.
    if (iDomain == "binary")
        return OmxFiles::Path(getModuleFile()).getParent().getFullPathWithSeparator();
    if (iDomain == "startmenu_prg")
        return special(eSpecialFolder_CommonPrograms);
    QRV_THROW(std::runtime_error("getSystemPath: Unknown domain: " + iDomain));
}

// The throwing form of findSystemPath: an empty folder becomes the path-not-found error for the
// domain.
std::u16string getSystemPathI(const std::string& iDomain)
{
    std::u16string folder = findSystemPath(iDomain);
    if (folder.empty())
        throwNoSpecialFolder(iDomain);
    return folder;
}

// E.g. a library in ".../installData/installData_app/" gives ".../installData/"; one anywhere else
// gives "<library folder>/installData/".
std::u16string getInstallDataFolder()
{
    // The engine library a wrapper runs lies in the wrapper's "installData/installData_app": a copy of it
    // there (where a link became a file) shares the wrapper's content rather than looking below itself.
    const OmxFiles::Path binary = OmxFiles::Path(QrvMachine::getModuleFile()).getParent();
    const OmxFiles::Path parent = binary.getParent();
    const std::u16string name = binary.getName();
    if (name.rfind(u"installData_", 0) == 0 && parent.getName() == u"installData")
        return parent.getFullPathWithSeparator();
    return binary.getChild(u"installData").getFullPathWithSeparator();
}

// An empty folder removes the entry, so later resolutions fall through to overrides, redirection
// and the system folder.
void setToolDomainFolder(const std::string& iDomain, const std::u16string& iFolder)
{
    std::lock_guard<std::mutex> lock(gToolDomainsMutex);
    if (iFolder.empty())
        gToolDomains.erase(iDomain);
    else
        gToolDomains[iDomain] = iFolder;
}

std::u16string getSystemPath(const std::string& iDomain)
{
    const std::u16string folder = getSystemPathI(iDomain);
    QRV_TRACE("getSystemPath: %s = %s", iDomain.c_str(), UTF8FromWideString(folder).c_str());
    return folder;
}

// The throwing form: a missing special folder becomes the path-not-found error, while invalid
// names and unknown domains raise their own errors either way.
std::u16string cIOResourceInstance::getResourcePath(const char* iDomain, const char* iSpec)
{
    std::string missing;
    std::u16string path = resolveResourcePath(iDomain, iSpec, missing);
    if (!missing.empty())
        throwNoSpecialFolder(missing);
    return path;
}

// On a missing special folder oPath is set empty and false is returned; nothing is thrown for that
// case.
bool cIOResourceInstance::findResourcePath(const char* iDomain, const char* iSpec, std::u16string& oPath)
{
    std::string missing;
    oPath = resolveResourcePath(iDomain, iSpec, missing);
    return missing.empty();
}

// "raw" and the empty domain take the spec as a whole absolute path; any other domain joins the
// spec to its resolved folder, and an empty spec gives the folder itself.
std::u16string cIOResourceInstance::resolveResourcePath(const char* iDomain, const char* iSpec,
                                                        std::string& oMissing)
{
    const std::string domain = iDomain ? iDomain : "";
    const std::string pathText = iSpec ? iSpec : "";
    QRV_TRACE("getResourcePath start %s %s", domain.c_str(), pathText.c_str());
    std::u16string path;
    if (domain == "raw" || domain.empty())
    {
        // The whole path, and only an absolute one: never relative to the host's working folder.
        if (pathText.empty() || (pathText.front() != '/' && pathText.front() != '\\'))
            throw OmxFiles::Exception("Error interpreting path : " + pathText, OmxErrors::kErrInvalidName);
        // The empty domain normalises the path through getFullPath; "raw" keeps the text exactly
        // as given.
        path = domain.empty() ? OmxFiles::Path(WideStringFromUTF8(pathText)).getFullPath()
                              : WideStringFromUTF8(pathText);
    }
    else
    {
        // On a missing special folder this returns early with an empty path, and the trace below
        // is skipped.
        const std::u16string folder = resolveDomainFolder(domain, oMissing);
        if (!oMissing.empty())
            return std::u16string();
        path = pathText.empty()
                   ? folder
                   : OmxFiles::Path(folder).getCheckedChild(WideStringFromUTF8(pathText)).getFullPath();
    }
    QRV_TRACE("getResourcePath end %s %s: %s", domain.c_str(), pathText.c_str(),
              UTF8FromWideString(path).c_str());
    return path;
}

// Any domain text is accepted, including "<product>/<domain>" forms, and the entry wins over every
// other source because resolveDomainFolder looks in the cache first.
void cIOResourceInstance::setDomainPath(const char* iDomain, const std::u16string& iFolder)
{
    const std::string domain = iDomain ? iDomain : "";
    {
        std::lock_guard<std::recursive_mutex> guard(fMutex);
        fDomainFolders[domain] = iFolder;
    }
    // Only the product's own install folder is persisted, so findSystemPath("app_kv") finds it in
    // a later process; the stored value drops one trailing separator, which readRegistryFolder
    // adds back.
    if (domain == std::string(getProductName()) + "/app_kv" && !iFolder.empty())
    {
        std::u16string value = iFolder;
        if (endsWithSeparator(value))
            value.pop_back();
        (void)QrvMachine::writeRegistryValue(kInstallPathValue, true, value);
    }
}

std::u16string cIOResourceInstance::getDomainFolder(const std::string& iDomain)
{
    std::string missing;
    std::u16string folder = resolveDomainFolder(iDomain, missing);
    if (!missing.empty())
        throwNoSpecialFolder(missing);
    return folder;
}

// The recursive mutex stays held through resolvePath, which re-enters this instance through
// fileExists, loadTextFile and getUserIdSubPath on the same thread.
std::u16string cIOResourceInstance::resolveDomainFolder(const std::string& iDomain, std::string& oMissing)
{
    std::lock_guard<std::recursive_mutex> guard(fMutex);
    const auto found = fDomainFolders.find(iDomain);
    if (found != fDomainFolders.end())
        return found->second;
    // "<product>/<domain>" resolves for another product folder; these results are not cached, so
    // each call resolves afresh.
    const size_t slash = iDomain.find('/');
    if (slash != std::string::npos)
    {
        const std::string product = iDomain.substr(0, slash);
        // An empty product folder is the domain's default one.
        if (!isPlainName(product))
            QRV_THROW(std::runtime_error("getDomainFolder: Invalid product folder: " + product));
        // E.g. "Other/user" resolves "user" for the product folder "Other", skipping tool folders
        // and installData overrides, which apply only to the default product.
        return resolvePath(WideStringFromUTF8(product), iDomain.substr(slash + 1), oMissing);
    }
    const std::u16string folder = resolvePath(std::u16string(), iDomain, oMissing);
    // A missing folder is not cached, so the next call tries again.
    if (!oMissing.empty())
        return folder; // resolved again next time, when the machine may have the folder
    QRV_TRACE("Domain %s = %s", iDomain.c_str(), UTF8FromWideString(folder).c_str());
    fDomainFolders[iDomain] = folder;
    return folder;
}

std::u16string cIOResourceInstance::getPath(const std::u16string& iProductFolder, const std::string& iDomain)
{
    std::string missing;
    std::u16string folder = resolvePath(iProductFolder, iDomain, missing);
    if (!missing.empty())
        throwNoSpecialFolder(missing);
    return folder;
}

// Order of sources: tool folder, installData override, "config.txt" redirection, then the system
// folder with the domain's suffix; the first to give a folder wins.
std::u16string cIOResourceInstance::resolvePath(const std::u16string& iProductFolder,
                                                const std::string& iDomain, std::string& oMissing)
{
    QRV_TRACE("getPath start %s", iDomain.c_str());
    std::string d = iDomain;
    bool noRedirect = false;
    // E.g. "NOREDIRECTapp" becomes "app" with redirection off; shorter texts simply fail the
    // comparison.
    if (d.compare(0, 10, kNoRedirect) == 0)
    {
        d = d.substr(10);
        noRedirect = true;
    }
    // An explicit product folder wins; otherwise installer domains use the installer's name and
    // every other domain uses the product name.
    const std::u16string product = !iProductFolder.empty() ? iProductFolder
                                   : isInstallerDomain(d)  ? WideStringFromUTF8(getOnlineInstallerName())
                                                           : WideStringFromUTF8(getProductName());
    const std::u16string maker = WideStringFromUTF8(getManufacturerName());
    std::u16string folder;

    // Plain names only, so a domain text cannot reach a tool entry or an override folder through
    // separators or "..".
    if (iProductFolder.empty() && isPlainName(d))
        folder = toolDomainFolder(d);
    // An "installData_<domain>" folder beside the library overrides the domain (not for other products).
    if (folder.empty() && iProductFolder.empty() && isPlainName(d))
    {
        const OmxFiles::Path override =
            OmxFiles::Path(getInstallDataFolder()).getChild(u"installData_" + WidenString(d));
        if (override.exists())
            folder = override.getFullPathWithSeparator();
    }

    // A machine without the application data folder has no "config.txt" either: fileExists says so.
    if (folder.empty() && !noRedirect)
    {
        // The "NOREDIRECT" prefix is needed: resolving the application folder through this same
        // function with redirection on would read "config.txt" again without end.
        const std::string appDomain = UTF8FromWideString(product) + "/NOREDIRECTapp";
        if (fileExists(appDomain.c_str(), "config.txt"))
        {
            std::vector<uint8_t> bytes;
            loadTextFile(appDomain.c_str(), "config.txt", bytes);
            // Rows are split on commas with double-quote grouping; column 0 names a domain and
            // column 1 its folder.
            const std::u16string text = WideStringFromUTF8(reinterpret_cast<const char*>(bytes.data()));
            const cCsvWideTable table(text.c_str(), -1, u',', u'"', u'\r', u'\n');
            for (int row = 0; row < table.GetNumRows(); ++row)
            {
                // The domain is compared after the prefix is stripped; the first matching row wins
                // and the folder is used without checking that it exists.
                if (UTF8FromWideString(table.GetString(row, 0)) != d)
                    continue;
                std::u16string redirected = withSeparator(table.GetString(row, 1));
                // A redirected "user" folder still gets the user id level, as the system "user"
                // folder does below.
                if (d == "user")
                    redirected += getUserIdSubPath(product);
                QRV_TRACE("Domain redirected: %s/%s = %s", UTF8FromWideString(iProductFolder).c_str(),
                          d.c_str(), UTF8FromWideString(redirected).c_str());
                QRV_TRACE("getPath end %s %s", iDomain.c_str(), UTF8FromWideString(redirected).c_str());
                return redirected;
            }
        }
    }

    if (folder.empty())
    {
        // "sound" shares the "app" base folder and differs only in its last level.
        const std::string system = d == "app" || d == "sound" ? std::string("app") : d;
        folder = findSystemPath(system);
        if (folder.empty())
        {
            // The system domain is reported, not the requested one, so "sound" reports "app".
            oMissing = system;
            return folder;
        }
        QRV_TRACE("getSystemPath: %s = %s", system.c_str(), UTF8FromWideString(folder).c_str());
        // E.g. d = "sound" gives the base followed by "<maker>/<product>/Sound Data/"; "user" adds
        // "<product>/" and the id level, "logs" adds "<product> Logs/", and other domains use the
        // base as it is.
        if (d == "app" || d == "sound")
            folder += maker + u"/" + product + u"/" + (d == "app" ? u"App" : u"Sound Data") + u"/";
        else if (d == "user")
            folder += product + u"/" + getUserIdSubPath(product);
        else if (d == "logs")
            folder += product + u" Logs/";
        else if (d == "prg" || d == "prg_x86")
            folder += maker + u"/" + product + u"/";
    }
    QRV_TRACE("getPath end %s %s", iDomain.c_str(), UTF8FromWideString(folder).c_str());
    return folder;
}

// The instance's own product and the installer get no id level; any other product gets one id read
// from the installer's "user.csv" and cached for all products.
std::u16string cIOResourceInstance::getUserIdSubPath(const std::u16string& iProductFolder)
{
    QRV_TRACE("getUserIdSubPath() start");
    const std::u16string installer = WideStringFromUTF8(getOnlineInstallerName());
    // Also ends the recursion: "<installer>/user" below resolves "user" for the installer, which
    // returns here with no level.
    if (iProductFolder == installer || iProductFolder == WideStringFromUTF8(getProductName()))
    {
        QRV_TRACE("getUserIdSubPath() end empty");
        return std::u16string();
    }
    std::lock_guard<std::recursive_mutex> guard(fMutex);
    if (fUserIdSubPath.empty())
    {
        // "-1" is used when "user.csv" does not exist; otherwise the first cell of its first row
        // is the id.
        std::string id = "-1";
        const std::string userDomain = std::string(getOnlineInstallerName()) + "/user";
        if (fileExists(userDomain.c_str(), "user.csv"))
        {
            std::vector<uint8_t> bytes;
            loadTextFile(userDomain.c_str(), "user.csv", bytes);
            const cCsvTable table(reinterpret_cast<const char*>(bytes.data()), -1, ',', '"', '\r', '\n');
            id = table.GetString(0, 0);
        }
        QRV_TRACE("getUserIdSubPath() end userId: %s", id.c_str());
        // The id becomes one folder level: it may not climb out of the product's user folder.
        if (!isPlainName(id))
            QRV_THROW(std::runtime_error("getUserIdSubPath: Invalid user id: " + id));
        // Cached only after validation; an invalid id throws on every call because nothing is
        // stored.
        fUserIdSubPath = WideStringFromUTF8(id) + u"/";
    }
    return fUserIdSubPath;
}
