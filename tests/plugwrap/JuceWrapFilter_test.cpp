/*
 * Tests the JUCE processor that wraps a plug, using a recording plug that stores what each call
 * hands it: frame counts, MIDI events, transport records, realtime flags, suspends and idle ticks.
 * The Filter fixture builds the processor through a factory lambda and keeps a raw pointer to the
 * plug it returns, so make() must run before any test touches fPlug. The tests cover channel
 * setup, MIDI clamping, ordering and the per-block limit, silence when the plug throws or the
 * processor is bypassed, and transport resyncs driven by a test play head. Free tests cover the
 * mode-string paths that decide whether createPluginFilter makes a processor at all, and a state
 * chunk round trip through an engine instance.
 */
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"

#include "platform/PlugWrap/JUCE/PluginFilter.h"
#include "tests/common/LogCapture.h"
#include "tests/plugwrap/PlugWrapTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Opened here and closed at the file's end, because the tests call deprecated JUCE processor
// members such as setParameter and getParameter.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace
{
// The four transport fields the plug receives in one process call; the defaulted == lets the
// transport test compare a whole record at once.
struct cTransportCall
{
    float bpm;
    bool playing;
    double ppq;
    bool resync;
    bool operator==(const cTransportCall&) const = default;
};

// A plug that records what the processor hands it; writes 0.5 into every output frame.
struct cRecordingPlug : PlugWrap::iPlug
{
    explicit cRecordingPlug(std::vector<std::string> iOutNames) : fOutNames(std::move(iOutNames))
    {
        // Capacity is reserved up front so that recording inside a NoAllocScope does not allocate,
        // provided the counts stay below these figures.
        fEvents.reserve(20000);
        fFrames.reserve(100);
        fTransport.reserve(100);
    }
    bool hasEditor() override { return false; }
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI*) override { return nullptr; }
    std::string getName() override { return "Brevanic Drums"; }
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }
    int getParamCount() override { return 1; }
    std::string getParamName(int) override { return "Vol"; }
    float getParamDefault(int) override { return 0; }
    int getInChannelCount() override { return 0; }
    // The output count comes from the name list, so make({"A", "A", "B", "C"}) gives a four-output
    // plug.
    int getOutChannelCount() override { return static_cast<int>(fOutNames.size()); }
    std::string getInChannelName(int) override { return ""; }
    std::string getOutChannelName(int iIndex) override { return fOutNames[static_cast<size_t>(iIndex)]; }
    // The TakesItsChannels test expects this value back from getLatencySamples.
    int getLatency() override { return 64; }
    float getParam(int) override { return 0; }
    std::string getParamAsText(int) override { return ""; }
    void setParam(int, float) override {}
    void prepare(int iNumIn, int iNumOut, double, int iBlockSize) override
    {
        // Records the arguments as text: prepareToPlay(48000, 0) on a four-output plug with no
        // inputs gives "0 4 0".
        fPrepared = std::to_string(iNumIn) + " " + std::to_string(iNumOut) + " " + std::to_string(iBlockSize);
    }
    void process(int iNumFrames, int, float**, int iNumOut, float** oOut, int iMidiCount, cMidiEvent* iMidi,
                 const PlugWrap::cTransport* iTransport) override
    {
        // The transport is recorded before the throw check, so a call that fails still leaves its
        // transport record.
        if (iTransport)
            fTransport.push_back(
                {iTransport->fBpm, iTransport->fIsPlaying, iTransport->fPpqPosition, iTransport->fResync});
        // Throws before any output is written; the silence the failure test expects must therefore
        // come from the processor.
        if (fThrowInProcess)
            throw std::runtime_error("process failed");
        fFrames.push_back(iNumFrames);
        // Every output sample becomes 0.5, which tells plug-written samples apart from cleared
        // ones (0) and untouched ones.
        for (int k = 0; k < iNumOut; ++k)
            for (int i = 0; i < iNumFrames; ++i)
                oOut[k][i] = 0.5f;
        for (int i = 0; i < iMidiCount; ++i)
            fEvents.push_back(iMidi[i]);
    }
    // Each call is appended, so the order of the host's calls stays visible.
    void setNonRealtime(bool iNonRealtime) override { fNonRealtime.push_back(iNonRealtime); }
    void suspend() override { ++fSuspends; }
    void getState(PlugWrap::tStateMap&) override {}
    void setState(const PlugWrap::tStateMap&) override {}
    void idle() override
    {
        // Counted before the possible throw, so a failing tick still shows as one idle.
        ++fIdles;
        if (fThrowInIdle)
            throw std::runtime_error("idle failed");
    }

    std::vector<std::string> fOutNames;
    std::string fPrepared;
    std::vector<int> fFrames;
    std::vector<cMidiEvent> fEvents;
    std::vector<cTransportCall> fTransport;
    std::vector<bool> fNonRealtime;
    int fIdles = 0;
    int fSuspends = 0;
    bool fThrowInIdle = false;
    bool fThrowInProcess = false;
};

