/*
 * Tests DecodeOMACBlock and the multi-block DecodeOMACBlocks against ReferenceDecodeBlock, a
 * frame-by-frame decoder. Float bit patterns are compared, so signed zeros and rounding order
 * count. Decode works on exact-size heap copies and sentinel-filled outputs, so stray reads or
 * writes show up and unwritten frames stay visible. The suites cover every type pair with random
 * codes and headers, allocation-free decoding, out-of-range types, silent channels and mid/side
 * sums, packing widths, predictor orders, and runs of blocks decoded 4 or 8 at a time. Tests that
 * read the step and start tables call BuildOMACTables first.
 */
#include "codec/DecodeOMACBlock.h"

#include "codec/OMACTables.h"
#include "tests/codec/OMACReferenceDecoder.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
using omactest::ReferenceDecodeBlock;
using omactest::ReferenceValue;

// One block's decode parameters for channels 1 and 2. A brace list fills them in declaration
// order, so {t1, t2} leaves every step, start and slope at zero.
struct cParams
{
    unsigned fType1 = 0;
    unsigned fType2 = 0;
    float fStep1 = 0.0f;
    float fStep2 = 0.0f;
    float fStart1 = 0.0f;
    float fStart2 = 0.0f;
    float fSlope1 = 0.0f;
    float fSlope2 = 0.0f;
};

// fNull is set only by Decode. fConsumed is the number of bytes read, or -1 when the decoder
// returned null.
struct cDecoded
{
    std::vector<float> fLeft;
    std::vector<float> fRight;
    bool fNull = false;
    std::ptrdiff_t fConsumed = 0;
};

// The outputs are filled with this value before decoding, so any frame still holding it was never
// written.
constexpr float kSentinel = 12345.0f;

// Decodes from an exact-size heap copy of the codes into exact-size outputs, so any byte or float outside
// the block is an AddressSanitizer error.
cDecoded Decode(const std::vector<uint8_t>& iCodes, const cParams& p)
{
    // memcpy is skipped for empty codes, whose data() may be null.
    auto source = std::make_unique<uint8_t[]>(iCodes.size());
    if (!iCodes.empty())
        std::memcpy(source.get(), iCodes.data(), iCodes.size());
    auto left = std::make_unique<float[]>(kOMACFramesPerBlock);
    auto right = std::make_unique<float[]>(kOMACFramesPerBlock);
    std::fill_n(left.get(), kOMACFramesPerBlock, kSentinel);
    std::fill_n(right.get(), kOMACFramesPerBlock, kSentinel);
    const uint8_t* end =
        DecodeOMACBlock(source.get(), kOMACFramesPerBlock, p.fType1, p.fType2, p.fStep1, p.fStep2, p.fStart1,
                        p.fStart2, p.fSlope1, p.fSlope2, left.get(), right.get());
    cDecoded out;
    out.fLeft.assign(left.get(), left.get() + kOMACFramesPerBlock);
    out.fRight.assign(right.get(), right.get() + kOMACFramesPerBlock);
    out.fNull = end == nullptr;
    out.fConsumed = end == nullptr ? -1 : end - source.get();
    return out;
}

// Decodes straight from the vector into outputs one block long; fNull stays false.
cDecoded Reference(const std::vector<uint8_t>& iCodes, const cParams& p)
{
    cDecoded out;
    out.fLeft.resize(kOMACFramesPerBlock);
    out.fRight.resize(kOMACFramesPerBlock);
    const uint8_t* end =
        ReferenceDecodeBlock(iCodes.data(), p.fType1, p.fType2, p.fStep1, p.fStep2, p.fStart1, p.fStart2,
                             p.fSlope1, p.fSlope2, out.fLeft.data(), out.fRight.data());
    out.fConsumed = end - iCodes.data();
    return out;
}

// Bits are compared instead of values because EXPECT_EQ treats -0.0 and +0.0 as equal and NaN as
// unequal to itself.
uint32_t Bits(float iValue)
{
    uint32_t bits;
    std::memcpy(&bits, &iValue, sizeof bits);
    return bits;
}

std::vector<uint32_t> Bits(const std::vector<float>& iValues)
{
    std::vector<uint32_t> bits;
    for (float v : iValues)
        bits.push_back(Bits(v));
    return bits;
}

