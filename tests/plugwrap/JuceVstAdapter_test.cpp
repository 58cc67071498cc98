#include "platform/PlugWrap/JUCE/JuceVstAdapter.h"

#include "engine/Quillo/cPlugWrapRebootProxy.h"
#include "engine/Quillo/cQuilloInstance.h"

#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/PlugWrap/JUCE/PluginFilter.h"
#include "platform/PlugWrap/StateChunk.h"

#include "tests/plugwrap/HeldPushProbe.h"
#include "tests/plugwrap/IdleTurns.h"
#include "tests/plugwrap/PlugWrapTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The adapter in this process over the test's own content, so scripts and exact output are the test's.
namespace
{
// What the host was told, and the position it reports.
struct cHostRecord
{
    std::mutex fMutex;
    std::vector<std::string> fCalls;
    vst24::VstTimeInfo fTime{};
    std::atomic<intptr_t> fProcessLevel{vst24::kProcessLevelRealtime};

    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fCalls;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fCalls.clear();
    }
};
cHostRecord sHost;

intptr_t recordingHost(vst24::AEffect*, int32_t iOpcode, int32_t iIndex, intptr_t, void*, float iOpt)
{
    const auto record = [](std::string iCall)
    {
        std::lock_guard<std::mutex> lock(sHost.fMutex);
        sHost.fCalls.push_back(std::move(iCall));
    };
    switch (iOpcode)
    {
    case vst24::eHost_Version:
        return 2400;
    case vst24::eHost_GetTime:
        return reinterpret_cast<intptr_t>(&sHost.fTime);
    case vst24::eHost_GetCurrentProcessLevel:
        return sHost.fProcessLevel.load();
    case vst24::eHost_Automate:
        record("automate " + std::to_string(iIndex) + " " + std::to_string(iOpt));
        return 1;
    case vst24::eHost_BeginEdit:
        record("begin " + std::to_string(iIndex));
        return 1;
    case vst24::eHost_EndEdit:
        record("end " + std::to_string(iIndex));
        return 1;
    case vst24::eHost_IOChanged:
        record("io changed");
        return 1;
    default:
        return 0;
    }
}

// A playing host whose position in quarter notes is its sample position / 32768, exactly.
constexpr double kRate = 48000.0;
constexpr double kTempo = 87.890625;
void hostAt(double iSamplePos)
{
    vst24::VstTimeInfo& time = sHost.fTime;
    time = vst24::VstTimeInfo{};
    time.samplePos = iSamplePos;
    time.sampleRate = kRate;
    time.tempo = kTempo;
    time.ppqPos = iSamplePos * kTempo / (60.0 * kRate);
    time.timeSigNumerator = 4;
    time.timeSigDenominator = 4;
    time.flags =
        vst24::eTime_Playing | vst24::eTime_PpqValid | vst24::eTime_TempoValid | vst24::eTime_TimeSigValid;
}

const char* const kParams = "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                            "PlugWidth,float,900\nPlugHeight,float,600\n"
                            "OutChannels,float,2,,,\n"
                            "Vol,float,0.5,%,1,1\n"
                            "Drive,float,0.5,sdb,1,1\n";

// A synth through a gain the script moves with the host position, so timing and position both show.
const std::string kSynthBoot =
    std::string(qrvtest::kSynthThroughGainBoot) +
    "function process() cpp:set('Vol', 0.25 + cpp:get('HostPosition') / 400) end\n";

struct cNote
{
    int fPosition;
    int fStatus;
    int fNote;
};

