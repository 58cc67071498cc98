/*
 * Tests the window's cloud features against a loopback HTTP server: domain listings, downloads of
 * text resources where a stamp file decides between the local copy and a fresh download, uploads,
 * preset listing, loading and saving, and getting, setting and dumping state. The fixture boots a
 * store with string and float objects, makes three of them members of the "State" set, builds the
 * window and caps each HTTP call at 3000 ms. Tests queue server answers in the order they will be
 * consumed and drive the window through Lua `proc` calls. Time advances by idle ticks, and each
 * test checks the requests the server recorded, the published texts, the files in the user domain
 * and the alerts.
 */
#include "engine/Gui/CloudListing.h"
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/QuilloGlobals/iQuilloHTTP.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"
#include "tests/gui/WindowFixture.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using qrvtest::LoopbackHttpServer;

// Only the body is set; every other response field keeps its default.
LoopbackHttpServer::Response answer(const std::string& iBody)
{
    LoopbackHttpServer::Response response;
    response.fBody = iBody;
    return response;
}

// A window whose product has a state set of three parameters and whose service addresses point at a
// loopback server the test starts.
class WindowCloud : public WindowFixture
{
protected:
    // HTTP is set up once for the whole suite and torn down after it, so every window built in
    // SetUp shares it.
    static void SetUpTestSuite() { httpGlobalInit(); }
    static void TearDownTestSuite() { httpGlobalCleanup(); }

    void SetUp() override
    {
        fDomains.write("app", "GUIBoot.lua", "");
        fStore = qrvtest::makeBootedStore();
        Model::findOrCreateStringObject(fStore, "StateProductName", "Brevanic Drums");
        Model::findOrCreateStringObject(fStore, "PresetTypeName", "Kit & Co");
        // The download address ends in a slash; the product, the domain and the file name follow
        // it as encoded segments, as the download tests show.
        Model::findOrCreateStringObject(fStore, "PresetServiceURL", fServer.url("/presets").c_str());
        Model::findOrCreateStringObject(fStore, "CloudListURL", fServer.url("/list").c_str());
        Model::findOrCreateStringObject(fStore, "CloudDownloadURL", fServer.url("/dl/").c_str());
        Model::findOrCreateFloatObject(fStore, "Volume", 0.5f);
        Model::findOrCreateFloatObject(fStore, "SetStateCounter", 0.0f);
        Model::findOrCreateStringObject(fStore, "Title", "say \"hi\", all");
        for (const char* name : {"StateProductName", "Title", "Volume"})
            addParamToSet(fStore, "State", name);
        build();
        fWindow->setHttpTimeoutMs(3000);
        // Alerts raised while building are dropped, so each test sees only those its own calls
        // cause.
        fAlerts.fTexts.clear();
    }
    // Separates a chunk that returns nothing, "(none)", from one whose first result is nil, "nil";
    // for example `return proc('getTextResourceInCloud', 'Kits', 'a.txt')` gives "(none)" when the
    // call returns no value.
    std::string run1(const std::string& iText)
    {
        const auto results = fWindow->getScript()->doString(iText);
        return results.empty() ? "(none)" : results[0].type() == LUA_TNIL ? "nil" : results[0].asString();
    }
    // Refresh intervals are counted in idle calls, one per tick.
    void ticks(int iCount)
    {
        for (int i = 0; i < iCount; ++i)
            fWindow->idle();
    }
    // `rfind(prefix, 0) == 0` is a starts-with test, so "/dl/" matches "/dl/Brevanic%20Drums/...".
    std::vector<LoopbackHttpServer::Request> requestsTo(const std::string& iPrefix)
    {
        std::vector<LoopbackHttpServer::Request> found;
        for (const auto& request : fServer.requests())
            if (request.fTarget.rfind(iPrefix, 0) == 0)
                found.push_back(request);
        return found;
    }

    LoopbackHttpServer fServer;
};

