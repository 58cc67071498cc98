/*
 * Tests cAESampleWindow, which keeps a run of stereo frames from a sample data supplier around a
 * read position and refills it through the supplier's RequestLoad and ReadStereo calls. A fixture
 * writes the window's fields directly to set which frames it holds. The tests then check where
 * Fill moves the window start, how many frames stay valid and which supplier calls it makes. Start
 * attaches a supplier and counts a use on it before any Fill, and Reset releases it. Later tests
 * check that frames past the data are zeros, that steady fills allocate nothing, and that every
 * frame asked for is written over uncleared memory.
 */
#include "platform/audio/KVSampler/cAELoopedSample.h"
#include "platform/audio/KVSampler/cAESampleWindow.h"
#include "platform/audio/KVSampler/cAESplicedSample.h"
#include "tests/sampler/SamplerTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using qrvtest::cFakeSupplier;

class SampleWindow : public ::testing::Test
{
protected:
    // Each test starts from a window reset at 44100, with no supplier attached until a test calls
    // Start.
    SampleWindow() : fSupplier("s") { fWindow.Reset(44100.0); }
    // The window holding frames iStart .. iStart + iValid - 1 without reading.
    void Hold(int iStart, int iValid)
    {
        // Writes the window's fields directly, so a test can choose what the window holds without
        // any supplier call; the left channel holds the frame number and the right its negative,
        // so any frame read back names its own position.
        fWindow.fWindowStart = iStart;
        fWindow.fValid = iValid;
        for (int i = 0; i < iValid; ++i)
        {
            fWindow.fLeft[i] = float(iStart + i);
            fWindow.fRight[i] = float(-(iStart + i));
        }
    }
    void ExpectHolds(int iFrom, int iTo)
    {
        // Checks only the left channel: frame p sits at index p minus the current window start.
        for (int p = iFrom; p <= iTo; ++p)
            ASSERT_EQ(fWindow.fLeft[p - fWindow.fWindowStart], float(p)) << p;
    }
    cFakeSupplier fSupplier;
    cAESampleWindow fWindow;
};

TEST_F(SampleWindow, StartPlacesTheReadPositionBeforeTheSample)
{
    // Step 1 and offset 10 put the read position 10 frames before frame 0, with no fraction, and
    // the first Start counts one use on the supplier.
    fWindow.Start(&fSupplier, 1.0, 10);
    EXPECT_EQ(fWindow.fReadPosition, -10);
    EXPECT_EQ(fWindow.fReadFraction, 0.0f);
    EXPECT_EQ(fSupplier.fUseCount, 1);
    fWindow.Start(&fSupplier, 20.0, 3); // step 20: the offset is placed with step 16
    // 3 frames at step 16 place the read position 48 frames back.
    EXPECT_EQ(fWindow.fReadPosition, -48);
    fWindow.Start(&fSupplier, 0.5, 3);
    // 3 × 0.5 = 1.5 frames back lies between -2 and -1, reported as position -2 with fraction 128;
    // restarting with the same supplier leaves its use count at 1.
    EXPECT_EQ(fWindow.fReadPosition, -2);
    EXPECT_EQ(fWindow.fReadFraction, 128.0f);
    EXPECT_EQ(fSupplier.fUseCount, 1);
}

TEST_F(SampleWindow, SameSupplierKeepsItsFramesAnotherEmptiesTheWindow)
{
    fWindow.Start(&fSupplier, 1.0, 0);
    Hold(0, 1024);
    // Restarting with the supplier already held keeps its 1024 frames; a different supplier
    // empties the window and moves the use count from the old supplier to the new one.
    fWindow.Start(&fSupplier, 1.0, 0);
    EXPECT_EQ(fWindow.fValid, 1024);
    cFakeSupplier other("other");
    fWindow.Start(&other, 1.0, 0);
    EXPECT_EQ(fWindow.fValid, 0);
    EXPECT_EQ(fSupplier.fUseCount, 0);
    EXPECT_EQ(other.fUseCount, 1);
    // Reset releases the supplier and sets the rate factor to 1 / 48000.
    fWindow.Reset(48000.0);
    EXPECT_EQ(other.fUseCount, 0);
    EXPECT_EQ(fWindow.fSupplier, nullptr);
    EXPECT_EQ(fWindow.fRateFactor, float(1.0 / 48000.0));
}

