/*
 * Tests the procedures that scripts reach by name through cLuaWithModelSharedProc: shared-memory
 * regions that a Lua function reads and rewrites under a named resource lock, the checks on a
 * region's owner, mode and size, the bounded wait for that lock, name dispatch, and the HTTP
 * procedures against a loopback server. cLockingGlobals gives the procedures real named locks,
 * cWindowProcs gives each instance its own store and Lua connection and calls a procedure by name,
 * and the SharedProc fixture hands out region names tagged with the process id and removes their
 * shared-memory objects afterwards. Some tests fork, or make regions themselves, to act as another
 * process.
 */
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/QuilloGlobals/cLuaWithModelSharedProc.h"
#include "engine/QuilloResources/cResourceLock.h"
#include "platform/common/Alert.h"
#include "platform/common/Model/iStore.h"
#include "tests/lua/FakeQuilloGlobals.h"
#include "tests/resources/GlobalsTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace
{

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using qrvtest::thrownText;
namespace bip = boost::interprocess;

// The resource locks are the real named locks; everything else of the globals is the stand-in.
class cLockingGlobals : public qrvtest::cFakeQuilloGlobals
{
public:
    std::shared_ptr<cResourceLock> lockResource(const char* iDomain, const char* iName, bool) override
    {
        // The third flag is ignored. These are the same locks the tests take directly with
        // takeResourceLock to hold a region elsewhere.
        return takeResourceLock(iDomain, iName);
    }
};

// A window's share of the procedures: its store and its own script environment.
class cWindowProcs : public cLuaWithModelSharedProc
{
public:
    explicit cWindowProcs(const std::shared_ptr<iQuilloGlobals>& iGlobals)
    {
        fStore = Model::createStore(64);
        fGlobals = iGlobals;
        // The connection is made last because it is given the store, the globals and this object.
        fScript = createLuaWithModelConnection(fStore, iGlobals, this, nullptr, true);
    }
    LuaValueList call(const std::string& iName, LuaValueList iParams)
    {
        // proc receives its own name as the first parameter, ahead of the caller's values.
        iParams.insert(iParams.begin(), LuaValue(iName));
        LuaValueList results;
        proc(iName, iParams, results);
        return results;
    }
    LuaValueList get(const std::string& iRegion) { return call("getSharedMemory", {LuaValue(iRegion)}); }
    LuaValueList set(const std::string& iRegion, const std::string& iFunction)
    {
        return call("setSharedMemory", {LuaValue(0), LuaValue(iRegion), LuaValue(iFunction)});
    }
    void run(const std::string& iLua) { fScript->doString(iLua); }
    void setLockWait(int iMs) { fRegionLockWaitMs = iMs; }
    LuaValueList eval(const std::string& iLua) { return fScript->doString(iLua); }
};

class SharedProc : public ::testing::Test
{
protected:
    ~SharedProc() override
    {
        // The destructor runs even after a failed assertion, so each region object is removed by
        // its escaped name.
        for (const std::string& name : fRegions)
            bip::shared_memory_object::remove(cSharedMemoryData::objectNameOf(name).c_str());
    }
    // A region name of this test run, removed afterwards.
    std::string region(const std::string& iBase)
    {
        // The process id keeps concurrent runs apart; the slash is escaped by objectNameOf.
        fRegions.push_back("qrv test/" + iBase + "." + std::to_string(getpid()));
        return fRegions.back();
    }
    static std::string devShm(const std::string& iRegion)
    {
        return "/dev/shm/" + cSharedMemoryData::objectNameOf(iRegion);
    }
    // A region made by another program: iSize bytes of 'x', no terminating zero.
    static void makeForeign(const std::string& iRegion, size_t iSize, mode_t iMode = 0600)
    {
        // create_only fails if an object of that name already exists.
        bip::shared_memory_object object(bip::create_only, cSharedMemoryData::objectNameOf(iRegion).c_str(),
                                         bip::read_write, bip::permissions(iMode));
        object.truncate(static_cast<bip::offset_t>(iSize));
        bip::mapped_region mapping(object, bip::read_write);
        // The 'x' bytes fill the object with no zero anywhere, so a reader has to stop at the
        // object's end.
        std::memset(mapping.get_address(), 'x', iSize);
    }

    qrvtest::TempRoot fRoot;
    qrvtest::AlertRecorder fAlerts;
    std::shared_ptr<iQuilloGlobals> fGlobals = std::make_shared<cLockingGlobals>();
    std::vector<std::string> fRegions;
};

TEST_F(SharedProc, ARegionWrittenInOneProcessIsReadInAnotherAndTextsStayValues)
{
    const std::string name = region("sync");
    const std::string payload = "'); os.exit() --";
    // The child writes the region and reports through its exit code: 0 on success, 2 for a wrong
    // result count, 3 for an exception. _exit skips the exit handlers and static destructors
    // inherited from the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        int status = 1;
        try
        {
            cWindowProcs procs(fGlobals);
            // The payload holds a quote and a Lua comment but is placed inside a long bracket, so
            // it stays one literal.
            procs.run("function put(current) return current .. [[" + payload + "]] end");
            status = (procs.set(name, "put").size() == 1) ? 0 : 2;
        }
        catch (...)
        {
            status = 3;
        }
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    cWindowProcs procs(fGlobals);
    const LuaValueList got = procs.get(name);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].asString(), payload);
    // The function receives the text as a value, quote and all.
    procs.run("function keep(current) seen = current; return current .. '!' end");
    const LuaValueList result = procs.set(name, "keep");
    ASSERT_EQ(result.size(), 1u);
    // A set that wrote the region answers true.
    EXPECT_TRUE(result[0].asBoolean());
    EXPECT_EQ(procs.eval("return seen")[0].asString(), payload);
    EXPECT_EQ(procs.get(name)[0].asString(), payload + "!");

    struct stat info
    {
    };
    ASSERT_EQ(stat(("/dev/shm/" + cSharedMemoryData::objectNameOf(name)).c_str(), &info), 0);
    // The region was created with mode 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SharedProc, ANewRegionIsEmptyUntilWrittenAndANilResultChangesNothing)
{
    const std::string name = region("new");
    cWindowProcs procs(fGlobals);
    // An unwritten region reads as an empty list, while a set hands the function an empty text as
    // the current value.
    EXPECT_TRUE(procs.get(name).empty());
    procs.run("function hello(current) seen = current; return 'hello' end function none(current) end");
    EXPECT_EQ(procs.set(name, "hello").size(), 1u);
    EXPECT_EQ(procs.eval("return seen")[0].asString(), "");
    // A function that returns nil gives no result, and the region keeps "hello".
    EXPECT_TRUE(procs.set(name, "none").empty());
    // The name was opened read-only by the first read, and was reopened for the write.
    cWindowProcs other(fGlobals);
    EXPECT_EQ(other.get(name)[0].asString(), "hello");
}

