/*
 * Implements resource catalogs over disk folders and packed files, and the stream that reads one
 * resource. A folder catalog lists its children once, indexes their names without regard to case,
 * and opens a child folder as another folder catalog, any other child as a packed catalog, or a
 * child as a plain file stream. Every catalog or stream it hands out owns a chain of holders
 * (file, then stream, then packed catalogs) that keeps everything it reads through alive, so it
 * may outlive the catalog that made it. Destructors drop their stream or catalog before those
 * holders. openResourceCatalog starts from a one-entry root for a domain, and the readers at the
 * end load a whole resource into memory.
 */
#include "engine/QuilloResources/ResourceCatalogs.h"

#include "engine/QuilloResources/QPakFormat.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"
#include "platform/common/ZRExceptions.h"

namespace
{

// Splits the 64-bit offset into its high and low words and copies the full path into oPath as
// ints, with iMaxLength as the bound.
void writeLocation(OmxFiles::Int64 iOffset, const OmxFiles::Path& iPath, int* oOffsetHigh, int* oOffsetLow,
                   int iMaxLength, int32_t* oPath)
{
    *oOffsetHigh = iOffset.getHigh();
    *oOffsetLow = static_cast<int>(iOffset.getLow());
    WideStringToIntArray(iPath.getFullPath(), iMaxLength, oPath);
}

void writeName(const std::u16string& iName, int32_t* oName)
{
    // Passes one less than the buffer size as the limit, so the copy is bounded below the buffer's
    // length.
    WideStringToIntArray(iName, kResourceNameBufferSize - 1, oName);
}

// A plain disk file as a stream, with its holders.
cZRQPakResourceFile* openPlainFile(const OmxFiles::Path& iPath)
{
    // The file holder owns the open ReadOnlyFile. The stream holder keeps the file holder as its
    // parent and owns a cQPakFileInputStream over that file.
    auto file = std::make_shared<scZRResourceInputStreamFileParent>(iPath);
    auto stream = std::make_shared<scZRResourceInputStreamStreamParent>(file, iPath);
    // The stream object lives in its holder; the shared pointer to it only borrows.
    std::shared_ptr<iQPakInputStream> borrowed(stream, stream->getStream());
    // The resource stream keeps the stream holder, and through it the file holder, alive for as
    // long as it reads.
    return new cZRQPakResourceFile(stream, borrowed);
}

} // namespace

// ---- holders

scZRResourceInputStreamFileParent::scZRResourceInputStreamFileParent(const OmxFiles::Path& iPath)
    : scZRResourceInputStreamParent(nullptr), fFile(std::make_unique<OmxFiles::ReadOnlyFile>(iPath, false))
{
}

scZRResourceInputStreamStreamParent::scZRResourceInputStreamStreamParent(
    std::shared_ptr<scZRResourceInputStreamFileParent> iFile, const OmxFiles::Path& iPath)
    : scZRResourceInputStreamParent(iFile),
      fStream(std::make_unique<cQPakFileInputStream>(iPath, iFile->getFile()))
{
}

// ---- folder catalog

bool cZRExternalResourceCatalog::NoCaseLess::operator()(const std::u16string& iA,
                                                        const std::u16string& iB) const
{
    return CompareWideNoCase(iA, iB) < 0;
}

cZRExternalResourceCatalog::cZRExternalResourceCatalog(const OmxFiles::Path& iFolder)
{
    std::vector<OmxFiles::Path> children;
    try
    {
        iFolder.list(children);
    }
    catch (const OmxFiles::Exception&)
    {
        // OmxFiles::Exception is the only failure caught here. Any other exception from list still
        // leaves the constructor.
        children.clear(); // a folder that cannot be listed is an empty catalog
    }
    // The listing knows each child's kind: a folder's path ends in a separator.
    for (const OmxFiles::Path& child : children)
        addChild(child, child.getName(),
                 child.getFullPath().ends_with(OmxFiles::Path::separator()) ? eKind_Folder : eKind_File);
}

void cZRExternalResourceCatalog::addChild(const OmxFiles::Path& iPath, const std::u16string& iName)
{
    // openResourceCatalog's root child comes in this way, so isFolder resolves its kind with
    // isDirectory on each call.
    addChild(iPath, iName, eKind_Unknown);
}

void cZRExternalResourceCatalog::addChild(const OmxFiles::Path& iPath, const std::u16string& iName,
                                          eKind iKind)
{
    // The three vectors stay parallel: entry i of each describes the same child. Index i is what
    // fIndex stores and what every other method takes.
    fKinds.push_back(iKind);
    fChildren.push_back(iPath);
    fNames.push_back(iName);
    // Case-twins: the later child is found. A listing comes in the index's order, so each name is tried
    // at the end first.
    fIndex.insert_or_assign(fIndex.end(), iName, static_cast<int>(fChildren.size()) - 1);
}