TEST_F(SampleWindow, FillInsideTheWindowOnlyMoves)
{
    fWindow.Start(&fSupplier, 1.0, 0);
    Hold(0, 1024);
    // The window holds 0..1023 and 100..103 lies inside it, so the start moves to 100, 1024 − 100
    // = 924 frames stay valid and the supplier is not called.
    fWindow.Fill(100, 4);
    EXPECT_EQ(fWindow.fWindowStart, 100);
    EXPECT_EQ(fWindow.fValid, 924);
    ExpectHolds(100, 1023);
    EXPECT_TRUE(fSupplier.fCalls.empty());
}

TEST_F(SampleWindow, FillAtTheEndKeepsTheTailAndReadsOn)
{
    fWindow.Start(&fSupplier, 1.0, 0);
    Hold(0, 1024);
    // Frames 1022 and 1023 are held but 1024 and 1025 are not: the two held frames move to the
    // front, a load is requested from 1024, and ReadStereo reads from 1024 with room for 1022
    // frames, of which 960 come back, so 1022 through 1983 are valid.
    fWindow.Fill(1022, 4);
    EXPECT_EQ(fWindow.fWindowStart, 1022);
    ASSERT_EQ(fSupplier.fCalls.size(), 2u);
    EXPECT_EQ(fSupplier.fCalls[0].fWhat, "RequestLoad");
    EXPECT_EQ(fSupplier.fCalls[0].fA, 1);
    EXPECT_EQ(fSupplier.fCalls[0].fB, 1024);
    EXPECT_EQ(fSupplier.fCalls[0].fC, 32768);
    EXPECT_EQ(fSupplier.fCalls[1].fWhat, "ReadStereo");
    EXPECT_EQ(fSupplier.fCalls[1].fA, 1024);
    EXPECT_EQ(fSupplier.fCalls[1].fB, 1022);
    EXPECT_EQ(fWindow.fValid, 2 + 960); // whole blocks of the 1,022 asked for
    ExpectHolds(1022, 1022 + 961);
}

TEST_F(SampleWindow, AnAlignedRefillBeforeTheStartRestartsTheWindow)
{
    fWindow.Start(&fSupplier, 1.0, 0);
    Hold(1022, 1024);
    // The window holds 1022..2045 and 2044..2047 runs past its end; the read starts at 1984, the
    // multiple of 64 at or below 2044, and the window restarts at that frame rather than keeping
    // the old tail, leaving 2048 − 1984 = 64 valid frames.
    fWindow.Fill(2044, 4);
    ASSERT_EQ(fSupplier.fCalls.size(), 2u);
    EXPECT_EQ(fSupplier.fCalls[1].fA, 1984);
    EXPECT_EQ(fSupplier.fCalls[1].fB, 1024);
    EXPECT_EQ(fWindow.fWindowStart, 1984); // the read stopped at the cluster end 2,048
    EXPECT_EQ(fWindow.fValid, 64);
    ExpectHolds(1984, 2047);
}

TEST_F(SampleWindow, BeyondTheEndReadsZerosAndEveryRefillRequestsAhead)
{
    cFakeSupplier shortOne("short", 100);
    fWindow.Start(&shortOne, 1.0, 0);
    // The supplier has 100 frames, so of 90..141 only 90..99 carry data; at90 is index 90 − 64 =
    // 26, and the first call requests a load from 64.
    fWindow.Fill(90, 52);
    EXPECT_EQ(fWindow.fWindowStart, 64); // restarted at the aligned read position
    const float* at90 = fWindow.fLeft + 26;
    EXPECT_EQ(at90[0], 90.0f);
    EXPECT_EQ(at90[9], 99.0f);
    for (int i = 10; i < 52; ++i)
        ASSERT_EQ(at90[i], 0.0f);
    ASSERT_FALSE(shortOne.fCalls.empty());
    EXPECT_EQ(shortOne.fCalls[0].fWhat, "RequestLoad");
    EXPECT_EQ(shortOne.fCalls[0].fB, 64);
    fWindow.Reset(44100.0); // lets go of the supplier before it goes
}

