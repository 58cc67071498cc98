// The wrapper library as a host loads it: it runs the engine library staged beside it under its mode
// string, and the host sees the same plug-in as the engine library's.
#include "platform/vst24/cHostedEffect.h"
#include "platform/vst24/cPluginLibrary.h"
#include "tests/plugwrap/PlugWrapTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kBlock = 200;

// One library hosted for the test, kept mapped; it records what the effect reports and answers the time.
class cTestHost : public vst24::iHostCallbacks
{
public:
    explicit cTestHost(const char* iPath) : fLibrary(iPath, true)
    {
        EXPECT_TRUE(fHosted.attach(fLibrary.makeEffect(*this), this));
        fHosted.open();
        fTime.sampleRate = 48000;
        fTime.tempo = 120;
        fTime.timeSigNumerator = 4;
        fTime.timeSigDenominator = 4;
        fTime.flags = vst24::eTime_Playing | vst24::eTime_TempoValid | vst24::eTime_PpqValid |
                      vst24::eTime_TimeSigValid;
    }
    ~cTestHost() override
    {
        fHosted.setMains(false);
        fHosted.close();
    }
    intptr_t hostCallback(vst24::AEffect*, int32_t iOpcode, int32_t iIndex, intptr_t, void*, float) override
    {
        switch (iOpcode)
        {
        case vst24::eHost_Version:
            return vst24::kVstVersion;
        case vst24::eHost_GetTime:
            fTimeQueries.fetch_add(1);
            return reinterpret_cast<intptr_t>(&fTime);
        case vst24::eHost_Automate:
        case vst24::eHost_BeginEdit:
        case vst24::eHost_EndEdit:
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fReports.push_back(std::to_string(iOpcode) + ":" + std::to_string(iIndex));
            return 1;
        }
        default:
            return 0;
        }
    }
    void resume()
    {
        fHosted.setSampleRate(48000);
        fHosted.setBlockSize(kBlock);
        fHosted.prepare(16);
        fHosted.setMains(true);
        for (auto& channel : fChannels)
            channel.assign(kBlock, 1.0f);
        for (size_t k = 0; k < fChannels.size(); ++k)
            fPointers[k] = fChannels[k].data();
    }
    // One block with its events, the time moving on. [audio]
    void block(const std::vector<cMidiEvent>& iEvents)
    {
        fHosted.processEvents(iEvents.data(), static_cast<int>(iEvents.size()));
        fHosted.process(nullptr, fPointers.data(), kBlock);
        fTime.samplePos += kBlock;
        fTime.ppqPos += kBlock / 48000.0 * 2;
    }

    vst24::cPluginLibrary fLibrary;
    vst24::cHostedEffect fHosted;
    vst24::VstTimeInfo fTime{};
    std::atomic<int> fTimeQueries{0};
    std::mutex fMutex;
    std::vector<std::string> fReports;
    std::array<std::vector<float>, 16> fChannels;
    std::array<float*, 16> fPointers{};
};

cMidiEvent note(int iFrame, int iKey)
{
    cMidiEvent event;
    event.fTime = iFrame;
    event.fStatus = 0x99;
    event.fData1 = static_cast<uint8_t>(iKey);
    event.fData2 = 100;
    return event;
}

