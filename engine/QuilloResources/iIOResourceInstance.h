#pragma once
// The one object through which the system touches files named by resource domain and name: paths,
// existence, size and time, loading and safe saving, folders, copy, move, delete, ZIP extraction,
// permissions, named locks, execution and free disk space. Domains, names, kinds and parameters are
// UTF-8 zero-terminated texts; paths are UTF-16 with "/" between parts, folders end in "/".
// Failures are std::runtime_error texts (the file layer's own errors where noted).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class cResourceLock;

class iIOResourceInstance
{
public:
    virtual ~iIOResourceInstance() = default;

    // The absolute path of the name inside the domain's folder (the folder itself for an empty or null
    // name). "raw" and the empty domain take absolute paths only. A name that would leave the folder is
    // refused with the file layer's error. // [any]
    virtual std::u16string getResourcePath(const char* iDomain, const char* iSpec) = 0;
    // Later resolutions of exactly this domain text give the folder, as it is. // [any]
    virtual void setDomainPath(const char* iDomain, const std::u16string& iFolder) = 0;
    // The host program's file name; valid until the next call. // [any]
    virtual const char* getHostExecutableName() = 0;
    virtual bool fileExists(const char* iDomain, const char* iSpec) = 0; // [any]
    // Whether another holder has the resource's named lock (taken and released at once when free). // [any]
    virtual bool isLocked(const char* iDomain, const char* iSpec) = 0;
    // The resource's named lock when it could be taken at once, else empty. // [any]
    virtual std::shared_ptr<cResourceLock> lock(const char* iDomain, const char* iSpec) = 0;
    // Raise the file layer's error for a missing file. // [any]
    virtual int64_t getFileSize(const char* iDomain, const char* iSpec) = 0;
    virtual std::string getModifiedTimeText(const char* iDomain, const char* iSpec) = 0;
    virtual bool isFolder(const char* iDomain, const char* iSpec) = 0; // [any]
    // The whole file followed by one zero byte. // [any]
    virtual void loadTextFile(const char* iDomain, const char* iSpec, std::vector<uint8_t>& oBytes) = 0;
    // Replaces the file's content safely, creating missing folders first. // [any]
    virtual void saveFile(const char* iDomain, const char* iSpec, const void* iData, int iSize) = 0;
    virtual void setPermissionsRecursive(const char* iDomain, const char* iSpec) = 0;
    virtual void copyFile(const char* iSourceDomain, const char* iSourceSpec, const char* iDestinationDomain,
                          const char* iDestinationSpec, bool iRecursive) = 0;
    // Moves onto the destination, or with no destination (both null) deletes recursively.
    virtual bool moveRenameFile(const char* iSourceDomain, const char* iSourceSpec,
                                const char* iDestinationDomain, const char* iDestinationSpec,
                                bool iNoThrow) = 0;
    virtual void extractFile(const char* iSourceDomain, const char* iSourceSpec,
                             const char* iDestinationDomain, const char* iDestinationSpec) = 0;
    // Starts a program ("exe", "exe_bg"), opens a document ("file") or a web address ("web").
    virtual bool execute(const char* iKind, const char* iDomain, const char* iSpec, const char* iParameters,
                         bool iElevate) = 0;
    virtual void restartAsAdmin() = 0;
    // Free bytes for this user on the folder's volume; -1 on failure. // [any]
    virtual int64_t getFreeDiskSpace(const char* iFolder) = 0;
    virtual void createFolder(const char* iDomain, const char* iSpec, bool iParentOnly) = 0;
    virtual bool isFolderEmpty(const char* iDomain, const char* iSpec) = 0;
};

// A new instance with empty domain caches.
std::shared_ptr<iIOResourceInstance> createIOResourceInstance();

// For the developer tools that boot an instance over another content folder: instances made from now
// on resolve the plain domain to that folder first (before the "installData_" folders). An empty folder
// removes the override.
void setToolDomainFolder(const std::string& iDomain, const std::u16string& iFolder);

// "NULL" for a missing domain, else the domain, ":" and the name ("NULL" for a missing name). // [any]
std::string resourceAsString(const char* iDomain, const char* iSpec);

// Raises std::runtime_error with the message, and for a code other than 0 " : ", the system's text and
// " [code]". // [any]
[[noreturn]] void throwWin32Exception(const std::string& iMessage, uint32_t iCode);
