#pragma once
// The presence of a voice pool's frames: which of their pages the process has (mincore), voice by voice.
#include "platform/audio/KVSampler/cAEVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace SamplerTest
{

// The pages absent among those holding the frames of voices [iFirst, iEnd): the pool's frames are one
// block, voice after voice, from the first voice's.
inline long AbsentFramePages(const cAEVoicePool& iPool, int iFirst, int iEnd)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t perVoice = sizeof(cAEWindowFrames) * kAENumVoiceChannels;
    const auto* frames = reinterpret_cast<const unsigned char*>(iPool.fVoices[0]->fMono.fWindow.fLeft);
    const size_t begin = perVoice * size_t(iFirst) / page * page;
    const size_t end = (perVoice * size_t(iEnd) + page - 1) / page * page;
    std::vector<unsigned char> present((end - begin) / page);
    EXPECT_EQ(mincore(const_cast<unsigned char*>(frames + begin), end - begin, present.data()), 0);
    return long(std::count_if(present.begin(), present.end(), [](unsigned char p) { return (p & 1u) == 0; }));
}

} // namespace SamplerTest