TEST_F(SharedProc, ATextThatDoesNotFitRaisesAndLeavesTheRegion)
{
    const std::string name = region("long");
    cWindowProcs procs(fGlobals);
    procs.run(
        "function fits(c) return string.rep('a', 999) end function over(c) return string.rep('b', 1000) end");
    EXPECT_EQ(procs.set(name, "fits").size(), 1u);
    // 999 characters fit and 1000 throw; the region keeps the earlier 999.
    EXPECT_THROW(procs.set(name, "over"), std::runtime_error);
    EXPECT_EQ(procs.get(name)[0].asString(), std::string(999, 'a'));
}

TEST_F(SharedProc, AForeignRegionWithoutAZeroIsReadUpToItsEnd)
{
    const std::string name = region("foreign");
    makeForeign(name, 16);
    cWindowProcs procs(fGlobals);
    EXPECT_EQ(procs.get(name)[0].asString(), std::string(16, 'x'));
}

TEST_F(SharedProc, AReadOfAnAbsentRegionCreatesNothingAndFindsItOnceWritten)
{
    const std::string name = region("absent");
    cWindowProcs reader(fGlobals);
    EXPECT_TRUE(reader.get(name).empty());
    struct stat info = {};
    // The failed read made no object.
    EXPECT_NE(stat(devShm(name).c_str(), &info), 0);

    cWindowProcs writer(fGlobals);
    writer.run("function w(c) return 'later' end");
    ASSERT_EQ(writer.set(name, "w").size(), 1u);
    const LuaValueList got = reader.get(name);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].asString(), "later");
}

