// The kit the build makes from GMRockKit, read as the sampler reads it: every stack through the manager,
// every sample through windows at random positions, compared with a whole-file decode.
#include "platform/audio/KVSampler/CreateStack.h"
#include "platform/audio/KVSampler/cAESampleWindow.h"
#include "platform/audio/KVSampler/scAESampleManager.h"
#include "tests/sampler/KitListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#ifdef QRV_KIT_DIR
namespace
{
std::string ReadText(const std::string& iPath)
{
    std::ifstream in(iPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

template <class tCondition> bool WaitFor(tCondition iCondition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!iCondition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class BuiltKit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AEScanSampleFolder(fManager, QRV_KIT_DIR);
        for (const auto& file : std::filesystem::directory_iterator(QRV_KIT_DIR))
            if (file.path().extension() == ".stackv3")
            {
                const std::string name = file.path().filename().string();
                fStacks[{std::stoi(name.substr(0, 6)), name.substr(7, 3)}] =
                    CreateStack(name, ReadText(file.path().string()), 1, 16.0f, 0, &fManager);
            }
        for (auto& [key, stack] : fStacks)
            for (cAEStackLayer& layer : stack->fLayers)
                for (const cAEAlternate& alt : layer.fAlts)
                    for (iAESampleDataSupplier* s : alt)
                        if (s)
                            fSuppliers.insert(dynamic_cast<cAEOMACSample*>(s));
    }
    void TearDown() override
    {
        for (auto& [key, stack] : fStacks)
            stack->ChangeUseCountAll(-1, nullptr);
        fManager.Stop();
    }

    // Reads every sample through a window at random positions and compares with its whole decode.
    void ReadEverySampleAtRandom(uint32_t iSeed)
    {
        uint32_t random = iSeed;
        cAESampleWindow window;
        window.Reset(44100.0);
        for (cAEOMACSample* sample : fSuppliers)
        {
            cAEOMACData whole(std::make_shared<cAEFileSampleStream>(std::string(QRV_KIT_DIR) + "/" +
                                                                        sample->GetName() + ".omac",
                                                                    sample->GetName()),
                              nullptr);
            std::vector<float> left, right;
            whole.DecodeAll(left, right);
            window.Start(sample, 1.0, 0);
            for (int i = 0; i < 12; ++i)
            {
                random = random * 214013u + 2531011u;
                const int p = int((random >> 8) % uint32_t(sample->GetLength()));
                window.Fill(p, 52);
                // Frames past the length are the last block's padding or zeros: not compared.
                for (int f = 0; f < 52 && size_t(p + f) < left.size(); ++f)
                {
                    const size_t at = size_t(p + f);
                    ASSERT_EQ(window.fLeft[p - window.fWindowStart + f], left[at])
                        << sample->GetName() << " " << at;
                    ASSERT_EQ(window.fRight[p - window.fWindowStart + f], right[at])
                        << sample->GetName() << " " << at;
                }
            }
        }
        window.Reset(44100.0);
    }

    scAESampleManager fManager;
    std::map<std::pair<int, std::string>, std::shared_ptr<scAEStack>> fStacks;
    std::set<cAEOMACSample*> fSuppliers;
};

TEST_F(BuiltKit, EveryStackHasTheLayersMakeKitPrinted)
{
    std::map<int, std::map<std::string, int>> built;
    for (auto& [key, stack] : fStacks)
        built[key.first][key.second] = int(stack->fLayers.size());
    EXPECT_EQ(built, qrvtest::ReadKitListing(QRV_KIT_LISTING));
    EXPECT_GE(fStacks.size(), 18u);
    for (auto& [key, stack] : fStacks)
        for (const cAEStackLayer& layer : stack->fLayers)
        {
            ASSERT_EQ(layer.fAlts.size(), 1u);
            EXPECT_NE(layer.fAlts[0][1], nullptr) << key.first << key.second; // the "OH" channel
            EXPECT_GT(layer.fEnvPointCount, 0);
        }
}

// No hit ends in a step: every sample's last frame is at least 60 dB under its peak, and its last 5 ms,
// with the step from its last frame into the silence after it, take no step larger than the sound takes
// before them.
TEST_F(BuiltKit, EverySampleEndsWithoutAStep)
{
    int samples = 0;
    for (const auto& file : std::filesystem::directory_iterator(QRV_KIT_DIR))
    {
        if (file.path().extension() != ".omac")
            continue;
        SCOPED_TRACE(file.path().filename().string());
        cAEOMACData data(
            std::make_shared<cAEFileSampleStream>(file.path().string(), file.path().stem().string()),
            nullptr);
        std::vector<float> channels[2];
        data.DecodeAll(channels[0], channels[1]);
        const size_t frames = channels[0].size(), ending = size_t(0.005 * data.fSampleRate);
        ASSERT_GT(frames, ending);
        float peak = 0.0f, last = 0.0f, own = 0.0f, end = 0.0f;
        for (const std::vector<float>& channel : channels)
        {
            for (size_t i = 0; i < frames; ++i)
                peak = std::max(peak, std::fabs(channel[i]));
            for (size_t i = 1; i < frames; ++i)
            {
                float& largest = i < frames - ending ? own : end;
                largest = std::max(largest, std::fabs(channel[i] - channel[i - 1]));
            }
            last = std::max(last, std::fabs(channel.back()));
        }
        end = std::max(end, last);
        EXPECT_LE(20.0 * std::log10(last / peak + 1e-30), -60.0);
        EXPECT_LE(end, own);
        ++samples;
    }
    EXPECT_GE(samples, 80);
}

TEST_F(BuiltKit, WindowsReadWhatAWholeDecodeGivesFromJobsAndUnderruns)
{
    ASSERT_FALSE(fSuppliers.empty());
    fManager.Start();
    for (auto& [key, stack] : fStacks)
    {
        stack->ChangeUseCountAll(1, nullptr);
        stack->RequestLoadAll(3, 0, 32768, nullptr);
    }
    ASSERT_TRUE(WaitFor(
        [&]
        {
            for (auto& [key, stack] : fStacks)
            {
                int heads = 0, full = 0, total = 0;
                stack->GetLoadStatus(&heads, &full, &total, nullptr, false);
                if (heads != total)
                    return false;
            }
            return true;
        }));
    // Without the worker every cluster beyond the heads is an underrun.
    fManager.Stop();
    ReadEverySampleAtRandom(1);
    int underruns = 0;
    for (cAEOMACSample* sample : fSuppliers)
        underruns += sample->GetUnderrunCount();
    EXPECT_GT(underruns, 0);

    // With the worker, clusters come from jobs (the window asks 32,768 frames ahead).
    fManager.Start();
    for (auto& [key, stack] : fStacks)
        stack->RequestLoadAll(4, 32768, -1, nullptr);
    ASSERT_TRUE(WaitFor([&] { return fManager.IsIdle(); }));
    const int64_t steps = fManager.GetStepCount();
    EXPECT_GT(steps, 0);
    ReadEverySampleAtRandom(2);
    ASSERT_TRUE(WaitFor([&] { return fManager.IsIdle(); }));
    EXPECT_GT(fManager.GetStepCount(), steps); // the windows' look-ahead requests ran as jobs
}
} // namespace
#endif