// A host position that the test sets between buffers; none while fPresent is false.
struct cTestPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        // While fPresent is false the host reports no position at all, which the transport test
        // uses to simulate a missing play head.
        return fPresent ? juce::Optional<PositionInfo>(fInfo) : juce::nullopt;
    }
    bool fPresent = true;
    PositionInfo fInfo;
};

class Filter : public ::testing::Test
{
protected:
    // Tests read fPlug right after make, so the factory has to run while the processor is being
    // constructed; each call replaces both the processor and fPlug.
    JuceWrapFilter& make(std::vector<std::string> iOutNames = {"Main", "Main"})
    {
        fFilter = std::make_unique<JuceWrapFilter>(
            [&](PlugWrap::iHost*)
            {
                fPlug = new cRecordingPlug(iOutNames);
                return fPlug;
            });
        return *fFilter;
    }

    // Declared before fFilter, so JUCE stays initialised until the processor has been destroyed,
    // since members are destroyed in reverse order.
    juce::ScopedJuceInitialiser_GUI fJuce;
    // A raw pointer to the plug the factory made; the fixture never deletes it.
    cRecordingPlug* fPlug = nullptr;
    std::unique_ptr<JuceWrapFilter> fFilter;
};

// The expectations show an empty string and an unrelated file name counting as wrapper mode, while
// the two longer strings shown do not; this test build is not a wrapper build.
TEST(ModeString, SelectsEngineModeOnlyForTheTwentyCharacters)
{
    EXPECT_FALSE(isWrapperMode("Quillo not a wrapper"));
    EXPECT_FALSE(isWrapperMode("Quillo not a wrapper, really"));
    EXPECT_TRUE(isWrapperMode("Quillo not a wrappe"));
    EXPECT_TRUE(isWrapperMode("AAX Support.dll"));
    EXPECT_TRUE(isWrapperMode(""));
    EXPECT_FALSE(isWrapperBuild());
}

TEST(WrapperType, NamesJucesTypes)
{
    using P = juce::AudioProcessor;
    // Pairs of JUCE wrapper type codes and their expected text; types with no name, and the
    // out-of-range -1, all fall to the same error text.
    const std::pair<int, const char*> cases[] = {{P::wrapperType_Undefined, "Undefined"},
                                                 {P::wrapperType_VST, "VST"},
                                                 {P::wrapperType_VST3, "Error no getWrapperType!"},
                                                 {P::wrapperType_AudioUnit, "AU"},
                                                 {P::wrapperType_AudioUnitv3, "Error no getWrapperType!"},
                                                 {P::wrapperType_AAX, "AAX"},
                                                 {P::wrapperType_Standalone, "Standalone"},
                                                 {P::wrapperType_Unity, "Error no getWrapperType!"},
                                                 {P::wrapperType_LV2, "Error no getWrapperType!"},
                                                 {-1, "Error no getWrapperType!"}};
    for (const auto& [code, text] : cases)
        EXPECT_EQ(PlugWrap::wrapperTypeText(code), text) << code;
}

// A missing sibling file yields a null processor and exactly one alert whose text ends with the
// mode string.
TEST(WrapperMode, AMissingSiblingAlertsAndMakesNoProcessor)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    setModeStringForTests("Sibling Engine.so");
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    // Reset before any assertion, so a failing ASSERT cannot leave the mode string set for later
    // tests.
    setModeStringForTests(nullptr);
    EXPECT_EQ(processor, nullptr);
    ASSERT_EQ(alerts.fTexts.size(), 1u);
    EXPECT_EQ(
        alerts.fTexts[0],
        "Error! File not found.\nPlease run the Online Installer.\n\nError information: Sibling Engine.so");
    // Clears the alert state so that the next test starts with none.
    ResetAlertStateForTests();
}

