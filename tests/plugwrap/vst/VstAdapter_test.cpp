#include "platform/PlugWrap/StateChunk.h"
#include "platform/vst24/VstInterface.h"
#include "tests/plugwrap/PlugWrapTestSupport.h"
#include "tests/support/NoAllocScope.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
std::atomic<int> sHostVersion{2400};
std::atomic<intptr_t> sProcessLevel{0};
vst24::VstTimeInfo sTime{};

intptr_t host(vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float)
{
    switch (iOpcode)
    {
    case vst24::eHost_Version:
        return sHostVersion.load();
    case vst24::eHost_GetTime:
        return reinterpret_cast<intptr_t>(&sTime);
    case vst24::eHost_GetCurrentProcessLevel:
        return sProcessLevel.load();
    default:
        return 0; // as real hosts answer rate and block size queries
    }
}

std::string threadNames()
{
    std::string names;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (dirent* entry = readdir(dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            char buffer[64] = {};
            if (FILE* file =
                    std::fopen((std::string("/proc/self/task/") + entry->d_name + "/comm").c_str(), "r"))
            {
                if (std::fgets(buffer, sizeof buffer, file) == nullptr)
                    buffer[0] = 0;
                std::fclose(file);
            }
            names += buffer;
        }
        closedir(dir);
    }
    return names;
}

int threadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// The library loaded for the test's life (kept mapped: what its statics hold is not a leak).
class VstLibrary : public qrvtest::PlugFixture
{
protected:
    VstLibrary()
    {
        writeParams();
        fLibrary = dlopen(QRV_VST_PLUGIN, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        EXPECT_NE(fLibrary, nullptr) << dlerror();
        fMain = reinterpret_cast<vst24::tPluginMain>(dlsym(fLibrary, "VSTPluginMain"));
    }
    ~VstLibrary() override
    {
        if (fEffect)
            dispatch(vst24::eEff_Close);
        dlclose(fLibrary);
    }
    vst24::AEffect& open()
    {
        fEffect = fMain(host);
        EXPECT_NE(fEffect, nullptr);
        dispatch(vst24::eEff_Open);
        return *fEffect;
    }
    intptr_t dispatch(int32_t iOpcode, int32_t iIndex = 0, intptr_t iValue = 0, void* iPtr = nullptr,
                      float iOpt = 0)
    {
        return fEffect->dispatcher(fEffect, iOpcode, iIndex, iValue, iPtr, iOpt);
    }
    void resume(double iRate, int iBlock)
    {
        dispatch(vst24::eEff_SetSampleRate, 0, 0, nullptr, static_cast<float>(iRate));
        dispatch(vst24::eEff_SetBlockSize, 0, iBlock);
        dispatch(vst24::eEff_MainsChanged, 0, 1);
    }

    void* fLibrary = nullptr;
    vst24::tPluginMain fMain = nullptr;
    vst24::AEffect* fEffect = nullptr;
};

TEST_F(VstLibrary, TheEffectCarriesTheIdentity)
{
    vst24::AEffect& effect = open();
    EXPECT_EQ(effect.magic, vst24::kEffectMagic);
    EXPECT_EQ(effect.uniqueID, 0x71614b56);
    EXPECT_EQ(effect.version, 219842);
    // Has an editor, replacing, chunks, synthesiser.
    EXPECT_EQ(effect.flags, 0x131);
    EXPECT_EQ(effect.numInputs, 0);
    // The library plays the default content staged beside it.
    EXPECT_EQ(effect.numOutputs, 16);
    EXPECT_EQ(effect.initialDelay, 64);
    // The master, each piece's level and mute, the groove's play switch, the effects and the mapping.
    EXPECT_EQ(effect.numParams, 33);
    char text[80];
    std::memset(text, 'z', sizeof text);
    dispatch(vst24::eEff_GetEffectName, 0, 0, text);
    EXPECT_STREQ(text, "Brevanic Drums");
    dispatch(vst24::eEff_GetVendorString, 0, 0, text);
    EXPECT_STREQ(text, "QRV Audio");
    EXPECT_EQ(dispatch(vst24::eEff_GetPlugCategory), 2);
    EXPECT_EQ(dispatch(vst24::eEff_GetVstVersion), 2400);
    EXPECT_EQ(dispatch(vst24::eEff_GetVendorVersion), 219842);
}

// Without a display (unset, empty, or no server answering) the editor still has its size, and opening
// one answers 0 without JUCE's window code.
TEST_F(VstLibrary, HeadlessTheEditorHasItsSizeAndDoesNotOpen)
{
    qrvtest::cScopedEnv display("DISPLAY", nullptr);
    for (const char* value : {static_cast<const char*>(nullptr), "", ":59999"})
    {
        display.set(value);
        if (fEffect == nullptr)
            open();
        vst24::ERect* rect = nullptr;
        ASSERT_EQ(dispatch(vst24::eEff_EditGetRect, 0, 0, &rect), 1);
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->top, 0);
        EXPECT_EQ(rect->left, 0);
        EXPECT_EQ(rect->bottom, 600);
        EXPECT_EQ(rect->right, 900);
        EXPECT_EQ(dispatch(vst24::eEff_EditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t{0x1234})), 0);
        EXPECT_EQ(dispatch(vst24::eEff_EditIdle), 1);
        EXPECT_EQ(dispatch(vst24::eEff_EditClose), 1);
        EXPECT_EQ(dispatch(vst24::eEff_EditGetRect, 0, 0, nullptr), 0);
    }
}