TEST(WrapperLibrary, PresentsTheEngineLibrarysIdentityParametersAndLatency)
{
    cTestHost engine(QRV_VST_PLUGIN);
    cTestHost wrapper(QRV_VST_WRAPPER);
    const vst24::cHostedEffect& e = engine.fHosted;
    const vst24::cHostedEffect& w = wrapper.fHosted;
    EXPECT_EQ(w.uniqueId(), e.uniqueId());
    EXPECT_EQ(w.version(), e.version());
    EXPECT_EQ(w.flags(), e.flags());
    EXPECT_EQ(w.numInputs(), 0);
    EXPECT_EQ(w.numOutputs(), 16);
    EXPECT_EQ(w.numOutputs(), e.numOutputs());
    EXPECT_EQ(w.initialDelay(), 64);
    EXPECT_EQ(w.effectName(), e.effectName());
    EXPECT_EQ(w.vendorString(), e.vendorString());
    EXPECT_EQ(w.category(), e.category());
    ASSERT_EQ(w.numParams(), e.numParams());
    ASSERT_GT(w.numParams(), 0);
    EXPECT_EQ(w.paramName(0), e.paramName(0));
    w.setParameter(0, 0.25f);
    e.setParameter(0, 0.25f);
    EXPECT_EQ(w.getParameter(0), 0.25f);
    EXPECT_EQ(w.paramDisplay(0), e.paramDisplay(0));
    for (int k : {0, 1, 2, 15})
    {
        vst24::VstPinProperties a{}, b{};
        EXPECT_EQ(w.pinProperties(false, k, a), e.pinProperties(false, k, b));
        EXPECT_STREQ(a.label, b.label) << k;
        EXPECT_EQ(a.flags, b.flags) << k;
    }
    wrapper.resume();
    EXPECT_EQ(w.initialDelay(), 64);
}

// The chunk is the sibling's bytes unchanged, so a state saved in one mode restores in the other.
TEST(WrapperLibrary, AStateSavedInOneModeRestoresInTheOther)
{
    cTestHost engine(QRV_VST_PLUGIN);
    cTestHost wrapper(QRV_VST_WRAPPER);
    for (const auto& [from, to] : {std::pair(&engine, &wrapper), std::pair(&wrapper, &engine)})
    {
        for (float value : {0.25f, 0.75f})
        {
            from->fHosted.setParameter(0, value);
            to->fHosted.setParameter(0, 1.0f - value);
            const std::vector<uint8_t> chunk = from->fHosted.getChunk();
            ASSERT_GT(chunk.size(), 4u);
            EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "QUIL");
            ASSERT_TRUE(to->fHosted.setChunk(chunk));
            EXPECT_EQ(to->fHosted.getParameter(0), value);
            EXPECT_EQ(to->fHosted.getChunk(), chunk);
        }
    }
}

TEST(WrapperLibrary, ProcessesMidiAndTheTimeWithoutAllocatingAndTheBypassClears)
{
    cTestHost wrapper(QRV_VST_WRAPPER);
    wrapper.resume();
    const std::vector<cMidiEvent> events = {note(3, 36), note(150, 38)};
    const std::vector<cMidiEvent> none;
    wrapper.block(events); // first block: settles lazily made state
    const int before = wrapper.fTimeQueries.load();
    {
        qrvtest::NoAllocScope noAlloc;
        for (int i = 0; i < 16; ++i)
            wrapper.block(i % 2 == 0 ? events : none);
    }
    // The sibling asks for the time every block; the wrapper asks the outer host.
    EXPECT_GE(wrapper.fTimeQueries.load() - before, 16);
    EXPECT_TRUE(wrapper.fHosted.setBypass(true));
    for (auto& channel : wrapper.fChannels)
        channel.assign(kBlock, 1.0f);
    wrapper.block(events);
    for (const auto& channel : wrapper.fChannels)
        EXPECT_EQ(channel[kBlock / 2], 0.0f);
}

// A copy of the wrapper library in a folder with no staged content beside it: its "app" folder is the
// machine root's, which holds no sibling.
TEST(WrapperLibrary, WithoutTheSiblingAlertsAndMakesNoEffect)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qrvtest::QuilloRoot domains;
            const std::string copy = domains.fRoot.sub("lib/BrevanicDrums.so");
            std::filesystem::create_directories(domains.fRoot.sub("lib"));
            std::filesystem::copy_file(QRV_VST_WRAPPER, copy);
            void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            auto main = reinterpret_cast<vst24::tPluginMain>(dlsym(library, "VSTPluginMain"));
            auto host = [](vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float) -> intptr_t
            { return iOpcode == vst24::eHost_Version ? vst24::kVstVersion : 0; };
            vst24::AEffect* effect = main(host);
            std::fprintf(stderr, "effect %s\n", effect ? "made" : "none");
            std::fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0),
        "Error! File not found.\nPlease run the Online Installer.\n\nError "
        "information: " QRV_WRAPPER_ENGINE_NAME "(.|\n)*effect none");
}