void cZRExternalResourceCatalog::getResourceName(int iIndex, int32_t oName[kResourceNameBufferSize])
{
    writeName(fNames[static_cast<size_t>(iIndex)], oName);
}

int cZRExternalResourceCatalog::getEntryModifiedTime(int iIndex)
{
    // Asks the file system for the child's info on every call, converts the write time to Unix
    // time and narrows it to int.
    return static_cast<int>(
        OmxFiles::fileTimeToUnixTime(fChildren[static_cast<size_t>(iIndex)].getInfo().fLastWriteTime));
}

void cZRExternalResourceCatalog::getPhysicalLocation(int iIndex, int* oOffsetHigh, int* oOffsetLow,
                                                     int iMaxLength, int32_t* oPath)
{
    // A plain child has no base offset, so its location is offset 0 within its own path.
    writeLocation(OmxFiles::Int64(0), fChildren[static_cast<size_t>(iIndex)], oOffsetHigh, oOffsetLow,
                  iMaxLength, oPath);
}

int cZRExternalResourceCatalog::findResource(const int32_t* iName)
{
    // The int name is converted and looked up through NoCaseLess, so "Foo.png" finds an entry
    // named "foo.PNG". Absence gives -1.
    const auto found = fIndex.find(WideStringFromIntArray(iName));
    return found == fIndex.end() ? -1 : found->second;
}

bool cZRExternalResourceCatalog::isFolder(int iIndex) const
{
    const eKind kind = fKinds[static_cast<size_t>(iIndex)];
    // Only a child of unknown kind costs a file system query; listed children answer from the
    // stored kind.
    return kind == eKind_Unknown ? fChildren[static_cast<size_t>(iIndex)].isDirectory()
                                 : kind == eKind_Folder;
}

bool cZRExternalResourceCatalog::isSubCatalog(int iIndex)
{
    const OmxFiles::Path& child = fChildren[static_cast<size_t>(iIndex)];
    // The extension is compared without regard to case, so "DATA.QPAK" counts as a sub-catalog.
    return isFolder(iIndex) || CompareWideNoCase(child.getExtension(), u"qpak") == 0;
}

iZRResourceCatalog* cZRExternalResourceCatalog::openSubCatalog(int iIndex)
{
    try
    {
        const OmxFiles::Path& child = fChildren[static_cast<size_t>(iIndex)];
        if (isFolder(iIndex))
            return new cZRExternalResourceCatalog(child);
        // Any child that is not a folder is opened as a packed catalog. The new catalog keeps the
        // stream holder, and reports offsets from base 0 of that file.
        auto file = std::make_shared<scZRResourceInputStreamFileParent>(child);
        auto stream = std::make_shared<scZRResourceInputStreamStreamParent>(file, child);
        auto catalog = std::make_shared<cQPakCatalog>(stream->getStream());
        return new cZRQPakResourceCatalog(stream, OmxFiles::Int64(0), catalog);
    }
    catch (...)
    {
        // Every failure, including an unreadable packed file, comes back as null rather than an
        // exception.
        return nullptr;
    }
}

iZRResourceInputStream* cZRExternalResourceCatalog::openFile(int iIndex)
{
    try
    {
        return openPlainFile(fChildren[static_cast<size_t>(iIndex)]);
    }
    catch (...)
    {
        // Opening or reading the file may throw; the caller sees null instead.
        return nullptr;
    }
}

// ---- packed catalog

cZRQPakResourceCatalog::cZRQPakResourceCatalog(std::shared_ptr<scZRResourceInputStreamParent> iHolder,
                                               OmxFiles::Int64 iBaseOffset,
                                               std::shared_ptr<cQPakCatalog> iCatalog)
    : fHolder(std::move(iHolder)), fBaseOffset(iBaseOffset), fCatalog(std::move(iCatalog))
{
}

cZRQPakResourceCatalog::~cZRQPakResourceCatalog()
{
    fCatalog.reset(); // before the holders it reads through
}

void cZRQPakResourceCatalog::getResourceName(int iIndex, int32_t oName[kResourceNameBufferSize])
{
    writeName(fCatalog->getEntry(iIndex).fName, oName);
}

int cZRQPakResourceCatalog::getEntryModifiedTime(int iIndex)
{
    return static_cast<int>(OmxFiles::fileTimeToUnixTime(fCatalog->getEntry(iIndex).fLastWriteTime));
}

