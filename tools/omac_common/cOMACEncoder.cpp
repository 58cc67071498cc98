/*
 * Encodes mono or stereo float samples into an OMAC byte file and also returns what a decoder will
 * play back. The samples become mid and side channels padded to whole clusters. For each cluster,
 * ChooseClusterChannel picks a channel's coding type, either silent or an order and a code width.
 * It does so by running EncodeWithType, which in turn runs SearchBlock and Quantise on every
 * block. Chosen clusters are packed into a data stream, one table entry per cluster records its
 * level, data offset and types, and the header is written last once all sizes are known.
 * BuildOMACTables runs before any table lookup.
 */
#include "tools/omac_common/cOMACEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace
{
// Marks "nothing chosen yet". Any finite error beats it, and used as a bound it keeps Quantise
// from stopping early.
constexpr double kNoChoice = std::numeric_limits<double>::infinity();

// The fixed rules of one non-silent coding type.
struct cTypeRules
{
    unsigned fType;
    int fOrder;
    int fBits;
    int fMaxCode;
    float fMinusK;
    float fFactor;

    // For 4 bits fMaxCode is 15 and fMinusK is -7.5, so codes 0..15 decode to values from -7.5 to
    // +7.5 steps, symmetric around zero.
    explicit cTypeRules(unsigned iType)
        : fType(iType), fOrder(OMACOrder(iType)), fBits(OMACCodeBits(iType)), fMaxCode((1 << fBits) - 1),
          fMinusK(-static_cast<float>(fMaxCode) / 2.0f), fFactor(kOMACTypeFactor[iType])
    {
    }
};

// One channel of one block as it will be written and played.
struct cBlockCode
{
    uint8_t fStepIndex = 0;
    uint8_t fStartIndex = 0;
    std::array<uint8_t, kOMACFramesPerBlock> fCodes{};
    std::array<float, kOMACFramesPerBlock> fOut{};
    // Sum of squared errors over the valid frames. While it is kNoChoice, any quantised trial
    // replaces a default-constructed block.
    double fError = kNoChoice;
};

// The frames of one channel in one block: only the first fValid count, the rest pads the last cluster.
struct cBlockTarget
{
    const float* fFrames;
    int fValid;
    // Read only by SearchBlock, as a start suggestion for orders 1 and 2.
    float fPrevious; // the frame before the block, 0.0 before the sample
};

// Codes for one step and start, frame by frame against the decoder's own state: each frame takes the code
// whose decoded output lies nearest its target. Stops early once the error passes iBound.
double Quantise(const cTypeRules& iRules, const cBlockTarget& iTarget, int iStepIndex, int iStartIndex,
                double iBound, cBlockCode& ioCode)
{
    const float step = kOMACStepTable[iStepIndex] * iRules.fFactor;
    const float start = kOMACStartTable[iStartIndex];
    const double k = -static_cast<double>(iRules.fMinusK);
    float accumulator = start;
    float slope = 0.0f;
    double error = 0.0;
    for (int f = 0; f < kOMACFramesPerBlock; ++f)
    {
        const float target = iTarget.fFrames[f];
        // The prediction for this frame: order 0 predicts the start every frame, order 1 the last
        // output, order 2 the last output plus the running slope.
        const float base = iRules.fOrder == 0   ? start
                           : iRules.fOrder == 1 ? accumulator
                                                : accumulator + slope;
        // The fractional code that would hit the target exactly. For example, with 4 bits and
        // target minus base equal to 2 steps, ideal is 9.5 and the guess becomes 10.
        const double ideal = (static_cast<double>(target) - base) / step + k;
        const int guess = ideal >= iRules.fMaxCode ? iRules.fMaxCode
                          : ideal > 0.0            ? static_cast<int>(ideal + 0.5)
                                                   : 0;
        int bestCode = guess;
        float bestOut = 0.0f;
        float bestSlope = 0.0f;
        double bestError = kNoChoice;
        // Only the neighbours of the guess are tried, clamped to 0..fMaxCode, because
        // single-precision rounding can make a neighbour decode nearer the target.
        for (int code = std::max(guess - 1, 0); code <= std::min(guess + 1, iRules.fMaxCode); ++code)
        {
            // The decoder's operations, one single-precision rounding each.
            const float value = (static_cast<float>(code) + iRules.fMinusK) * step;
            float newSlope = slope;
            float out;
            if (iRules.fOrder == 0)
                out = value + start;
            else if (iRules.fOrder == 1)
                out = accumulator + value;
            else
            {
                newSlope = slope + value;
                out = accumulator + newSlope;
            }
            const double e = std::fabs(static_cast<double>(target) - out);
            // The second test lets the first code win even when its error is infinite, for example
            // from an overflowing output, so a code is always chosen.
            if (e < bestError || bestError == kNoChoice)
            {
                bestError = e;
                bestCode = code;
                bestOut = out;
                bestSlope = newSlope;
            }
        }
        // The state follows the decoded output, not the target, so later frames correct the error
        // that earlier frames actually leave.
        accumulator = bestOut;
        slope = bestSlope;
        ioCode.fCodes[f] = static_cast<uint8_t>(bestCode);
        ioCode.fOut[f] = bestOut;
        // Padding frames past fValid still get codes to fill the block, but they add nothing to
        // the error.
        if (f < iTarget.fValid)
        {
            error += bestError * bestError;
            // Once the bound is reached, this trial cannot beat the current best. Its codes are
            // left partial, and tryPair discards them because the error is not below the bound.
            if (error >= iBound)
                return error;
        }
    }
    return error;
}

// Linear scan of all 256 start entries. On a tie the lower index is kept.
int NearestStartIndex(double iValue)
{
    int best = 0;
    for (int i = 1; i < 256; ++i)
        if (std::fabs(kOMACStartTable[i] - iValue) < std::fabs(kOMACStartTable[best] - iValue))
            best = i;
    return best;
}

// The largest step index whose step still reaches iLargest with the type's widest value.
int StepIndexCovering(const cTypeRules& iRules, double iLargest)
{
    // The largest magnitude one step can reach, e.g. 7.5 times the factor for 4 bits. The scan
    // returns the first index from 255 downward that covers iLargest, or 0 if none does.
    const double reach = -static_cast<double>(iRules.fMinusK) * iRules.fFactor;
    for (int i = 255; i > 0; --i)
        if (kOMACStepTable[i] * reach >= iLargest)
            return i;
    return 0;
}

// The largest value the predictor would need for a start, from the clean targets.
double LargestValue(const cTypeRules& iRules, const cBlockTarget& iTarget, float iStart)
{
    // The residual the predictor leaves when fed the clean targets rather than decoded outputs: x
    // minus start for order 0, the frame difference for order 1, and the second difference for
    // order 2. The first frame is measured against the start.
    double largest = 0.0;
    double previous = iStart;
    double slope = 0.0;
    for (int f = 0; f < iTarget.fValid; ++f)
    {
        const double x = iTarget.fFrames[f];
        double value = x - iStart;
        if (iRules.fOrder == 1)
            value = x - previous;
        else if (iRules.fOrder == 2)
        {
            value = (x - previous) - slope;
            slope = x - previous;
        }
        previous = x;
        largest = std::max(largest, std::fabs(value));
    }
    return largest;
}

// Step and start of one block: starts suggested by the predictor's order, steps around the one that covers
// the largest value, then a refinement of each around the best pair.
cBlockCode SearchBlock(const cTypeRules& iRules, const cBlockTarget& iTarget)
{
    const float* x = iTarget.fFrames;
    // At least 1, so the mean and the min/max have a frame to use even in a block lying wholly
    // past the end, where fValid is 0.
    const int valid = std::max(iTarget.fValid, 1);
    // 0.0 is always one of the start suggestions.
    std::vector<double> suggestions{0.0};
    if (iRules.fOrder == 0)
    {
        double sum = 0.0;
        for (int f = 0; f < valid; ++f)
            sum += x[f];
        const auto [low, high] = std::minmax_element(x, x + valid);
        suggestions.push_back(sum / valid);
        // The midpoint of the block's range, besides the mean pushed just above.
        suggestions.push_back((static_cast<double>(*low) + *high) / 2.0);
    }
    else
    {
        suggestions.push_back(iTarget.fPrevious);
        suggestions.push_back(x[0]);
        if (iRules.fOrder == 2 && valid > 1)
            suggestions.push_back(2.0 * x[0] - x[1]);
    }

    cBlockCode best;
    cBlockCode trial;
    // Out-of-range indices are skipped. The current best error is passed as the bound, so hopeless
    // pairs stop early.
    auto tryPair = [&](int iStep, int iStart)
    {
        if (iStep < 0 || iStep > 255 || iStart < 0 || iStart > 255)
            return;
        trial.fStepIndex = static_cast<uint8_t>(iStep);
        trial.fStartIndex = static_cast<uint8_t>(iStart);
        trial.fError = Quantise(iRules, iTarget, iStep, iStart, best.fError, trial);
        if (trial.fError < best.fError)
            best = trial;
    };
    for (double s : suggestions)
    {
        const int start = NearestStartIndex(s);
        for (int j = start - 1; j <= start + 1; ++j)
        {
            if (j < 0 || j > 255)
                continue;
            const int step = StepIndexCovering(iRules, LargestValue(iRules, iTarget, kOMACStartTable[j]));
            tryPair(step, j);
            // A coarser step is tried too, since the covering step may not give the least error.
            tryPair(step + 2, j);
        }
    }
    // Refinement: steps from -3 to +5 around the best step at the best start, then starts within
    // ±3 at whichever step won that sweep.
    const int bestStart = best.fStartIndex;
    const int bestStep = best.fStepIndex;
    for (int i = bestStep - 3; i <= bestStep + 5; ++i)
        tryPair(i, bestStart);
    // Read again after the step sweep, because that sweep may have replaced best.
    const int refinedStep = best.fStepIndex;
    for (int j = bestStart - 3; j <= bestStart + 3; ++j)
        tryPair(refinedStep, j);
    return best;
}

// One channel of one cluster: its coding type and its 32 blocks.
struct cChannelCluster
{
    unsigned fType = 0;
    // Empty for a silent channel, type 0.
    std::vector<cBlockCode> fBlocks;
    double fError = 0.0;
};

cChannelCluster EncodeWithType(unsigned iType, const std::vector<float>& iChannel, int iCluster, int iFrames)
{
    const cTypeRules rules(iType);
    cChannelCluster result;
    result.fType = iType;
    for (int b = 0; b < kOMACBlocksPerCluster; ++b)
    {
        // The mid and side vectors are padded to whole clusters, so a full block always exists
        // from this index.
        const int first = iCluster * kOMACFramesPerCluster + b * kOMACFramesPerBlock;
        // The valid count is clamped to 0..frames per block: 0 for blocks past the last frame,
        // fewer for the block holding it.
        const cBlockTarget target{&iChannel[first], std::clamp(iFrames - first, 0, kOMACFramesPerBlock),
                                  first > 0 ? iChannel[first - 1] : 0.0f};
        result.fBlocks.push_back(SearchBlock(rules, target));
        result.fError += result.fBlocks.back().fError;
    }
    return result;
}

// The type of one cluster channel: silent when all its frames are 0.0; else the best order of the fixed
// width, or the narrowest width whose best order keeps the noise under the budget (the least noise when none
// does).
cChannelCluster ChooseClusterChannel(const cOMACEncoderSettings& iSettings,
                                     const std::vector<float>& iChannel, int iCluster, int iFrames,
                                     double iNoiseBudget)
{
    const int first = iCluster * kOMACFramesPerCluster;
    // An all-zero cluster, padding included, returns type 0 with no blocks and error 0.
    if (std::all_of(iChannel.begin() + first, iChannel.begin() + first + kOMACFramesPerCluster,
                    [](float v) { return v == 0.0f; }))
        return {};
    cChannelCluster best;
    best.fError = kNoChoice;
    // Width indices 0, 1 and 2 stand for 4, 6 and 8 bits. The type is 1 + 3·order + width index,
    // so order 2 at 6 bits is type 8.
    for (int widthIndex = 0; widthIndex < 3; ++widthIndex)
    {
        // A fixed width in the settings skips every other width.
        if (iSettings.fCodeBits != 0 && iSettings.fCodeBits != 4 + 2 * widthIndex)
            continue;
        cChannelCluster bestOfWidth;
        bestOfWidth.fError = kNoChoice;
        for (int order = 0; order < 3; ++order)
        {
            cChannelCluster candidate = EncodeWithType(static_cast<unsigned>(1 + 3 * order + widthIndex),
                                                       iChannel, iCluster, iFrames);
            if (candidate.fError < bestOfWidth.fError)
                bestOfWidth = std::move(candidate);
        }
        // With a fixed width the result is returned whatever its error. Otherwise the narrowest
        // width within the budget wins.
        if (iSettings.fCodeBits != 0 || bestOfWidth.fError <= iNoiseBudget)
            return bestOfWidth;
        if (bestOfWidth.fError < best.fError)
            best = std::move(bestOfWidth);
    }
    // No width met the budget, so the one with the least error is returned.
    return best;
}

// Packs one group of four codes. At 4 bits it writes two bytes, high nibble first. At 6 bits it
// writes 24 bits big-endian in three bytes. Any other width writes the four codes as raw bytes.
void PackGroup(unsigned iType, const uint8_t* iCodes, std::vector<uint8_t>& ioBytes)
{
    switch (OMACCodeBits(iType))
    {
    case 4:
        ioBytes.push_back(static_cast<uint8_t>(iCodes[0] << 4 | iCodes[1]));
        ioBytes.push_back(static_cast<uint8_t>(iCodes[2] << 4 | iCodes[3]));
        break;
    case 6:
    {
        const uint32_t n =
            uint32_t(iCodes[0]) << 18 | uint32_t(iCodes[1]) << 12 | uint32_t(iCodes[2]) << 6 | iCodes[3];
        ioBytes.push_back(static_cast<uint8_t>(n >> 16));
        ioBytes.push_back(static_cast<uint8_t>(n >> 8));
        ioBytes.push_back(static_cast<uint8_t>(n));
        break;
    }
    default:
        ioBytes.insert(ioBytes.end(), iCodes, iCodes + 4);
    }
}

// A cluster's 32 blocks: each channel's header, then the groups of four frames, channel 1's codes first.
void WriteCluster(const cChannelCluster& iMid, const cChannelCluster& iSide, std::vector<uint8_t>& ioData)
{
    // Two silent channels add no bytes, so this cluster's table offset equals the next cluster's.
    if (iMid.fType == 0 && iSide.fType == 0)
        return;
    // Per block: step and start bytes for each non-silent channel, then the groups interleaved
    // channel 1 before channel 2.
    for (int b = 0; b < kOMACBlocksPerCluster; ++b)
    {
        for (const cChannelCluster* channel : {&iMid, &iSide})
            if (channel->fType != 0)
            {
                ioData.push_back(channel->fBlocks[b].fStepIndex);
                ioData.push_back(channel->fBlocks[b].fStartIndex);
            }
        for (int g = 0; g < kOMACGroupsPerBlock; ++g)
            for (const cChannelCluster* channel : {&iMid, &iSide})
                if (channel->fType != 0)
                    PackGroup(channel->fType, &channel->fBlocks[b].fCodes[4 * g], ioData);
    }
}

// A silent channel plays 0.0.
float PlayedFrame(const cChannelCluster& iChannel, int iFrameInCluster)
{
    if (iChannel.fType == 0)
        return 0.0f;
    return iChannel.fBlocks[iFrameInCluster / kOMACFramesPerBlock]
        .fOut[iFrameInCluster % kOMACFramesPerBlock];
}

// Overwrites four bytes in place in the requested byte order, so the vector must already reach iAt
// + 4.
void Put32(std::vector<uint8_t>& ioFile, size_t iAt, uint32_t iValue, eOMACHeader iOrder)
{
    for (int i = 0; i < 4; ++i)
    {
        const int shift = iOrder == eOMACHeader_BigEndian ? 24 - 8 * i : 8 * i;
        ioFile[iAt + i] = static_cast<uint8_t>(iValue >> shift);
    }
}

// Copies the float's bit pattern rather than converting its value.
uint32_t FloatBits(float iValue)
{
    uint32_t bits;
    std::memcpy(&bits, &iValue, sizeof bits);
    return bits;
}
} // namespace