TEST_F(VstLibrary, AnswersCanDoExactly)
{
    open();
    const std::vector<std::pair<const char*, intptr_t>> cases = {{"receiveVstEvents", 1},
                                                                 {"receiveVstMidiEvent", 1},
                                                                 {"receiveVstMidiEvents", 1},
                                                                 {"sendVstEvents", -1},
                                                                 {"sendVstMidiEvent", -1},
                                                                 {"sendVstMidiEvents", -1},
                                                                 {"receiveVstTimeInfo", 1},
                                                                 {"conformsToWindowRules", 1},
                                                                 {"bypass", 1},
                                                                 {"openCloseAnyThread", -1},
                                                                 {"Bypass", 0},
                                                                 {"bypass ", 0},
                                                                 {"receiveVstMidiEventss", 0},
                                                                 {"", 0},
                                                                 {"somethingElse", 0}};
    for (const auto& [text, answer] : cases)
        EXPECT_EQ(dispatch(vst24::eEff_CanDo, 0, 0, const_cast<char*>(text)), answer) << text;
}

TEST_F(VstLibrary, PinsArrangementsAndTail)
{
    open();
    vst24::VstPinProperties pin{};
    EXPECT_EQ(dispatch(vst24::eEff_GetOutputProperties, 15, 0, &pin), 1);
    EXPECT_NE(pin.flags & vst24::ePin_IsActive, 0);
    EXPECT_NE(pin.label[0], 0);
    EXPECT_EQ(dispatch(vst24::eEff_GetOutputProperties, 16, 0, &pin), 0);
    EXPECT_EQ(dispatch(vst24::eEff_GetInputProperties, 0, 0, &pin), 0);
    vst24::VstSpeakerArrangementHead in{0, 0}, out{0, 16}, wrongIn{0, 2};
    EXPECT_EQ(dispatch(vst24::eEff_SetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out), 1);
    EXPECT_EQ(dispatch(vst24::eEff_SetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&wrongIn), &out), 0);
    resume(48000, 256);
    EXPECT_EQ(dispatch(vst24::eEff_GetTailSize), 48000 * 30);
}

TEST_F(VstLibrary, AChunkRoundTripsAndABadOneKeepsTheState)
{
    vst24::AEffect& effect = open();
    effect.setParameter(&effect, 0, 0.25f);
    void* data = nullptr;
    const intptr_t size = dispatch(vst24::eEff_GetChunk, 0, 0, &data);
    ASSERT_GT(size, 6);
    const std::string saved(static_cast<char*>(data), static_cast<size_t>(size));
    EXPECT_EQ(saved.substr(0, 4), "QUIL");
    effect.setParameter(&effect, 0, 0.75f);
    EXPECT_EQ(dispatch(vst24::eEff_SetChunk, 0, size, const_cast<char*>(saved.data())), 1);
    EXPECT_EQ(effect.getParameter(&effect, 0), 0.25f);
    EXPECT_EQ(dispatch(vst24::eEff_SetChunk, 0, 5, const_cast<char*>("QUILx")), 1);
    EXPECT_EQ(effect.getParameter(&effect, 0), 0.25f);
}