TEST(WrapperMode, APresentSiblingThatCannotBeHostedGivesNoProcessorAndNoAlert)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    // The file exists but holds text, so loading it fails instead of finding nothing; that takes
    // the load-error path, with no alert.
    domains.write("app", "Sibling Engine.so", "not a library");
    // The path it wraps is logged only while tracing is on (among the trace's own lines); the loader's
    // text always.
    for (const bool tracing : {true, false})
    {
        qrvtest::LogCapture log;
        SetTraceEnabled(tracing);
        setModeStringForTests("Sibling Engine.so");
        std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
        setModeStringForTests(nullptr);
        SetTraceEnabled(false);
        EXPECT_EQ(processor, nullptr);
        EXPECT_TRUE(alerts.fTexts.empty());
        std::vector<std::string> wrapping, loading;
        for (const std::string& message : log.messages())
        {
            // rfind(prefix, 0) == 0 is a starts-with check; substr then drops the prefix just
            // matched, which is 20 characters here and 12 on the loader line below.
            if (message.rfind("Quillo is wrapping: ", 0) == 0)
                wrapping.push_back(message.substr(20));
            if (message.rfind("cannot load ", 0) == 0)
                loading.push_back(message.substr(12));
        }
        ASSERT_EQ(loading.size(), 1u) << tracing;
        // The loader names the file by an absolute path.
        EXPECT_EQ(loading[0].rfind("/", 0), 0u) << loading[0];
        EXPECT_NE(loading[0].find("/Sibling Engine.so: "), std::string::npos) << loading[0];
        ASSERT_EQ(wrapping.size(), tracing ? 1u : 0u);
        if (tracing)
        {
            // With tracing on, the loader's line begins with the traced path, so both lines name
            // the same file.
            EXPECT_EQ(loading[0].rfind(wrapping[0] + ": ", 0), 0u) << wrapping[0];
        }
    }
}

// A mode string that names a folder, or a dot name, is no sibling file: the missing-sibling path, even
// when the file it would reach exists.
TEST(WrapperMode, AModeStringThatIsNoPlainFileNameCountsAsMissing)
{
    qrvtest::QuilloRoot domains;
    // The nested file exists, yet a mode string that reaches it through a folder must still be
    // reported as missing.
    domains.write("app", "sub/Engine.so", "not a library");
    // Covers both slash directions and the two dot names.
    for (const char* mode : {"sub/Engine.so", "sub\\Engine.so", "..", "."})
    {
        qrvtest::AlertLog alerts;
        setModeStringForTests(mode);
        std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
        setModeStringForTests(nullptr);
        EXPECT_EQ(processor, nullptr);
        ASSERT_EQ(alerts.fTexts.size(), 1u) << mode;
        EXPECT_EQ(
            alerts.fTexts[0],
            std::string("Error! File not found.\nPlease run the Online Installer.\n\nError information: ") +
                mode);
        ResetAlertStateForTests();
    }
}

