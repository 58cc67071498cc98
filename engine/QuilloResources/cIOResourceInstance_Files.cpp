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

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace
{

OmxFiles::Path pathOf(cIOResourceInstance& iInstance, const char* iDomain, const char* iSpec)
{
    return OmxFiles::Path(iInstance.getResourcePath(iDomain, iSpec));
}

// The path without trailing separators: "link/" would make the system follow the link.
std::string plainPath(const OmxFiles::Path& iPath)
{
    // Trailing '/' characters are stripped, but never the last character, so "/" stays the root
    // instead of becoming empty, and "a//" becomes "a".
    std::string path = iPath.getSystemPath();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool isLink(const OmxFiles::Path& iPath)
{
    // lstat reports on the name itself, so a link whose target is missing still counts as a link.
    // Any lstat failure, such as a missing name or a refused search, reads as "not a link".
    struct stat st = {};
    return ::lstat(plainPath(iPath).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool existsOrIsLink(const OmxFiles::Path& iPath)
{
    // Unlike a check that follows links, this is true for a dangling link, so callers can still
    // remove or refuse it.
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
        // Any std::exception, or any other thrown value, from the body leaves as a runtime_error
        // naming the operation and the resource. For example, an oversized load reads
        // "loadTextFile() exception: file too large (...) | resource: ...". Outputs the body wrote
        // before throwing are not undone.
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
    // Used by the two-resource operations (copy, move, extract) so their messages name both ends.
    return "source: " + resourceAsString(iSourceDomain, iSourceSpec) +
           " | destination: " + resourceAsString(iDestinationDomain, iDestinationSpec);
}

// A descriptor, closed with its holder.
class cFd
{
public:
    // A negative value means "no descriptor", so a failed open can be wrapped at once and tested
    // through get().
    explicit cFd(int iFd) : fFd(iFd) {}
    ~cFd()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    // The moved-from holder is left at -1, so only one holder ever closes a descriptor.
    cFd(cFd&& iOther) noexcept : fFd(std::exchange(iOther.fFd, -1)) {}
    cFd& operator=(cFd&& iOther) noexcept
    {
        // Swapping hands this holder's old descriptor to iOther, which closes it when it dies. In
        // openFoldersAt, "folder = cFd(next)" therefore closes the previous folder at the end of
        // that statement.
        std::swap(fFd, iOther.fFd);
        return *this;
    }
    int get() const { return fFd; }

private:
    int fFd;
};

// The names of the folders from iBase down to iPath (iPath's own name last).
std::vector<std::string> componentsBelow(const OmxFiles::Path& iBase, const OmxFiles::Path& iPath)
{
    // The base keeps its trailing separator and the path does not, which is why the equal-path
    // case below needs one added.
    const std::string base = UTF8FromWideString(iBase.getFullPathWithSeparator());
    std::string path = UTF8FromWideString(iPath.getFullPath());
    // When iPath is iBase itself, its full path is one character shorter than the base with its
    // separator. Adding '/' makes the prefix test pass and the result empty: base "/d/", path "/d"
    // gives {}.
    if (path.size() + 1 == base.size())
        path += '/';
    // A plain prefix test on whole text: with base "/d/", a path "/dx/a" fails here because the
    // separator is part of the compared base.
    if (path.compare(0, base.size(), base) != 0)
        throw std::runtime_error("Not inside the destination: " + path);
    std::vector<std::string> names;
    std::istringstream rest(path.substr(base.size()));
    // Empty pieces are skipped, so "a//b/" yields {"a","b"}.
    for (std::string name; std::getline(rest, name, '/');)
        if (!name.empty())
            names.push_back(name);
    return names;
}

// The failure of an open of iName inside iParent: a link found there is named as such.
std::runtime_error openFailure(int iParent, const std::string& iName, const std::string& iShown,
                               const char* iWhat)
{
    // errno is saved first, because fstatat and the string building below may overwrite it before
    // the message is made.
    const int error = errno;
    struct stat st = {};
    // AT_SYMLINK_NOFOLLOW inspects the name itself. When an O_NOFOLLOW open refused a link, the
    // message then says so instead of giving a bare system error.
    if (::fstatat(iParent, iName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return std::runtime_error("Not writing through a link: " + iShown);
    return std::runtime_error(iWhat + iShown + " : " + std::strerror(error));
}

// Walks from iStart down the folders iNames (made when missing) by descriptor, so no link anywhere on
// the way is followed, even one put there while the walk runs.
cFd openFoldersAt(int iStart, const std::vector<std::string>& iNames, size_t iCount, std::string iShown)
{
    // The start descriptor is duplicated, so the returned holder owns its own copy and the
    // caller's descriptor stays open. CLOEXEC keeps it out of programs run later.
    cFd folder(::fcntl(iStart, F_DUPFD_CLOEXEC, 0));
    if (folder.get() < 0)
        throw std::runtime_error("Failed to open folder: " + iShown + " : " + std::strerror(errno));
    // Only the first iCount names are walked. extractFile passes one fewer than all so that the
    // walk stops at a file's parent folder.
    for (size_t i = 0; i < iCount; ++i)
    {
        const std::string& name = iNames[i];
        iShown += "/" + name;
        auto openFolder = [&]
        { return ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); };
        int next = openFolder();
        // A folder is made only when the name is missing. If another process made it in between,
        // mkdirat returns EEXIST and the open is simply retried. The 0755 is further reduced by
        // the umask.
        if (next < 0 && errno == ENOENT &&
            (::mkdirat(folder.get(), name.c_str(), 0755) == 0 || errno == EEXIST))
            next = openFolder();
        if (next < 0)
            throw openFailure(folder.get(), name, iShown, "Failed to open folder: ");
        folder = cFd(next);
    }
    return folder;
}

// Writes one archive entry's bytes to the new file iName inside iFolder, never through a link; owner-
// execute kept, nothing writable by group or others. More bytes than the entry declares are refused, so
// the sizes checked before the writes bound them; fewer are refused too.
void extractEntry(juce::ZipFile& iZip, int iIndex, int iFolder, const std::string& iName,
                  const std::string& iShown, bool iExecutable)
{
    // The entry's declared uncompressedSize is the bound that the write loop holds the stream to.
    const juce::ZipFile::ZipEntry* entry = iZip.getEntry(iIndex);
    std::unique_ptr<juce::InputStream> in(iZip.createStreamForEntry(iIndex));
    if (!in)
        throw std::runtime_error("Failed to open archive entry: " + entry->filename.toStdString());
    const mode_t mode = iExecutable ? 0755 : 0644;
    // O_TRUNC empties an existing regular file at this name, while O_NOFOLLOW refuses a link
    // there. The mode only applies to a newly created file, minus the umask.
    const cFd file(
        ::openat(iFolder, iName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0)
        throw openFailure(iFolder, iName, iShown, "Failed to write file: ");
    int64_t written = 0;
    char buffer[65536];
    for (int n; (n = in->read(buffer, sizeof buffer)) > 0;)
    {
        written += n;
        // The check runs before the chunk is written. With a declared 100 bytes and a first read
        // of 65536, nothing of that chunk reaches the disk.
        if (written > entry->uncompressedSize)
            throw std::runtime_error("Archive entry " + entry->filename.toStdString() +
                                     " is larger than its declared size");
        // write may accept fewer bytes than asked, so each chunk is retried from where the last
        // call stopped. A zero or negative result ends the extraction with an error.
        for (int done = 0; done < n;)
        {
            const ssize_t w = ::write(file.get(), buffer + done, static_cast<size_t>(n - done));
            if (w <= 0)
                throw std::runtime_error("Failed to write file: " + iShown + " : " + std::strerror(errno));
            done += static_cast<int>(w);
        }
    }
    // The reader ends a cut or damaged entry early without an error: a short file is no success.
    if (written < entry->uncompressedSize)
        throw std::runtime_error("Archive entry " + entry->filename.toStdString() +
                                 " is shorter than its declared size");
    // fchmod sets the mode exactly, untouched by the umask, and also on a file that existed
    // before, whose old mode O_CREAT would not change.
    if (::fchmod(file.get(), mode) != 0)
        throw std::runtime_error("Failed to write file: " + iShown + " : " + std::strerror(errno));
}

std::string unpacksText(int64_t iBytes)
{
    // The shared opening of both size refusals; each caller appends its own limit.
    return "Archive unpacks to " + std::to_string(iBytes) + " bytes, more than ";
}

// The bytes the archive unpacks to, as its entries declare them; an archive with more entries or bytes
// than kZipMaxEntries and kZipMaxTotalBytes allow is refused before anything is written.
int64_t checkArchiveBounds(juce::ZipFile& iZip)
{
    const int entries = iZip.getNumEntries();
    if (entries > cIOResourceInstance::kZipMaxEntries)
        throw std::runtime_error("Archive has " + std::to_string(entries) + " entries, more than " +
                                 std::to_string(cIOResourceInstance::kZipMaxEntries));
    int64_t bytes = 0;
    for (int i = 0; i < entries; ++i)
        bytes += std::max<int64_t>(0, iZip.getEntry(i)->uncompressedSize);
    if (bytes > cIOResourceInstance::kZipMaxTotalBytes)
        throw std::runtime_error(unpacksText(bytes) + "the limit of " +
                                 std::to_string(cIOResourceInstance::kZipMaxTotalBytes) + " bytes");
    // The total is passed on to checkFreeSpace once the destination folders exist.
    return bytes;
}

void checkFreeSpace(int64_t iBytes, const OmxFiles::Path& iDestination)
{
    const int64_t free = QrvMachine::getFreeDiskSpace(iDestination.getSystemPath().c_str());
    // A negative reading means the free space could not be measured, and this is treated as a
    // failure, not as zero.
    if (free < 0)
        throw std::runtime_error("Failed to read the free space at " + iDestination.getSystemPath());
    // The comparison uses declared sizes: an archive declaring 5000 bytes is refused when 4000 are
    // free.
    if (iBytes > free)
        throw std::runtime_error(unpacksText(iBytes) + "the " + std::to_string(free) +
                                 " bytes free at the destination");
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
    // The buffer is static, so each call returns the same storage and overwrites the previous
    // name. snprintf cuts the name to 259 characters plus the terminating zero.
    static char gName[260];
    const std::string path = QrvMachine::getHostExecutable();
    // When neither '/' nor '\\' occurs, find_last_of gives npos, and npos + 1 wraps to 0, so the
    // whole path is kept: "/opt/app/host" gives "host", "host" stays "host".
    const std::string name = path.substr(path.find_last_of("/\\") + 1);
    std::snprintf(gName, sizeof gName, "%s", name.c_str());
    return gName;
}

// A domain whose folder this machine lacks (no HOME) holds nothing.
bool cIOResourceInstance::fileExists(const char* iDomain, const char* iSpec)
{
    try
    {
        std::u16string path;
        // When findResourcePath reports no path, no Path is built and the answer is false. Only
        // OmxFiles::Exception is turned into false; other exceptions still propagate.
        return findResourcePath(iDomain, iSpec, path) && OmxFiles::Path(path).exists();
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
        std::u16string path;
        return findResourcePath(iDomain, iSpec, path) && OmxFiles::Path(path).isDirectory();
    }
    catch (const OmxFiles::Exception&)
    {
        return false;
    }
}

bool cIOResourceInstance::isLocked(const char* iDomain, const char* iSpec)
{
    // The test takes the lock and reports whether taking it failed. The returned pointer is
    // dropped at once.
    return !lock(iDomain, iSpec);
}

std::shared_ptr<cResourceLock> cIOResourceInstance::lock(const char* iDomain, const char* iSpec)
{
    return takeResourceLock(iDomain, iSpec);
}

int64_t cIOResourceInstance::getFileSize(const char* iDomain, const char* iSpec)
{
    // Resolution and info errors propagate as thrown, without the wrapped() message.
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
                // One extra byte holds a terminating zero, so callers can treat the bytes as C
                // text. An empty file yields a single zero byte.
                oBytes.resize(static_cast<size_t>(size) + 1);
                // The read is skipped for an empty file; the zero below is still written.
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
                // Refused before the cast below, which would turn a negative size into a huge
                // unsigned count.
                if (iSize < 0)
                    throw std::runtime_error("negative size");
                const OmxFiles::Path target = pathOf(*this, iDomain, iSpec);
                // Missing parent folders are made first, so a save into a new subfolder succeeds.
                createDirPath(target.getParent());
                OmxFiles::ExchangingFile file(target);
                file.write(OmxFiles::Int64(0), static_cast<uint32_t>(iSize), iData);
                // commit runs only after write returned. A write that throws leaves commit
                // unreached.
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
                // With iParentOnly, spec "a/b/c.txt" creates "a/b" and leaves "c.txt" alone.
                createDirPath(iParentOnly ? target.getParent() : target);
            });
}

bool cIOResourceInstance::isFolderEmpty(const char* iDomain, const char* iSpec)
{
    QRV_TRACE_SCOPE("cIOResourceInstance::isFolderEmpty");
    bool empty = false;
    // An entry of any kind, file, folder or link, makes the folder non-empty.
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
    // Each pass creates the topmost missing folder, then loops until iFolder is a folder. For
    // example, with /a present, /a/b/c is made as /a/b and then /a/b/c. stat follows links, so a
    // link to a folder counts as a folder.
    while (!iFolder.isDirectory())
    {
        OmxFiles::Path current = iFolder;
        collide(current);
        // The climb stops at the first ancestor that exists, or where the parent equals the
        // current path, as at the root.
        for (OmxFiles::Path parent = current.getParent(); !exists(parent) && !(parent == current);
             parent = current.getParent())
        {
            current = parent;
            collide(current);
        }
        // The existing ancestor must itself be a folder. A file /a turns a request for /a/b into
        // this clear error instead of a failed creation.
        collide(current.getParent());
        current.createDirectory();
        // Verified after each creation: a folder that did not appear ends the loop with an error
        // instead of repeating forever.
        if (!current.isDirectory())
            QRV_THROW(std::runtime_error("createDirPath: could not create: " + current.getSystemPath()));
        QRV_TRACE("createDirPath: created dir: %s", current.getSystemPath().c_str());
    }
}

void removeRecursive(const OmxFiles::Path& iPath)
{
    // A missing path is not an error: nothing is removed.
    if (!existsOrIsLink(iPath))
        return;
    // A link is removed itself (named without a trailing separator): nothing it points to is touched.
    if (isLink(iPath))
    {
        // The path is rebuilt from the stripped name, so the link itself goes, not the folder it
        // names.
        OmxFiles::Path(WideStringFromUTF8(plainPath(iPath))).remove();
        return;
    }
    // Children go first, so the folder is empty when it is removed itself.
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
        // The destination folder and any missing parents are made before the children are copied
        // into it.
        createDirPath(iDestination);
        for (const OmxFiles::Path& entry : listAll(iSource))
            copyRecursive(entry, iDestination.getChild(entry.getName()));
        return;
    }
    if (iDestination.isDirectory())
        QRV_THROW(std::runtime_error("copyRecursive() mismatching file vs dirs? " +
                                     ConvertToByteString(iSource.getFullPath()) + "  " +
                                     ConvertToByteString(iDestination.getFullPath())));
    // An existing file or link at the destination is removed first, so copyTo never meets a link
    // there.
    if (existsOrIsLink(iDestination))
        iDestination.remove();
    iSource.copyTo(iDestination);
}

// The plain copyTo is tried first. Only when it fails and iRecursive is set is copyRecursive
// tried, and its error then replaces the first. Resolution errors from pathOf occur outside both
// tries and propagate unwrapped.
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

// Both destination parts given means move; both null means recursive delete; one null is refused.
// Returns true on success. With iNoThrow, a failure is traced and false is returned instead of
// throwing.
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
    // Both paths are resolved outside the try, so resolution errors escape without the
    // "extractFile() failed" message.
    const OmxFiles::Path source = pathOf(*this, iSourceDomain, iSourceSpec);
    const OmxFiles::Path destination = pathOf(*this, iDestinationDomain, iDestinationSpec);
    std::string error;
    try
    {
        if (!source.isFile())
            throw std::runtime_error("Failed to open archive: " + source.getSystemPath());
        juce::ZipFile zip(juce::File(juce::String::fromUTF8(source.getSystemPath().c_str())));
        // Count and declared-size limits are checked before any folder or file is made.
        const int64_t bytes = checkArchiveBounds(zip);
        // The domain's own folder is the user's choice and may be a link; below it nothing is written
        // through one: every folder is opened by descriptor from there, one name at a time.
        const std::string domain = iDestinationDomain ? iDestinationDomain : "";
        // For an empty or "raw" domain the destination is its own base, so componentsBelow returns
        // no names and the whole destination path is opened as given.
        const OmxFiles::Path base(domain.empty() || domain == "raw" ? destination.getFullPath()
                                                                    : getDomainFolder(domain));
        const std::vector<std::string> below = componentsBelow(base, destination);
        createDirPath(base);
        // createDirPath runs first so the base exists to be opened. This open follows links, which
        // the comment above allows for the domain's own folder.
        const cFd baseFolder(::open(plainPath(base).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (baseFolder.get() < 0)
            throw std::runtime_error("Failed to open folder: " + plainPath(base) + " : " +
                                     std::strerror(errno));
        // This descriptor is kept open for the whole loop, and every entry's folders are opened
        // relative to it.
        const cFd destinationFolder = openFoldersAt(baseFolder.get(), below, below.size(), plainPath(base));
        // Measured at the destination, which exists by now.
        checkFreeSpace(bytes, destination);
        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            const juce::ZipFile::ZipEntry* entry = zip.getEntry(i);
            const std::string name = entry->filename.toStdString();
            // One link entry stops the whole extraction; entries written before it stay on disk.
            if (entry->isSymbolicLink)
                throw std::runtime_error("Link entries are not extracted: " + name);
            // Names resolve inside the destination: no absolute names, drive letters or "..".
            const OmxFiles::Path target = destination.getCheckedChild(WideStringFromUTF8(name));
            const std::vector<std::string> names = componentsBelow(destination, target);
            // A trailing '/' or '\\' marks a folder entry, which only creates its folders and
            // writes no file.
            const bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
            if (folder)
            {
                openFoldersAt(destinationFolder.get(), names, names.size(), plainPath(destination));
                continue;
            }
            // A file entry whose name resolves to the destination itself has no file name to
            // write.
            if (names.empty())
                throw std::runtime_error("Failed to write file: " + name);
            const cFd parent =
                openFoldersAt(destinationFolder.get(), names, names.size() - 1, plainPath(destination));
            extractEntry(zip, i, parent.get(), names.back(), plainPath(target),
                         (entry->externalFileAttributes & (S_IXUSR << 16)) != 0);
        }
        return;
    }
    catch (const std::exception& e)
    {
        // Only std::exception is caught here; files already extracted are left in place.
        error = e.what();
    }
    QRV_THROW(std::runtime_error("extractFile() failed: " + error + " | " +
                                 twoPaths(iSourceDomain, iSourceSpec, iDestinationDomain, iDestinationSpec)));
}

void cIOResourceInstance::setPermissionsRecursive(const char* iDomain, const char* iSpec)
{
    // A local struct gives the recursion a named static function.
    struct Walk
    {
        static void grant(const OmxFiles::Path& iPath)
        {
            // Links are left alone: a grant through one would change what it points to.
            if (!iPath.exists() || isLink(iPath))
                return;
            // Children are granted before the folder itself. Each grant's result is discarded, so
            // one refusal does not stop the walk.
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
    // iFolder is passed through unchanged; a negative result is returned to the caller as is.
    return QrvMachine::getFreeDiskSpace(iFolder);
}
