#pragma once
// Encodes float samples into a compressed sample file; every choice is measured by running the decoder's own
// single-precision arithmetic, so the error it reports is the error that plays.
#include "codec/OMACTables.h"
#include "tools/omac_common/OMACFileFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct cOMACEncoderSettings
{
    eOMACHeader fHeader = eOMACHeader_BigEndian;
    int fCodeBits = 0;        // 4, 6 or 8: that width only; 0: the narrowest width that reaches fTargetSNR
    double fTargetSNR = 48.0; // dB per cluster and channel, against the cluster's whole signal
    int fPreClusters = 16;    // clusters whose data the ".pre" companion repeats
};

struct cOMACEncoded
{
    std::vector<uint8_t> fFile;                   // the whole ".omac" file
    size_t fPreSize = 0;                          // its first fPreSize bytes form the ".pre" companion
    std::array<int, kOMACNumTypes> fTypeCounts{}; // cluster channels per coding type
    std::vector<float> fLeft;                     // what the decoder plays, as the encoder simulated it
    std::vector<float> fRight;
};

class cOMACEncoder
{
public:
    // Throws std::invalid_argument for a width other than 0, 4, 6 or 8 or a negative companion size.
    explicit cOMACEncoder(const cOMACEncoderSettings& iSettings);

    // iChannels holds one (mono) or two (stereo: left, right) channels of equal length; throws
    // std::invalid_argument for any other shape, a rate that is not positive or a sample that is not finite.
    cOMACEncoded Encode(const std::vector<std::vector<float>>& iChannels, float iSampleRate) const;

    // Signal-to-noise ratio in dB of a decoded pair against the source channels (mono: both sides against
    // it).
    static double SignalToNoise(const std::vector<std::vector<float>>& iSource,
                                const std::vector<float>& iLeft, const std::vector<float>& iRight);

private:
    cOMACEncoderSettings fSettings;
};
