#include "platform/common/SeqLock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
struct cSeqRecord
{
    double fA;
    int32_t fB;
};

// A lock whose sequence starts where the test puts it.
class cSeqLockFrom : public cSeqLock<cSeqRecord>
{
public:
    explicit cSeqLockFrom(uint32_t iSequence) : cSeqLock<cSeqRecord>(iSequence) {}
};

TEST(SeqLock, NothingBeforeTheFirstPublishThenTheLastRecord)
{
    cSeqLock<cSeqRecord> lock;
    cSeqRecord record{};
    EXPECT_FALSE(lock.load(record));
    lock.store({1.5, 7});
    lock.store({2.5, 8});
    ASSERT_TRUE(lock.load(record));
    EXPECT_EQ(record.fA, 2.5);
    EXPECT_EQ(record.fB, 8);
}

// A long-running writer's sequence wraps: the record stays readable across it.
TEST(SeqLock, TheRecordStaysReadableAcrossTheSequencesWrap)
{
    cSeqLockFrom lock(UINT32_MAX - 3);
    for (int i = 0; i < 4; ++i)
    {
        lock.store({0.5 * i, i});
        cSeqRecord record{};
        ASSERT_TRUE(lock.load(record)) << i;
        EXPECT_EQ(record.fB, i);
    }
}
} // namespace