TEST_F(VstLibrary, ProcessesHostMidiWithoutAllocatingAndTheBypassSilences)
{
    vst24::AEffect& effect = open();
    resume(48000, 128);
    std::vector<std::vector<float>> channels(16, std::vector<float>(128, 1.0f));
    std::vector<float*> pointers;
    for (auto& channel : channels)
        pointers.push_back(channel.data());
    float** outs = pointers.data();
    std::vector<float>& left = channels[0];
    vst24::VstMidiEvent note = qrvtest::vstMidi(5, 0x90, 36);
    vst24::VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<vst24::VstEvent*>(&note);
    effect.processReplacing(&effect, nullptr, outs, 128); // first buffer: settles lazily made state
    {
        qrvtest::NoAllocScope noAlloc;
        for (int i = 0; i < 8; ++i)
        {
            dispatch(vst24::eEff_ProcessEvents, 0, 0, &events);
            effect.processReplacing(&effect, nullptr, outs, 100 + i);
        }
    }
    std::fill(left.begin(), left.end(), 1.0f);
    EXPECT_EQ(dispatch(vst24::eEff_SetBypass, 0, 1), 1);
    effect.processReplacing(&effect, nullptr, outs, 128);
    EXPECT_EQ(left[10], 0.0f);
}

// A host calls from threads it made itself: the first call on one must find the library's thread-locals
// there already. A library loaded at run time gets them from the allocator at its first touch of one on
// a thread, unless they live in the static block (seen here: the sanitizer's hooks count every malloc).
TEST_F(VstLibrary, TheFirstCallsOnAFreshHostThreadDoNotAllocate)
{
    vst24::AEffect& effect = open();
    resume(48000, 128);
    std::vector<std::vector<float>> channels(16, std::vector<float>(128, 0.0f));
    std::vector<float*> pointers;
    for (auto& channel : channels)
        pointers.push_back(channel.data());
    float** outs = pointers.data();
    vst24::VstMidiEvent note = qrvtest::vstMidi(5, 0x90, 36);
    vst24::VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<vst24::VstEvent*>(&note);
    effect.processReplacing(&effect, nullptr, outs, 128); // first buffer: settles lazily made state
    // Each set changes the value, so that it reaches the store and its listeners.
    float value = 0.25f;
    effect.setParameter(&effect, 0, value);
    const auto setParameter = [&]
    {
        value = value == 0.25f ? 0.75f : 0.25f;
        effect.setParameter(&effect, 0, value);
    };
    const auto getParameter = [&] { EXPECT_EQ(effect.getParameter(&effect, 0), value); };
    const auto processEvents = [&] { EXPECT_EQ(dispatch(vst24::eEff_ProcessEvents, 0, 0, &events), 1); };
    const auto processReplacing = [&] { effect.processReplacing(&effect, nullptr, outs, 128); };
    // Each sequence on a thread of its own; the last one is an audio thread's, whose later calls are
    // real-time calls.
    const std::vector<std::pair<const char*, std::vector<std::function<void()>>>> sequences = {
        {"setParameter", {setParameter}},
        {"getParameter", {getParameter}},
        {"processEvents", {processEvents}},
        {"processReplacing",
         {processReplacing, setParameter, getParameter, processEvents, processReplacing}}};
    for (const auto& [name, calls] : sequences)
    {
        size_t allocations = 0;
        std::thread thread(
            [&, &calls = calls]
            {
                qrvtest::NoAllocScope noAlloc;
                for (const auto& call : calls)
                    call();
                allocations = noAlloc.allocations();
            });
        thread.join();
        EXPECT_EQ(allocations, 0u) << name;
    }
}

