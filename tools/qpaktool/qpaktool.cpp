// qpaktool: packs a folder into a packed resource file, lists one, prints one of its files.
//   qpaktool pack DIR OUT.qpak [--layers LETTERS]
//   qpaktool ls FILE
//   qpaktool cat FILE PATH
//   qpaktool --help
// ls and cat read with the product's reader, after a check that the file is whole; a failure prints its
// text after the tool's name and exits with 1. pack writes through a temporary file renamed onto OUT at the
// end.
#include "engine/QuilloResources/QPakFormat.h"
#include "engine/QuilloResources/cQPakCatalog.h"
#include "platform/common/StringUtils.h"
#include "tools/qpak_common/cQPakWriter.h"
#include "tools/tool_common/ToolCommon.h"

#include "platform/common/LogUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{

const cToolUsage kUsage("qpaktool", "usage: qpaktool pack DIR OUT.qpak [--layers LETTERS]\n"
                                    "       qpaktool ls FILE\n"
                                    "       qpaktool cat FILE PATH\n");

int usage()
{
    return kUsage.usage();
}

// What the path is when it is no regular file (a folder, missing), before the reader opens it.
void checkRegular(const std::string& iPath)
{
    std::string error;
    if (!CheckToolFile(iPath, error, UINT64_MAX))
        throw std::runtime_error(error);
}

// The product's reader takes a cut file whose last word happens to be 0 for an empty one: a packed
// file ends with its table's size, and an empty table is a file of the magic and that word alone.
void checkWhole(const std::string& iPath)
{
    std::string error;
    struct stat info = {};
    const int fd = ::open(iPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        if (fd >= 0)
            ::close(fd);
        if (!CheckToolFile(iPath, error))
            throw std::runtime_error(error);
        throw std::runtime_error(iPath + ": not a regular file");
    }
    uint8_t word[4] = {};
    const bool read = info.st_size >= 8 && ::pread(fd, word, 4, info.st_size - 4) == 4;
    ::close(fd);
    const uint64_t table =
        uint64_t(word[0]) | uint64_t(word[1]) << 8 | uint64_t(word[2]) << 16 | uint64_t(word[3]) << 24;
    if (!read || (table == 0 && info.st_size != 8) || table + 8 > uint64_t(info.st_size))
        throw std::runtime_error(iPath + ": truncated or not a packed file (" + std::to_string(info.st_size) +
                                 " bytes, table of contents " + std::to_string(table) + " bytes)");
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

// The packed file at iPath, checked and opened; a reader's error names the file.
std::unique_ptr<OpenPacked> openPacked(const char* iPath)
{
    checkRegular(iPath);
    std::unique_ptr<OpenPacked> packed;
    try
    {
        packed = std::make_unique<OpenPacked>(OmxFiles::Path(WideStringFromUTF8(iPath)));
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(std::string(iPath) + ": not a packed file: " + e.what());
    }
    checkWhole(iPath);
    return packed;
}

} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    if (const char* option = cToolUsage::findUnknownOption(argc, argv, {}, {"--layers"}))
        return kUsage.unknownOption(option);
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // The reader logs its errors: keep standard output for the listing and the bytes only, and the log off
    // the console. The error text itself goes to standard error below, in one line.
    DropToolLog();
    const int out = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    try
    {
        if (command == "pack" && (argc == 4 || (argc == 6 && std::strcmp(argv[4], "--layers") == 0)))
        {
            const std::string layers = argc == 6 ? argv[5] : "";
            std::error_code code;
            if (!std::filesystem::is_directory(argv[2], code))
                throw std::runtime_error(std::string(argv[2]) + ": not a folder");
            std::string error;
            cToolInputs inputs;
            inputs.addFolder(argv[2], "in the folder it packs");
            if (!inputs.checkOutput(argv[3], error))
                throw std::runtime_error(error);
            const std::string bytes =
                QPakWriter::buildPacked(QPakWriter::readFolder(argv[2], layers), layers);
            if (!WriteToolFile(argv[3], bytes.data(), bytes.size(), error))
                throw std::runtime_error(error);
            return 0;
        }
        if (command == "ls" && argc == 3)
        {
            list(openPacked(argv[2])->fCatalog, "", out);
            return 0;
        }
        if (command == "cat" && argc == 4)
        {
            const std::unique_ptr<OpenPacked> packed = openPacked(argv[2]);
            // An entry missing or damaged is the pack's, so its line names the pack.
            try
            {
                cat(packed->fCatalog, argv[3], out);
            }
            catch (const std::exception& e)
            {
                throw std::runtime_error(std::string(argv[2]) + ": " + e.what());
            }
            return 0;
        }
    }
    catch (const std::exception& e)
    {
        // The reader's own text after the tool's name (the path is in the tool's own texts).
        return kUsage.fail(e.what());
    }
    return usage();
}