cOMACEncoder::cOMACEncoder(const cOMACEncoderSettings& iSettings) : fSettings(iSettings)
{
    // A width of 0 lets each cluster choose its own width.
    if (fSettings.fCodeBits != 0 && fSettings.fCodeBits != 4 && fSettings.fCodeBits != 6 &&
        fSettings.fCodeBits != 8)
        throw std::invalid_argument("code width must be 4, 6 or 8 bits");
    if (fSettings.fPreClusters < 0)
        throw std::invalid_argument("the companion cannot hold a negative number of clusters");
}

cOMACEncoded cOMACEncoder::Encode(const std::vector<std::vector<float>>& iChannels, float iSampleRate) const
{
    if (iChannels.empty() || iChannels.size() > 2)
        throw std::invalid_argument("only mono and stereo samples can be encoded");
    if (iChannels.size() == 2 && iChannels[0].size() != iChannels[1].size())
        throw std::invalid_argument("both channels must have the same length");
    if (!(iSampleRate > 0.0f))
        throw std::invalid_argument("the sample rate must be positive");
    // Keeps the frame count, once rounded up to whole clusters, within the 32-bit range.
    if (iChannels[0].size() > size_t(std::numeric_limits<int32_t>::max() - kOMACFramesPerCluster))
        throw std::invalid_argument("too many frames");
    // Quantise and the other searches read the step and start tables built here.
    BuildOMACTables();

    const bool stereo = iChannels.size() == 2;
    const int frames = static_cast<int>(iChannels[0].size());
    // Rounds up, so 0 frames gives 0 clusters and a file that is only the header.
    const int clusters = (frames + kOMACFramesPerCluster - 1) / kOMACFramesPerCluster;
    // Channel 1 carries mid and channel 2 side, so that left = mid + side and right = mid - side.
    std::vector<float> mid(size_t(clusters) * kOMACFramesPerCluster, 0.0f);
    std::vector<float> side(mid.size(), 0.0f);
    for (int f = 0; f < frames; ++f)
    {
        const float left = iChannels[0][f];
        const float right = stereo ? iChannels[1][f] : left;
        // Half sum and half difference, so mid + side returns left. Mono keeps the sample as mid,
        // with side at 0.
        mid[f] = stereo ? (left + right) * 0.5f : left;
        side[f] = stereo ? (left - right) * 0.5f : 0.0f;
        // Checked after the sum, so two large finite inputs that overflow are refused as well.
        if (!std::isfinite(mid[f]) || !std::isfinite(side[f]))
            throw std::invalid_argument("samples must be finite numbers");
    }

    const int headerBytes =
        fSettings.fHeader == eOMACHeader_BigEndian ? kOMACBigEndianHeaderBytes : kOMACLittleEndianHeaderBytes;
    const int tableOffset = headerBytes;
    const int dataOffset = tableOffset + clusters * kOMACClusterEntryBytes;
    cOMACEncoded result;
    // The header and table are zeroed here and filled in place later. The data stream is appended
    // at the end.
    result.fFile.assign(size_t(dataOffset), 0);
    result.fLeft.resize(size_t(frames));
    result.fRight.resize(size_t(frames));
    std::vector<uint8_t> data;
    // Turns the target in dB into a noise-to-energy ratio. For example, 40 dB gives 1e-4, so the
    // budget is a ten-thousandth of the cluster's mid plus side energy.
    const double noiseShare = std::pow(10.0, -fSettings.fTargetSNR / 10.0);
    for (int c = 0; c < clusters; ++c)
    {
        const int first = c * kOMACFramesPerCluster;
        const int valid = std::min(frames - first, kOMACFramesPerCluster);
        double energy = 0.0;
        float level = 0.0f;
        for (int f = first; f < first + valid; ++f)
        {
            energy += double(mid[f]) * mid[f] + double(side[f]) * side[f];
            // The level is the peak of the source channels, not of mid and side, over valid frames
            // only.
            for (const auto& channel : iChannels)
                level = std::max(level, std::fabs(channel[f]));
        }
        const double budget = energy * noiseShare;
        const cChannelCluster mid1 = ChooseClusterChannel(fSettings, mid, c, frames, budget);
        // Mono leaves the second channel silent, so table byte 13 holds 0.
        const cChannelCluster side2 =
            stereo ? ChooseClusterChannel(fSettings, side, c, frames, budget) : cChannelCluster{};
        result.fTypeCounts[mid1.fType] += 1;
        if (stereo)
            result.fTypeCounts[side2.fType] += 1;

        const size_t entry = size_t(tableOffset) + size_t(c) * kOMACClusterEntryBytes;
        Put32(result.fFile, entry + 4, FloatBits(level), fSettings.fHeader);
        // The offset counts from the start of the data stream, not from the start of the file.
        Put32(result.fFile, entry + 8, static_cast<uint32_t>(data.size()), fSettings.fHeader);
        result.fFile[entry + 12] = static_cast<uint8_t>(mid1.fType);
        result.fFile[entry + 13] = static_cast<uint8_t>(side2.fType);
        // fPreSize counts the file's bytes up to the start of cluster fPreClusters. For example, 0
        // gives dataOffset.
        if (c == fSettings.fPreClusters)
            result.fPreSize = size_t(dataOffset) + data.size();
        WriteCluster(mid1, side2, data);

        // Only valid frames are played back. A silent side plays 0.0, so in mono right equals
        // left.
        for (int f = 0; f < valid; ++f)
        {
            const float m = PlayedFrame(mid1, f);
            const float d = PlayedFrame(side2, f);
            result.fLeft[size_t(first + f)] = m + d;
            result.fRight[size_t(first + f)] = m - d;
        }
    }
    // A companion holding every cluster takes the whole file.
    if (fSettings.fPreClusters >= clusters)
        result.fPreSize = size_t(dataOffset) + data.size();

    const eOMACHeader order = fSettings.fHeader;
    // The big-endian fields start at byte 0, the little-endian ones at kOMACLittleEndianFieldsAt.
    const size_t fields = order == eOMACHeader_BigEndian ? 0 : kOMACLittleEndianFieldsAt;
    Put32(result.fFile, fields + 0,
          order == eOMACHeader_BigEndian ? kOMACMagicBigEndian : kOMACMagicLittleEndian, order);
    Put32(result.fFile, fields + 4, stereo ? kOMACVersionStereo : kOMACVersionMono, order);
    Put32(result.fFile, fields + 8, static_cast<uint32_t>(frames), order);
    Put32(result.fFile, fields + 20, FloatBits(iSampleRate), order);
    Put32(result.fFile, fields + 24, static_cast<uint32_t>(tableOffset), order);
    // The data offset sits at +28 in the big-endian header, and at +32 in the little-endian one,
    // followed by the data size at +36.
    if (order == eOMACHeader_BigEndian)
        Put32(result.fFile, fields + 28, static_cast<uint32_t>(dataOffset), order);
    else
    {
        Put32(result.fFile, fields + 32, static_cast<uint32_t>(dataOffset), order);
        Put32(result.fFile, fields + 36, static_cast<uint32_t>(data.size()), order);
    }
    result.fFile.insert(result.fFile.end(), data.begin(), data.end());
    return result;
}

// Sums signal and noise over left and right together. A mono source is compared against both. Each
// pair is compared only up to the shorter length. No noise gives infinity, including for empty
// input.
double cOMACEncoder::SignalToNoise(const std::vector<std::vector<float>>& iSource,
                                   const std::vector<float>& iLeft, const std::vector<float>& iRight)
{
    double signal = 0.0;
    double noise = 0.0;
    for (size_t c = 0; c < 2; ++c)
    {
        const std::vector<float>& source = iSource[std::min(c, iSource.size() - 1)];
        const std::vector<float>& played = c == 0 ? iLeft : iRight;
        for (size_t f = 0; f < source.size() && f < played.size(); ++f)
        {
            const double error = double(played[f]) - source[f];
            signal += double(source[f]) * source[f];
            noise += error * error;
        }
    }
    if (noise == 0.0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal / noise);
}