// Code bytes of one block for the pair. Types 4 and 2 give 16 groups * (2 + 3) = 80.
size_t CodeBytes(unsigned iType1, unsigned iType2)
{
    return kOMACGroupsPerBlock * (OMACGroupBytes(iType1) + OMACGroupBytes(iType2));
}

// Codes of one channel laid out alone (the other channel silent): frame k's code at codes[k].
std::vector<uint8_t> PackAlone(unsigned iType, const std::vector<int>& iCodes)
{
    std::vector<uint8_t> bytes;
    for (int g = 0; g < kOMACGroupsPerBlock; ++g)
    {
        const int* c = &iCodes[4 * g];
        switch (OMACCodeBits(iType))
        {
        case 4:
            bytes.push_back(uint8_t(c[0] << 4 | c[1]));
            bytes.push_back(uint8_t(c[2] << 4 | c[3]));
            break;
        case 6:
        {
            const uint32_t n =
                uint32_t(c[0]) << 18 | uint32_t(c[1]) << 12 | uint32_t(c[2]) << 6 | uint32_t(c[3]);
            bytes.push_back(uint8_t(n >> 16));
            bytes.push_back(uint8_t(n >> 8));
            bytes.push_back(uint8_t(n));
            break;
        }
        default:
            bytes.insert(bytes.end(), c, c + 4);
        }
    }
    return bytes;
}

// Frame k gets (7k + 3) mod iModulo, so modulo 16 runs 3, 10, 1, 8, and so on. Because 7 is odd,
// 64 frames reach every code of a modulus of 16 or 64.
std::vector<int> RampCodes(int iModulo)
{
    std::vector<int> codes(kOMACFramesPerBlock);
    for (int k = 0; k < kOMACFramesPerBlock; ++k)
        codes[k] = (k * 7 + 3) % iModulo;
    return codes;
}

// --- Bit-exactness sweep over all 100 type pairs ---

class KernelSweep : public ::testing::TestWithParam<std::tuple<unsigned, unsigned>>
{
};

TEST_P(KernelSweep, MatchesTheFrameByFrameReferenceBitForBit)
{
    BuildOMACTables();
    const auto [t1, t2] = GetParam();
    // The generator is seeded from the pair, so a failing trial reproduces.
    std::mt19937 random(1000 * t1 + t2);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<float> smallSlope(-0.01f, 0.01f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int trial = 0; trial < 64; ++trial)
    {
        std::vector<uint8_t> codes(CodeBytes(t1, t2));
        for (auto& b : codes)
            b = uint8_t(byte(random));
        cParams p{t1, t2};
        // Steps come from the step table scaled by the type's factor, and starts come from the
        // start table, just as BlockRuns derives them from a block's header bytes.
        p.fStep1 = kOMACStepTable[byte(random)] * kOMACTypeFactor[t1];
        p.fStep2 = kOMACStepTable[byte(random)] * kOMACTypeFactor[t2];
        p.fStart1 = kOMACStartTable[byte(random)];
        p.fStart2 = kOMACStartTable[byte(random)];
        // Channel 1 gets a random slope on odd trials and channel 2 on trials not divisible by 3,
        // so zero and nonzero slopes meet in every combination.
        p.fSlope1 = trial % 2 ? smallSlope(random) : 0.0f;
        p.fSlope2 = trial % 3 ? smallSlope(random) : 0.0f;
        // This covers trials 7, 15, 23 and so on. Of these, 7, 23, 39 and 55 give channel 1 a +0.0
        // step, and the rest give -0.0.
        if (trial % 8 == 7)
        {
            // Zero steps and negative-zero starts and slopes put signed zeros through every sum.
            p.fStep1 = trial % 16 == 7 ? 0.0f : -0.0f;
            p.fStep2 = 0.0f;
            p.fStart1 = p.fStart2 = -0.0f;
            p.fSlope1 = p.fSlope2 = -0.0f;
        }
        // A silent channel's parameters must not matter.
        if (t1 == 0)
            p.fStep1 = p.fStart1 = p.fSlope1 = nan;
        if (t2 == 0)
            p.fStep2 = p.fStart2 = p.fSlope2 = nan;
        const cDecoded want = Reference(codes, p);
        const cDecoded got = Decode(codes, p);
        // The bytes consumed must match before the outputs are compared.
        ASSERT_EQ(got.fConsumed, want.fConsumed);
        ASSERT_EQ(Bits(got.fLeft), Bits(want.fLeft)) << "trial " << trial;
        ASSERT_EQ(Bits(got.fRight), Bits(want.fRight)) << "trial " << trial;
    }
}

