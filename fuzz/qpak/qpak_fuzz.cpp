// libFuzzer target: the packed resource file reader (table of contents, nested packed files, layered
// entry streams) over arbitrary bytes. The bytes go to an anonymous in-memory file, read as a disk file.
#include "engine/QuilloResources/QPakFormat.h"
#include "engine/QuilloResources/cQPakCatalog.h"
#include "platform/common/StringUtils.h"

#include <sys/mman.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Visits each entry of a catalog. It descends into folders while the depth is below 4 and reads
// every file whole in 4096-byte blocks. It stops once ioBudget, the bytes read and shared across
// the whole recursion, reaches 0 or less.
void walk(cQPakCatalog& iCatalog, int iDepth, int64_t& ioBudget)
{
    for (int i = 0; i < iCatalog.getEntryCount() && ioBudget > 0; ++i)
    {
        // Also looks each entry up by its own name, which exercises the name search.
        const cQPakCatalogEntry entry = iCatalog.getEntry(i);
        (void)iCatalog.findEntry(entry.fName);
        // An exception from one entry is caught here, so the walk goes on with the next entry.
        try
        {
            if ((entry.fAttributes & QPakFormat::kFolderAttribute) != 0)
            {
                if (iDepth < 4)
                {
                    std::unique_ptr<cQPakCatalog> sub(iCatalog.openSubCatalog(i));
                    walk(*sub, iDepth + 1, ioBudget);
                }
                continue;
            }
            // Files are read through the stream the catalog opens, using its reported size.
            std::unique_ptr<iQPakInputStream> file(iCatalog.openFile(i));
            std::vector<char> buffer(4096);
            const int64_t size = file->getSize().getValue();
            for (int64_t done = 0; done < size && ioBudget > 0;)
            {
                // The last block is the remainder: a size of 5000 reads 4096 bytes and then 904.
                const auto n = static_cast<int32_t>(std::min<int64_t>(size - done, 4096));
                file->read(n, buffer.data());
                done += n;
                ioBudget -= n;
            }
            // Rewinds, then reads the final byte by offset on streams that allow random access.
            file->seek(OmxFiles::Int64(0));
            if (file->isRandomAccess() && size > 0)
                file->readAt(OmxFiles::Int64::fromValue(size - 1), 1, buffer.data());
        }
        catch (const std::exception&)
        {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const int fd = ::memfd_create("qpak", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop repeats until all are in. An error or a
    // zero-length write stops it early, leaving a shorter file.
    while (written < iSize)
    {
        const ssize_t n = ::write(fd, iData + written, iSize - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    try
    {
        const OmxFiles::Path path(WideStringFromUTF8("/proc/self/fd/" + std::to_string(fd)));
        OmxFiles::ReadOnlyFile file(path, false);
        cQPakFileInputStream stream(path, &file);
        cQPakCatalog catalog(&stream);
        // Caps the total bytes read at 1 << 24 (16 MiB), counted across all nested catalogs.
        int64_t budget = 1 << 24;
        walk(catalog, 0, budget);
    }
    catch (const std::exception&)
    {
    }
    ::close(fd);
    return 0;
}
