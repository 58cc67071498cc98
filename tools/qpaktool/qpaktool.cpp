// qpaktool: packs a folder into a packed resource file, lists one, prints one of its files.
//   qpaktool pack DIR OUT.qpak [--layers LETTERS]
//   qpaktool ls FILE
//   qpaktool cat FILE PATH
// ls and cat read with the product's reader; a failure prints its text and exits with 1.
#include "engine/QuilloResources/QPakFormat.h"
#include "engine/QuilloResources/cQPakCatalog.h"
#include "platform/common/StringUtils.h"
#include "tools/qpak_common/cQPakWriter.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

namespace
{

int usage()
{
    std::fprintf(stderr, "usage: qpaktool pack DIR OUT.qpak [--layers LETTERS]\n"
                         "       qpaktool ls FILE\n"
                         "       qpaktool cat FILE PATH\n");
    return 2;
}

struct OpenPacked
{
    OmxFiles::ReadOnlyFile fFile;
    cQPakFileInputStream fStream;
    cQPakCatalog fCatalog;

    explicit OpenPacked(const OmxFiles::Path& iPath)
        : fFile(iPath, false), fStream(iPath, &fFile), fCatalog(&fStream)
    {
    }
};

bool isFolder(const cQPakCatalogEntry& iEntry)
{
    return (iEntry.fAttributes & QPakFormat::kFolderAttribute) != 0;
}

void list(cQPakCatalog& iCatalog, const std::string& iPrefix, int iOut)
{
    for (int i = 0; i < iCatalog.getEntryCount(); ++i)
    {
        const cQPakCatalogEntry entry = iCatalog.getEntry(i);
        const std::string name = iPrefix + UTF8FromWideString(entry.fName);
        if (isFolder(entry))
        {
            std::unique_ptr<cQPakCatalog> sub(iCatalog.openSubCatalog(i));
            list(*sub, name + "/", iOut);
        }
        else
        {
            std::unique_ptr<iQPakInputStream> file(iCatalog.openFile(i));
            dprintf(iOut, "%s\t%lld\n", name.c_str(), static_cast<long long>(file->getSize().getValue()));
        }
    }
}

void writeAll(int iFd, const char* iData, size_t iSize)
{
    while (iSize > 0)
    {
        const ssize_t n = ::write(iFd, iData, iSize);
        if (n <= 0)
            throw std::runtime_error("write to standard output failed");
        iData += n;
        iSize -= static_cast<size_t>(n);
    }
}

void cat(cQPakCatalog& iCatalog, const std::string& iPath, int iOut)
{
    const size_t slash = iPath.find('/');
    const std::string first = iPath.substr(0, slash);
    const int index = iCatalog.findEntry(WideStringFromUTF8(first));
    if (index < 0)
        throw std::runtime_error("no such entry: " + first);
    const cQPakCatalogEntry entry = iCatalog.getEntry(index);
    if (slash != std::string::npos)
    {
        if (!isFolder(entry))
            throw std::runtime_error("not a folder: " + first);
        std::unique_ptr<cQPakCatalog> sub(iCatalog.openSubCatalog(index));
        cat(*sub, iPath.substr(slash + 1), iOut);
        return;
    }
    if (isFolder(entry))
        throw std::runtime_error("a folder: " + first);
    std::unique_ptr<iQPakInputStream> file(iCatalog.openFile(index));
    std::vector<char> buffer(1 << 20);
    for (int64_t left = file->getSize().getValue(); left > 0;)
    {
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
        file->read(n, buffer.data());
        writeAll(iOut, buffer.data(), static_cast<size_t>(n));
        left -= n;
    }
}

OmxFiles::Path argumentPath(const char* iText)
{
    return OmxFiles::Path(WideStringFromUTF8(iText));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // The reader logs its errors to standard output: keep that for the listing and the bytes only. The
    // error text itself goes to standard error below.
    const int out = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    try
    {
        if (command == "pack" && (argc == 4 || (argc == 6 && std::strcmp(argv[4], "--layers") == 0)))
        {
            const std::string layers = argc == 6 ? argv[5] : "";
            const std::string bytes =
                QPakWriter::buildPacked(QPakWriter::readFolder(argv[2], layers), layers);
            std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            file.close();
            if (!file)
                throw std::runtime_error(std::string("cannot write ") + argv[3]);
            return 0;
        }
        if (command == "ls" && argc == 3)
        {
            OpenPacked packed(argumentPath(argv[2]));
            list(packed.fCatalog, "", out);
            return 0;
        }
        if (command == "cat" && argc == 4)
        {
            OpenPacked packed(argumentPath(argv[2]));
            cat(packed.fCatalog, argv[3], out);
            return 0;
        }
    }
    catch (const std::exception& e)
    {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return usage();
}
