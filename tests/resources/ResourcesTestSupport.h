#pragma once
// Shared helpers of the resources tests: packed files made by the writer, opened with the reader.
#include "engine/QuilloResources/cQPakCatalog.h"
#include "platform/common/StringUtils.h"
#include "tests/support/TempRoot.h"
#include "tools/qpak_common/cQPakWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace qrvtest
{

inline std::string randomBytes(size_t iCount, uint32_t iSeed)
{
    std::mt19937 gen(iSeed);
    std::string out(iCount, '\0');
    for (char& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

inline QPakWriter::Item fileItem(const std::string& iName, const std::string& iData,
                                 const std::string& iLayers = "")
{
    QPakWriter::Item item;
    item.fName = iName;
    item.fData = iData;
    item.fLayers = iLayers;
    return item;
}

inline QPakWriter::Item folderItem(const std::string& iName, std::vector<QPakWriter::Item> iChildren)
{
    QPakWriter::Item item;
    item.fName = iName;
    item.fFolder = true;
    item.fChildren = std::move(iChildren);
    return item;
}

// A packed file on disk, opened with the reader.
struct OpenedPak
{
    OmxFiles::Path fPath;
    std::unique_ptr<OmxFiles::ReadOnlyFile> fFile;
    std::unique_ptr<cQPakFileInputStream> fStream;
    std::unique_ptr<cQPakCatalog> fCatalog;

    OpenedPak(const TempRoot& iRoot, const std::string& iName, const std::string& iBytes)
        : fPath(WideStringFromUTF8(iRoot.writeFile(iName, iBytes)))
    {
        fFile = std::make_unique<OmxFiles::ReadOnlyFile>(fPath, false);
        fStream = std::make_unique<cQPakFileInputStream>(fPath, fFile.get());
        fCatalog = std::make_unique<cQPakCatalog>(fStream.get());
    }

    std::unique_ptr<iQPakInputStream> open(const std::string& iName)
    {
        const int index = fCatalog->findEntry(WideStringFromUTF8(iName));
        EXPECT_GE(index, 0) << iName;
        return std::unique_ptr<iQPakInputStream>(fCatalog->openFile(index));
    }
};

// The text of what iCall throws, or "" when it throws nothing.
inline std::string thrownText(const std::function<void()>& iCall)
{
    try
    {
        iCall();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}

inline bool startsWith(const std::string& iText, const std::string& iStart)
{
    return iText.compare(0, iStart.size(), iStart) == 0;
}
inline bool endsWith(const std::string& iText, const std::string& iEnd)
{
    return iText.size() >= iEnd.size() && iText.compare(iText.size() - iEnd.size(), iEnd.size(), iEnd) == 0;
}

// Waits up to five seconds for a file that a started program writes.
inline bool waitForFile(const std::string& iPath)
{
    for (int i = 0; i < 500 && !std::filesystem::exists(iPath); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(iPath);
}

// The threads of this process now.
inline size_t threadCount()
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// The text of a program that writes its process id to the file named by its first argument (aside, then
// renamed, so a reader never sees half of it) and then runs iThen.
inline std::string pidScript(const std::string& iThen)
{
    return "#!/bin/sh\necho $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n" + iThen;
}

// Reads the whole stream from its position in pieces of the given sizes (cycled).
inline std::string readAll(iQPakInputStream& iStream, const std::vector<int32_t>& iPieces = {65536})
{
    std::string out;
    const int64_t size = iStream.getSize().getValue();
    for (size_t k = 0; iStream.getPosition().getValue() < size; ++k)
    {
        const auto n = static_cast<int32_t>(
            std::min<int64_t>(iPieces[k % iPieces.size()], size - iStream.getPosition().getValue()));
        std::string piece(static_cast<size_t>(n), '\0');
        iStream.read(n, piece.data());
        out += piece;
    }
    return out;
}

} // namespace qrvtest
