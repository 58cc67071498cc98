/*
 * Tests drive cScanForResources over a test domain tree and log what each registered action is
 * told. A cRecorder writes every call as tag, path, "|" and name into a log. The fixture's scan
 * helper registers one untagged recorder with an extension filter and scans the "app" domain. A
 * catalog (a folder or a packed file) shows as its path with an empty name, as in "Sub/|", and a
 * file as its folder's path and its name, as in "Sub/|b.lua". The expected lists show that records
 * come in path order and then name order.
 */
#include "engine/QuilloResources/ResourceCatalogs.h"
#include "engine/QuilloResources/cScanForResources.h"
#include "tests/resources/GlobalsTestSupport.h"

#include <gtest/gtest.h>

namespace
{

// Every record is kept as one string, so a whole scan compares as one vector; each entry handed
// over must also report itself valid.
class cRecorder final : public iScanForResourcesAction
{
public:
    explicit cRecorder(std::vector<std::string>* iLog, const char* iTag) : fLog(iLog), fTag(iTag) {}
    void onResourceFound(const std::string& iPath, const std::string& iName,
                         const cResourceCatalogEntry& iEntry) override
    {
        // The log is shared through a pointer, so two recorders in one scan write into one
        // sequence and their relative order can be checked.
        fLog->push_back(fTag + iPath + "|" + iName);
        EXPECT_TRUE(iEntry.isValid());
    }
    std::vector<std::string>* fLog;
    std::string fTag;
};

class ScanForResources : public ::testing::Test
{
protected:
    // nullptr as iExtension gives every record, catalogs included; iSkipInstallData is passed
    // straight to the scanner.
    std::vector<std::string> scan(const char* iExtension, bool iSkipInstallData = false)
    {
        std::vector<std::string> log;
        cRecorder recorder(&log, "");
        cScanForResources scanner;
        scanner.addAction(&recorder, iExtension);
        scanner.scan(fDomains.fIO.get(), "app", iSkipInstallData);
        return log;
    }
    qrvtest::DomainRoot fDomains;
};

TEST_F(ScanForResources, RecordsFilesAndSubCatalogsInPathThenNameOrder)
{
    fDomains.write("app", "a.lua", "x");
    fDomains.write("app", "Sub/b.lua", "y");
    fDomains.write("app", "B/c.txt", "z");
    // The top folder's path is empty, so "|a.lua" sorts before "B/" and "Sub/", and a catalog's
    // own record comes before its files. A "lua" filter also drops the catalog records, and "LUA"
    // finds nothing, so the match is case-sensitive.
    EXPECT_EQ(scan(nullptr), (std::vector<std::string>{"|a.lua", "B/|", "B/|c.txt", "Sub/|", "Sub/|b.lua"}));
    EXPECT_EQ(scan("lua"), (std::vector<std::string>{"|a.lua", "Sub/|b.lua"}));
    EXPECT_TRUE(scan("LUA").empty());
}

TEST_F(ScanForResources, APackedFileIsAFileAndACatalogWithItsFolders)
{
    // The packed file is reported twice, once as a file in the top folder and once as a catalog
    // holding its entries and inner folders.
    fDomains.writePak("app", "Sounds.qpak",
                      {qrvtest::fileItem("kick.omac", "k"),
                       qrvtest::folderItem("Hats", {qrvtest::fileItem("hat.omac", "h")})});
    EXPECT_EQ(scan(nullptr),
              (std::vector<std::string>{"|Sounds.qpak", "Sounds.qpak/|", "Sounds.qpak/|kick.omac",
                                        "Sounds.qpak/Hats/|", "Sounds.qpak/Hats/|hat.omac"}));
}

TEST_F(ScanForResources, IgnoredAndInstallDataCatalogsAreSkipped)
{
    // An "IGNORE" folder is skipped with its contents. A packed "IGNORE.qpak" and a plain
    // "IGNORE.txt" still appear as files, but the packed file is not opened as a catalog.
    fDomains.write("app", "IGNORE old/x.lua", "x");
    fDomains.writePak("app", "IGNORE.qpak", {qrvtest::fileItem("in.lua", "i")});
    fDomains.write("app", "IGNORE.txt", "t");
    fDomains.write("app", "installData_1/y.lua", "y");
    EXPECT_EQ(scan(nullptr), (std::vector<std::string>{"|IGNORE.qpak", "|IGNORE.txt", "installData_1/|",
                                                       "installData_1/|y.lua"}));
    // With iSkipInstallData true, the installData_1 catalog and its file are both left out.
    EXPECT_EQ(scan(nullptr, true), (std::vector<std::string>{"|IGNORE.qpak", "|IGNORE.txt"}));
}

TEST_F(ScanForResources, TheTraversalStopsNineLevelsBelowTheTop)
{
    // deep9.lua is nine levels down and is found; the tenth-level folder is still recorded as a
    // catalog, but nothing inside it is.
    fDomains.write("app", "1/2/3/4/5/6/7/8/9/deep9.lua", "9");
    fDomains.write("app", "1/2/3/4/5/6/7/8/9/10/deep10.lua", "10");
    const auto records = scan(nullptr);
    EXPECT_NE(std::find(records.begin(), records.end(), "1/2/3/4/5/6/7/8/9/|deep9.lua"), records.end());
    EXPECT_NE(std::find(records.begin(), records.end(), "1/2/3/4/5/6/7/8/9/10/|"), records.end());
    EXPECT_EQ(std::find(records.begin(), records.end(), "1/2/3/4/5/6/7/8/9/10/|deep10.lua"), records.end());
}

TEST_F(ScanForResources, EachActionReceivesAllItsRecordsBeforeTheNext)
{
    fDomains.write("app", "a.lua", "x");
    fDomains.write("app", "b.txt", "y");
    std::vector<std::string> log;
    cRecorder first(&log, "1:");
    cRecorder second(&log, "2:");
    cScanForResources scanner;
    // An empty extension matches everything, like nullptr, so the first action gets both files.
    scanner.addAction(&first, "");
    scanner.addAction(&second, "txt");
    scanner.scan(fDomains.fIO.get(), "app", false);
    // Every record for the first action comes before any record for the second, so records are not
    // interleaved file by file.
    EXPECT_EQ(log, (std::vector<std::string>{"1:|a.lua", "1:|b.txt", "2:|b.txt"}));
}

TEST_F(ScanForResources, ADomainWithoutAFolderScansEmpty)
{
    std::vector<std::string> log;
    cRecorder recorder(&log, "");
    cScanForResources scanner;
    scanner.addAction(&recorder, nullptr);
    // The fixture makes no folder for "sound", so the scan makes no calls and does not fail.
    scanner.scan(fDomains.fIO.get(), "sound", false);
    EXPECT_TRUE(log.empty());
}

} // namespace