// A scanner's instance, never opened nor closed, is alive when the host unloads the wrapper: the
// sibling's effect is closed all the same and its threads stop. Before that, a last instance closing
// stops them at once.
TEST(WrapperLibrary, UnloadingWithANeverOpenedInstanceStopsTheSiblingsThreads)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto threads = []
            { return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}); };
            const auto before = threads();
            // A joined thread may still be listed for a moment after its join returned (the kernel
            // wakes the joiner before it removes the task), longer on a loaded machine.
            const auto settlesToBefore = [&]
            {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (threads() != before && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return threads() == before;
            };
            void* library = dlopen(QRV_VST_WRAPPER, RTLD_NOW | RTLD_LOCAL);
            auto main = reinterpret_cast<vst24::tPluginMain>(dlsym(library, "VSTPluginMain"));
            auto host = [](vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float) -> intptr_t
            { return iOpcode == vst24::eHost_Version ? vst24::kVstVersion : 0; };
            // The last instance closing joins both libraries' threads before the close returns.
            vst24::AEffect* alone = main(host);
            alone->dispatcher(alone, vst24::eEff_Open, 0, 0, nullptr, 0);
            alone->dispatcher(alone, vst24::eEff_Close, 0, 0, nullptr, 0);
            const bool joined = settlesToBefore();
            vst24::AEffect* first = main(host);
            vst24::AEffect* scanned = main(host);
            first->dispatcher(first, vst24::eEff_Open, 0, 0, nullptr, 0);
            first->dispatcher(first, vst24::eEff_Close, 0, 0, nullptr, 0);
            const bool running = threads() > before;
            dlclose(library);
            const bool stopped = settlesToBefore();
            std::fprintf(stderr, "%s %s %s %s\n", joined ? "joined" : "left", scanned ? "scanned" : "none",
                         running ? "running" : "idle", stopped ? "stopped" : "alive");
            std::fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "joined scanned running stopped");
}

// A host that exits without unloading, with a wrapper instance it never closed (a scanner's) or one it
// did: by the time the library's unload code runs the statics are gone, and nothing may reach for them.
// The sibling is a plug-in without threads of its own, so only the wrapper's exit is looked at.
TEST(WrapperLibrary, ExitingWithAnInstanceNeverClosedOrClosedIsClean)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool close : {false, true})
        EXPECT_EXIT(
            {
                qrvtest::QuilloRoot domains;
                qrvtest::installSibling(domains, QRV_LATENCY_EFFECT, QRV_WRAPPER_ENGINE_NAME);
                const std::string copy = domains.fRoot.sub("lib/BrevanicDrums.so");
                std::filesystem::create_directories(domains.fRoot.sub("lib"));
                std::filesystem::copy_file(QRV_VST_WRAPPER, copy);
                void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
                auto main = reinterpret_cast<vst24::tPluginMain>(dlsym(library, "VSTPluginMain"));
                auto host = [](vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float) -> intptr_t
                { return iOpcode == vst24::eHost_Version ? vst24::kVstVersion : 0; };
                vst24::AEffect* effect = main(host);
                if (effect != nullptr && close)
                    effect->dispatcher(effect, vst24::eEff_Close, 0, 0, nullptr, 0);
                std::fprintf(stderr, "made %s\n", effect ? "one" : "none");
                std::fflush(stderr);
                std::exit(3);
            },
            testing::ExitedWithCode(3), "made one")
            << (close ? "closed" : "never closed");
}
} // namespace
