#pragma once
// A whole compressed sample file in memory, checked before anything is decoded: the tools' reader.
#include "tools/omac_common/OMACFileFormat.h"

#include <cstdint>
#include <string>
#include <vector>

class cOMACFile
{
public:
    struct cCluster
    {
        float fLevel = 0.0f;
        int32_t fOffset = 0; // from the start of the compressed data
        unsigned fType1 = 0; // as stored, 0..255
        unsigned fType2 = 0;
    };

    // Reads the header and the cluster table; false with a message when they do not fit the bytes.
    bool Parse(std::vector<uint8_t> iBytes, std::string& oError);

    eOMACHeader Header() const { return fHeader; }
    int Version() const { return fVersion; }
    int Frames() const { return fFrames; }
    float SampleRate() const { return fSampleRate; }
    uint32_t TableOffset() const { return fTableOffset; }
    uint32_t DataOffset() const { return fDataOffset; }
    uint32_t DataSize() const { return fDataSize; }
    const std::vector<cCluster>& Clusters() const { return fClusters; }

    // Why a cluster cannot be decoded (a type above 9, or blocks that run past its data), or empty when it
    // can.
    std::string ClusterProblem(int iCluster) const;

    // Decodes the 2048 frames of a cluster; a cluster with a problem reads as silence and gives false.
    bool DecodeCluster(int iCluster, float* iLeft, float* iRight) const;

    // Decodes every frame of the sample; false when any cluster had a problem (read as silence).
    bool DecodeAll(std::vector<float>& oLeft, std::vector<float>& oRight) const;

private:
    uint32_t Read32(size_t iAt) const;
    uint32_t ClusterEnd(int iCluster) const;

    std::vector<uint8_t> fBytes;
    eOMACHeader fHeader = eOMACHeader_BigEndian;
    int fVersion = 0;
    int fFrames = 0;
    float fSampleRate = 0.0f;
    uint32_t fTableOffset = 0;
    uint32_t fDataOffset = 0;
    uint32_t fDataSize = 0;
    std::vector<cCluster> fClusters;
};
