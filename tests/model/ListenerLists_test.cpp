// A listener list is walked without a lock while registrations fill holes, grow it and remove entries.
#include "platform/common/Model/ListenerLists.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

std::vector<int*> entries(const Model::cListenerList<int>& iList)
{
    std::vector<int*> seen;
    iList.forEach([&](int* iItem) { seen.push_back(iItem); });
    return seen;
}

TEST(ListenerLists, GrowingKeepsTheOrderAndAWalkAllocatesNothing)
{
    Model::cListenerList<int> list;
    int items[1000];
    for (int& item : items)
        list.insert(&item);
    ASSERT_EQ(list.size(), 1000u);
    int visited = 0;
    {
        qrvtest::NoAllocScope scope;
        list.forEach([&](int* iItem) { visited += iItem == &items[visited] ? 1 : 0; });
    }
    EXPECT_EQ(visited, 1000);
}

// A removal's place is filled again only once its removal has finished.
TEST(ListenerLists, FillsTheFirstFinishedHoleBeforeGrowing)
{
    Model::cListenerList<int> list;
    int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    for (int* item : {&a, &b, &c})
        list.insert(item);
    const auto first = list.removeFirst([&](int& iItem) { return &iItem == &a; });
    EXPECT_EQ(first.fItem, &a);
    list.finishRemoval(first);
    const auto third = list.removeFirst([&](int& iItem) { return &iItem == &c; });
    EXPECT_EQ(third.fItem, &c);
    EXPECT_EQ(list.removeFirst([&](int& iItem) { return &iItem == &c; }).fItem, nullptr);
    list.insert(&d);
    list.insert(&e);
    EXPECT_EQ(entries(list), (std::vector<int*>{&d, &b, &e}));
    list.finishRemoval(third);
    list.insert(&f);
    EXPECT_EQ(entries(list), (std::vector<int*>{&d, &b, &f, &e}));
    EXPECT_EQ(list.size(), 4u);
}

TEST(ListenerLists, AWalkOnAReplacedBlockSeesRemovalsAndNotLaterEntries)
{
    Model::cListenerList<int> list;
    int items[9];
    std::vector<int*> seen;
    for (int i = 0; i < 8; ++i)
        list.insert(&items[i]);
    // An observer that grows the list and removes a later entry while the walk is on the full block.
    list.forEach(
        [&](int* iItem)
        {
            seen.push_back(iItem);
            if (iItem == &items[0])
            {
                list.insert(&items[8]);
                list.finishRemoval(list.removeFirst([&](int& iOther) { return &iOther == &items[5]; }));
            }
            // Removing the entry being visited does not wait for this visit.
            if (iItem == &items[2])
                list.finishRemoval(list.removeFirst([&](int& iOther) { return &iOther == &items[2]; }));
        });
    EXPECT_EQ(seen, (std::vector<int*>{&items[0], &items[1], &items[2], &items[3], &items[4], &items[6],
                                       &items[7]}));
    EXPECT_EQ(entries(list).size(), 7u);
}

} // namespace