void cZRQPakResourceCatalog::getPhysicalLocation(int iIndex, int* oOffsetHigh, int* oOffsetLow,
                                                 int iMaxLength, int32_t* oPath)
{
    // Summed as unsigned 64-bit values and cast back, so an overflow wraps rather than being
    // signed overflow. Example: entry offset 0x200 plus base 0x1000 gives 0x1200.
    const OmxFiles::Int64 offset = OmxFiles::Int64::fromValue(
        static_cast<int64_t>(static_cast<uint64_t>(fCatalog->getEntry(iIndex).fDataOffset.getValue()) +
                             static_cast<uint64_t>(fBaseOffset.getValue())));
    // The path is that of the disk file beneath the catalog's stream, not the packed entry's name.
    writeLocation(offset, fCatalog->getStream()->getSourcePath(), oOffsetHigh, oOffsetLow, iMaxLength, oPath);
}

int cZRQPakResourceCatalog::findResource(const int32_t* iName)
{
    return fCatalog->findEntry(WideStringFromIntArray(iName));
}

bool cZRQPakResourceCatalog::isSubCatalog(int iIndex)
{
    // A packed entry is a sub-catalog only when its folder attribute bit is set.
    return (fCatalog->getEntry(iIndex).fAttributes & QPakFormat::kFolderAttribute) != 0;
}

iZRResourceCatalog* cZRQPakResourceCatalog::openSubCatalog(int iIndex)
{
    try
    {
        // The new holder keeps this catalog's holder and this catalog alive, so the sub-catalog
        // stays readable after this object is destroyed.
        auto holder = std::make_shared<scZRResourceInputStreamQPakCatalogParent>(fHolder, fCatalog);
        std::shared_ptr<cQPakCatalog> sub(fCatalog->openSubCatalog(iIndex));
        // Base offsets accumulate down the tree. A base of 0x1000 and an entry offset of 0x200
        // give the sub-catalog a base of 0x1200.
        const OmxFiles::Int64 base = OmxFiles::Int64::fromValue(
            fBaseOffset.getValue() + fCatalog->getEntry(iIndex).fDataOffset.getValue());
        return new cZRQPakResourceCatalog(holder, base, sub);
    }
    catch (...)
    {
        return nullptr;
    }
}

iZRResourceInputStream* cZRQPakResourceCatalog::openFile(int iIndex)
{
    try
    {
        auto holder = std::make_shared<scZRResourceInputStreamQPakCatalogParent>(fHolder, fCatalog);
        // The stream made by the catalog is owned from here on. It is released in
        // ~cZRQPakResourceFile before the holder.
        std::shared_ptr<iQPakInputStream> stream(fCatalog->openFile(iIndex));
        return new cZRQPakResourceFile(holder, stream);
    }
    catch (...)
    {
        return nullptr;
    }
}

// ---- resource stream

cZRQPakResourceFile::cZRQPakResourceFile(std::shared_ptr<scZRResourceInputStreamParent> iHolder,
                                         std::shared_ptr<iQPakInputStream> iStream)
    : fHolder(std::move(iHolder)), fStream(std::move(iStream))
{
}

cZRQPakResourceFile::~cZRQPakResourceFile()
{
    fStream.reset(); // before the holders it reads through
}

int cZRQPakResourceFile::getSize()
{
    const int64_t size = fStream->getSize().getValue();
    // Sizes outside 0..INT32_MAX report 0; a 3 GiB entry reads as empty here, while getSize64
    // still gives its true size.
    return size >= 0 && size <= INT32_MAX ? static_cast<int>(size) : 0;
}

void cZRQPakResourceFile::seek(int iPosition)
{
    fStream->seek(OmxFiles::Int64(iPosition));
}

int cZRQPakResourceFile::read(int iCount, void* oBuffer)
{
    fStream->read(iCount, oBuffer);
    // Returns iCount unconditionally. The stream delivers exactly iCount bytes or throws, so there
    // is no partial count to report.
    return iCount;
}

int cZRQPakResourceFile::readAt(int iPosition, int iCount, void* oBuffer)
{
    fStream->readAt(OmxFiles::Int64(iPosition), iCount, oBuffer);
    return iCount;
}

void cZRQPakResourceFile::getPhysicalLocation(int* oOffsetHigh, int* oOffsetLow, int iMaxLength,
                                              int32_t* oPath)
{
    // Reports the current position as the stream beneath sees it, together with the disk file
    // holding the bytes.
    writeLocation(fStream->getSourceOffset(), fStream->getSourcePath(), oOffsetHigh, oOffsetLow, iMaxLength,
                  oPath);
}

// ---- entries and whole resources