TEST_F(SampleWindow, AReadThatYieldsNothingEndsWithZeros)
{
    fSupplier.fShortRead = 0; // as a spliced read at its splice can
    fWindow.Start(&fSupplier, 1.0, 0);
    Hold(0, 10);
    fWindow.fLeft[10] = 7.0f;
    // The window holds 0..9 plus a stray 7 at index 10; with reads yielding nothing, filling 4..55
    // moves the start to 4, keeps the 6 frames 4..9 and writes zeros over every later index, the
    // stray value included.
    fWindow.Fill(4, 52);
    EXPECT_EQ(fWindow.fValid, 6);
    EXPECT_EQ(fWindow.fLeft[5], 9.0f);
    for (int i = 6; i < 52; ++i)
        ASSERT_EQ(fWindow.fLeft[i], 0.0f);
    EXPECT_LE(fSupplier.fCalls.size(), 2u);
    cAESampleWindow empty;
    // A window that was never started still writes every frame asked for.
    empty.Fill(0, 52); // no supplier: silence
    EXPECT_EQ(empty.fLeft[51], 0.0f);
}

TEST_F(SampleWindow, SteadyStateFillsAllocateNothing)
{
    fSupplier.fRecord = false;
    fWindow.Start(&fSupplier, 1.0, 0);
    qrvtest::NoAllocScope scope;
    float sum = 0.0f;
    // Steps of 37 across 50000 frames make the window both slide and refill; the sum is positive
    // only if real frames were read, since the fake's left channel carries frame numbers, as the
    // end-of-data test shows.
    for (int p = 0; p < 50000; p += 37)
    {
        fWindow.Fill(p, 52);
        sum += fWindow.fLeft[p - fWindow.fWindowStart];
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GT(sum, 0.0f);
}
} // namespace

// Window frames are not cleared when made: over frames holding NaN, every frame a fill was asked for is
// written, whatever the supplier (aligned blocks, short reads, none, a splice, a loop) and however the reads
// jump (back, before the sample, past its end).
TEST(SampleWindowFrames, EveryFrameAFillAsksForIsWrittenOverUnclearedFrames)
{
    // The short-read fake yields 5 frames per read and the empty one none; call logging is turned
    // off for all of them.
    cFakeSupplier plain("p", 6000), shortReads("s", 6000), first("a", 4000), second("b", 6000),
        inner("i", 6000), empty("e", 6000);
    shortReads.fShortRead = 5;
    empty.fShortRead = 0;
    // A spliced and a looped sample are built over fakes so the window is also driven through
    // those suppliers.
    cAESplicedSample spliced(&first, 3000, &second, 37);
    cAELoopedSample looped(&inner, 1000, 5000);
    for (cFakeSupplier* s : {&plain, &shortReads, &first, &second, &inner, &empty})
        s->fRecord = false;
    iAESampleDataSupplier* const suppliers[] = {&plain, &shortReads, &spliced, &looped, &empty};
    // Positions jump to before the sample, across frame 3000, past the data, and back again, as
    // from 7000 to 300.
    const int positions[] = {-100, -3, 0, 61, 500, 2990, 2999, 3000, 3001, 3040, 4990, 5003, 7000, 300, 6001};
    for (iAESampleDataSupplier* supplier : suppliers)
    {
        auto frames = std::make_unique<cAEWindowFrames>();
        // Every frame starts as NaN, so any frame Fill leaves unwritten fails the finiteness
        // check.
        std::fill(std::begin(frames->fLeft), std::end(frames->fLeft), std::nanf(""));
        std::fill(std::begin(frames->fRight), std::end(frames->fRight), std::nanf(""));
        cAESampleWindow window(*frames);
        window.Reset(44100.0);
        window.Start(supplier, 1.0, 0);
        for (int count : {4, 52, 7})
            for (int position : positions)
            {
                SCOPED_TRACE(supplier->GetName() + " at " + std::to_string(position) + " for " +
                             std::to_string(count));
                window.Fill(position, count);
                // The frames asked for must lie inside the kAEWindowFrames buffer, and each one
                // must be finite in both channels.
                const int at = position - window.fWindowStart;
                ASSERT_GE(at, 0);
                ASSERT_LE(at + count, kAEWindowFrames);
                for (int i = at; i < at + count; ++i)
                    ASSERT_TRUE(std::isfinite(window.fLeft[i]) && std::isfinite(window.fRight[i])) << i;
            }
    }
}