// Types run from 0 to 9, so the two digits in a name such as Types37 identify the pair.
INSTANTIATE_TEST_SUITE_P(AllPairs, KernelSweep,
                         ::testing::Combine(::testing::Range(0u, kOMACNumTypes),
                                            ::testing::Range(0u, kOMACNumTypes)),
                         [](const auto& iInfo) {
                             return "Types" + std::to_string(std::get<0>(iInfo.param)) +
                                    std::to_string(std::get<1>(iInfo.param));
                         });

TEST(DecodeOMACBlock, AllocatesNothing)
{
    // One code buffer and one pair of outputs serve all 100 pairs. They are made before the scope
    // opens, so only the decoder's own allocations are counted.
    std::vector<uint8_t> codes(CodeBytes(9, 9), 0x5A);
    float left[kOMACFramesPerBlock];
    float right[kOMACFramesPerBlock];
    qrvtest::NoAllocScope scope;
    for (unsigned t1 = 0; t1 < kOMACNumTypes; ++t1)
        for (unsigned t2 = 0; t2 < kOMACNumTypes; ++t2)
            ASSERT_NE(
                DecodeOMACBlock(codes.data(), 64, t1, t2, 0.01f, 0.01f, 0.0f, 0.0f, 0.0f, 0.0f, left, right),
                nullptr);
    EXPECT_EQ(scope.allocations(), 0u);
}

// --- Types out of range ---

class OutOfRangeTypes : public ::testing::TestWithParam<std::tuple<unsigned, unsigned>>
{
};

TEST_P(OutOfRangeTypes, ReturnNullReadNothingAndLeaveTheOutputsAlone)
{
    // The steps are 1 and there are no codes at all, so the type check must come before any read.
    cParams p{std::get<0>(GetParam()), std::get<1>(GetParam()), 1.0f, 1.0f};
    const cDecoded got = Decode({}, p); // zero-byte source: any read is an AddressSanitizer error
    EXPECT_TRUE(got.fNull);
    for (int k = 0; k < kOMACFramesPerBlock; ++k)
    {
        EXPECT_EQ(got.fLeft[k], kSentinel);
        EXPECT_EQ(got.fRight[k], kSentinel);
    }
}

// Either type is out of range, up to the largest unsigned value, with the other in range or not.
INSTANTIATE_TEST_SUITE_P(Table, OutOfRangeTypes,
                         ::testing::Values(std::make_tuple(10u, 0u), std::make_tuple(0u, 10u),
                                           std::make_tuple(255u, 3u), std::make_tuple(3u, 255u),
                                           std::make_tuple(10u, 10u), std::make_tuple(0xFFFFFFFFu, 9u)));

// --- Silent channels and mid/side ---

TEST(DecodeOMACBlock, SilentPairWritesPositiveZerosAndReturnsTheSource)
{
    // With both channels silent, no byte is read and every frame is +0.0 in both outputs, even
    // with starts of -1.
    const cDecoded got = Decode({}, cParams{0, 0, 1.0f, 1.0f, -1.0f, -1.0f});
    EXPECT_EQ(got.fConsumed, 0);
    for (int k = 0; k < kOMACFramesPerBlock; ++k)
    {
        EXPECT_EQ(Bits(got.fLeft[k]), 0u);
        EXPECT_EQ(Bits(got.fRight[k]), 0u);
    }
}

class OneChannelSilent : public ::testing::TestWithParam<unsigned>
{
};

TEST_P(OneChannelSilent, ChannelOneAloneFeedsBothOutputs)
{
    BuildOMACTables();
    const unsigned t = GetParam();
    // Channel 1 gets a ramp covering the type's codes; channel 2 is silent and has no bytes of its
    // own.
    const std::vector<uint8_t> codes = PackAlone(t, RampCodes(1 << OMACCodeBits(t)));
    const cDecoded got =
        Decode(codes, cParams{t, 0, kOMACStepTable[40] * kOMACTypeFactor[t], 0.0f, kOMACStartTable[140]});
    EXPECT_EQ(got.fConsumed, std::ptrdiff_t(codes.size()));
    // With channel 2 silent the side term is zero, so left and right carry the same bits.
    EXPECT_EQ(Bits(got.fLeft), Bits(got.fRight));
}