std::u16string cResourceCatalogEntry::getName() const
{
    int32_t name[kResourceNameBufferSize];
    // The catalog fills the int buffer, which is then turned back into a string.
    fCatalog->getResourceName(fIndex, name);
    return WideStringFromIntArray(name);
}

std::shared_ptr<iZRResourceInputStream> cResourceCatalogEntry::openFile() const
{
    // A default entry (no catalog) and a failed open both end in the same exception. The name is
    // fetched only when a catalog exists.
    iZRResourceInputStream* stream = fCatalog ? fCatalog->openFile(fIndex) : nullptr;
    if (stream == nullptr)
        throw xZRException("Could not open file (" +
                           (fCatalog ? UTF8FromWideString(getName()) : std::string()) + ")");
    return std::shared_ptr<iZRResourceInputStream>(stream);
}

std::shared_ptr<iZRResourceCatalog> openResourceCatalog(iIOResourceInstance& iIO, const char* iDomain)
{
    // A null domain becomes "" for names and messages, but iDomain itself is still what goes to
    // iIO.
    const std::string domain = iDomain ? iDomain : "";
    // The root lives only in this call. The catalog it opens is built from the child's path and
    // holders, not from the root.
    cZRExternalResourceCatalog root;
    // Asked first, quietly: a domain whose folder this machine lacks (no HOME) has no catalog either.
    if (!iIO.fileExists(iDomain, nullptr))
        return nullptr;
    const OmxFiles::Path folder(iIO.getResourcePath(iDomain, nullptr));
    root.addChild(folder, WideStringFromUTF8(domain));
    QRV_TRACE("openResourceCatalogI: %s %p", domain.c_str(), static_cast<void*>(&root));
    int32_t name[kResourceNameBufferSize];
    // The domain takes the same int form as any name, so findResource matches it without regard to
    // case.
    StringToIntArray(domain, kResourceNameBufferSize - 1, name);
    const int index = root.findResource(name);
    if (index < 0)
        throw xZRException("Could not find catalog (" + domain + ")");
    QRV_TRACE("openResourceCatalog: %s %d", domain.c_str(), index);
    // A domain path that is a folder gives a folder catalog; any other path is opened as a packed
    // catalog.
    std::shared_ptr<iZRResourceCatalog> catalog(root.openSubCatalog(index));
    if (!catalog)
        throw xZRException("Could not open catalog (" + domain + ")");
    return catalog;
}

std::shared_ptr<iZRResourceInputStream> OpenResourceFileStream(const std::u16string& iPath)
{
    return std::shared_ptr<iZRResourceInputStream>(openPlainFile(OmxFiles::Path(iPath)));
}

void ReadResourceBytes(iZRResourceInputStream& iStream, std::vector<uint8_t>& oBytes)
{
    // getSize reports 0 for what does not fit in an int: refuse rather than hand back nothing.
    const int64_t size = iStream.getSize64();
    if (size > INT32_MAX)
        throw xZRException("Resource too large (" + std::to_string(size) + " bytes)");
    const int n = iStream.getSize();
    // Capacity one beyond the size, so appending one byte afterwards does not reallocate.
    oBytes.reserve(static_cast<size_t>(n) + 1);
    oBytes.resize(static_cast<size_t>(n));
    if (n > 0)
    {
        // Seeks to 0 so the whole resource is read whatever the current position. An empty
        // resource skips both calls.
        iStream.seek(0);
        iStream.read(n, oBytes.data());
    }
}

std::string ReadResourceText(iZRResourceInputStream& iStream)
{
    std::vector<uint8_t> bytes;
    ReadResourceBytes(iStream, bytes);
    // Bytes are copied as they are, embedded NULs included, with no decoding.
    return std::string(bytes.begin(), bytes.end());
}

bool parseWav(int iSize, const void* iData, std::vector<float>& oSamples, int* oChannels)
{
    // A negative size is treated as an empty image.
    cRawByteReader reader(iData, iSize > 0 ? static_cast<size_t>(iSize) : 0);
    OmxAudioFiles::WAVReader wav(&reader);
    // The reader has already clamped the frame count to the data the image holds.
    const int frames = wav.getNumFrames();
    const int channels = wav.getNumChannels();
    // The product is taken in size_t so frames times channels cannot overflow int.
    oSamples.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    try
    {
        wav.readFloats(0, frames, oSamples.data());
        // oChannels is optional; it is written only after the samples were read.
        if (oChannels)
            *oChannels = channels;
        return true;
    }
    catch (...)
    {
        QRV_TRACE("parseWav FAIL");
        QRV_THROW("parseWav FAIL");
        return false;
    }
}
