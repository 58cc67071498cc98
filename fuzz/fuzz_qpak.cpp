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

// Runs one action; its failure ends only that action, the stream stays in use for the next.
template <class tAction> void attempt(tAction&& iAction)
{
    try
    {
        iAction();
    }
    catch (const std::exception&)
    {
    }
}

// Reads the stream in sequence, then at places a caller may seek to or read at. Sizes are stored values,
// not the input's, so these places can lie far past the bytes there are.
void exercise(iQPakInputStream& iFile, int64_t& ioBudget)
{
    std::vector<char> buffer(4096);
    const int64_t size = iFile.getSize().getValue();
    attempt(
        [&]
        {
            for (int64_t done = 0; done < size && ioBudget > 0;)
            {
                const auto n = static_cast<int32_t>(std::min<int64_t>(size - done, 4096));
                iFile.read(n, buffer.data());
                done += n;
                ioBudget -= n;
            }
        });
    for (const int64_t at : {int64_t(0), size / 2, size - 2, size - 1})
        attempt(
            [&]
            {
                if (at < 0)
                    return;
                iFile.seek(OmxFiles::Int64::fromValue(at));
                iFile.read(static_cast<int32_t>(std::min<int64_t>(size - at, 2)), buffer.data());
                if (iFile.isRandomAccess())
                    iFile.readAt(OmxFiles::Int64::fromValue(at), 1, buffer.data());
            });
}

void walk(cQPakCatalog& iCatalog, int iDepth, int64_t& ioBudget)
{
    for (int i = 0; i < iCatalog.getEntryCount() && ioBudget > 0; ++i)
    {
        const cQPakCatalogEntry entry = iCatalog.getEntry(i);
        (void)iCatalog.findEntry(entry.fName);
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
            std::unique_ptr<iQPakInputStream> file(iCatalog.openFile(i));
            exercise(*file, ioBudget);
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
        int64_t budget = 1 << 24;
        walk(catalog, 0, budget);
    }
    catch (const std::exception&)
    {
    }
    ::close(fd);
    return 0;
}