TEST_P(OneChannelSilent, ChannelTwoAloneGivesSideAndItsNegation)
{
    BuildOMACTables();
    const unsigned t = GetParam();
    const std::vector<uint8_t> codes = PackAlone(t, RampCodes(1 << OMACCodeBits(t)));
    const cDecoded got = Decode(
        codes, cParams{0, t, 0.0f, kOMACStepTable[40] * kOMACTypeFactor[t], 0.0f, kOMACStartTable[100]});
    EXPECT_EQ(got.fConsumed, std::ptrdiff_t(codes.size()));
    // With channel 1 silent, right must equal 0 - left bit for bit, so a +0.0 on the left gives
    // +0.0 on the right.
    for (int k = 0; k < kOMACFramesPerBlock; ++k)
        EXPECT_EQ(Bits(got.fRight[k]), Bits(0.0f - got.fLeft[k])) << "frame " << k;
}

INSTANTIATE_TEST_SUITE_P(Types, OneChannelSilent, ::testing::Range(1u, kOMACNumTypes));

class OrderZeroSignedZeros : public ::testing::TestWithParam<unsigned>
{
};

TEST_P(OrderZeroSignedZeros, FollowTheMidSideSums)
{
    // A zero step and a -0.0 start make channel 1 output -0.0 (code 0 is below the offset): left = -0 + 0 =
    // +0, right = -0 - 0 = -0. On channel 2 a +0.0 start gives d = +0.0 and right = 0 - d = +0.0.
    const unsigned t = GetParam();
    // All-zero codes with channel 2 silent. The same bytes serve the side case, since CodeBytes(t,
    // 0) equals CodeBytes(0, t).
    const std::vector<uint8_t> codes(CodeBytes(t, 0), 0);
    const cDecoded mid = Decode(codes, cParams{t, 0, 0.0f, 0.0f, -0.0f, 0.0f});
    const cDecoded side = Decode(codes, cParams{0, t, 0.0f, 0.0f, 0.0f, 0.0f});
    for (int k = 0; k < kOMACFramesPerBlock; ++k)
    {
        EXPECT_EQ(Bits(mid.fLeft[k]), Bits(0.0f));
        EXPECT_EQ(Bits(mid.fRight[k]), Bits(-0.0f));
        EXPECT_EQ(Bits(side.fLeft[k]), Bits(0.0f));
        EXPECT_EQ(Bits(side.fRight[k]), Bits(0.0f));
    }
}

// Order 0 is where the start reaches the output unchanged.
INSTANTIATE_TEST_SUITE_P(Types, OrderZeroSignedZeros, ::testing::Range(1u, 4u));

// --- Values and predictors ---

TEST(DecodeOMACBlock, FourBitZeroCodesAtUnitStepGiveMinusSevenAndAHalfSixteenths)
{
    BuildOMACTables();
    const float step = kOMACStepTable[30] * kOMACTypeFactor[1];
    EXPECT_EQ(step, 1.0f / 16.0f);
    // 32 zero bytes are 16 groups of four 4-bit codes. -0.46875 is -7.5 steps of 1/16, the same on
    // both sides because channel 2 is silent.
    const cDecoded got = Decode(std::vector<uint8_t>(32, 0), cParams{1, 0, step, 0.0f, kOMACStartTable[0]});
    for (int k = 0; k < kOMACFramesPerBlock; ++k)
    {
        EXPECT_EQ(got.fLeft[k], -0.46875f);
        EXPECT_EQ(got.fRight[k], -0.46875f);
    }
}

TEST(DecodeOMACBlock, SixBitGroupIsReadBigEndian)
{
    std::vector<uint8_t> codes;
    for (int g = 0; g < kOMACGroupsPerBlock; ++g)
        codes.insert(codes.end(), {0xFC, 0x0F, 0xC0});
    // With step 1 and start 0, code 63 decodes to 31.5 and code 0 to -31.5.
    const cDecoded got = Decode(codes, cParams{2, 0, 1.0f, 0.0f, 0.0f});
    for (int k = 0; k < kOMACFramesPerBlock; ++k)
        EXPECT_EQ(got.fLeft[k], k % 2 == 0 ? 31.5f : -31.5f) << "frame " << k; // codes 63, 0, 63, 0
}