TEST_F(Filter, TakesItsChannelsFromThePlugAndPreparesForUnknownBlockSizes)
{
    JuceWrapFilter& filter = make({"A", "A", "B", "C"});
    // Each processor keeps its own plug's counts, whatever processors are made after it.
    const JuceWrapFilter stereo([](PlugWrap::iHost*) { return new cRecordingPlug({"Main", "Main"}); });
    EXPECT_EQ(stereo.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(filter.getTotalNumOutputChannels(), 4);
    EXPECT_EQ(filter.getTotalNumInputChannels(), 0);
    EXPECT_EQ(filter.getLatencySamples(), 64);
    // A block size of 0 counts as unknown: the plug is told 0, while the processor prepares 10240
    // frames for itself.
    filter.prepareToPlay(48000, 0);
    EXPECT_EQ(fPlug->fPrepared, "0 4 0");
    EXPECT_EQ(filter.getPreparedLength(), 10240);
    filter.releaseResources();
    EXPECT_EQ(fPlug->fSuspends, 1) << "the host's suspend reaches the plug";
    // With the names A, A, B, C, the first two channels report a stereo pair and the last two do
    // not.
    EXPECT_TRUE(filter.isOutputChannelStereoPair(0));
    EXPECT_TRUE(filter.isOutputChannelStereoPair(1));
    EXPECT_FALSE(filter.isOutputChannelStereoPair(2));
    EXPECT_FALSE(filter.isOutputChannelStereoPair(3));
    EXPECT_EQ(filter.getTailLengthSeconds(), 30.0);
    EXPECT_FALSE(filter.hasEditor());
}

TEST_F(Filter, HostMidiIsClampedCutToFourBytesAndDroppedPastTheLimit)
{
    JuceWrapFilter& filter = make();
    filter.prepareToPlay(48000, 64);
    // Three channels against the plug's two outputs, so channel 2 lies past the plug's outputs and
    // must come back cleared.
    juce::AudioBuffer<float> buffer(3, 64);
    juce::MidiBuffer midi;
    const juce::uint8 sysex[] = {0xF0, 1, 2, 3, 4, 0xF7};
    // Time -5 is clamped to frame 0.
    midi.addEvent(juce::MidiMessage::noteOn(1, 36, juce::uint8(100)), -5);
    // A six-byte sysex at frame 10 is kept but cut to four bytes; the test expects fSpare to be 3
    // for it.
    midi.addEvent(sysex, 6, 10);
    // Time 67 in a 64-frame block is clamped to the last frame, 63.
    midi.addEvent(juce::MidiMessage::noteOff(1, 36), 64 + 3);
    {
        // processBlock must not allocate on the audio path.
        qrvtest::NoAllocScope noAlloc;
        filter.processBlock(buffer, midi);
    }
    ASSERT_EQ(fPlug->fEvents.size(), 3u);
    EXPECT_EQ(fPlug->fEvents[0].fTime, 0);
    EXPECT_EQ(fPlug->fEvents[0].fStatus, 0x90);
    EXPECT_EQ(fPlug->fEvents[1].fTime, 10);
    EXPECT_EQ(fPlug->fEvents[1].fSpare, 3);
    EXPECT_EQ(fPlug->fEvents[2].fTime, 63);
    // The MIDI buffer is emptied after processing, so the host gets no MIDI back.
    EXPECT_TRUE(midi.isEmpty());
    EXPECT_EQ(buffer.getSample(1, 63), 0.5f);
    EXPECT_EQ(buffer.getSample(2, 5), 0.0f) << "channels past the plug's outputs are cleared";

    fPlug->fEvents.clear();
    // Five events more than the limit: only kMaxHostMidiEvents of them reach the plug, and
    // getDroppedMidiCount reports the 5 dropped.
    for (int i = 0; i < kMaxHostMidiEvents + 5; ++i)
        midi.addEvent(juce::MidiMessage::noteOn(1, 36, juce::uint8(1)), i % 64);
    filter.processBlock(buffer, midi);
    EXPECT_EQ(fPlug->fEvents.size(), static_cast<size_t>(kMaxHostMidiEvents));
    EXPECT_EQ(filter.getDroppedMidiCount(), 5u);
}

TEST_F(Filter, ALongerBufferReachesThePlugWholeAndAnEmptyOnePassesNoMidi)
{
    JuceWrapFilter& filter = make();
    filter.prepareToPlay(48000, 64);
    // 150 frames against a prepared length of 64; the plug must still get one call of 150 frames,
    // not pieces.
    juce::AudioBuffer<float> buffer(2, 150);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 36, juce::uint8(100)), 70);
    midi.addEvent(juce::MidiMessage::noteOn(1, 38, juce::uint8(100)), 149);
    {
        qrvtest::NoAllocScope noAlloc;
        filter.processBlock(buffer, midi);
    }
    EXPECT_EQ(fPlug->fFrames, std::vector<int>{150});
    ASSERT_EQ(fPlug->fEvents.size(), 2u);
    EXPECT_EQ(fPlug->fEvents[0].fTime, 70);
    EXPECT_EQ(fPlug->fEvents[1].fTime, 149);
    EXPECT_EQ(buffer.getSample(0, 149), 0.5f);

    fPlug->fEvents.clear();
    // A zero-frame buffer: the plug gets no MIDI, and the pending event is still cleared from the
    // host buffer.
    juce::AudioBuffer<float> empty(2, 0);
    midi.addEvent(juce::MidiMessage::noteOn(1, 36, juce::uint8(100)), 0);
    filter.processBlock(empty, midi);
    EXPECT_TRUE(fPlug->fEvents.empty());
    EXPECT_TRUE(midi.isEmpty());
}

TEST_F(Filter, PassesOfflineRenderingOnAndKeepsItForTheFramework)
{
    JuceWrapFilter& filter = make();
    // Each change is forwarded to the plug in order, and the processor's own flag follows it for
    // the framework.
    filter.setNonRealtime(true);
    EXPECT_TRUE(filter.isNonRealtime());
    filter.setNonRealtime(false);
    EXPECT_FALSE(filter.isNonRealtime());
    EXPECT_EQ(fPlug->fNonRealtime, (std::vector<bool>{true, false}));
}