TEST_F(WindowCloud, TheListingIsPublishedByteForByteAndRefreshedAfter4137Ticks)
{
    fServer.queue(answer("3,a.txt\n5,b.txt\n"));
    run1("proc('nimbrel', 'Shared Presets')");
    EXPECT_EQ(getText("SharedPresetsList"), "{  { [[a.txt]], 3}, { [[b.txt]], 5},  }");
    // The listing is fetched with a form POST whose product and domain values are percent-encoded,
    // a space becoming %20.
    ASSERT_EQ(requestsTo("/list").size(), 1u);
    EXPECT_EQ(requestsTo("/list")[0].fMethod, "POST");
    EXPECT_EQ(requestsTo("/list")[0].fBody, "product=Brevanic%20Drums&domain=Shared%20Presets");
    // Not again within 4137 ticks; at 4138 the refresh is due, and an empty answer clears the listing.
    ticks(4137);
    // Within 4137 ticks the call is served without a request; after one more tick the next call
    // asks again.
    run1("proc('nimbrel', 'Shared Presets')");
    EXPECT_EQ(requestsTo("/list").size(), 1u);
    ticks(1);
    fServer.queue(answer(""));
    run1("proc('nimbrel', 'Shared Presets')");
    EXPECT_EQ(requestsTo("/list").size(), 2u);
    // The empty answer replaces the listing with an empty table, and no alert is raised.
    EXPECT_EQ(getText("SharedPresetsList"), "{   }");
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

TEST_F(WindowCloud, AnotherDomainIsListedOnlyOnceItHasAnEntry)
{
    // For "Kits" neither this call nor the download attempt sends anything; only after 4138 ticks
    // does nimbrel post the listing request for it.
    run1("proc('nimbrel', 'Kits')");
    EXPECT_TRUE(requestsTo("/list").empty());
    EXPECT_EQ(run1("return proc('getTextResourceInCloud', 'Kits', 'a.txt')"), "(none)");
    EXPECT_TRUE(requestsTo("/list").empty());
    ticks(4138);
    run1("proc('nimbrel', 'Kits')");
    ASSERT_EQ(requestsTo("/list").size(), 1u);
    EXPECT_EQ(requestsTo("/list")[0].fBody, "product=Brevanic%20Drums&domain=Kits");
}

// A listed name ".." stays one segment of the download address.
TEST_F(WindowCloud, ADotSegmentNameIsDownloadedAsItsOwnSegment)
{
    // The first answer serves the listing, the second the download.
    fServer.queue(answer("5,..\n"));
    fServer.queue(answer("text"));
    run1("return proc('getTextResourceInCloud', 'Shared Presets', '..')");
    const auto downloads = requestsTo("/dl/");
    ASSERT_EQ(downloads.size(), 1u);
    // The dots are percent-encoded so the name cannot be taken as a parent-directory segment of
    // the address.
    EXPECT_EQ(downloads[0].fTarget, "/dl/Brevanic%20Drums/Shared%20Presets/%2E%2E");
}

struct CloudRow
{
    const char* fName;
    // With false the listing names only "other.txt" with stamp 9.
    bool fListed;          // the listing names the file with stamp 5
    const char* fCopy;     // the local copy's text, null for none
    const char* fStamp;    // its stamp file's text, null for none
    const char* fDownload; // the download's answer
    const char* fResult;   // "(none)" for no result
    // The stamp file's text expected afterwards; null skips the check.
    const char* fStampAfter;
    // Whether an alert containing "no such file " is expected.
    bool fReport;
};

class WindowCloudDecision : public WindowCloud, public ::testing::WithParamInterface<CloudRow>
{
};

TEST_P(WindowCloudDecision, TakesTheCopyOrDownloads)
{
    const CloudRow& row = GetParam();
    const std::string name = "my file+.txt";
    // The download answer is always queued; an empty one stands for being offline in the rows
    // below.
    fServer.queue(answer(row.fListed ? "5," + name + "\n" : "9,other.txt\n"));
    fServer.queue(answer(row.fDownload));
    if (row.fCopy)
        fDomains.write("user", "Shared Presets/" + name, row.fCopy);
    if (row.fStamp)
        fDomains.write("user", "Shared Presets/SyncInfo/" + name + ".stamp", row.fStamp);
    EXPECT_EQ(run1("return proc('getTextResourceInCloud', 'Shared Presets', 'my file+.txt')"), row.fResult)
        << row.fName;
    const auto downloads = requestsTo("/dl/");
    // A download is expected when fresh text is returned, when a report is expected, or when the
    // file is listed but the download comes back empty; for "offline with copy" the last holds, so
    // one request is made, "old" is returned and the stamp stays 3.
    const bool downloaded = std::string(row.fResult) == "new" || row.fReport ||
                            (row.fListed && std::string(row.fDownload).empty());
    ASSERT_EQ(downloads.size(), downloaded ? 1u : 0u) << row.fName;
    if (downloaded)
    {
        // The space becomes %20 and the plus %2B.
        EXPECT_EQ(downloads[0].fTarget, "/dl/Brevanic%20Drums/Shared%20Presets/my%20file%2B.txt");
    }
    if (row.fStampAfter)
    {
        EXPECT_EQ(fDomains.read("user", "Shared Presets/SyncInfo/" + name + ".stamp"), row.fStampAfter);
    }
    EXPECT_EQ(!fAlerts.fTexts.empty() && fAlerts.fTexts.back().find("no such file ") != std::string::npos,
              row.fReport)
        << row.fName;
}

// An equal stamp keeps the copy without downloading; an older stamp, no copy or no stamp downloads
// and stores stamp 5; a copy stamped "local file" is kept even when unlisted.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowCloudDecision,
    ::testing::Values(
        CloudRow{"same stamp", true, "old", "5", "new", "old", "5", false},
        CloudRow{"older stamp", true, "old", "3", "new", "new", "5", false},
        CloudRow{"no copy", true, nullptr, nullptr, "new", "new", "5", false},
        CloudRow{"copy without stamp", true, "old", nullptr, "new", "new", "5", false},
        CloudRow{"offline with copy", true, "old", "3", "", "old", "3", false},
        CloudRow{"offline without copy", true, nullptr, nullptr, "", "(none)", nullptr, true},
        CloudRow{"unlisted local file", false, "mine", "local file", "new", "mine", "local file", false},
        CloudRow{"unlisted stamped copy", false, "old", "4", "new", "(none)", "4", false},
        CloudRow{"unlisted, no copy", false, nullptr, nullptr, "new", "(none)", nullptr, false}));