struct cPredictorCase
{
    unsigned fType;
    float fStart;
    float fSlope;
};

class Predictors : public ::testing::TestWithParam<cPredictorCase>
{
protected:
    // Decodes channel 1 alone with a ramp of codes; fValues receives each frame's value.
    cDecoded Run()
    {
        const cPredictorCase c = GetParam();
        const int bits = OMACCodeBits(c.fType);
        const std::vector<int> codes = RampCodes(1 << bits);
        // The step shrinks with the code width: 1/64 at 4 bits, so those codes span about plus or
        // minus 0.12.
        fStep = 0.25f / float(1 << bits);
        for (int k = 0; k < kOMACFramesPerBlock; ++k)
            fValues.push_back(ReferenceValue(codes[k], bits, fStep));
        return Decode(PackAlone(c.fType, codes), cParams{c.fType, 0, fStep, 0.0f, c.fStart, 0.0f, c.fSlope});
    }
    float fStep = 0.0f;
    std::vector<float> fValues;
};

TEST_P(Predictors, FollowTheirOrder)
{
    const cPredictorCase c = GetParam();
    const cDecoded got = Run();
    const std::vector<float>& v = fValues;
    const std::vector<float>& out = got.fLeft;
    switch (OMACOrder(c.fType))
    {
    case 0:
        for (int k = 0; k < kOMACFramesPerBlock; ++k)
            EXPECT_EQ(out[k], v[k] + c.fStart) << "frame " << k;
        break;
    case 1:
    {
        EXPECT_EQ(out[0], c.fStart + v[0]);
        EXPECT_EQ(out[16], out[15] + v[16]); // across a pass boundary
        // The sum is built in the decoder's order from the start, so the last frame matches
        // exactly rather than nearly.
        float sum = c.fStart;
        for (int k = 0; k < kOMACFramesPerBlock; ++k)
            sum = sum + v[k];
        EXPECT_EQ(out[63], sum);
        break;
    }
    default:
    {
        // Order 2: the slope first gains each value, and then the output gains the slope. The
        // brackets keep the decoder's addition order.
        EXPECT_EQ(out[0], c.fStart + (c.fSlope + v[0]));
        EXPECT_EQ(out[1], out[0] + ((c.fSlope + v[0]) + v[1]));
        float slope = c.fSlope;
        for (int k = 0; k < 16; ++k)
            slope = slope + v[k];
        EXPECT_EQ(out[16], out[15] + (slope + v[16])); // the slope after frame 15 enters frame 16 unchanged
        break;
    }
    }
}

// Only type 9 gets a nonzero slope; every other case tests its order with a start alone.
INSTANTIATE_TEST_SUITE_P(Table, Predictors,
                         ::testing::Values(cPredictorCase{1, 0.125f, 0.0f}, cPredictorCase{3, -0.3f, 0.0f},
                                           cPredictorCase{4, 0.125f, 0.0f}, cPredictorCase{6, -0.7f, 0.0f},
                                           cPredictorCase{7, 0.1f, 0.0f}, cPredictorCase{8, -0.2f, 0.0f},
                                           cPredictorCase{9, 0.0f, 0.003f}));

