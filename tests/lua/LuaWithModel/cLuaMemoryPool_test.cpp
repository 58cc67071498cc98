#include "engine/LuaWithModel/cLuaMemoryPool.h"

#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/LuaWithModel/cLuaWithModelConnection.h"
#include "tests/lua/LuaEnvironmentFixture.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace qrvtest;
using Diluculum::LuaValue;

namespace
{

bool filledWith(const void* iBlock, size_t iBytes, unsigned char iByte)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(iBlock);
    for (size_t i = 0; i < iBytes; ++i)
        if (bytes[i] != iByte)
            return false;
    return true;
}

// Random allocations, growths, shrinks and releases against a record of what each block must hold.
TEST(LuaMemoryPool, BlocksStayAlignedDisjointAndKeepTheirBytes)
{
    cLuaMemoryPool pool(1 << 20);
    const size_t capacity = pool.getCapacity();
    struct cLive
    {
        size_t fBytes;
        unsigned char fByte;
    };
    std::map<void*, cLive> live;
    std::mt19937 random(7);
    unsigned char next = 1;
    for (int step = 0; step < 20000; ++step)
    {
        const size_t bytes = random() % 8 == 0 ? 1 + random() % 20000 : 1 + random() % 300;
        const int action = live.empty() ? 0 : static_cast<int>(random() % 3);
        auto victim = live.begin();
        if (action)
            std::advance(victim, random() % live.size());
        if (action == 0)
        {
            void* block = pool.allocate(bytes);
            if (!block)
                continue;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
            std::memset(block, next, bytes);
            live[block] = {bytes, next++};
        }
        else if (action == 1)
        {
            ASSERT_TRUE(filledWith(victim->first, victim->second.fBytes, victim->second.fByte)) << step;
            pool.release(victim->first);
            live.erase(victim);
        }
        else
        {
            const cLive old = victim->second;
            void* moved = pool.reallocate(victim->first, bytes);
            if (!moved)
                continue;
            ASSERT_TRUE(filledWith(moved, std::min(bytes, old.fBytes), old.fByte)) << step;
            live.erase(victim);
            std::memset(moved, next, bytes);
            live[moved] = {bytes, next++};
        }
        if (next == 0)
            next = 1;
    }
    for (const auto& [block, what] : live)
    {
        ASSERT_TRUE(filledWith(block, what.fBytes, what.fByte));
        pool.release(block);
    }
    // Every freed block merged back into one.
    EXPECT_EQ(pool.getBytesInUse(), 0u);
    void* whole = pool.allocate(capacity);
    EXPECT_NE(whole, nullptr);
    pool.release(whole);
}

TEST(LuaMemoryPool, AnExhaustedPoolRefusesAndRecoversWhenBlocksReturn)
{
    cLuaMemoryPool pool(64 * 1024);
    std::vector<void*> blocks;
    while (void* block = pool.allocate(1000))
        blocks.push_back(block);
    EXPECT_GE(blocks.size(), 55u); // 64 KiB in blocks of 1008 bytes and a 16-byte header
    EXPECT_EQ(pool.getFailureCount(), 1u);
    // Shrinking never fails, growing a block with no room does.
    EXPECT_EQ(pool.reallocate(blocks[0], 10), blocks[0]);
    EXPECT_EQ(pool.reallocate(blocks[1], 5000), nullptr);
    EXPECT_EQ(pool.getFailureCount(), 2u);
    EXPECT_EQ(pool.allocate(pool.getCapacity() + 1), nullptr);
    for (void* block : blocks)
        pool.release(block);
    EXPECT_NE(pool.allocate(30000), nullptr);
    EXPECT_GE(pool.getPeakBytesInUse(), blocks.size() * 1008);
    EXPECT_THROW(cLuaMemoryPool(cLuaMemoryPool::kMinBytes - 1), std::invalid_argument);
}

