// The file operations of the I/O instance: existence, size, time, loading, safe saving, folders, copy,
// move, delete, permissions, ZIP extraction, locks and free space.
#include "engine/QuilloResources/Machine.h"
#include "engine/QuilloResources/cIOResourceInstance.h"
#include "engine/QuilloResources/cResourceLock.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace
{

OmxFiles::Path pathOf(cIOResourceInstance& iInstance, const char* iDomain, const char* iSpec)
{
    return OmxFiles::Path(iInstance.getResourcePath(iDomain, iSpec));
}

// The path without trailing separators: "link/" would make the system follow the link.
std::string plainPath(const OmxFiles::Path& iPath)
{
    std::string path = iPath.getSystemPath();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool isLink(const OmxFiles::Path& iPath)
{
    struct stat st = {};
    return ::lstat(plainPath(iPath).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool existsOrIsLink(const OmxFiles::Path& iPath)
{
    struct stat st = {};
    return ::lstat(plainPath(iPath).c_str(), &st) == 0;
}

std::vector<OmxFiles::Path> listAll(const OmxFiles::Path& iFolder)
{
    std::vector<OmxFiles::Path> entries;
    iFolder.list(entries);
    return entries;
}

// Runs one operation and turns its errors into "<op>() exception: <text> | resource: <R>".
template <class tBody>
void wrapped(const char* iOperation, const char* iDomain, const char* iSpec, tBody&& iBody)
{
    const std::string op = iOperation;
    try
    {
        iBody();
    }
    catch (const std::exception& e)
    {
        QRV_THROW(std::runtime_error(op + "() exception: " + e.what() +
                                     " | resource: " + resourceAsString(iDomain, iSpec)));
    }
    catch (...)
    {
        QRV_THROW(
            std::runtime_error(op + "() unknown exception: resource: " + resourceAsString(iDomain, iSpec)));
    }
}

std::string twoPaths(const char* iSourceDomain, const char* iSourceSpec, const char* iDestinationDomain,
                     const char* iDestinationSpec)
{
    return "source: " + resourceAsString(iSourceDomain, iSourceSpec) +
           " | destination: " + resourceAsString(iDestinationDomain, iDestinationSpec);
}

// Whether iPath or one of its ancestors below iBase is a symbolic link.
bool passesThroughLink(const OmxFiles::Path& iBase, const OmxFiles::Path& iPath)
{
    for (OmxFiles::Path p = iPath; p.getFullPath().size() > iBase.getFullPathWithSeparator().size();
         p = p.getParent())
        if (isLink(p))
            return true;
    return false;
}

// Writes one archive entry's bytes to a new file that is not a link; owner-execute kept, nothing
// writable by group or others.
void extractEntry(juce::ZipFile& iZip, int iIndex, const OmxFiles::Path& iTarget, bool iExecutable)
{
    std::unique_ptr<juce::InputStream> in(iZip.createStreamForEntry(iIndex));
    if (!in)
        throw std::runtime_error("Failed to open archive entry: " + UTF8FromWideString(iTarget.getName()));
    const mode_t mode = iExecutable ? 0755 : 0644;
    const int fd =
        ::open(iTarget.getSystemPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("Failed to write file: " + iTarget.getSystemPath() + " : " +
                                 std::strerror(errno));
    bool ok = true;
    char buffer[65536];
    for (int n; ok && (n = in->read(buffer, sizeof buffer)) > 0;)
        for (int done = 0; ok && done < n;)
        {
            const ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
            ok = w > 0;
            done += static_cast<int>(w > 0 ? w : 0);
        }
    ok = ::fchmod(fd, mode) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        throw std::runtime_error("Failed to write file: " + iTarget.getSystemPath());
}

} // namespace

cIOResourceInstance::cIOResourceInstance() = default;
cIOResourceInstance::~cIOResourceInstance() = default;

std::shared_ptr<iIOResourceInstance> createIOResourceInstance()
{
    return std::make_shared<cIOResourceInstance>();
}

const char* cIOResourceInstance::getHostExecutableName()
{
    static char gName[260];
    const std::string path = QrvMachine::getHostExecutable();
    const std::string name = path.substr(path.find_last_of("/\\") + 1);
    std::snprintf(gName, sizeof gName, "%s", name.c_str());
    return gName;
}

bool cIOResourceInstance::fileExists(const char* iDomain, const char* iSpec)
{
    try
    {
        return pathOf(*this, iDomain, iSpec).exists();
    }
    catch (const OmxFiles::Exception&)
    {
        return false; // a name that would leave its folder names nothing
    }
}

bool cIOResourceInstance::isFolder(const char* iDomain, const char* iSpec)
{
    try
    {
        return pathOf(*this, iDomain, iSpec).isDirectory();
    }
    catch (const OmxFiles::Exception&)
    {
        return false;
    }
}

bool cIOResourceInstance::isLocked(const char* iDomain, const char* iSpec)
{
    return !lock(iDomain, iSpec);
}

std::shared_ptr<cResourceLock> cIOResourceInstance::lock(const char* iDomain, const char* iSpec)
{
    return takeResourceLock(iDomain, iSpec);
}

int64_t cIOResourceInstance::getFileSize(const char* iDomain, const char* iSpec)
{
    return pathOf(*this, iDomain, iSpec).getInfo().fSize.getValue();
}

std::string cIOResourceInstance::getModifiedTimeText(const char* iDomain, const char* iSpec)
{
    return formatTimeStamp(
        OmxFiles::fileTimeToUnixTime(pathOf(*this, iDomain, iSpec).getInfo().fLastWriteTime));
}

void cIOResourceInstance::loadTextFile(const char* iDomain, const char* iSpec, std::vector<uint8_t>& oBytes)
{
    QRV_TRACE_SCOPE("cIOResourceInstance::loadTextFile");
    wrapped("loadTextFile", iDomain, iSpec,
            [&]
            {
                const OmxFiles::ReadOnlyFile file(pathOf(*this, iDomain, iSpec), false);
                const int64_t size = file.getSize().getValue();
                // A vector of the low 32 bits would hold a cut file: refuse instead.
                if (size >= (int64_t(1) << 31))
                    throw std::runtime_error("file too large (" + std::to_string(size) + " bytes)");
                oBytes.resize(static_cast<size_t>(size) + 1);
                if (size > 0)
                    file.read(OmxFiles::Int64(0), static_cast<uint32_t>(size), oBytes.data());
                oBytes[static_cast<size_t>(size)] = 0;
            });
}

void cIOResourceInstance::saveFile(const char* iDomain, const char* iSpec, const void* iData, int iSize)
{
    QRV_TRACE_SCOPE("cIOResourceInstance::saveFile");
    wrapped("saveFile", iDomain, iSpec,
            [&]
            {
                if (iSize < 0)
                    throw std::runtime_error("negative size");
                const OmxFiles::Path target = pathOf(*this, iDomain, iSpec);
                createDirPath(target.getParent());
                OmxFiles::ExchangingFile file(target);
                file.write(OmxFiles::Int64(0), static_cast<uint32_t>(iSize), iData);
                file.commit();
            });
}

void cIOResourceInstance::createFolder(const char* iDomain, const char* iSpec, bool iParentOnly)
{
    QRV_TRACE_SCOPE("cIOResourceInstance::createFolder");
    wrapped("createFolder", iDomain, iSpec,
            [&]
            {
                const OmxFiles::Path target = pathOf(*this, iDomain, iSpec);
                createDirPath(iParentOnly ? target.getParent() : target);
            });
}

bool cIOResourceInstance::isFolderEmpty(const char* iDomain, const char* iSpec)
{
    QRV_TRACE_SCOPE("cIOResourceInstance::isFolderEmpty");
    bool empty = false;
    wrapped("isFolderEmpty", iDomain, iSpec, [&] { empty = listAll(pathOf(*this, iDomain, iSpec)).empty(); });
    return empty;
}

void cIOResourceInstance::createDirPath(const OmxFiles::Path& iFolder)
{
    // Judged by the name without its trailing separator: "a/" names the file "a" when one exists.
    auto statPlain = [](const OmxFiles::Path& iPath, struct stat& oStat)
    { return ::stat(plainPath(iPath).c_str(), &oStat) == 0; };
    auto exists = [&](const OmxFiles::Path& iPath)
    {
        struct stat st = {};
        return statPlain(iPath, st);
    };
    auto collide = [&](const OmxFiles::Path& iPath)
    {
        struct stat st = {};
        if (statPlain(iPath, st) && !S_ISDIR(st.st_mode))
            QRV_THROW(std::runtime_error(
                "createDirPath: A file exists which collides with the desired path: " + plainPath(iPath)));
    };
    while (!iFolder.isDirectory())
    {
        OmxFiles::Path current = iFolder;
        collide(current);
        for (OmxFiles::Path parent = current.getParent(); !exists(parent) && !(parent == current);
             parent = current.getParent())
        {
            current = parent;
            collide(current);
        }
        collide(current.getParent());
        current.createDirectory();
        if (!current.isDirectory())
            QRV_THROW(std::runtime_error("createDirPath: could not create: " + current.getSystemPath()));
        QRV_TRACE("createDirPath: created dir: %s", current.getSystemPath().c_str());
    }
}

void removeRecursive(const OmxFiles::Path& iPath)
{
    if (!existsOrIsLink(iPath))
        return;
    // A link is removed itself (named without a trailing separator): nothing it points to is touched.
    if (isLink(iPath))
    {
        OmxFiles::Path(WideStringFromUTF8(plainPath(iPath))).remove();
        return;
    }
    if (iPath.isDirectory())
        for (const OmxFiles::Path& entry : listAll(iPath))
            removeRecursive(entry);
    iPath.remove();
}

void cIOResourceInstance::copyRecursive(const OmxFiles::Path& iSource, const OmxFiles::Path& iDestination)
{
    if (!existsOrIsLink(iSource))
        QRV_THROW(std::runtime_error("copyRecursive() iSrcPath is not there : " +
                                     ConvertToByteString(iSource.getFullPath())));
    // Never copied through: a link could lead out of the tree being copied.
    if (isLink(iSource))
        return;
    if (iSource.isDirectory())
    {
        // Nor copied into: a destination folder that is a link would take the tree elsewhere.
        if (isLink(iDestination))
            QRV_THROW(std::runtime_error("copyRecursive() destination is a link: " +
                                         ConvertToByteString(iDestination.getFullPath())));
        createDirPath(iDestination);
        for (const OmxFiles::Path& entry : listAll(iSource))
            copyRecursive(entry, iDestination.getChild(entry.getName()));
        return;
    }
    if (iDestination.isDirectory())
        QRV_THROW(std::runtime_error("copyRecursive() mismatching file vs dirs? " +
                                     ConvertToByteString(iSource.getFullPath()) + "  " +
                                     ConvertToByteString(iDestination.getFullPath())));
    if (existsOrIsLink(iDestination))
        iDestination.remove();
    iSource.copyTo(iDestination);
}

void cIOResourceInstance::copyFile(const char* iSourceDomain, const char* iSourceSpec,
                                   const char* iDestinationDomain, const char* iDestinationSpec,
                                   bool iRecursive)
{
    const OmxFiles::Path source = pathOf(*this, iSourceDomain, iSourceSpec);
    const OmxFiles::Path destination = pathOf(*this, iDestinationDomain, iDestinationSpec);
    std::string error;
    try
    {
        createDirPath(destination.getParent());
        source.copyTo(destination);
        return;
    }
    catch (const std::exception& e)
    {
        error = std::string("copyFile() exception: ") + e.what() + " | ";
    }
    catch (...)
    {
        error = "copyFile() unknown exception: ";
    }
    if (iRecursive)
    {
        try
        {
            copyRecursive(source, destination);
            return;
        }
        catch (const std::exception& e)
        {
            error = std::string("copyFile() copyRecursive: exception: ") + e.what() + " | ";
        }
        catch (...)
        {
            error = "copyFile() copyRecursive: unknown exception: ";
        }
    }
    QRV_THROW(std::runtime_error(error +
                                 twoPaths(iSourceDomain, iSourceSpec, iDestinationDomain, iDestinationSpec)));
}

bool cIOResourceInstance::moveRenameFile(const char* iSourceDomain, const char* iSourceSpec,
                                         const char* iDestinationDomain, const char* iDestinationSpec,
                                         bool iNoThrow)
{
    std::string error;
    try
    {
        const OmxFiles::Path source = pathOf(*this, iSourceDomain, iSourceSpec);
        if (iDestinationDomain != nullptr && iDestinationSpec != nullptr)
        {
            const OmxFiles::Path destination = pathOf(*this, iDestinationDomain, iDestinationSpec);
            createDirPath(destination.getParent());
            source.moveTo(destination);
        }
        else if (iDestinationDomain == nullptr && iDestinationSpec == nullptr)
            removeRecursive(source);
        else // half a destination is neither a move nor a delete
            throw std::runtime_error("destination domain and name must both be given, or neither");
        return true;
    }
    catch (const std::exception& e)
    {
        error = std::string("moveRenameFile() exception: ") + e.what() + " | ";
    }
    catch (...)
    {
        error = "moveRenameFile() unknown exception: ";
    }
    if (iNoThrow)
    {
        QRV_TRACE("moveRenameFile() noThrow error: %s", error.c_str());
        return false;
    }
    QRV_THROW(std::runtime_error(error +
                                 twoPaths(iSourceDomain, iSourceSpec, iDestinationDomain, iDestinationSpec)));
}

void cIOResourceInstance::extractFile(const char* iSourceDomain, const char* iSourceSpec,
                                      const char* iDestinationDomain, const char* iDestinationSpec)
{
    const OmxFiles::Path source = pathOf(*this, iSourceDomain, iSourceSpec);
    const OmxFiles::Path destination = pathOf(*this, iDestinationDomain, iDestinationSpec);
    std::string error;
    try
    {
        if (!source.isFile())
            throw std::runtime_error("Failed to open archive: " + source.getSystemPath());
        juce::ZipFile zip(juce::File(juce::String::fromUTF8(source.getSystemPath().c_str())));
        // Nothing is written through a link, the destination's own folders included.
        const std::string domain = iDestinationDomain ? iDestinationDomain : "";
        const OmxFiles::Path base(domain.empty() || domain == "raw" ? destination.getFullPath()
                                                                    : getDomainFolder(domain));
        if (isLink(destination) || passesThroughLink(base, destination))
            throw std::runtime_error("Not writing through a link: " + destination.getSystemPath());
        createDirPath(destination);
        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            const juce::ZipFile::ZipEntry* entry = zip.getEntry(i);
            const std::string name = entry->filename.toStdString();
            if (entry->isSymbolicLink)
                throw std::runtime_error("Link entries are not extracted: " + name);
            // Names resolve inside the destination: no absolute names, drive letters or "..".
            const OmxFiles::Path target = destination.getCheckedChild(WideStringFromUTF8(name));
            if (passesThroughLink(destination, target))
                throw std::runtime_error("Not writing through a link: " + name);
            const bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
            createDirPath(folder ? target : target.getParent());
            if (!folder)
                extractEntry(zip, i, target, (entry->externalFileAttributes & (S_IXUSR << 16)) != 0);
        }
        return;
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    QRV_THROW(std::runtime_error("extractFile() failed: " + error + " | " +
                                 twoPaths(iSourceDomain, iSourceSpec, iDestinationDomain, iDestinationSpec)));
}

void cIOResourceInstance::setPermissionsRecursive(const char* iDomain, const char* iSpec)
{
    struct Walk
    {
        static void grant(const OmxFiles::Path& iPath)
        {
            // Links are left alone: a grant through one would change what it points to.
            if (!iPath.exists() || isLink(iPath))
                return;
            if (iPath.isDirectory())
                for (const OmxFiles::Path& entry : listAll(iPath))
                    grant(entry);
            (void)OmxFiles::grantUsersAccess(iPath.getFullPath(), false);
        }
    };
    Walk::grant(pathOf(*this, iDomain, iSpec));
}

int64_t cIOResourceInstance::getFreeDiskSpace(const char* iFolder)
{
    return QrvMachine::getFreeDiskSpace(iFolder);
}