TEST(DecodeOMACBlock, MixedWidthsInterleaveChannelOneBeforeChannelTwoInEachGroup)
{
    // Types (4, 2): each group is 2 bytes of channel 1, then 3 bytes of channel 2; 80 bytes in all.
    const std::vector<int> codes1 = RampCodes(16);
    // Type 2 codes are 6 bits wide, so its ramp runs modulo 64.
    const std::vector<int> codes2 = RampCodes(64);
    const std::vector<uint8_t> bytes1 = PackAlone(4, codes1);
    const std::vector<uint8_t> bytes2 = PackAlone(2, codes2);
    std::vector<uint8_t> codes;
    for (int g = 0; g < kOMACGroupsPerBlock; ++g)
    {
        codes.insert(codes.end(), bytes1.begin() + 2 * g, bytes1.begin() + 2 * g + 2);
        codes.insert(codes.end(), bytes2.begin() + 3 * g, bytes2.begin() + 3 * g + 3);
    }
    const float step1 = 1.0f / 16.0f;
    const float step2 = 1.0f / 64.0f;
    const float start2 = 0.5f;
    const cDecoded got = Decode(codes, cParams{4, 2, step1, step2, 0.0f, start2});
    EXPECT_EQ(got.fConsumed, 80);
    float m = 0.0f;
    for (int k = 0; k < kOMACFramesPerBlock; ++k)
    {
        // Channel 1 (type 4) accumulates its values from a start of zero, while channel 2 (type 2)
        // adds its start to each value afresh.
        m = m + ReferenceValue(codes1[k], 4, step1);
        const float d = ReferenceValue(codes2[k], 6, step2) + start2;
        EXPECT_EQ(got.fLeft[k], m + d) << "frame " << k;
        EXPECT_EQ(got.fRight[k], m - d) << "frame " << k;
    }
}

// --- Runs of blocks side by side ---

// Type pair and the most blocks side by side (4, or 8 where the processor has AVX2).
class BlockRuns : public ::testing::TestWithParam<std::tuple<unsigned, unsigned, int>>
{
protected:
    void SetUp() override
    {
        // SetOMACDecodeLanes answers with the lane count it took. A different answer means 8 lanes
        // cannot run here.
        fLanes = std::get<2>(GetParam());
        if (SetOMACDecodeLanes(fLanes) != fLanes)
            GTEST_SKIP() << "no AVX2";
    }
    // Puts back 8 lanes so later tests are not left at 4.
    void TearDown() override { SetOMACDecodeLanes(8); }
    int fLanes = 4;
};

// Random headers and codes of 1 to 9, 15, 16 and 32 blocks (every remainder of both widths; 2 and 15 are
// what the sampler's reads mostly ask for), from an exact-size heap copy at an odd address into exact-size
// outputs: the same bits as the reference decoding each block from its own headers. The list runs three
// times, so each channel's step and start indexes, one more each block, reach every value.
TEST_P(BlockRuns, MatchTheReferenceBlockByBlockBitForBit)
{
    BuildOMACTables();
    const auto [t1, t2, lanes] = GetParam();
    const int blockBytes = OMACBlockBytes(t1, t2);
    std::mt19937 random(7000 + 10 * t1 + t2);
    std::uniform_int_distribution<int> byte(0, 255);
    int block = 0;
    for (int count : {1, 2, 3, 4,  5,  6,  7, 8, 9, 15, 16, 32, 1, 2, 3, 4,  5,  6,
                      7, 8, 9, 15, 16, 32, 1, 2, 3, 4,  5,  6,  7, 8, 9, 15, 16, 32})
    {
        const size_t bytes = size_t(count * blockBytes);
        // One byte more than needed, so the blocks can start at an odd address.
        auto source = std::make_unique<uint8_t[]>(bytes + 1);
        uint8_t* blocks = source.get() + 1;
        for (size_t i = 0; i < bytes; ++i)
            blocks[i] = uint8_t(byte(random));
        // Each non-silent channel's part of a block starts with a step byte and a start byte.
        // Writing block + 67 * h makes every index grow by one per block, wrapping at 256.
        for (int b = 0; b < count; ++b, ++block)
            for (int h = 0; h < 2 * ((t1 != 0) + (t2 != 0)); ++h)
                blocks[b * blockBytes + h] = uint8_t(block + 67 * h);
        const size_t frames = size_t(count * kOMACFramesPerBlock);
        auto left = std::make_unique<float[]>(frames);
        auto right = std::make_unique<float[]>(frames);
        std::vector<float> wantLeft(frames);
        std::vector<float> wantRight(frames);
        // The reference decodes each block on its own, with the step and start from that block's
        // header and zero slopes.
        for (int b = 0; b < count; ++b)
        {
            const uint8_t* p = blocks + b * blockBytes;
            cParams params{t1, t2};
            if (t1 != 0)
            {
                params.fStep1 = kOMACStepTable[p[0]] * kOMACTypeFactor[t1];
                params.fStart1 = kOMACStartTable[p[1]];
                p += 2;
            }
            if (t2 != 0)
            {
                params.fStep2 = kOMACStepTable[p[0]] * kOMACTypeFactor[t2];
                params.fStart2 = kOMACStartTable[p[1]];
                p += 2;
            }
            ReferenceDecodeBlock(p, t1, t2, params.fStep1, params.fStep2, params.fStart1, params.fStart2,
                                 0.0f, 0.0f, wantLeft.data() + b * kOMACFramesPerBlock,
                                 wantRight.data() + b * kOMACFramesPerBlock);
        }
        // The scope closes before any assertion, so only the allocations made by DecodeOMACBlocks
        // count.
        qrvtest::NoAllocScope scope;
        const bool decoded = DecodeOMACBlocks(blocks, count, t1, t2, left.get(), right.get());
        scope.end();
        ASSERT_TRUE(decoded);
        EXPECT_EQ(scope.allocations(), 0u);
        ASSERT_EQ(Bits(std::vector<float>(left.get(), left.get() + frames)), Bits(wantLeft)) << count;
        ASSERT_EQ(Bits(std::vector<float>(right.get(), right.get() + frames)), Bits(wantRight)) << count;
    }
    // The list runs 3 * 108 = 324 blocks, enough for every step and start index from 0 to 255.
    EXPECT_GE(block, 256);
}