TEST(LuaMemoryPool, GrowsInPlaceIntoAFreeNeighbourAndMovesOtherwise)
{
    cLuaMemoryPool pool(64 * 1024);
    void* a = pool.allocate(100);
    void* b = pool.allocate(100);
    void* c = pool.allocate(100);
    std::memset(a, 0xA5, 100);
    pool.release(b);
    EXPECT_EQ(pool.reallocate(a, 200), a); // into b's room
    void* moved = pool.reallocate(a, 400); // c is in the way
    EXPECT_NE(moved, a);
    EXPECT_TRUE(filledWith(moved, 100, 0xA5));
    pool.release(c);
    pool.release(moved);
    EXPECT_EQ(pool.getBytesInUse(), 0u);
}

// The peak counts what blocks hold, never the free block a small one was cut from.
TEST(LuaMemoryPool, UseAndPeakCountTheBlocksOnly)
{
    cLuaMemoryPool pool(64 * 1024);
    void* a = pool.allocate(20);
    EXPECT_EQ(pool.getBytesInUse(), 32u);
    EXPECT_EQ(pool.getPeakBytesInUse(), 32u);
    a = pool.reallocate(a, 100); // grows in place into the free rest
    EXPECT_EQ(pool.getBytesInUse(), 112u);
    EXPECT_EQ(pool.getPeakBytesInUse(), 112u);
    a = pool.reallocate(a, 40);
    EXPECT_EQ(pool.getBytesInUse(), 48u);
    EXPECT_EQ(pool.getPeakBytesInUse(), 112u);
    pool.release(a);
    EXPECT_EQ(pool.getBytesInUse(), 0u);
}

// Pages of [iData, iData + iBytes) present (mincore).
size_t presentPages(const unsigned char* iData, size_t iBytes)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> present(iBytes / page);
    EXPECT_EQ(mincore(const_cast<unsigned char*>(iData), iBytes, present.data()), 0);
    return size_t(
        std::count_if(present.begin(), present.end(), [](unsigned char p) { return (p & 1u) != 0; }));
}

// The reach covers every byte blocks were given; prefaultAhead makes the pages up to a margin past it
// present, leaves the rest of the pool absent, and takes another margin once half of one is used.
TEST(LuaMemoryPool, PrefaultAheadKeepsAMarginPastTheReachOnly)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t margin = 64 * page;
    cLuaMemoryPool pool(1024 * page);
    auto* first = static_cast<unsigned char*>(pool.allocate(100));
    // The pool's memory is page aligned and starts with the first block's header.
    const unsigned char* memory = first - reinterpret_cast<uintptr_t>(first) % page;
    std::vector<std::pair<unsigned char*, size_t>> blocks{{first, 100}};
    for (size_t bytes : {size_t(5000), size_t(40), 3 * page, size_t(1)})
        blocks.emplace_back(static_cast<unsigned char*>(pool.allocate(bytes)), bytes);
    blocks[1].first = static_cast<unsigned char*>(pool.reallocate(blocks[1].first, 9000));
    blocks[1].second = 9000;
    for (const auto& [block, bytes] : blocks)
        EXPECT_LE(size_t(block + bytes - memory), pool.getReach());
    const size_t reach = pool.getReach();
    EXPECT_LT(reach, 8 * page);

    pool.prefaultAhead(margin);
    const size_t covered = (reach + margin + page - 1) / page * page;
    EXPECT_EQ(presentPages(memory, covered), covered / page);
    EXPECT_EQ(presentPages(memory + covered, 1000 * page - covered), 0u);

    // Less than half a margin used: nothing more.
    void* more = pool.allocate(16 * page);
    pool.prefaultAhead(margin);
    EXPECT_EQ(presentPages(memory + covered, 1000 * page - covered), 0u);
    // Past half of it: the next margin.
    pool.reallocate(more, 40 * page);
    pool.prefaultAhead(margin);
    const size_t next = (pool.getReach() + margin + page - 1) / page * page;
    EXPECT_GT(next, covered);
    EXPECT_EQ(presentPages(memory, next), next / page);
    EXPECT_EQ(presentPages(memory + next, 1000 * page - next), 0u);

    // A margin past the end stops at the pool's end.
    pool.prefaultAhead(4096 * page);
    EXPECT_EQ(presentPages(memory, 1023 * page), 1023u);
}

