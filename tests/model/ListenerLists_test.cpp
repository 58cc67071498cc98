// Registrations enter a listener list without allocating or freeing while its lock is held.
#include "platform/common/Model/ListenerLists.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{

// A lock that opens a no-allocation scope for as long as it is held.
struct cNoAllocLock
{
    void lock()
    {
        ++fLocks;
        fScope.emplace();
    }
    void unlock() { fScope.reset(); }

    std::optional<qrvtest::NoAllocScope> fScope;
    int fLocks = 0;
};

TEST(ListenerLists, GrowingListNeverAllocatesUnderItsLock)
{
    cNoAllocLock lock;
    std::vector<int*> list;
    std::atomic<int32_t> count{0};
    int items[1000];
    for (int& item : items)
        Model::insertListener(lock, list, count, &item);
    ASSERT_EQ(list.size(), 1000u);
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i], &items[i]);
    EXPECT_EQ(count.load(), 1000);
    EXPECT_GT(lock.fLocks, 1000); // growing took the lock a second time, after reserving outside it
}

TEST(ListenerLists, FillsTheFirstHoleBeforeGrowing)
{
    cNoAllocLock lock;
    std::vector<int*> list;
    std::atomic<int32_t> count{0};
    int a = 0, b = 0, c = 0, d = 0;
    for (int* item : {&a, &b, &c})
        Model::insertListener(lock, list, count, item);
    list[0] = nullptr;
    list[2] = nullptr;
    Model::insertListener(lock, list, count, &d);
    EXPECT_EQ(list, (std::vector<int*>{&d, &b, nullptr}));
    EXPECT_EQ(count.load(), 4);
}

} // namespace