INSTANTIATE_TEST_SUITE_P(AllPairs, BlockRuns,
                         ::testing::Combine(::testing::Range(0u, kOMACNumTypes),
                                            ::testing::Range(0u, kOMACNumTypes), ::testing::Values(4, 8)),
                         [](const auto& iInfo)
                         {
                             return "Types" + std::to_string(std::get<0>(iInfo.param)) +
                                    std::to_string(std::get<1>(iInfo.param)) + "Lanes" +
                                    std::to_string(std::get<2>(iInfo.param));
                         });

// A run shorter than the lanes never writes past its own blocks' frames.
TEST(DecodeOMACBlocks, ShortRunsWriteOnlyTheirOwnFrames)
{
    BuildOMACTables();
    for (int lanes : {4, 8})
    {
        // 8 lanes are skipped where the processor cannot run them.
        if (SetOMACDecodeLanes(lanes) != lanes)
            continue;
        for (int count = 1; count <= 9; ++count)
        {
            // Counts 1 to 9 cover runs shorter than, equal to and longer than either lane count.
            // The outputs have room for 10 blocks.
            const std::vector<uint8_t> blocks(size_t(count * OMACBlockBytes(9, 5)), 0x3C);
            std::vector<float> left(size_t(10 * kOMACFramesPerBlock), kSentinel);
            std::vector<float> right(left);
            ASSERT_TRUE(DecodeOMACBlocks(blocks.data(), count, 9, 5, left.data(), right.data()));
            const auto past = std::ptrdiff_t(count * kOMACFramesPerBlock);
            EXPECT_EQ(std::count(left.begin() + past, left.end(), kSentinel),
                      std::ptrdiff_t(left.size()) - past)
                << lanes << " lanes, " << count << " blocks";
            EXPECT_EQ(std::count(right.begin() + past, right.end(), kSentinel),
                      std::ptrdiff_t(right.size()) - past)
                << lanes << " lanes, " << count << " blocks";
            // Every frame of the run itself must be written on the left.
            EXPECT_EQ(std::count(left.begin(), left.begin() + past, kSentinel), 0);
        }
    }
    // Restores 8 lanes for later tests.
    SetOMACDecodeLanes(8);
}

TEST(DecodeOMACBlocks, TypesAboveNineReadNothingAndLeaveTheOutputsAlone)
{
    float left[kOMACFramesPerBlock * 4];
    float right[kOMACFramesPerBlock * 4];
    std::fill(std::begin(left), std::end(left), kSentinel);
    std::fill(std::begin(right), std::end(right), kSentinel);
    // The code pointers are null: an out-of-range type on either side must return false before any
    // read.
    EXPECT_FALSE(DecodeOMACBlocks(nullptr, 4, 10, 3, left, right));
    EXPECT_FALSE(DecodeOMACBlocks(nullptr, 4, 3, 255, left, right));
    EXPECT_EQ(std::count(std::begin(left), std::end(left), kSentinel), kOMACFramesPerBlock * 4);
    EXPECT_EQ(std::count(std::begin(right), std::end(right), kSentinel), kOMACFramesPerBlock * 4);
}
} // namespace