TEST_F(SharedProc, ARegionShrunkByAnotherProcessIsReadUpToItsNewSize)
{
    // Two pages, mapped by a first read; then cut to a few bytes: the second page no longer exists.
    const std::string name = region("shrunk");
    // Two pages are mapped first, so cutting the object to 5 bytes removes a page the earlier
    // mapping covered.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    makeForeign(name, 2 * page);
    cWindowProcs procs(fGlobals);
    EXPECT_EQ(procs.get(name)[0].asString(), std::string(2 * page, 'x'));

    bip::shared_memory_object object(bip::open_only, cSharedMemoryData::objectNameOf(name).c_str(),
                                     bip::read_write);
    object.truncate(5);
    // The next read follows the new size; at size 0 the read gives an empty list.
    EXPECT_EQ(procs.get(name)[0].asString(), "xxxxx");
    object.truncate(0);
    EXPECT_TRUE(procs.get(name).empty());
    // Emptied, it is made again at the usual size by the next write.
    procs.run("function w(c) return c .. 'new' end");
    ASSERT_EQ(procs.set(name, "w").size(), 1u);
    EXPECT_EQ(procs.get(name)[0].asString(), "new");
    bip::offset_t size = 0;
    ASSERT_TRUE(object.get_size(size));
    // The write makes the emptied object again at kRegionSize.
    EXPECT_EQ(size, cLuaWithModelSharedProc::kRegionSize);
}

TEST_F(SharedProc, ARegionThatIsNotThisUsersOwnIsRefused)
{
    struct Case
    {
        mode_t fMode;
        bool fOtherOwner;
    };
    // The modes give group or others some access; the last case is a 0600 object owned by another
    // user.
    const Case cases[] = {{0666, false}, {0640, false}, {0602, false}, {0600, true}};
    for (const Case& c : cases)
    {
        if (c.fOtherOwner && geteuid() != 0)
            continue; // only a privileged test can give an object away
        const std::string name = region("foreign" + std::to_string(c.fMode) + (c.fOtherOwner ? "o" : ""));
        makeForeign(name, 16, c.fMode);
        if (c.fOtherOwner)
        {
            // The new owner and group are simply ids other than this user's.
            ASSERT_EQ(chown(devShm(name).c_str(), 4242, 4242), 0);
        }
        cWindowProcs procs(fGlobals);
        procs.run("function w(c) called = true; return 'fed' end");
        char mode[8];
        // The message prints the mode as four octal digits, e.g. 0640.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.fMode));
        const std::string text = "Shared memory region " + name + " is not this user's own (owner " +
                                 std::to_string(c.fOtherOwner ? 4242 : geteuid()) + ", mode " + mode + ")";
        EXPECT_EQ(thrownText([&] { procs.get(name); }), text);
        EXPECT_EQ(thrownText([&] { procs.set(name, "w"); }), text);
        // The function never ran for a refused region.
        EXPECT_TRUE(procs.eval("return called")[0].type() == LUA_TNIL);
    }
}

TEST_F(SharedProc, TheWaitForARegionLockHeldElsewhereIsBounded)
{
    const std::string name = region("wait");
    cWindowProcs procs(fGlobals);
    // The wait is bounded at 50 ms.
    procs.setLockWait(50);
    procs.run("function w(c) called = true; return 'late' end");
    // This holds the same lock the procedure takes for this region.
    auto held = takeResourceLock("Nimbrel/app", name.c_str());
    ASSERT_TRUE(held);
    EXPECT_EQ(thrownText([&] { procs.set(name, "w"); }),
              "setSharedMemory: the lock of region " + name + " was not free within 50 ms");
    EXPECT_TRUE(procs.eval("return called")[0].type() == LUA_TNIL);
    held.reset();
    // Once the held lock is released, the same write succeeds.
    EXPECT_EQ(procs.set(name, "w").size(), 1u);
}