class VstAdapter : public ::testing::Test
{
protected:
    ~VstAdapter() override
    {
        for (vst24::AEffect* effect : fEffects)
            effect->dispatcher(effect, vst24::eEff_Close, 0, 0, nullptr, 0);
        sHost.clear();
        sHost.fProcessLevel = vst24::kProcessLevelRealtime;
    }
    vst24::AEffect& open(const std::string& iParams, const std::string& iAudioBoot)
    {
        fDomains.write("app", "Params.csv", iParams);
        fDomains.write("app", "AudioBoot.lua", iAudioBoot);
        vst24::AEffect* effect = createVstEffect(recordingHost);
        EXPECT_NE(effect, nullptr);
        fEffects.push_back(effect);
        dispatch(*effect, vst24::eEff_Open);
        return *effect;
    }
    void close(vst24::AEffect& ioEffect)
    {
        fEffects.erase(std::find(fEffects.begin(), fEffects.end(), &ioEffect));
        dispatch(ioEffect, vst24::eEff_Close);
    }
    static intptr_t dispatch(vst24::AEffect& ioEffect, int32_t iOpcode, int32_t iIndex = 0,
                             intptr_t iValue = 0, void* iPtr = nullptr, float iOpt = 0)
    {
        return ioEffect.dispatcher(&ioEffect, iOpcode, iIndex, iValue, iPtr, iOpt);
    }
    static void resume(vst24::AEffect& ioEffect, int iBlock)
    {
        dispatch(ioEffect, vst24::eEff_SetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
        dispatch(ioEffect, vst24::eEff_SetBlockSize, 0, iBlock);
        dispatch(ioEffect, vst24::eEff_MainsChanged, 0, 1);
    }
    // Sends the notes as one host event list (built before, so sending allocates nothing).
    struct cEvents
    {
        explicit cEvents(const std::vector<cNote>& iNotes) : fMidi(iNotes.size())
        {
            fList.resize(sizeof(vst24::VstEvents) + iNotes.size() * sizeof(void*));
            auto* events = reinterpret_cast<vst24::VstEvents*>(fList.data());
            events->numEvents = static_cast<int32_t>(iNotes.size());
            auto** slots =
                reinterpret_cast<vst24::VstEvent**>(fList.data() + offsetof(vst24::VstEvents, events));
            for (size_t i = 0; i < iNotes.size(); ++i)
            {
                vst24::VstMidiEvent& midi = fMidi[i];
                midi = qrvtest::vstMidi(iNotes[i].fPosition, iNotes[i].fStatus, iNotes[i].fNote);
                slots[i] = reinterpret_cast<vst24::VstEvent*>(&midi);
            }
        }
        void send(vst24::AEffect& ioEffect)
        {
            if (!fMidi.empty())
                dispatch(ioEffect, vst24::eEff_ProcessEvents, 0, 0, fList.data());
        }
        std::vector<vst24::VstMidiEvent> fMidi;
        std::vector<char> fList;
    };

    qrvtest::QuilloRoot fDomains;
    qrvtest::AlertLog fAlerts;
    std::vector<vst24::AEffect*> fEffects;
};

// Two output channels over a stretch of frames, processed at an offset into them.
struct cOutput
{
    explicit cOutput(int iFrames) : fLeft(static_cast<size_t>(iFrames)), fRight(static_cast<size_t>(iFrames))
    {
    }
    void process(vst24::AEffect& ioEffect, int iStart, int iFrames)
    {
        float* outs[2] = {fLeft.data() + iStart, fRight.data() + iStart};
        ioEffect.processReplacing(&ioEffect, nullptr, outs, iFrames);
    }
    float energy() const
    {
        float sum = 0;
        for (size_t i = 0; i < fLeft.size(); ++i)
            sum += std::abs(fLeft[i]) + std::abs(fRight[i]);
        return sum;
    }
    std::vector<float> fLeft;
    std::vector<float> fRight;
};

TEST_F(VstAdapter, ABlockLongerThanPreparedPlaysAsPreparedBlocksWouldWithoutAllocating)
{
    constexpr int kPrepared = 100;
    constexpr int kLong = 350; // pieces of 100, 100, 100 and 50
    constexpr int kBlocks = 4;
    // Events on and beside the piece edges; the first and last lie outside the block and are clamped.
    const std::vector<cNote> notes = {{-5, 0x90, 40},  {0, 0x90, 45},   {99, 0x90, 50},  {100, 0x90, 55},
                                      {199, 0x80, 45}, {200, 0x90, 60}, {349, 0x90, 65}, {353, 0x80, 50}};
    vst24::AEffect& inPieces = open(kParams, kSynthBoot);
    vst24::AEffect& inShortBlocks = open(kParams, kSynthBoot);
    resume(inPieces, kPrepared);
    resume(inShortBlocks, kPrepared);

    // The same events in prepared-length host blocks, each timed from its own block.
    std::vector<cEvents> perShortBlock;
    for (int start = 0; start < kLong; start += kPrepared)
    {
        std::vector<cNote> share;
        for (const cNote& note : notes)
        {
            const int position = std::clamp(note.fPosition, 0, kLong - 1);
            if (position >= start && position < start + kPrepared)
                share.push_back({position - start, note.fStatus, note.fNote});
        }
        perShortBlock.emplace_back(share);
    }
    cOutput expected(kLong * kBlocks);
    for (int block = 0; block < kBlocks; ++block)
        for (int start = 0, piece = 0; start < kLong; start += kPrepared, ++piece)
        {
            const int at = block * kLong + start;
            hostAt(at);
            perShortBlock[static_cast<size_t>(piece)].send(inShortBlocks);
            expected.process(inShortBlocks, at, std::min(kPrepared, kLong - start));
        }

    cEvents whole(notes);
    cOutput actual(kLong * kBlocks);
    hostAt(0);
    {
        qrvtest::NoAllocScope noAlloc;
        for (int block = 0; block < kBlocks; ++block)
        {
            hostAt(block * kLong);
            whole.send(inPieces);
            actual.process(inPieces, block * kLong, kLong);
        }
    }
    EXPECT_GT(expected.energy(), 0.0f);
    EXPECT_EQ(actual.fLeft, expected.fLeft);
    EXPECT_EQ(actual.fRight, expected.fRight);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

TEST_F(VstAdapter, AnEmptyBlockPassesNoMidiToTheNext)
{
    vst24::AEffect& effect = open(kParams, kSynthBoot);
    resume(effect, 128);
    cEvents note({{0, 0x90, 50}});
    cOutput output(256);
    hostAt(0);
    note.send(effect);
    output.process(effect, 0, 0);
    output.process(effect, 0, 128);
    EXPECT_EQ(output.energy(), 0.0f);
    note.send(effect);
    output.process(effect, 128, 128);
    EXPECT_GT(output.energy(), 0.0f);
}

// Mains calls real hosts send between the host MIDI and the block it belongs to: a second resume keeps
// the events, a suspend drops them (they never reach a later block), a first suspend without a resume is
// harmless.
struct cMainsCase
{
    const char* fName;
    std::vector<intptr_t> fBetween;
    bool fSounds;
};

class VstAdapterMains : public VstAdapter, public ::testing::WithParamInterface<cMainsCase>
{
};

TEST_P(VstAdapterMains, HostMidiReachesTheNextBlockOnlyWhileResumedThroughout)
{
    vst24::AEffect& effect = open(kParams, kSynthBoot);
    dispatch(effect, vst24::eEff_MainsChanged, 0, 0);
    resume(effect, 128);
    cEvents note({{0, 0x90, 50}});
    cOutput output(128);
    hostAt(0);
    note.send(effect);
    for (intptr_t mains : GetParam().fBetween)
        dispatch(effect, vst24::eEff_MainsChanged, 0, mains);
    dispatch(effect, vst24::eEff_MainsChanged, 0, 1);
    output.process(effect, 0, 128);
    EXPECT_EQ(output.energy() > 0.0f, GetParam().fSounds);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, VstAdapterMains,
    ::testing::Values(cMainsCase{"none", {}, true}, cMainsCase{"resumedTwice", {1}, true},
                      cMainsCase{"suspended", {0}, false}, cMainsCase{"suspendedTwice", {0, 0}, false},
                      cMainsCase{"resumedThenSuspended", {1, 0}, false}),
    [](const ::testing::TestParamInfo<cMainsCase>& iInfo) { return std::string(iInfo.param.fName); });

TEST_F(VstAdapter, HostMidiPastTheLimitIsDroppedAndCountedAndEverythingBeforeItPlays)
{
    constexpr int kBlock = 1024;
    vst24::AEffect& effect = open(kParams, kSynthBoot);
    resume(effect, kBlock);
    // Harmless note-offs, spread so no internal block overflows, fill the list up to the limit, whose
    // last event is the one note-on; what follows it is past the limit.
    constexpr int kPast = 100;
    constexpr int kNoteOn = 900;
    std::vector<cNote> notes;
    for (int i = 0; i + 1 < kMaxHostMidiEvents; ++i)
        notes.push_back({i * kNoteOn / kMaxHostMidiEvents, 0x80, 30});
    notes.push_back({kNoteOn, 0x90, 50});
    notes.insert(notes.end(), kPast, cNote{kNoteOn + 10, 0x90, 60});
    cEvents events(notes);
    cOutput output(kBlock);
    hostAt(0);
    events.send(effect);
    output.process(effect, 0, kBlock);
    EXPECT_GT(output.energy(), 0.0f);
    const auto* filter = dynamic_cast<const JuceWrapFilter*>(getVstEffectProcessor(&effect));
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->getDroppedMidiCount(), static_cast<uint64_t>(kPast));
}

// A host position field that is not a finite number counts as one the host did not give: nothing
// that is not a number reaches the engine.
struct cTimeCase
{
    const char* fName;
    void (*fSpoil)(vst24::VstTimeInfo&);
    int32_t fFlagOfField; // the reference host leaves this flag out instead
};

class VstAdapterTime : public VstAdapter, public ::testing::WithParamInterface<cTimeCase>
{
};

TEST_P(VstAdapterTime, ANonFiniteFieldIsIgnored)
{
    const std::string boot = std::string(qrvtest::kSynthThroughGainBoot) +
                             "function process() cpp:set('Vol', 0.25 + cpp:get('HostPosition') / 4000 + "
                             "cpp:get('HostTempo') / 4000) end\n";
    vst24::AEffect& spoilt = open(kParams, boot);
    vst24::AEffect& reference = open(kParams, boot);
    constexpr int kBlock = 64;
    constexpr int kBlocks = 6;
    resume(spoilt, kBlock);
    resume(reference, kBlock);
    cEvents note({{0, 0x90, 50}});
    const auto run = [&](vst24::AEffect& ioEffect, bool iSpoil)
    {
        cOutput output(kBlock * kBlocks * 2);
        for (int block = 0; block < kBlocks; ++block)
        {
            // Long blocks too: the pieces move the position by their offset.
            const int length = block % 2 ? 2 * kBlock : kBlock;
            hostAt(block * 2 * kBlock);
            if (iSpoil)
                GetParam().fSpoil(sHost.fTime);
            else
                sHost.fTime.flags &= ~GetParam().fFlagOfField;
            if (block == 0)
                note.send(ioEffect);
            output.process(ioEffect, block * 2 * kBlock, length);
        }
        return output;
    };
    const cOutput expected = run(reference, false);
    const cOutput actual = run(spoilt, true);
    EXPECT_GT(expected.energy(), 0.0f);
    EXPECT_EQ(actual.fLeft, expected.fLeft);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
INSTANTIATE_TEST_SUITE_P(
    Fields, VstAdapterTime,
    ::testing::Values(cTimeCase{"tempoNaN", [](vst24::VstTimeInfo& ioTime) { ioTime.tempo = kNaN; },
                                vst24::eTime_TempoValid},
                      cTimeCase{"tempoInf", [](vst24::VstTimeInfo& ioTime) { ioTime.tempo = kInf; },
                                vst24::eTime_TempoValid},
                      cTimeCase{"ppqNaN", [](vst24::VstTimeInfo& ioTime) { ioTime.ppqPos = kNaN; },
                                vst24::eTime_PpqValid},
                      cTimeCase{"ppqInf", [](vst24::VstTimeInfo& ioTime) { ioTime.ppqPos = -kInf; },
                                vst24::eTime_PpqValid}),
    [](const ::testing::TestParamInfo<cTimeCase>& iInfo) { return std::string(iInfo.param.fName); });

// While the host bypasses the plug-in, an instrument without inputs is silent and one with inputs passes
// them through unchanged; without the bypass the same note sounds.
class VstAdapterBypass : public VstAdapter, public ::testing::WithParamInterface<int>
{
};

TEST_P(VstAdapterBypass, SilencesOrPassesTheInputThrough)
{
    const int inputs = GetParam();
    vst24::AEffect& effect =
        open(std::string(kParams) + "InChannels,float," + std::to_string(inputs) + ",,,\n", kSynthBoot);
    ASSERT_EQ(effect.numInputs, inputs);
    constexpr int kBlock = 128;
    resume(effect, kBlock);
    std::vector<float> in(kBlock);
    for (int i = 0; i < kBlock; ++i)
        in[static_cast<size_t>(i)] = static_cast<float>(i + 1) / kBlock;
    float* ins[2] = {in.data(), in.data()};
    cEvents note({{0, 0x90, 50}});
    const auto play = [&](bool iBypass)
    {
        dispatch(effect, vst24::eEff_SetBypass, 0, iBypass ? 1 : 0);
        cOutput output(kBlock);
        std::fill(output.fLeft.begin(), output.fLeft.end(), 7.0f);
        float* outs[2] = {output.fLeft.data(), output.fRight.data()};
        hostAt(0);
        note.send(effect);
        effect.processReplacing(&effect, ins, outs, kBlock);
        return output.fLeft;
    };
    const std::vector<float> bypassed = play(true);
    EXPECT_EQ(bypassed, inputs == 0 ? std::vector<float>(kBlock, 0.0f) : in);
    EXPECT_NE(play(false), bypassed);
}

INSTANTIATE_TEST_SUITE_P(Inputs, VstAdapterBypass, ::testing::Values(0, 2));

TEST_F(VstAdapter, AScriptChangeReachesTheHostAsAGestureAndAHostChangeIsNotEchoed)
{
    vst24::AEffect& effect = open(std::string(kParams) + "AlwaysPushAutomationToHost,float,1,,,\n",
                                  "calls = 0\nfunction process() calls = calls + 1 if calls == 2 then "
                                  "cpp:set('Drive', 0.25) end end\n");
    resume(effect, 64);
    cOutput output(64 * 4);
    hostAt(0);
    for (int block = 0; block < 4; ++block)
        output.process(effect, block * 64, 64);
    // Reported from the message thread's idle, not from the audio thread.
    const auto waitForCalls = [](size_t iCount)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (sHost.calls().size() < iCount && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    waitForCalls(3);
    EXPECT_EQ(sHost.calls(), (std::vector<std::string>{"begin 1", "automate 1 0.250000", "end 1"}));

    sHost.clear();
    effect.setParameter(&effect, 1, 0.75f);
    EXPECT_EQ(effect.getParameter(&effect, 1), 0.75f);
    output.process(effect, 0, 64);
    qrvtest::idleTurns(*getVstEffectProcessor(&effect), 3);
    EXPECT_TRUE(sHost.calls().empty());
}

// A host that sets a parameter on its audio thread while a pusher on another thread is held between its
// reservation and its commit on the queue of a registration on that parameter: the set returns at once,
// allocating nothing, and the next block's dispatch delivers the change all the same.
TEST_F(VstAdapter, AHostSetOnTheAudioThreadDoesNotWaitForAPusherHeldHalfWay)
{
    vst24::AEffect& effect = open(kParams, qrvtest::kSynthThroughGainBoot);
    resume(effect, 64);
    qrvtest::HeldPushProbe probe(effect, {"Vol"});
    ASSERT_TRUE(probe.isHeld());
    std::atomic<bool> returned{false}, dispatched{false};
    int deliveredOnAudio = -1;
    std::thread audio(
        [&]
        {
            cOutput output(64);
            output.process(effect, 0, 64);
            qrvtest::NoAllocScope noAlloc;
            effect.setParameter(&effect, 0, 0.8f);
            returned = true;
            output.process(effect, 0, 64);
            probe.dispatch();
            deliveredOnAudio = probe.deliveries(0);
            dispatched = true;
        });
    const bool inTime = qrvtest::waitUntil(returned, std::chrono::seconds(5));
    // Held until the audio thread's next block has delivered: released sooner, its change could be in
    // that same dispatch.
    if (inTime)
        qrvtest::waitUntil(dispatched, std::chrono::seconds(5));
    probe.release();
    audio.join();
    EXPECT_TRUE(inTime) << "the audio thread waited for the held pusher";
    EXPECT_EQ(deliveredOnAudio, 1);
    EXPECT_EQ(probe.lastSeen(0), 0.8f);
    // The held pusher's own change follows once it commits.
    EXPECT_EQ(probe.dispatch(), 1);
    EXPECT_EQ(probe.deliveries(0), 2);
}

// Wrapper mode in this process: the sibling plays the same content, and what its script pushes to its
// host reaches the outer host through the wrapper, gesture and all.
TEST_F(VstAdapter, InWrapperModeTheSiblingsScriptChangeReachesTheHostAsAGesture)
{
    qrvtest::installSibling(fDomains, QRV_VST_PLUGIN);
    setModeStringForTests("AAX Support.so");
    vst24::AEffect& effect = open(std::string(kParams) + "AlwaysPushAutomationToHost,float,1,,,\n",
                                  "calls = 0\nfunction process() calls = calls + 1 if calls == 2 then "
                                  "cpp:set('Drive', 0.25) end end\n");
    setModeStringForTests(nullptr);
    EXPECT_EQ(effect.numInputs, 0);
    EXPECT_EQ(effect.numOutputs, 16);
    EXPECT_EQ(effect.numParams, 2);
    EXPECT_EQ(effect.initialDelay, 64);
    resume(effect, 64);
    std::vector<std::vector<float>> channels(16, std::vector<float>(64));
    std::vector<float*> outs;
    for (auto& channel : channels)
        outs.push_back(channel.data());
    hostAt(0);
    for (int block = 0; block < 4; ++block)
        effect.processReplacing(&effect, nullptr, outs.data(), 64);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sHost.calls().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(sHost.calls(), (std::vector<std::string>{"begin 1", "automate 1 0.250000", "end 1"}));
    EXPECT_EQ(effect.getParameter(&effect, 1), 0.25f);
}

// A hosted plug-in that changes its latency: the wrapper reads it again and the outer host hears of it;
// its outputs fill the first of the wrapper's 16, the others are cleared; a block longer than prepared
// plays in prepared stretches.
TEST_F(VstAdapter, InWrapperModeTheSiblingsLatencyChangeReachesTheHostAndItsOutputsFillTheFirstOfSixteen)
{
    qrvtest::installSibling(fDomains, QRV_LATENCY_EFFECT, "Latency.so");
    setModeStringForTests("Latency.so");
    vst24::AEffect& effect = open(kParams, "");
    setModeStringForTests(nullptr);
    EXPECT_EQ(effect.numOutputs, 16);
    EXPECT_EQ(effect.initialDelay, 64);
    resume(effect, 64);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sHost.calls().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(sHost.calls(), std::vector<std::string>{"io changed"});
    EXPECT_EQ(effect.initialDelay, 128);
    // Longer than prepared: it plays in prepared stretches.
    std::vector<std::vector<float>> channels(16, std::vector<float>(100, 1.0f));
    std::vector<float*> outs;
    for (auto& channel : channels)
        outs.push_back(channel.data());
    effect.processReplacing(&effect, nullptr, outs.data(), 100);
    EXPECT_EQ(std::count(channels[0].begin(), channels[0].end(), 0.5f), 100);
    for (size_t k = 1; k < channels.size(); ++k)
        EXPECT_EQ(std::count(channels[k].begin(), channels[k].end(), 0.0f), 100) << k;

    // Events make it take a second output: silence rather than a pointer past the prepared arrays,
    // until the next resume sizes them for both.
    cEvents({{0, 0x90, 36}}).send(effect);
    effect.processReplacing(&effect, nullptr, outs.data(), 100);
    EXPECT_EQ(std::count(channels[0].begin(), channels[0].end(), 0.0f), 100);
    dispatch(effect, vst24::eEff_MainsChanged, 0, 0);
    dispatch(effect, vst24::eEff_MainsChanged, 0, 1);
    effect.processReplacing(&effect, nullptr, outs.data(), 100);
    EXPECT_EQ(std::count(channels[1].begin(), channels[1].end(), 0.5f), 100);
    EXPECT_EQ(std::count(channels[2].begin(), channels[2].end(), 0.0f), 100);

    // Each prepared stretch gets its own events, at their frames within it.
    cEvents({{10, 0x90, 36}, {63, 0x90, 37}, {64, 0x90, 38}, {99, 0x90, 39}}).send(effect);
    effect.processReplacing(&effect, nullptr, outs.data(), 100);
    std::vector<int> marked;
    for (int i = 0; i < 100; ++i)
        if (channels[0][static_cast<size_t>(i)] == 1.0f)
            marked.push_back(i);
    EXPECT_EQ(marked, (std::vector<int>{10, 63, 64, 99}));
    EXPECT_EQ(std::count(channels[0].begin(), channels[0].end(), 0.5f), 96);
}

// The outer host's time reaches the sibling as engine mode reads it: the same tempo and position drive
// the same script alike, while playing and after a jump.
TEST_F(VstAdapter, InWrapperModeTheSiblingFollowsTheHostsTimeAsEngineModeDoes)
{
    const std::string boot = "function process() cpp:set('Vol', cpp:get('HostPosition') / 400) "
                             "cpp:set('Drive', cpp:get('HostTempo') / 1000) end\n";
    vst24::AEffect& engine = open(kParams, boot);
    qrvtest::installSibling(fDomains, QRV_VST_PLUGIN);
    setModeStringForTests("AAX Support.so");
    vst24::AEffect& wrapper = open(kParams, boot);
    setModeStringForTests(nullptr);
    resume(engine, 64);
    resume(wrapper, 64);
    std::vector<std::vector<float>> channels(16, std::vector<float>(64));
    std::vector<float*> outs;
    for (auto& channel : channels)
        outs.push_back(channel.data());
    for (const double at : {0.0, 64.0, 128.0, 96000.0, 96064.0})
    {
        hostAt(at);
        engine.processReplacing(&engine, nullptr, outs.data(), 64);
        wrapper.processReplacing(&wrapper, nullptr, outs.data(), 64);
        for (int index : {0, 1})
            EXPECT_EQ(wrapper.getParameter(&wrapper, index), engine.getParameter(&engine, index))
                << at << " " << index;
    }
    EXPECT_GT(engine.getParameter(&engine, 0), 0.0f);
    EXPECT_GT(engine.getParameter(&engine, 1), 0.0f);
}

// The outer host's process level reaches the sibling whenever the wrapper learns it, at resume and when
// processing starts, so an offline export loads its samples as in engine mode.
TEST_F(VstAdapter, InWrapperModeTheHostsProcessLevelReachesTheSibling)
{
    qrvtest::installSibling(fDomains, QRV_VST_PLUGIN);
    setModeStringForTests("AAX Support.so");
    vst24::AEffect& effect = open(std::string(kParams) + "NonRealtime,float,0,,,1\n", kSynthBoot);
    setModeStringForTests(nullptr);
    ASSERT_EQ(effect.numParams, 3);
    const auto siblingOffline = [&effect] { return effect.getParameter(&effect, 2); };
    sHost.fProcessLevel = vst24::kProcessLevelOffline;
    resume(effect, 128);
    EXPECT_EQ(siblingOffline(), 1.0f);
    sHost.fProcessLevel = vst24::kProcessLevelRealtime;
    dispatch(effect, vst24::eEff_StartProcess);
    EXPECT_EQ(siblingOffline(), 0.0f);
    sHost.fProcessLevel = vst24::kProcessLevelOffline;
    dispatch(effect, vst24::eEff_StartProcess);
    EXPECT_EQ(siblingOffline(), 1.0f);
}

// Every new processor rewrites the process-wide channel counts: an effect answers from its own plug's.
TEST_F(VstAdapter, EachEffectAnswersPinsAndArrangementsWithItsOwnChannelCounts)
{
    const auto params = [](int iOutputs)
    {
        return "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\nOutChannels,float," +
               std::to_string(iOutputs) + ",,,\nVol,float,0.5,%,1,1\n";
    };
    vst24::AEffect& two = open(params(2), kSynthBoot);
    vst24::AEffect& four = open(params(4), kSynthBoot);
    ASSERT_EQ(two.numOutputs, 2);
    ASSERT_EQ(four.numOutputs, 4);
    vst24::VstPinProperties pin{};
    EXPECT_EQ(dispatch(two, vst24::eEff_GetOutputProperties, 1, 0, &pin), 1);
    EXPECT_EQ(dispatch(two, vst24::eEff_GetOutputProperties, 2, 0, &pin), 0);
    EXPECT_EQ(dispatch(four, vst24::eEff_GetOutputProperties, 3, 0, &pin), 1);
    vst24::VstSpeakerArrangementHead none{0, 0}, stereo{0, 2}, quad{0, 4};
    const auto arrange = [](vst24::AEffect& ioEffect, vst24::VstSpeakerArrangementHead& iIn,
                            vst24::VstSpeakerArrangementHead& iOut) {
        return dispatch(ioEffect, vst24::eEff_SetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&iIn),
                        &iOut);
    };
    EXPECT_EQ(arrange(two, none, stereo), 1);
    EXPECT_EQ(arrange(two, none, quad), 0);
    EXPECT_EQ(arrange(four, none, quad), 1);
    EXPECT_EQ(arrange(four, none, stereo), 0);
}

TEST_F(VstAdapter, ALatencyChangeUpdatesTheInitialDelayAndTellsTheHost)
{
    vst24::AEffect& effect = open(kParams, kSynthBoot);
    EXPECT_EQ(effect.initialDelay, 64);
    getVstEffectProcessor(&effect)->setLatencySamples(200);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sHost.calls().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(sHost.calls(), std::vector<std::string>{"io changed"});
    EXPECT_EQ(effect.initialDelay, 200);
}

TEST_F(VstAdapter, ChunkMemoryLastsUntilItsReaderCallsAgainAndGoesTwoSecondsAfterTheRequest)
{
    using namespace std::chrono_literals;
    vst24::AEffect& effect = open(kParams, kSynthBoot);
    const auto waitForRelease = [&](std::chrono::milliseconds iLimit)
    {
        const auto deadline = std::chrono::steady_clock::now() + iLimit;
        while (getVstChunkBytesHeld(&effect) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return getVstChunkBytesHeld(&effect) == 0;
    };

    void* data = nullptr;
    const intptr_t size = dispatch(effect, vst24::eEff_GetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    const std::string copy(static_cast<const char*>(data), static_cast<size_t>(size));
    // Another thread's calls say nothing about this reader.
    std::thread([&] { dispatch(effect, vst24::eEff_GetVstVersion); }).join();
    std::this_thread::sleep_for(2300ms);
    EXPECT_EQ(getVstChunkBytesHeld(&effect), static_cast<size_t>(size));
    EXPECT_EQ(std::string(static_cast<const char*>(data), static_cast<size_t>(size)), copy);
    dispatch(effect, vst24::eEff_GetVstVersion);
    EXPECT_TRUE(waitForRelease(1s));

    // Taken before the request, so a read less than 2 s after it is surely inside the memory's time.
    const auto requested = std::chrono::steady_clock::now();
    dispatch(effect, vst24::eEff_GetChunk, 0, 0, &data);
    dispatch(effect, vst24::eEff_GetVstVersion);
    std::this_thread::sleep_for(1s);
    const size_t held = getVstChunkBytesHeld(&effect);
    // A loaded machine may wake this thread past the 2 s, when the memory may rightly be gone.
    if (std::chrono::steady_clock::now() - requested < 2s)
    {
        EXPECT_EQ(held, static_cast<size_t>(size));
    }
    EXPECT_TRUE(waitForRelease(3s));
    EXPECT_GE(std::chrono::steady_clock::now() - requested, 2s);
}

// A session restored and bounced at once: what the face's script makes of the state (here the gain the
// state's choice names) is in place when the host's state call returns, whatever the message thread does
// meanwhile (its timer is stopped here), so the first block after the restore plays it.
TEST_F(VstAdapter, ARestoreHasTheFacesReactionInPlaceWhenTheStateCallReturns)
{
    fDomains.write("app", "GUIBoot.lua",
                   "onChange('Chosen', function() cpp:set('Vol', cpp:get('Chosen')) end)\n");
    vst24::AEffect& effect = open("SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                                  "PlugWidth,float,900\nPlugHeight,float,600\nOutChannels,float,2,,,\n"
                                  "Vol,float,0,%,,1\nChosen,float,0,,1,\n",
                                  qrvtest::kSynthThroughGainBoot);
    auto& filter = dynamic_cast<JuceWrapFilter&>(*getVstEffectProcessor(&effect));
    cMessageThread::get().run([&] { filter.stopTimer(); });
    resume(effect, 256);

    void* data = nullptr;
    const intptr_t size = dispatch(effect, vst24::eEff_GetChunk, 0, 0, &data);
    PlugWrap::tStateMap state;
    ASSERT_TRUE(PlugWrap::readStateChunk(data, static_cast<size_t>(size), state));
    ASSERT_EQ(state["Chosen"], "0");
    state["Chosen"] = "0.75";
    std::vector<uint8_t> chunk = PlugWrap::writeStateChunk(state);
    ASSERT_EQ(dispatch(effect, vst24::eEff_SetChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()),
              1);
    EXPECT_EQ(effect.getParameter(&effect, 0), 0.75f);

    cEvents note({{0, 0x90, 60}});
    note.send(effect);
    hostAt(0);
    cOutput output(256);
    output.process(effect, 0, 256);
    EXPECT_GT(output.energy(), 0.0f);
}

// The processor is made as a VST client's: scripts asking for the host format hear "VST".
TEST_F(VstAdapter, ScriptsSeeTheVstWrapperType)
{
    vst24::AEffect& effect = open(kParams, kSynthBoot);
    auto& filter = dynamic_cast<JuceWrapFilter&>(*getVstEffectProcessor(&effect));
    EXPECT_EQ(filter.getWrapperType(), "VST");
    EXPECT_EQ(juce::PluginHostType::jucePlugInClientCurrentWrapperType,
              juce::AudioProcessor::wrapperType_Undefined);
}

// Names, labels and displays reach the host with up to 32 characters, as hosts give room for.
TEST_F(VstAdapter, ParameterTextsKeepUpTo32Characters)
{
    const std::string longName(40, 'N');
    vst24::AEffect& effect = open("SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                                  "PlugWidth,float,900\nPlugHeight,float,600\n"
                                  "OutChannels,float,2,,,\n"
                                  "MasterVolume,float,1,lhz,1,1\n" +
                                      longName + ",float,0.5,%,1,1\n",
                                  kSynthBoot);
    const auto text = [&](int32_t iOpcode, int32_t iIndex)
    {
        char buffer[64];
        std::memset(buffer, 'z', sizeof buffer);
        dispatch(effect, iOpcode, iIndex, 0, buffer);
        EXPECT_EQ(buffer[vst24::kParamTextRoom], 'z') << "written past the room";
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    };
    EXPECT_EQ(text(vst24::eEff_GetParamName, 0), "MasterVolume");
    EXPECT_EQ(text(vst24::eEff_GetParamName, 1), std::string(32, 'N'));
    EXPECT_EQ(text(vst24::eEff_GetParamDisplay, 0), "20000 Hz");
    EXPECT_EQ(text(vst24::eEff_GetParamLabel, 0), "");
}

// The host's process level, asked at resume and when processing starts, sets the processor's
// non-real-time flag: offline renders only.
TEST_F(VstAdapter, TheHostsOfflineProcessLevelMakesTheProcessorNonRealtime)
{
    vst24::AEffect& effect = open(kParams, kSynthBoot);
    juce::AudioProcessor& processor = *getVstEffectProcessor(&effect);
    sHost.fProcessLevel = vst24::kProcessLevelOffline;
    resume(effect, 128);
    EXPECT_TRUE(processor.isNonRealtime());
    sHost.fProcessLevel = vst24::kProcessLevelRealtime;
    dispatch(effect, vst24::eEff_StartProcess);
    EXPECT_FALSE(processor.isNonRealtime());
    sHost.fProcessLevel = vst24::kProcessLevelOffline;
    dispatch(effect, vst24::eEff_StartProcess);
    EXPECT_TRUE(processor.isNonRealtime());
    sHost.fProcessLevel = 0; // a host that does not say
    dispatch(effect, vst24::eEff_MainsChanged, 0, 0);
    dispatch(effect, vst24::eEff_MainsChanged, 0, 1);
    EXPECT_FALSE(processor.isNonRealtime());
}

// A rate set while resumed is prepared on the message thread, between two blocks, with the block size last
// set; the blocks before it are silent and the audio thread neither allocates nor locks for it. Set while
// suspended, both wait for the next resume.
TEST_F(VstAdapter, ARateSetWhileResumedIsPreparedOnTheMessageThreadWithTheLastBlockSize)
{
    vst24::AEffect& effect = open(kParams, kSynthBoot);
    const auto& filter = dynamic_cast<const JuceWrapFilter&>(*getVstEffectProcessor(&effect));
    resume(effect, 128);
    EXPECT_EQ(filter.getPreparedLength(), 128);
    cEvents note({{0, 0x90, 50}});
    cOutput output(512);
    // On the message thread, so its prepare cannot come before this call returns.
    cMessageThread::get().run(
        [&]
        {
            note.send(effect);
            output.process(effect, 0, 128);
            ASSERT_GT(output.energy(), 0.0f);
            dispatch(effect, vst24::eEff_SetBlockSize, 0, 256);
            dispatch(effect, vst24::eEff_SetSampleRate, 0, 0, nullptr, 44100.0f);
            std::fill(output.fLeft.begin(), output.fLeft.end(), 1.0f);
            note.send(effect);
            {
                qrvtest::NoAllocScope noAlloc;
                output.process(effect, 128, 256);
                EXPECT_EQ(noAlloc.locks(), 0u);
            }
            EXPECT_EQ(filter.getPreparedLength(), 128);
            EXPECT_EQ(filter.getSampleRate(), kRate);
            EXPECT_TRUE(std::all_of(output.fLeft.begin() + 128, output.fLeft.begin() + 384,
                                    [](float iValue) { return iValue == 0.0f; }));
        });
    cMessageThread::get().run([] {});
    EXPECT_EQ(filter.getPreparedLength(), 256);
    EXPECT_EQ(filter.getSampleRate(), 44100.0);

    // Suspended first: set while resumed, the library's loop thread could prepare before the suspend.
    dispatch(effect, vst24::eEff_MainsChanged, 0, 0);
    dispatch(effect, vst24::eEff_SetBlockSize, 0, 64);
    dispatch(effect, vst24::eEff_SetSampleRate, 0, 0, nullptr, 96000.0f);
    cMessageThread::get().run([] {});
    EXPECT_EQ(filter.getPreparedLength(), 256);
    dispatch(effect, vst24::eEff_MainsChanged, 0, 1);
    EXPECT_EQ(filter.getPreparedLength(), 64);
    EXPECT_EQ(filter.getSampleRate(), 96000.0);
}

// The tail in frames follows the host's rate; a rate that is no finite positive number counts as unset,
// and a huge one gives the largest tail, never an overflowed one.
TEST_F(VstAdapter, TheTailFollowsTheRateAndABogusRateGivesNoOverflowedTail)
{
    vst24::AEffect& effect = open(kParams, kSynthBoot);
    const auto tailAt = [&](float iRate)
    {
        dispatch(effect, vst24::eEff_SetSampleRate, 0, 0, nullptr, iRate);
        return dispatch(effect, vst24::eEff_GetTailSize);
    };
    EXPECT_EQ(tailAt(48000.0f), 48000 * 30);
    EXPECT_EQ(tailAt(std::numeric_limits<float>::infinity()), 44100 * 30);
    EXPECT_EQ(tailAt(std::numeric_limits<float>::quiet_NaN()), 44100 * 30);
    EXPECT_EQ(tailAt(1e30f), INT32_MAX);
}

// A host that sends the rate and block size it already set, while playing, changes nothing: the notes
// due in the next internal block are still heard, as if it had not sent them.
TEST_F(VstAdapter, TheSameRateOrBlockSizeSentAgainWhilePlayingKeepsTheNotesDue)
{
    vst24::AEffect& plain = open(kParams, kSynthBoot);
    vst24::AEffect& resent = open(kParams, kSynthBoot);
    resume(plain, 128);
    resume(resent, 128);
    constexpr int kBlock = 32;
    cEvents note({{5, 0x90, 50}});
    cOutput expected(kBlock * 8), actual(kBlock * 8);
    for (int block = 0; block < 8; ++block)
    {
        const int at = block * kBlock;
        hostAt(at);
        if (block == 0)
            note.send(plain);
        expected.process(plain, at, kBlock);
        hostAt(at);
        if (block == 0)
            note.send(resent);
        if (block == 1)
        {
            dispatch(resent, vst24::eEff_SetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
            dispatch(resent, vst24::eEff_SetBlockSize, 0, 128);
        }
        actual.process(resent, at, kBlock);
    }
    ASSERT_GT(expected.energy(), 0.0f);
    EXPECT_EQ(actual.fLeft, expected.fLeft);
}

// A host that resumes at one block size and sets another while resumed, before its first block, plays
// every note from the first block on, exactly as if it had resumed at the new size: the engine runs in
// blocks of its own whatever the host's size, so nothing is prepared again and no block waits for the
// message thread; blocks longer than the size prepared at the resume neither allocate nor overrun. Runs
// with the library's message thread held and free (blocks then come at a host's pace), since a prepare
// there could come between any two blocks.
struct cBlockSizeCase
{
    double fRate;
    int fResumed;
    int fBlock;
};

class VstAdapterBlockSize : public VstAdapter, public ::testing::WithParamInterface<cBlockSizeCase>
{
};

TEST_P(VstAdapterBlockSize, ASizeSetWhileResumedLosesNoNote)
{
    const int kResumed = GetParam().fResumed;
    const int kBlock = GetParam().fBlock;
    constexpr int kBlocks = 16;
    constexpr int kRuns = 8;
    const auto rate = static_cast<float>(GetParam().fRate);
    std::vector<cEvents> notes;
    for (int block = 0; block < kBlocks; ++block)
        notes.emplace_back(std::vector<cNote>{{100, 0x90, 40 + (block % 8) * 3}});
    const auto render = [&](vst24::AEffect& ioEffect, int iResumedAt, int iPauseMs)
    {
        dispatch(ioEffect, vst24::eEff_SetSampleRate, 0, 0, nullptr, rate);
        dispatch(ioEffect, vst24::eEff_SetBlockSize, 0, iResumedAt);
        dispatch(ioEffect, vst24::eEff_MainsChanged, 0, 1);
        dispatch(ioEffect, vst24::eEff_SetBlockSize, 0, kBlock);
        cOutput output(kBlock * kBlocks);
        qrvtest::NoAllocScope noAlloc;
        for (int block = 0; block < kBlocks; ++block)
        {
            hostAt(block * kBlock);
            notes[static_cast<size_t>(block)].send(ioEffect);
            output.process(ioEffect, block * kBlock, kBlock);
            if (iPauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(iPauseMs));
        }
        EXPECT_EQ(noAlloc.locks(), 0u);
        return output;
    };
    const cOutput expected = render(open(kParams, kSynthBoot), kBlock, 0);
    ASSERT_GT(expected.energy(), 0.0f);
    for (int run = 0; run < kRuns; ++run)
    {
        vst24::AEffect& effect = open(kParams, kSynthBoot);
        cOutput actual(0);
        if (run % 2 == 0)
            cMessageThread::get().run([&] { actual = render(effect, kResumed, 0); });
        else
            actual = render(effect, kResumed, run / 2);
        // The first frame that differs, or -1: whole renders are too long to print.
        const auto firstDifference = [](const std::vector<float>& iA, const std::vector<float>& iB)
        {
            const auto at = std::mismatch(iA.begin(), iA.end(), iB.begin(), iB.end());
            return at.first == iA.end() && at.second == iB.end() ? -1L : at.first - iA.begin();
        };
        EXPECT_EQ(firstDifference(actual.fLeft, expected.fLeft), -1L) << "run " << run;
        EXPECT_EQ(firstDifference(actual.fRight, expected.fRight), -1L) << "run " << run;
        close(effect);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, VstAdapterBlockSize,
                         ::testing::Values(cBlockSizeCase{96000.0, 1024, 512},
                                           cBlockSizeCase{88200.0, 1024, 512},
                                           cBlockSizeCase{96000.0, 512, 4096}),
                         [](const ::testing::TestParamInfo<cBlockSizeCase>& iInfo)
                         {
                             return std::to_string(static_cast<int>(iInfo.param.fRate)) + "_" +
                                    std::to_string(iInfo.param.fResumed) + "_to_" +
                                    std::to_string(iInfo.param.fBlock);
                         });

// Faults of the audio script and of the graph through the VST entry: from the failing block on every
// output is silent (never the last buffer again) and the message thread shows one alert.
class VstAdapterFailure : public VstAdapter,
                          public ::testing::WithParamInterface<std::pair<const char*, const char*>>
{
};

TEST_P(VstAdapterFailure, IsSilentFromTheFailingBlockOnWithOneAlert)
{
    vst24::AEffect& effect = open(kParams, GetParam().first);
    constexpr int kBlock = 100;
    resume(effect, kBlock);
    cEvents note({{0, 0x90, 50}});
    cOutput output(kBlock);
    const auto block = [&]
    {
        std::fill(output.fLeft.begin(), output.fLeft.end(), 7.0f);
        std::fill(output.fRight.begin(), output.fRight.end(), 7.0f);
        note.send(effect);
        output.process(effect, 0, kBlock);
        return output.energy() == 0.0f;
    };
    hostAt(0);
    bool silent = false;
    for (int i = 0; i < 6 && !silent; ++i)
        silent = block();
    ASSERT_TRUE(silent);
    {
        qrvtest::NoAllocScope noAlloc;
        for (int i = 0; i < 30; ++i)
            EXPECT_TRUE(block()) << "block " << i << " after the failure";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fAlerts.fTexts.empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    qrvtest::idleTurns(*getVstEffectProcessor(&effect), 3); // a few more ticks: still one
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_NE(fAlerts.fTexts[0].find("cQuilloInstance::process exception: "), std::string::npos);
    EXPECT_NE(fAlerts.fTexts[0].find(GetParam().second), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, VstAdapterFailure,
    ::testing::Values(std::make_pair(
        "proc('createBlock', 'Synth', 'cSimpleSynth', '', 'Synth_')\n"
        "proc('connect', 'inMidi', 'Synth.inMidi')\n"
        "proc('connect', 'Synth.out', 'outAudio')\n"
        "calls = 0\nfunction process() calls = calls + 1 if calls == 5 then error('boom') end end\n",
        "boom")));

// A synced groove player in a host that reports its transport with every buffer, beside the same notes
// sent as host MIDI (each at its nearest frame). A host that compensates the reported latency sends its
// notes that much early, so the groove reads the host's position that much ahead: each of its notes
// goes out the latency before the same note from the host, to the frame, whatever the host's buffers
// and wherever its transport starts. The notes the read-ahead passes over at a start play at once, from
// the frame where the transport started. Both kinds of note are logged at the frame they reach the
// graph.
struct cGrooveGridCase
{
    double fRate;
    int fBlock;
    int fStartFrame;     // the transport's position in frames when it starts
    int fStoppedBuffers; // buffers the host sends with its transport stopped first
};

class VstAdapterGrooveGrid : public VstAdapter, public ::testing::WithParamInterface<cGrooveGridCase>
{
};

TEST_P(VstAdapterGrooveGrid, EachGrooveNoteLeadsTheSameHostNoteByTheLatency)
{
    const cGrooveGridCase& c = GetParam();
    constexpr double kGrooveTempo = 120.0;
    constexpr int kLength = 7680;
    constexpr int kNotes = 48;
    // Off-grid ticks too, none of them half a frame from a whole one at these rates (as sixteenths are at
    // 44.1 kHz, which would leave the nearest frame to rounding).
    const std::vector<int> ticks = {0, 960, 962, 1920, 2402, 2880, 3840, 5002, 5760, 6718};
    std::string params = std::string(kParams);
    for (int n = 1; n <= kNotes; ++n)
        params += "Groove" + std::to_string(n) + ",float,-1\nHost" + std::to_string(n) + ",float,-1\n";
    const std::string boot = "cpp:create('G_HandlesMidiIn', 1)\n"
                             "proc('createBlock', 'G', 'cMidiPlayer', '', 'G_')\n"
                             "proc('createBlock', 'Log', 'cLuaMidiProcessor', [[\n"
                             "    local counts = { Groove = 0, Host = 0 }\n"
                             "    function process(time, status, data1, data2)\n"
                             "        if status >= 0x90 and status < 0xA0 and data2 > 0 then\n"
                             "            local kind = data1 == 36 and 'Groove' or 'Host'\n"
                             "            counts[kind] = counts[kind] + 1\n"
                             "            cpp:set(kind .. counts[kind], cpp:get('TimeStamp') + time)\n"
                             "        end\n"
                             "    end]], 'Log_')\n"
                             "proc('createBlock', 'Synth', 'cSimpleSynth', '', 'Synth_')\n"
                             "proc('connect', 'inMidi', 'G.inMidi')\n"
                             "proc('connect', 'G.outMidi', 'Log.inMidi')\n"
                             "proc('connect', 'Log.outMidi', 'Synth.inMidi')\n"
                             "proc('connect', 'Synth.out', 'outAudio')\n";
    vst24::AEffect& effect = open(params, boot);
    auto* filter = dynamic_cast<JuceWrapFilter*>(getVstEffectProcessor(&effect));
    ASSERT_NE(filter, nullptr);
    Model::iStore& store = *dynamic_cast<cPlugWrapRebootProxy<cQuilloInstance>&>(*filter->getPlug())
                                .getCurrentInstance()
                                .getStore();
    std::vector<cMidiEvent> pattern;
    for (int tick : ticks)
        pattern.push_back({tick, 0x99, 36, 100, 0});
    store.setString(store.lookupId("G_Events_1"), pattern.data(),
                    static_cast<int>(pattern.size() * sizeof(cMidiEvent)));
    for (auto [name, value] : {std::pair{"G_LengthPPQ", float(kLength)}, std::pair{"G_Synced", 1.0f},
                               std::pair{"G_UseHostTempo", 1.0f}})
        store.setFloat(store.lookupId(name), value);
    dispatch(effect, vst24::eEff_SetSampleRate, 0, 0, nullptr, static_cast<float>(c.fRate));
    dispatch(effect, vst24::eEff_SetBlockSize, 0, c.fBlock);
    dispatch(effect, vst24::eEff_MainsChanged, 0, 1);

    // The frame (from the transport's start) of each note the host sends, at its nearest frame.
    const double framesPerTick = c.fRate * 60.0 / (kGrooveTempo * 1920.0);
    const int renderFrames = static_cast<int>(4.2 * c.fRate);
    const int startFrame = c.fStoppedBuffers * c.fBlock; // of the render
    std::vector<int> hostNotes;
    for (int bar = 0; bar < 3; ++bar)
        for (int tick : ticks)
        {
            const double at = (bar * kLength + tick) * framesPerTick - c.fStartFrame;
            const auto frame = static_cast<int>(std::floor(at + 0.5));
            if (at >= 0.0 && startFrame + frame < renderFrames)
                hostNotes.push_back(frame);
        }
    ASSERT_LE(hostNotes.size(), static_cast<size_t>(kNotes));
    cOutput output(renderFrames);
    size_t next = 0;
    for (int at = 0; at < renderFrames; at += c.fBlock)
    {
        const int frames = std::min(c.fBlock, renderFrames - at);
        const bool playing = at >= startFrame;
        const double position = c.fStartFrame + (playing ? at - startFrame : 0);
        vst24::VstTimeInfo& time = sHost.fTime;
        time = vst24::VstTimeInfo{};
        time.samplePos = position;
        time.sampleRate = c.fRate;
        time.tempo = kGrooveTempo;
        time.ppqPos = position * kGrooveTempo / (60.0 * c.fRate);
        time.timeSigNumerator = 4;
        time.timeSigDenominator = 4;
        time.flags = vst24::eTime_PpqValid | vst24::eTime_TempoValid | vst24::eTime_TimeSigValid |
                     (playing ? vst24::eTime_Playing : 0);
        std::vector<cNote> notes;
        for (; next < hostNotes.size() && startFrame + hostNotes[next] < at + frames; ++next)
            notes.push_back({startFrame + hostNotes[next] - at, 0x90, 38});
        cEvents(notes).send(effect);
        output.process(effect, at, frames);
    }
    // The frames the log took, from the transport's start (the graph's frame stamp counts from its first
    // block, which the render's first frame fed).
    const auto logged = [&](const char* iKind)
    {
        std::vector<int> frames;
        for (int n = 1; n <= kNotes; ++n)
        {
            const float frame = store.getFloat(store.lookupId((iKind + std::to_string(n)).c_str()));
            if (frame >= 0.0f)
                frames.push_back(static_cast<int>(frame) - startFrame);
        }
        return frames;
    };
    // The host's notes reach the graph at their frames (the graph's first block took the render's first).
    EXPECT_EQ(logged("Host"), hostNotes);
    const std::vector<int> groove = logged("Groove");
    ASSERT_GE(groove.size(), hostNotes.size());
    const int latency = effect.initialDelay;
    ASSERT_EQ(latency, 64);
    for (size_t i = 0; i < hostNotes.size(); ++i)
        EXPECT_EQ(groove[i], std::max(hostNotes[i] - latency, 0)) << "note " << i << " at " << hostNotes[i];
}

std::vector<cGrooveGridCase> grooveGridCases()
{
    std::vector<cGrooveGridCase> cases;
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (int block : {1024, 333, 64})
            for (auto [start, stopped] : {std::pair{0, 0}, std::pair{0, 3}, std::pair{272, 3}})
                cases.push_back({rate, block, start, stopped});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RatesBuffersStarts, VstAdapterGrooveGrid, ::testing::ValuesIn(grooveGridCases()),
                         [](const ::testing::TestParamInfo<cGrooveGridCase>& iInfo)
                         {
                             return std::to_string(static_cast<int>(iInfo.param.fRate)) + "Hz_" +
                                    std::to_string(iInfo.param.fBlock) + "_from" +
                                    std::to_string(iInfo.param.fStartFrame) + "_after" +
                                    std::to_string(iInfo.param.fStoppedBuffers);
                         });
} // namespace
