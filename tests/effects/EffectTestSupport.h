#pragma once
// A store with the engine's block handles and transport parameters, effect blocks made through the
// factory, and direct calls of processAudio on 64-frame stereo blocks.
#include "effects/abcEffectBlock.h"
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "platform/common/Model/ModelUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qrvtest
{

constexpr int kFrames = 64;

// Two channels of 64 frames.
struct cEffectBuffers
{
    std::vector<float> fLeft = std::vector<float>(kFrames, 0.0f);
    std::vector<float> fRight = std::vector<float>(kFrames, 0.0f);
    float* fPointers[2] = {fLeft.data(), fRight.data()};

    cEffectBuffers() = default;
    cEffectBuffers(const cEffectBuffers& iOther) : fLeft(iOther.fLeft), fRight(iOther.fRight) {}
    cEffectBuffers& operator=(const cEffectBuffers&) = delete;

    float** get() { return fPointers; }
};

// Reproducible noise in -1 .. 1.
struct cNoise
{
    uint32_t fSeed = 12345;
    float next()
    {
        fSeed = fSeed * 1664525u + 1013904223u;
        return static_cast<float>(fSeed >> 8) / 8388608.0f - 1.0f;
    }
    void fill(cEffectBuffers& oBuffers)
    {
        for (int i = 0; i < kFrames; ++i)
        {
            oBuffers.fLeft[i] = next();
            oBuffers.fRight[i] = next();
        }
    }
};

class EffectFixture : public ::testing::Test
{
protected:
    EffectFixture()
    {
        for (const char* name : {"HostTempo", "HostPositionBeat", "HostPositionFrac"})
            Model::findOrCreateFloatObject(fStore, name, 0.0f);
        set("HostTempo", 120.0f);
    }

    Block::cBlockSpec blockRecord(const std::string& iType, const std::string& iPrefix)
    {
        return Block::cBlockSpec("Root/" + iPrefix, iType, fStore, fHandleA, fHandleB, iPrefix, "", true,
                                 true, nullptr);
    }
    // A block of the type made by the factory and prepared.
    std::shared_ptr<Block::abcFilter> make(const std::string& iType, const std::string& iPrefix,
                                           double iRate = 48000.0)
    {
        std::shared_ptr<Block::iBlock> block;
        fFactory->create(block, blockRecord(iType, iPrefix));
        auto filter = std::dynamic_pointer_cast<Block::abcFilter>(block);
        EXPECT_NE(filter, nullptr);
        filter->prepare(iRate, kFrames);
        return filter;
    }
    // One internal block as the engine runs it (the block's graph adopted): deferred notifications, then
    // the block's processing.
    float run(Block::abcFilter& ioBlock, cEffectBuffers& ioBuffers, float iLevel = 1.0f, int iChannels = 2)
    {
        ioBlock.setAdopted(true);
        fStore->dispatchNotifications(fHandleB);
        fStore->dispatchNotifications(fHandleA);
        float level = iLevel;
        ioBlock.processAudio(kFrames, iChannels, ioBuffers.get(), &level);
        return level;
    }
    // Runs iBlocks blocks of the planar input (zeros after its end; level 0 for an all-zero block) and
    // returns the planar output.
    std::vector<std::vector<float>> render(Block::abcFilter& ioBlock,
                                           const std::vector<std::vector<float>>& iInput, int iBlocks)
    {
        std::vector<std::vector<float>> output(2);
        cEffectBuffers buffers;
        for (int b = 0; b < iBlocks; ++b)
        {
            bool silent = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kFrames; ++i)
                {
                    const size_t at = static_cast<size_t>(b * kFrames + i);
                    const float x = at < iInput[static_cast<size_t>(c)].size()
                                        ? iInput[static_cast<size_t>(c)][at]
                                        : 0.0f;
                    buffers.fPointers[c][i] = x;
                    silent = silent && x == 0.0f;
                }
            const float level = run(ioBlock, buffers, silent ? 0.0f : 1.0f);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kFrames; ++i)
                    output[static_cast<size_t>(c)].push_back(level == 0.0f ? 0.0f : buffers.fPointers[c][i]);
        }
        return output;
    }
    float value(const std::string& iName) { return fStore->getFloat(fStore->lookupId(iName.c_str())); }
    void set(const std::string& iName, float iValue)
    {
        fStore->setFloat(Model::findOrCreateFloatObject(fStore, iName.c_str(), 0.0f), iValue);
    }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(4096);
    std::shared_ptr<Model::iObserverHandle> fHandleA = fStore->createObserverHandle(nullptr, false);
    std::shared_ptr<Model::iObserverHandle> fHandleB = fStore->createObserverHandle(nullptr, false);
    std::shared_ptr<Block::cBlockFactory> fFactory = Block::createBlockFactory();
};

// Two channels of iFrames frames of the reproducible noise, left and right frame by frame.
inline std::vector<std::vector<float>> noiseSignal(int iFrames)
{
    std::vector<std::vector<float>> signal(2);
    cNoise source;
    for (int i = 0; i < iFrames; ++i)
    {
        signal[0].push_back(source.next());
        signal[1].push_back(source.next());
    }
    return signal;
}

// An impulse of iValue at iFrame on both channels of a signal iLength frames long.
inline std::vector<std::vector<float>> impulse(int iLength, int iFrame, float iValue = 1.0f)
{
    std::vector<std::vector<float>> signal(2, std::vector<float>(static_cast<size_t>(iLength), 0.0f));
    signal[0][static_cast<size_t>(iFrame)] = iValue;
    signal[1][static_cast<size_t>(iFrame)] = iValue;
    return signal;
}

} // namespace qrvtest