class LuaPoolEnvironment : public LuaEnvironmentTest
{
protected:
    void makePooled(size_t iBytes)
    {
        makeEnvironment(true, nullptr, iBytes);
        fPool = dynamic_cast<cLuaWithModelConnection&>(*fEnvironment).getMemoryPool();
        ASSERT_TRUE(fPool);
    }
    size_t luaBytes()
    {
        lua_State* state = fEnvironment->getLuaState()->getState();
        return static_cast<size_t>(lua_gc(state, LUA_GCCOUNT, 0)) * 1024 +
               static_cast<size_t>(lua_gc(state, LUA_GCCOUNTB, 0));
    }
    const cLuaMemoryPool* fPool = nullptr;
};

TEST_F(LuaPoolEnvironment, EverythingTheScriptHoldsLivesInThePool)
{
    makePooled(1 << 20);
    const size_t before = fPool->getBytesInUse();
    EXPECT_GE(before, luaBytes()); // the pool rounds each block up
    run("kept = {} for i = 1, 2000 do kept[i] = 'text ' .. i end");
    EXPECT_GE(fPool->getBytesInUse(), before + 2000 * 24);
    EXPECT_GE(fPool->getBytesInUse(), luaBytes());
}

TEST_F(LuaPoolEnvironment, AnExhaustedPoolIsAScriptErrorAndTheStateStaysUsable)
{
    makePooled(1 << 20);
    run("keep = {} function process() keep[#keep + 1] = string.rep('x', 4096) .. #keep end");
    int calls = 0;
    std::string error;
    for (; calls < 1000 && error.empty(); ++calls)
    {
        try
        {
            fEnvironment->callGlobalFunction("process");
        }
        catch (const Diluculum::LuaMemoryError& e)
        {
            error = e.what();
        }
    }
    EXPECT_EQ(error, "not enough memory");
    EXPECT_LT(calls, 300); // 1 MiB of 4 KiB texts
    EXPECT_GT(fPool->getFailureCount(), 0u);
    EXPECT_EQ(lua_gettop(fEnvironment->getLuaState()->getState()), 0);
    run("keep = nil collectgarbage()");
    EXPECT_EQ(value("local t = {} for i = 1, 1000 do t[i] = i end return #t"), LuaValue(1000));
}

// From the first step on the collector runs only in the steps: garbage waits for them, and one step a
// call keeps a script that drops a table every call at a steady size, without touching the system heap.
TEST_F(LuaPoolEnvironment, FixedStepsAloneCollectTheGarbageOfEachCall)
{
    makePooled(4 << 20);
    run("calls = 0 function process() local t = { calls, 'x', y = calls } calls = calls + 1 end");
    fEnvironment->callGlobalFunction("process");
    fEnvironment->stepGarbageCollector();
    const size_t steady = luaBytes();
    for (int call = 0; call < 2000; ++call)
        fEnvironment->callGlobalFunction("process");
    EXPECT_GT(luaBytes(), steady + 2000 * 64); // nothing collected them

    const uint64_t poolAllocations = fPool->getAllocationCount();
    {
        NoAllocScope noAlloc;
        for (int call = 0; call < 10000; ++call)
        {
            fEnvironment->callGlobalFunction("process");
            fEnvironment->stepGarbageCollector();
        }
        EXPECT_EQ(noAlloc.allocations(), 0u);
    }
    EXPECT_GE(fPool->getAllocationCount(), poolAllocations + 10000);
    EXPECT_LT(luaBytes(), steady + 64 * 1024);
    EXPECT_EQ(value("return calls"), LuaValue(12001));
}

} // namespace