TEST_F(WindowCloud, AnUploadPostsTheFormEncodedFieldsAndStampsTheCopy)
{
    fServer.queue(answer("7,up.txt\n"));
    // The upload goes through the listing request, and the data field encodes &, =, the space and
    // the newline.
    run1("proc('saveTextResourceInCloud', 'Shared Presets', 'up.txt', nil, 'a&b=c d\\n')");
    ASSERT_EQ(requestsTo("/list").size(), 1u);
    EXPECT_EQ(requestsTo("/list")[0].fBody,
              "product=Brevanic%20Drums&domain=Shared%20Presets&filename=up.txt&"
              "data=a%26b%3Dc%20d%0A");
    EXPECT_EQ(fDomains.read("user", "Shared Presets/up.txt"), "a&b=c d\n");
    // The stamp is the one the answer's listing gives the uploaded name, 7.
    EXPECT_EQ(fDomains.read("user", "Shared Presets/SyncInfo/up.txt.stamp"), "7");
    // A domain without an entry before the upload keeps "local file".
    fServer.queue(answer("8,other.txt\n"));
    run1("proc('saveTextResourceInCloud', 'Kits', 'k.txt', 1, 'x')");
    EXPECT_EQ(fDomains.read("user", "Kits/SyncInfo/k.txt.stamp"), "local file");
}

TEST_F(WindowCloud, HostileNamesAndListingsStayData)
{
    // Names hold long-bracket closers, doubled quotes and a newline, and the third stamp, "-3x",
    // is not a plain number.
    fServer.queue(answer("1,\"x]] os.exit() --[[\"\n2,\"a\"\"b\nc\"\n-3x,plain\n"));
    run1("proc('nimbrel', 'Shared Presets')");
    // The published text, loaded as Lua, gives back each name exactly, with "-3x" read as -3.
    EXPECT_EQ(run1("local t = loadstring('return ' .. cpp:get('SharedPresetsList'))() "
                   "return t[1][1] .. '|' .. t[1][2] .. '|' .. t[2][1] .. '|' .. t[3][1] .. '|' .. t[3][2]"),
              "x]] os.exit() --[[|1|a\"b\nc|plain|-3");
    // A name leaving the domain's folder is refused by the resource layer: reported, nothing written.
    fAlerts.fTexts.clear();
    run1("proc('saveTextResourceInCloud', '..', '../../escape.txt', 0, 'x')");
    EXPECT_FALSE(fAlerts.fTexts.empty());
    // The whole temporary tree is searched, so a file written anywhere outside the domain's folder
    // would be found.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fDomains.fRoot.path()))
        EXPECT_NE(entry.path().filename(), "escape.txt") << entry.path();
}

TEST_F(WindowCloud, RefusedAddressesAnswerAtOnceAsEmpty)
{
    // Each address is refused without any request, and both the listing and the preset list come
    // back empty at once.
    for (const char* url : {"file:///etc/passwd", "http://192.0.2.1/list", ""})
    {
        fStore->setString(fStore->lookupId("CloudListURL"), url, -1);
        fStore->setString(fStore->lookupId("PresetServiceURL"), url, -1);
        fWindow->refreshTextResourceList("Shared Presets", true, "f", "t");
        EXPECT_EQ(getText("SharedPresetsList"), "{   }") << url;
        EXPECT_EQ(run1("return tostring(#proc('listPresets'))"), "0") << url;
    }
    EXPECT_TRUE(fServer.requests().empty());
}