// A host's session start: the rate and block size, a resume, the session's chunk set while resumed, a
// second resume, then its first, uneven blocks. The notes sound as in a session that only resumes once,
// frame for frame.
class VstSessionStart : public VstLibrary, public ::testing::WithParamInterface<float>
{
protected:
    struct cNote
    {
        int fFrame;
        int fKey;
    };
    ~VstSessionStart() override { sProcessLevel = 0; }
    // Each block gets the notes that fall in it; the first also gets a host's reset of every channel
    // (sustain off, all notes off). Returns the left main output.
    std::vector<float> render(bool iSessionStart, const std::vector<int>& iBlocks,
                              const std::vector<cNote>& iNotes)
    {
        const float rate = GetParam();
        sProcessLevel = vst24::kProcessLevelOffline; // notes wait for their samples
        vst24::AEffect& effect = open();
        dispatch(vst24::eEff_SetSampleRate, 0, 0, nullptr, rate);
        dispatch(vst24::eEff_SetBlockSize, 0, 1024);
        dispatch(vst24::eEff_MainsChanged, 0, 1);
        if (iSessionStart)
        {
            void* data = nullptr;
            const intptr_t size = dispatch(vst24::eEff_GetChunk, 0, 0, &data);
            const std::string chunk(static_cast<char*>(data), static_cast<size_t>(size));
            dispatch(vst24::eEff_SetChunk, 0, size, const_cast<char*>(chunk.data()));
            dispatch(vst24::eEff_MainsChanged, 0, 1);
        }
        int total = 0;
        for (int frames : iBlocks)
            total += frames;
        std::vector<std::vector<float>> channels(16, std::vector<float>(static_cast<size_t>(total)));
        int start = 0;
        for (int frames : iBlocks)
        {
            std::vector<vst24::VstMidiEvent> events;
            if (start == 0)
                for (int channel = 0; channel < 16; ++channel)
                    for (int controller : {64, 123})
                        events.push_back(qrvtest::vstMidi(0, 0xB0 | channel, controller, 0));
            for (const cNote& note : iNotes)
                if (note.fFrame >= start && note.fFrame < start + frames)
                    events.push_back(qrvtest::vstMidi(note.fFrame - start, 0x99, note.fKey, 100));
            std::vector<vst24::VstEvent*> slots;
            for (auto& event : events)
                slots.push_back(reinterpret_cast<vst24::VstEvent*>(&event));
            std::vector<char> list(sizeof(vst24::VstEvents) + slots.size() * sizeof(void*));
            auto* record = reinterpret_cast<vst24::VstEvents*>(list.data());
            record->numEvents = static_cast<int32_t>(slots.size());
            if (!slots.empty())
            {
                std::memcpy(list.data() + offsetof(vst24::VstEvents, events), slots.data(),
                            slots.size() * sizeof(void*));
                dispatch(vst24::eEff_ProcessEvents, 0, 0, record);
            }
            std::vector<float*> outs;
            for (auto& channel : channels)
                outs.push_back(channel.data() + start);
            effect.processReplacing(&effect, nullptr, outs.data(), frames);
            start += frames;
        }
        dispatch(vst24::eEff_MainsChanged, 0, 0);
        dispatch(vst24::eEff_Close);
        fEffect = nullptr;
        return channels[0];
    }
    // iBlocks, then blocks of 1024 frames up to at least iLength.
    static std::vector<int> blocksFor(std::vector<int> iBlocks, int iLength)
    {
        int total = 0;
        for (int frames : iBlocks)
            total += frames;
        for (; total < iLength; total += 1024)
            iBlocks.push_back(1024);
        return iBlocks;
    }
    // The first frame from iFrom on whose sample is not 0.
    static int firstSound(const std::vector<float>& iOut, int iFrom)
    {
        for (size_t i = static_cast<size_t>(iFrom); i < iOut.size(); ++i)
            if (iOut[i] != 0.0f)
                return static_cast<int>(i);
        return -1;
    }
    // Frames from each note to the first sample after it louder than -40 dBFS.
    static std::vector<int> onsets(const std::vector<float>& iOut, const std::vector<cNote>& iNotes)
    {
        std::vector<int> delays;
        for (const cNote& note : iNotes)
        {
            size_t i = static_cast<size_t>(note.fFrame);
            while (i < iOut.size() && std::fabs(iOut[i]) <= 0.01f)
                ++i;
            delays.push_back(static_cast<int>(i) - note.fFrame);
        }
        return delays;
    }

    static constexpr int kLength = 60000;
    const std::vector<cNote> kNotes = {{1000, 36}, {13001, 36}, {25017, 36}, {37050, 36}, {49063, 36}};
};

TEST_P(VstSessionStart, NotesSoundAsAfterASingleResume)
{
    const std::vector<int> blocks = blocksFor({704, 64, 256}, kLength);
    const std::vector<float> plain = render(false, blocks, kNotes);
    const std::vector<float> session = render(true, blocks, kNotes);
    // Nothing before the first note's internal block is out (the resampler's taps reach a few frames
    // ahead of a note's own start).
    EXPECT_GT(firstSound(plain, 0), kNotes[0].fFrame + 64 - 8);
    EXPECT_LE(firstSound(plain, 0), kNotes[0].fFrame + 64);
    EXPECT_EQ(session, plain);
}