TEST_F(SharedProc, ARegionLockedElsewhereGivesNothing)
{
    const std::string name = region("locked");
    cWindowProcs procs(fGlobals);
    procs.run("function w(c) return 'text' end");
    procs.set(name, "w");
    auto held = takeResourceLock("Nimbrel/app", name.c_str());
    ASSERT_TRUE(held);
    // A read blocked by the lock gives an empty list instead of waiting or throwing.
    EXPECT_TRUE(procs.get(name).empty());
    held.reset();
    EXPECT_EQ(procs.get(name)[0].asString(), "text");
}

TEST_F(SharedProc, AnEmptyNameAlertsAndAnUnknownNameRaises)
{
    cWindowProcs procs(fGlobals);
    // An empty name raises an alert and gives no results; an unknown name throws instead.
    EXPECT_TRUE(procs.call("", {}).empty());
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_EQ(fAlerts.fTexts[0], "Err empty proc func name!");
    try
    {
        procs.call("nosuch", {});
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "No such proc: nosuch");
    }
}

TEST_F(SharedProc, HttpProceduresAnswerWithTheBodyAndPostTheTableInKeyOrder)
{
    // Global init and cleanup enclose the scope, so the server and procedures are destroyed before
    // the cleanup.
    httpGlobalInit();
    {
        qrvtest::LoopbackHttpServer server;
        // The queued responses are served in order, one per request.
        server.queue({"got it", 0, 200, ""});
        server.queue({"posted", 0, 200, ""});
        cWindowProcs procs(fGlobals);
        const LuaValueList got = procs.call("httpGet", {LuaValue(server.url("/get"))});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].asString(), "got it");
        Diluculum::LuaValueMap fields;
        fields[LuaValue("b")] = LuaValue("2");
        fields[LuaValue("a")] = LuaValue("1");
        const LuaValueList posted = procs.call(
            "httpRequest", {LuaValue(server.url("/post")), LuaValue(0), LuaValue(true), LuaValue(fields)});
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].asString(), "posted");
        const std::string body = server.requests().at(1).fBody;
        // The fields are posted in key order, after a "dummy" field, even though b was inserted
        // first.
        EXPECT_LT(body.find("name=\"dummy\""), body.find("name=\"a\""));
        EXPECT_LT(body.find("name=\"a\""), body.find("name=\"b\""));
        // A number where a text is wanted fails before any request.
        fields[LuaValue("c")] = LuaValue(3);
        EXPECT_THROW(procs.call("httpRequest", {LuaValue(server.url("/bad")), LuaValue(0), LuaValue(true),
                                                LuaValue(fields)}),
                     std::exception);
        // The failed call sent no request; the count is still 2.
        EXPECT_EQ(server.requests().size(), 2u);
    }
    httpGlobalCleanup();
}

TEST(SharedMemoryNames, EscapingIsInjectiveAndLeavesNoSlash)
{
    // Slash becomes %2F, space %20 and % itself %25, so "a%2F" cannot meet the escape of "a/";
    // letters, digits, '-', '_' and '.' pass through unchanged.
    EXPECT_EQ(cSharedMemoryData::objectNameOf("Sync/A b"), "Sync%2FA%20b");
    EXPECT_EQ(cSharedMemoryData::objectNameOf("a%2F"), "a%252F");
    EXPECT_NE(cSharedMemoryData::objectNameOf("a/"), cSharedMemoryData::objectNameOf("a%2F"));
    EXPECT_EQ(cSharedMemoryData::objectNameOf("Ok-_.9"), "Ok-_.9");
}

} // namespace