TEST_F(WindowCloud, PresetsListLoadAndSaveWithQuotesDoubled)
{
    // The first line is split on commas with a quoted field keeping its comma; the second line is
    // ignored.
    fServer.queue(answer("one,\"two, three\",four\nignored\n"));
    EXPECT_EQ(run1("local t = proc('listPresets') return #t .. ':' .. t[1] .. ':' .. t[2] .. ':' .. t[3]"),
              "3:one:two, three:four");
    run1("proc('savePreset')");
    auto posts = requestsTo("/presets");
    // The first request was the listing; the save is the second.
    ASSERT_EQ(posts.size(), 2u);
    // Each state member is written as name,"value" with inner quotes doubled.
    EXPECT_EQ(posts[1].fBody,
              "resourcetype=Kit%20%26%20Co&data=" +
                  percentEncode("StateProductName,\"Brevanic Drums\"\nTitle,\"say \"\"hi\"\", "
                                "all\"\nVolume,\"0.5\"\n"));
    // The uploaded lines read back: the quoted value comes back whole.
    fStore->setString(fStore->lookupId("Title"), "changed", -1);
    fServer.queue(
        answer("StateProductName,\"Brevanic Drums\"\nTitle,\"say \"\"hi\"\", all\"\nVolume,\"0.25\"\n"));
    run1("proc('loadPreset', '" + fServer.url("/presets/a b+c") + "')");
    EXPECT_EQ(getText("Title"), "say \"hi\", all");
    EXPECT_EQ(get("Volume"), 0.25f);
    // The space and the plus in the preset's path are encoded as %20 and %2B.
    EXPECT_EQ(requestsTo("/presets").back().fTarget, "/presets/a%20b%2Bc");
    // Without "StateProductName" (and offline) nothing changes.
    fServer.queue(answer("Volume,0.75\n"));
    run1("proc('loadPreset', '" + fServer.url("/presets/x") + "')");
    // Neither the loaded preset nor this table names StateProductName, so Volume keeps 0.25.
    run1("proc('setState', {Volume = '0.125'})");
    EXPECT_EQ(get("Volume"), 0.25f);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

// A state given for "Set_State" that names a parameter this boot lacks (a kit that is missing) keeps
// that entry: the state taken, the preset saved and the dump carry it, until a state names it no more.
TEST_F(WindowCloud, WhatAStateCouldNotApplyIsTakenSavedAndDumped)
{
    // Kit_Level is not in the store; setting it still applies Volume and keeps the extra entry.
    run1("local s = proc('getState') s.Kit_Level = '0.25' s.Volume = '0.75' proc('setState', s)");
    EXPECT_EQ(get("Volume"), 0.75f);
    EXPECT_EQ(run1("return proc('getState').Kit_Level"), "0.25");
    const std::string lines = "Kit_Level,\"0.25\"\nStateProductName,\"Brevanic Drums\"\nTitle,\"say "
                              "\"\"hi\"\", all\"\nVolume,\"0.75\"\n";
    run1("proc('savePreset')");
    const auto posts = requestsTo("/presets");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].fBody, "resourcetype=Kit%20%26%20Co&data=" + percentEncode(lines));
    run1("proc('dumpState')");
    // The dump starts with the kept entry.
    EXPECT_EQ(fDomains.read("user", "Settings/StateDump.txt").find("Kit_Level = \"0.25\"\n"), 0u);
    // Another set's state is only its members.
    addParamToSet(fStore, "Other", "Volume");
    // The "Other" set holds only Volume, so the kept entry does not appear in its state.
    EXPECT_EQ(run1("return tostring(proc('getState', 'Set_Other').Kit_Level)"), "nil");
    // A newer whole state replaces what the last one kept.
    run1("local s = proc('getState') s.Kit_Level = nil proc('setState', s)");
    EXPECT_EQ(run1("return tostring(proc('getState').Kit_Level)"), "nil");
}

TEST_F(WindowCloud, StateRoundTripsAndDumps)
{
    EXPECT_EQ(run1("local a, b = proc('getState'), proc('getState', 'Set_State') "
                   "return a.Volume .. '|' .. b.Volume .. '|' .. a.Title"),
              "0.5|0.5|say \"hi\", all");
    run1("proc('setState', proc('getState'))");
    EXPECT_EQ(get("Volume"), 0.5f);
    run1("proc('dumpState')");
    // The dump writes name = "value" lines with inner quotes left as they are, unlike the preset
    // lines.
    EXPECT_EQ(fDomains.read("user", "Settings/StateDump.txt"),
              "StateProductName = \"Brevanic Drums\"\nTitle = \"say \"hi\", all\"\nVolume = \"0.5\"\n");
}
} // namespace