// The adapter's road: events in host order are handed over in time order (stable), clamped into the
// block; the block reaches the plug with the host's own pointers; a failing plug leaves silence.
TEST_F(Filter, HostEventsAreOrderedAndClampedAndAFailingPlugLeavesSilence)
{
    JuceWrapFilter& filter = make();
    filter.prepareToPlay(48000, 64);
    // Each note-on uses its note number as a tag, so fData1 shows the order in which events
    // arrive.
    const auto add = [&](int iFrame, juce::uint8 iNote)
    {
        const juce::uint8 bytes[] = {0x90, iNote, 100};
        return filter.addHostMidi(bytes, 3, iFrame);
    };
    std::vector<float> left(100, 7.0f), right(100, 7.0f);
    float* outs[2] = {left.data(), right.data()};
    {
        qrvtest::NoAllocScope noAlloc;
        // Frames 50, -3, 50, 120, 0 sorted stably and clamped to 100 frames give (0,2), (0,5),
        // (50,1), (50,3), (99,4): equal times keep their host order.
        add(50, 1);
        add(-3, 2);
        add(50, 3);
        add(120, 4);
        add(0, 5);
        const juce::uint8 dataByte[] = {0x40, 1, 2};
        // 0x40 is no status byte, so this starts no message and is not passed on.
        filter.addHostMidi(dataByte, 3, 10); // starts no message: not listed
        // 100 frames, no inputs, and the test's own output pointers are handed straight to the
        // plug.
        filter.processHost(100, 0, nullptr, 2, outs);
    }
    ASSERT_EQ(fPlug->fEvents.size(), 5u);
    std::vector<std::pair<int, int>> got;
    for (const cMidiEvent& event : fPlug->fEvents)
        got.emplace_back(event.fTime, event.fData1);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 2}, {0, 5}, {50, 1}, {50, 3}, {99, 4}}));
    EXPECT_EQ(left[99], 0.5f);

    // The outputs still hold 0.5 from the last call; after the throw, every sample must read 0.
    fPlug->fThrowInProcess = true;
    filter.processHost(100, 0, nullptr, 2, outs);
    EXPECT_EQ(left, std::vector<float>(100, 0.0f));
    EXPECT_EQ(right, std::vector<float>(100, 0.0f));
}

TEST_F(Filter, TheBypassSilencesAnInstrument)
{
    JuceWrapFilter& filter = make();
    juce::AudioBuffer<float> buffer(2, 16);
    // The buffer is zeroed and then one sample set, so the bypass must clear audio that is already
    // present.
    buffer.applyGain(0.0f);
    buffer.setSample(0, 3, 1.0f);
    juce::MidiBuffer midi;
    filter.processBlockBypassed(buffer, midi);
    EXPECT_EQ(buffer.getSample(0, 3), 0.0f);
}

// One host buffer of 480 frames at 48 kHz (0.02 quarter notes at 120 bpm) and the call it must cause.
struct TransportStep
{
    bool head;
    bool playing;
    double ppq;
    double bpm;
    int64_t samples;
    double seconds; // with the last bar start: moving alone is no change
    // Empty means the block must cause no transport call at all.
    std::optional<cTransportCall> expected;
};

class FilterTransport : public Filter, public testing::WithParamInterface<std::vector<TransportStep>>
{
};

// Each step sets the play head, runs one 480-frame block and checks the single transport call it
// caused, or that none came.
TEST_P(FilterTransport, FollowsTheHostPositionAndResyncsOnJumps)
{
    JuceWrapFilter& filter = make();
    filter.prepareToPlay(48000, 480);
    cTestPlayHead head;
    filter.setPlayHead(&head);
    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    int step = 0;
    for (const TransportStep& s : GetParam())
    {
        head.fPresent = s.head;
        head.fInfo.setIsPlaying(s.playing);
        head.fInfo.setPpqPosition(s.ppq);
        head.fInfo.setBpm(s.bpm);
        head.fInfo.setTimeInSamples(s.samples);
        head.fInfo.setTimeInSeconds(s.seconds);
        // The bar start moves together with the seconds, so a step that changes only these two
        // still counts as no change.
        head.fInfo.setPpqPositionOfLastBarStart(s.seconds * 2.0);
        // Cleared on every step, so only this block's call is checked.
        fPlug->fTransport.clear();
        {
            qrvtest::NoAllocScope noAlloc;
            filter.processBlock(buffer, midi);
        }
        if (s.expected)
        {
            ASSERT_EQ(fPlug->fTransport.size(), 1u) << "step " << step;
            EXPECT_EQ(fPlug->fTransport[0], *s.expected) << "step " << step;
        }
        else
            EXPECT_TRUE(fPlug->fTransport.empty()) << "step " << step;
        ++step;
    }
}

