#pragma once
// The I/O instance over the resource domains (see iIOResourceInstance). Resolved domains and the user id
// are cached for the instance's life; a mutex guards the caches, so any thread may use the instance.
#include "engine/QuilloResources/cChildReaper.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/common/OmxFiles.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class cIOResourceInstance : public iIOResourceInstance
{
public:
    // The most entries and unpacked bytes one archive may have (the free space at the destination
    // bounds the bytes too).
    static constexpr int kZipMaxEntries = 10000;
    static constexpr int64_t kZipMaxTotalBytes = int64_t(4) << 30;

    cIOResourceInstance();
    ~cIOResourceInstance() override;

    std::u16string getResourcePath(const char* iDomain, const char* iSpec) override;
    void setDomainPath(const char* iDomain, const std::u16string& iFolder) override;
    const char* getHostExecutableName() override;
    bool fileExists(const char* iDomain, const char* iSpec) override;
    bool isLocked(const char* iDomain, const char* iSpec) override;
    std::shared_ptr<cResourceLock> lock(const char* iDomain, const char* iSpec) override;
    int64_t getFileSize(const char* iDomain, const char* iSpec) override;
    std::string getModifiedTimeText(const char* iDomain, const char* iSpec) override;
    bool isFolder(const char* iDomain, const char* iSpec) override;
    void loadTextFile(const char* iDomain, const char* iSpec, std::vector<uint8_t>& oBytes) override;
    void saveFile(const char* iDomain, const char* iSpec, const void* iData, int iSize) override;
    void setPermissionsRecursive(const char* iDomain, const char* iSpec) override;
    void copyFile(const char* iSourceDomain, const char* iSourceSpec, const char* iDestinationDomain,
                  const char* iDestinationSpec, bool iRecursive) override;
    bool moveRenameFile(const char* iSourceDomain, const char* iSourceSpec, const char* iDestinationDomain,
                        const char* iDestinationSpec, bool iNoThrow) override;
    void extractFile(const char* iSourceDomain, const char* iSourceSpec, const char* iDestinationDomain,
                     const char* iDestinationSpec) override;
    bool execute(const char* iKind, const char* iDomain, const char* iSpec, const char* iParameters,
                 bool iElevate) override;
    void restartAsAdmin() override;
    int64_t getFreeDiskSpace(const char* iFolder) override;
    void createFolder(const char* iDomain, const char* iSpec, bool iParentOnly) override;
    bool isFolderEmpty(const char* iDomain, const char* iSpec) override;

    // getResourcePath without its error for a domain whose folder lies in a special folder this machine
    // lacks (no HOME): false then, and nothing is logged. Other errors are raised as there. // [any]
    bool findResourcePath(const char* iDomain, const char* iSpec, std::u16string& oPath);
    // The cached folder of a domain text.
    std::u16string getDomainFolder(const std::string& iDomain);
    // The folder of a domain for a product folder (empty: the domain's default), resolved afresh.
    std::u16string getPath(const std::u16string& iProductFolder, const std::string& iDomain);
    std::u16string getUserIdSubPath(const std::u16string& iProductFolder);

    // Creates every missing folder of the path, outermost first.
    static void createDirPath(const OmxFiles::Path& iFolder);
    // Copies a file or a folder tree, replacing files; symbolic links are left out.
    static void copyRecursive(const OmxFiles::Path& iSource, const OmxFiles::Path& iDestination);

    const cChildReaper& getChildren() const { return fChildren; }

private:
    // The resolutions, quiet about a missing special folder: oMissing names its system domain and the
    // result is empty; getResourcePath, getDomainFolder and getPath raise the error for it.
    std::u16string resolveResourcePath(const char* iDomain, const char* iSpec, std::string& oMissing);
    std::u16string resolveDomainFolder(const std::string& iDomain, std::string& oMissing);
    std::u16string resolvePath(const std::u16string& iProductFolder, const std::string& iDomain,
                               std::string& oMissing);

    std::recursive_mutex fMutex; // guards the two caches; resolution re-enters through fileExists
    std::map<std::string, std::u16string> fDomainFolders;
    std::u16string fUserIdSubPath;
    // The programs this instance started; their reaping stops with the instance.
    cChildReaper fChildren;
};

// The folder of the domain from the system's part of the table ("getSystemPath: %s = %ls" traced).
std::u16string getSystemPath(const std::string& iDomain);
std::u16string getSystemPathI(const std::string& iDomain);
// getSystemPathI, empty where the machine lacks the special folder (no HOME) instead of the error.
std::u16string findSystemPath(const std::string& iDomain);
// The "installData" folder whose "installData_<domain>" folders override the domains: beside the library,
// or the one the library lies in (as a wrapper's engine does).
std::u16string getInstallDataFolder();
// A registry value naming an existing folder, with a trailing "/"; else empty.
std::u16string readRegistryFolder(const std::string& iValuePath, bool i32BitView);

// Deletes a file or a folder tree; a symbolic link is deleted itself, never followed.
void removeRecursive(const OmxFiles::Path& iPath);

// Program execution: the launcher seam and the shell part.
namespace QrvExecute
{
// Starts argv[0] (searched on PATH when iSearchPath) with the arguments; 0 or the errno of the failure.
using tLauncher = std::function<int(const std::vector<std::string>& iArguments, bool iSearchPath)>;
// Replaces the launcher (tests record spawns); an empty function restores the real one.
void setLauncherForTests(tLauncher iLauncher);
// Splits at unquoted blanks; double quotes group and are removed; nothing else is interpreted.
std::vector<std::string> splitParameters(const std::string& iParameters);
} // namespace QrvExecute

bool systemExecute(const char* iKind, const std::u16string& iTarget, const std::u16string& iParameters,
                   bool iElevate, cChildReaper& iChildren);