// An offline export as a host runs it: about two seconds of pre-roll in blocks of 1024, the roll starting
// within a block (that block split in three, at a point that differs from run to run), then kick, snare
// and kick one beat apart. Every note sounds as long after the frame it came at as after a single resume
// with whole blocks: the engine's fixed 64 frames, wherever the roll starts.
TEST_P(VstSessionStart, EveryNoteOfAnExportSoundsAsAfterASingleResume)
{
    const int beat = static_cast<int>(GetParam()) / 2;
    for (int first : {704, 688})
    {
        const int start = 199 * 1024 + first;
        const std::vector<cNote> notes = {{start + beat, 36}, {start + 2 * beat, 38}, {start + 3 * beat, 36}};
        std::vector<int> head(199, 1024);
        head.insert(head.end(), {first, 64, 1024 - 64 - first});
        const std::vector<int> plain = onsets(render(false, blocksFor({}, start + 4 * beat), notes), notes);
        EXPECT_GT(plain[0], 64);
        EXPECT_EQ(onsets(render(true, blocksFor(head, start + 4 * beat), notes), notes), plain) << first;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, VstSessionStart, ::testing::Values(96000.0f, 88200.0f));

TEST(VstEntry, OnlyAHostAnsweringVersionZeroGetsNoEffect)
{
    qrvtest::QuilloRoot domains;
    domains.write("app", "Params.csv", qrvtest::kPlugParams);
    void* library = dlopen(QRV_VST_PLUGIN, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr);
    auto main = reinterpret_cast<vst24::tPluginMain>(dlsym(library, "VSTPluginMain"));
    for (int version : {0, 2, 2400})
    {
        sHostVersion = version;
        vst24::AEffect* effect = main(host);
        EXPECT_EQ(effect != nullptr, version != 0) << version;
        if (effect == nullptr)
            continue;
        // Scanners ask for the category before they open the effect, or never open it.
        EXPECT_EQ(effect->dispatcher(effect, vst24::eEff_GetPlugCategory, 0, 0, nullptr, 0), 2);
        effect->dispatcher(effect, vst24::eEff_Close, 0, 0, nullptr, 0);
    }
    sHostVersion = 2400;
    dlclose(library);
}

TEST(VstEntry, UnloadingWithANeverOpenedSecondInstanceStopsTheLibrarysThreads)
{
    // In a fresh child (the other tests keep the library mapped) that ends without the exit-time leak
    // check: what the unloaded library's statics held can no longer be reached and would read as leaks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qrvtest::QuilloRoot domains;
            domains.write("app", "Params.csv", qrvtest::kPlugParams);
            const int before = threadCount();
            void* library = dlopen(QRV_VST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
            auto main = reinterpret_cast<vst24::tPluginMain>(dlsym(library, "VSTPluginMain"));
            vst24::AEffect* first = main(host);
            vst24::AEffect* scanned = main(host);
            first->dispatcher(first, vst24::eEff_Open, 0, 0, nullptr, 0);
            first->dispatcher(first, vst24::eEff_Close, 0, 0, nullptr, 0);
            const bool running = threadCount() > before;
            dlclose(library);
            const bool stopped = threadCount() == before;
            std::fprintf(stderr, "%s %s %s\n", scanned ? "scanned" : "none", running ? "running" : "idle",
                         stopped ? "stopped" : "alive");
            std::fprintf(stderr, "%s\n", threadNames().c_str());
            std::fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "scanned running stopped");
}

// What a scanner process left: its exit status and its two output streams.
struct cScan
{
    int fExit = -1;
    std::string fOut;
    std::string fErr;
};

// The scanner started in iFolder when one is given.
cScan scan(const qrvtest::TempRoot& iRoot, const char* iLibrary, bool iClose, const std::string& iFolder = {})
{
    const std::string out = iRoot.sub("stdout.txt"), err = iRoot.sub("stderr.txt");
    std::string program = QRV_SCAN_PROBE, library = iLibrary, keep = "--no-close";
    char* argv[] = {program.data(), library.data(), iClose ? nullptr : keep.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!iFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, iFolder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cScan result;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        result.fExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.fOut = qrvtest::TempRoot::readFile(out);
    result.fErr = qrvtest::TempRoot::readFile(err);
    return result;
}

// A scanner reads its answer from the standard output of a process that opens and asks the effect, closes
// it or not, and exits without unloading the library: that output holds the answer alone, whatever the
// library logs, and the exit runs no code of a JUCE or a thread already gone (JUCE's assertions speak on
// standard error).
class VstScanner : public ::testing::TestWithParam<bool>
{
};

TEST_P(VstScanner, StandardOutputHoldsOnlyTheAnswerAndTheExitIsClean)
{
    qrvtest::QuilloRoot domains;
    const std::string answer = "VST|Brevanic Drums|0:16|2|1|0x71614b56|33 params|editor\n";
    const cScan engine = scan(domains.fRoot, QRV_VST_PLUGIN, GetParam());
    EXPECT_EQ(engine.fExit, 0);
    EXPECT_EQ(engine.fOut, answer);
    EXPECT_EQ(engine.fErr, "");
    // The wrapper names no log file: its lines go to standard error.
    const cScan wrapper = scan(domains.fRoot, QRV_VST_WRAPPER, GetParam());
    EXPECT_EQ(wrapper.fExit, 0) << wrapper.fErr;
    EXPECT_EQ(wrapper.fOut, answer);
    EXPECT_EQ(wrapper.fErr.find("JUCE Assertion"), std::string::npos) << wrapper.fErr;
}

INSTANTIATE_TEST_SUITE_P(ClosedOrNot, VstScanner, ::testing::Bool());

// A host that takes a user's relative path (a script language's foreign-function module) loads the library
// by it: the library finds its content and its kit beside itself, not beside the host program.
class VstScannerByRelativePath : public ::testing::TestWithParam<const char*>
{
};

TEST_P(VstScannerByRelativePath, FindsTheContentAndTheKitBesideTheLibrary)
{
    qrvtest::QuilloRoot domains;
    const std::filesystem::path library = GetParam();
    const std::filesystem::path relative = library.parent_path().filename() / library.filename();
    const cScan scanned = scan(domains.fRoot, relative.c_str(), true, library.parent_path().parent_path());
    EXPECT_EQ(scanned.fExit, 0) << scanned.fErr;
    EXPECT_EQ(scanned.fOut, "VST|Brevanic Drums|0:16|2|1|0x71614b56|33 params|editor\n") << scanned.fErr;
    EXPECT_EQ(scanned.fErr.find("no content found"), std::string::npos) << scanned.fErr;
    EXPECT_EQ(scanned.fErr.find("no kit found"), std::string::npos) << scanned.fErr;
}

INSTANTIATE_TEST_SUITE_P(Libraries, VstScannerByRelativePath,
                         ::testing::Values(QRV_VST_PLUGIN, QRV_VST_WRAPPER),
                         [](const auto& iInfo)
                         { return std::string(iInfo.param) == QRV_VST_PLUGIN ? "Engine" : "Wrapper"; });

// The wrapper's folder copied as a user installs it, links followed (cp -rL): the engine it runs is a copy
// then, inside the folder's content, and still finds that content. A scanner that walks the folder for
// libraries finds the wrapper alone.
TEST(VstScanner, ACopiedWrapperFolderScansAsTheEngineAndHoldsOneLibrary)
{
    qrvtest::QuilloRoot domains;
    const std::filesystem::path copy = domains.fRoot.sub("vst/BrevanicDrums");
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy(std::filesystem::path(QRV_VST_WRAPPER).parent_path(), copy,
                          std::filesystem::copy_options::recursive);
    std::vector<std::string> libraries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(copy))
    {
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
        if (entry.is_regular_file() && entry.path().extension() == ".so")
            libraries.push_back(entry.path().lexically_relative(copy).string());
    }
    EXPECT_EQ(libraries, std::vector<std::string>{"BrevanicDrums.so"});
    const cScan wrapper = scan(domains.fRoot, (copy / "BrevanicDrums.so").c_str(), true);
    EXPECT_EQ(wrapper.fExit, 0) << wrapper.fErr;
    EXPECT_EQ(wrapper.fOut, "VST|Brevanic Drums|0:16|2|1|0x71614b56|33 params|editor\n") << wrapper.fErr;
    EXPECT_EQ(wrapper.fErr.find("no content found"), std::string::npos) << wrapper.fErr;
}
} // namespace