// 480 frames at 48 kHz is 0.01 s, which at 120 bpm is 0.02 quarter notes. Playing from 0.02 the
// next expected position is 0.04 and 0.055 is off by 0.015, under 1/64 = 0.015625, so no resync;
// from 0.055 the expected 0.075 meets 0.091, off by 0.016, so it resyncs.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTransport,
    testing::Values(
        // Stopped: the same position again is no change, a moved one resyncs, a new tempo alone does not.
        std::vector<TransportStep>{{true, false, 1.0, 120, 0, 0, cTransportCall{120, false, 1.0, true}},
                                   {true, false, 1.0, 120, 0, 0.5, std::nullopt},
                                   {true, false, 1.0, 120, 0, 0.5, std::nullopt},
                                   {true, false, 1.0, 90, 0, 0.5, cTransportCall{90, false, 1.0, false}},
                                   {true, false, 1.25, 90, 0, 0.5, cTransportCall{90, false, 1.25, true}}},
        // Playing: the expected next position is extrapolated; only a jump past 1/64 resyncs.
        std::vector<TransportStep>{
            {true, true, 0.0, 120, 0, 0, cTransportCall{120, true, 0.0, false}},
            {true, true, 0.02, 120, 480, 0.01, cTransportCall{120, true, 0.02, false}},
            {true, true, 0.055, 120, 960, 0.02, cTransportCall{120, true, 0.055, false}},
            {true, true, 0.091, 120, 1440, 0.03, cTransportCall{120, true, 0.091, true}}},
        // Without a play head the record returns to its initial value.
        std::vector<TransportStep>{{true, false, 4.0, 120, 0, 0, cTransportCall{120, false, 4.0, true}},
                                   {false, false, 4.0, 120, 0, 0, std::nullopt},
                                   {true, false, 4.0, 120, 0, 0, cTransportCall{120, false, 4.0, true}}}));

// An exception thrown from the plug's idle during the timer tick is caught by the processor, and
// exactly one idle is counted.
TEST_F(Filter, AFailingTickStaysInsideTheProcessor)
{
    JuceWrapFilter& filter = make();
    fPlug->fThrowInIdle = true;
    EXPECT_NO_THROW(filter.timerCallback());
    EXPECT_EQ(fPlug->fIdles, 1);
}

TEST(EngineFilter, AStateChunkRoundTripsThroughTheInstance)
{
    juce::ScopedJuceInitialiser_GUI juceScope;
    qrvtest::QuilloRoot domains;
    // A parameter table is written first so that createPluginFilter can boot a real engine
    // instance.
    domains.write("app", "Params.csv", qrvtest::kPlugParams);
    qrvtest::AlertLog alerts;
    std::unique_ptr<juce::AudioProcessor> first(createPluginFilter());
    ASSERT_NE(first, nullptr);
    first->setParameter(0, 0.25f);
    juce::MemoryBlock chunk;
    first->getStateInformation(chunk);
    // The first instance is destroyed before the second is made, so the chunk alone carries the
    // value across.
    first.reset();
    std::unique_ptr<juce::AudioProcessor> second(createPluginFilter());
    EXPECT_NE(second->getParameter(0), 0.25f);
    second->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    EXPECT_EQ(second->getParameter(0), 0.25f);
    juce::MemoryBlock again;
    second->getStateInformation(again);
    // Saving the restored state gives exactly the same bytes.
    EXPECT_EQ(again, chunk);
    // A four-byte chunk that does not read leaves the parameter as it was.
    second->setStateInformation("QUIL", 4);
    EXPECT_EQ(second->getParameter(0), 0.25f) << "a bad chunk keeps the state";
    // Made outside any plugin wrapper, the processor reports the type "Undefined".
    EXPECT_EQ(static_cast<JuceWrapFilter&>(*second).getWrapperType(), "Undefined");
    EXPECT_TRUE(alerts.fTexts.empty());
}
} // namespace

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
