/*
 * Checks cModelHistory's store entries: init writes H.SizeMax, pushes write H_1, H_2 and onward,
 * and H.Size stops at the capacity of 128 once pushes wrap around.
 */
#include "engine/Gui/cModelHistory.h"

#include "platform/common/Model/ModelUtils.h"

#include <gtest/gtest.h>

TEST(ModelHistory, TheCapacityPushWritesTheFirstEntryAndThenTheSecond)
{
    auto store = Model::createStore(1000);
    cModelHistory history;
    history.init(store, "H", 128, 0.0f);
    EXPECT_EQ(store->getFloat(store->lookupId("H.SizeMax")), 128.0f);
    // After 127 pushes the history is one short of its capacity.
    for (int i = 1; i <= 127; ++i)
        history.push(static_cast<float>(i));
    EXPECT_EQ(store->getFloat(store->lookupId("H_2")), 1.0f); // the first push writes the second entry
    history.push(128.0f);
    EXPECT_EQ(store->getFloat(store->lookupId("H_1")), 128.0f);
    EXPECT_EQ(store->getFloat(store->lookupId("H.Size")), 128.0f);
    history.push(129.0f);
    EXPECT_EQ(store->getFloat(store->lookupId("H_2")), 129.0f);
    EXPECT_EQ(store->getFloat(store->lookupId("H.Size")), 128.0f);
    EXPECT_EQ(store->getFloat(store->lookupId("H")), 1.0f);
}
