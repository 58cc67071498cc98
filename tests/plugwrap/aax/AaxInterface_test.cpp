// Our own AAX-style interface and its host side, driven with a small effect of the test's own: the stem
// mapping, the description rules, the parameter base, the host's transport and controller, and the render
// context the host builds from a component's fields.
#include "platform/aax/AaxInterface.h"
#include "platform/aax/cHostedAaxEffect.h"
#include "tests/plugwrap/aax/AaxTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using namespace aax;
using qrvtest::cChannels;

// ---- The test's effect ----

// What one call of the procedure saw of an instance's context.
struct cSeen
{
    // Starts at -1 or null so a test can tell that the procedure never ran for this instance.
    int32_t fFrames = -1;
    int32_t fBypass = -1;
    const float* const* fIn = nullptr;
    float* const* fOut = nullptr;
    // Holds the full packet count from the stream, even when it exceeds the sixteen packets that
    // are copied into fPackets.
    uint32_t fPacketCount = 0;
    std::array<cMidiPacket, 16> fPackets{};
    // The number of contexts in the procedure call that rendered this instance: 2 when
    // renderTogether batches two jobs.
    int32_t fInstancesInCall = 0;
};

// One gain parameter ("0") and a bypass bound to the port at field 3; writes itself into its private
// data, which the procedure reads back.
class cFakeEffect : public cEffectParameters
{
public:
    // Stores the object's own pointer in the block the host hands over, so effectOf can find the
    // instance from context field 5. The copy needs the block to be at least pointer-sized; the
    // components here declare 8 bytes. Counting calls and the renders done before the call lets
    // tests check that the host calls this once, before any render.
    tResult initialisePrivateData(void* oData, uint32_t iSize) override
    {
        ++fPrivateDataCalls;
        fPrivateDataSize = iSize;
        // A snapshot of fRenders at hand-over time; 0 proves that no render came first.
        fPrivateDataRenders = fRenders;
        cFakeEffect* self = this;
        std::memcpy(oData, &self, sizeof self);
        return kResult_Success;
    }
    tResult resetFieldData() override
    {
        ++fResets;
        return kResult_Success;
    }

    int fPrivateDataCalls = 0;
    uint32_t fPrivateDataSize = 0;
    int fPrivateDataRenders = -1;
    int fResets = 0;
    int fRenders = 0;
    // fillingProcedure reads this directly; it is not tied to the "0" parameter, so automating
    // that parameter leaves the audio unchanged.
    float fGain = 0.5f;
    cSeen fSeen;

protected:
    // The gain is added before the bypass, and the first failure is returned without trying the
    // bypass. The bypass's port field 3 is the 4-byte data-in port in makeComponent's order: audio
    // in 0, audio out 1, buffer length 2, port 3.
    tResult effectInit() override
    {
        cParameterDefinition gain;
        gain.fId = "0";
        gain.fName = "Gain";
        gain.fDefault = 0.5;
        cParameterDefinition bypass;
        bypass.fId = "Bypass";
        bypass.fName = "Bypass";
        bypass.fBoolean = true;
        bypass.fTaper = eTaper::TwoState;
        bypass.fOffText = "off";
        bypass.fOnText = "on";
        bypass.fDiscrete = true;
        bypass.fPortField = 3;
        const tResult result = addParameter(gain);
        return result != kResult_Success ? result : addParameter(bypass);
    }
};

// Counts every procedure call across all instances, so tests can show that one call served several
// contexts, or that a refused batch made no call.
int sProcedureCalls = 0;

// The instance a context's private data names.
cFakeEffect& effectOf(const cRenderContext& iContext)
{
    // Reads the pointer that initialisePrivateData stored. This only holds for components laid out
    // by makeComponent, whose private data is field 5.
    cFakeEffect* effect = nullptr;
    std::memcpy(&effect, iContext.fFields[5], sizeof effect);
    return *effect;
}

// Every instance: each output channel is its input channel (the first ones; silence past the inputs)
// times the gain, plus 100 per output channel so the test sees which pointer got which channel; zeros
// when bypassed.
void fakeProcedure(cRenderContext* const* iContexts, int32_t iCount)
{
    // This procedure only records what each context holds and writes no audio. fillingProcedure
    // adds the output writes on top.
    ++sProcedureCalls;
    for (int32_t i = 0; i < iCount; ++i)
    {
        void* const* fields = iContexts[i]->fFields;
        cFakeEffect& effect = effectOf(*iContexts[i]);
        cSeen& seen = effect.fSeen;
        // Field meanings follow makeComponent's order: 0 the input pointers, 1 the output
        // pointers, 2 a pointer to the frame count, 3 the bypass port, 4 the MIDI node.
        seen.fIn = static_cast<const float* const*>(fields[0]);
        seen.fOut = static_cast<float* const*>(fields[1]);
        seen.fFrames = *static_cast<const int32_t*>(fields[2]);
        seen.fBypass = *static_cast<const int32_t*>(fields[3]);
        // The MIDI field is a node whose fStream holds the packet count and the packets
        // themselves.
        const cMidiStream* stream = static_cast<const cMidiNode*>(fields[4])->fStream;
        seen.fPacketCount = stream->fCount;
        // Copies at most sixteen packets, the size of fPackets, so a longer stream cannot overrun
        // it.
        for (uint32_t p = 0; p < stream->fCount && p < seen.fPackets.size(); ++p)
            seen.fPackets[p] = stream->fPackets[p];
        seen.fInstancesInCall = iCount;
        ++effect.fRenders;
    }
}

// The outputs the procedure fills: set by each test's component.
int sNumIn = 2;
// These must match the hosted instance's channel counts, or the loop indexes pointers that do not
// exist. The aux-stem test sets them from the instance and puts back 2 and 2 afterwards.
int sNumOut = 2;

void fillingProcedure(cRenderContext* const* iContexts, int32_t iCount)
{
    // Records first, so the output pointers and frame count below are this call's. Only fFrames
    // frames are written: after a 48-frame call, frame 48 keeps its old value. Example: input 10
    // at gain 0.5 on channel 0 gives 5; input -10 on channel 1 gives -5 + 100 = 95.
    fakeProcedure(iContexts, iCount);
    for (int32_t i = 0; i < iCount; ++i)
    {
        const cFakeEffect& effect = effectOf(*iContexts[i]);
        const cSeen& seen = effect.fSeen;
        for (int c = 0; c < sNumOut; ++c)
            for (int32_t f = 0; f < seen.fFrames; ++f)
                seen.fOut[c][f] =
                    seen.fBypass ? 0.0f : (c < sNumIn ? seen.fIn[c][f] * effect.fGain : 0.0f) + 100.0f * c;
    }
}

cEffectParameters* makeFakeEffect()
{
    // The hosted instance takes the result as its parameters; makeNothing below returns null to
    // exercise the host's error for a factory that gives no instance.
    return new cFakeEffect;
}
cEffectParameters* makeNothing()
{
    return nullptr;
}

// The component as the plug-in describes its own: audio in, audio out, buffer length, a 4-byte port,
// a MIDI node and 8 bytes of private data, in that order.
std::unique_ptr<cComponentDescriptor> makeComponent(cEffectDescriptor& ioEffect, eStemFormat iIn,
                                                    eStemFormat iOut,
                                                    tNativeProcedure iProcedure = fillingProcedure)
{
    // The order of the add calls fixes the field indices that fakeProcedure, effectOf and the
    // bypass binding rely on; reordering them breaks all three. Failures are reported through
    // EXPECT, and the component is returned anyway.
    auto component = ioEffect.newComponent();
    EXPECT_EQ(component->addAudioInput(), kResult_Success);
    EXPECT_EQ(component->addAudioOutput(), kResult_Success);
    EXPECT_EQ(component->addBufferLength(), kResult_Success);
    EXPECT_EQ(component->addDataInPort(4), kResult_Success);
    EXPECT_EQ(component->addMidiInput("Fake", 0xffff), kResult_Success);
    EXPECT_EQ(component->addPrivateData(8), kResult_Success);
    component->setProperty(kProperty_InputStemFormat, static_cast<int64_t>(iIn));
    component->setProperty(kProperty_OutputStemFormat, static_cast<int64_t>(iOut));
    // A null procedure leaves the component without one, for the test of the host's refusal.
    if (iProcedure)
    {
        EXPECT_EQ(component->setProcedure(iProcedure), kResult_Success);
    }
    return component;
}

std::unique_ptr<cEffectDescriptor> makeEffect(eStemFormat iIn = eStemFormat::Stereo,
                                              eStemFormat iOut = eStemFormat::Stereo)
{
    // One component is created through the descriptor and then added back to it; the fake effect's
    // factory is set before hosting.
    auto effect = std::make_unique<cEffectDescriptor>();
    effect->setParametersFactory(makeFakeEffect);
    EXPECT_EQ(effect->addComponent(makeComponent(*effect, iIn, iOut)), kResult_Success);
    return effect;
}

cFakeEffect& fakeOf(cHostedAaxEffect& iHosted)
{
    // A reference dynamic_cast throws std::bad_cast if the instance's parameters are not a
    // cFakeEffect.
    return dynamic_cast<cFakeEffect&>(iHosted.parameters());
}

std::string hostError(const cEffectDescriptor& iEffect, int iComponent = 0)
{
    // Builds an instance only to see whether construction throws. Returns the error text, or an
    // empty string when construction succeeds; in that case the instance is destroyed at the end
    // of the try block.
    try
    {
        cHostedAaxEffect hosted(iEffect, 48000.0, iComponent);
    }
    catch (const xAaxHostError& e)
    {
        return e.what();
    }
    return "";
}

// ---- Stem formats and ids ----

TEST(AaxInterfaceStems, ChannelCountsMapBothWays)
{
    // Indexed by channel count, so 0 to 8 map to their formats and 9 maps to None. The reverse
    // check below pins each format's value to its channel count.
    const std::array<eStemFormat, 10> formats = {
        eStemFormat::None,      eStemFormat::Mono,      eStemFormat::Stereo,    eStemFormat::Channels3,
        eStemFormat::Channels4, eStemFormat::Channels5, eStemFormat::Channels6, eStemFormat::Channels7,
        eStemFormat::Channels8, eStemFormat::None};
    for (int count = 0; count <= 9; ++count)
    {
        SCOPED_TRACE(count);
        EXPECT_EQ(stemFormatForChannels(count), formats[static_cast<size_t>(count)]);
        // The value 9 is no format: no channels.
        EXPECT_EQ(channelsOfStemFormat(static_cast<eStemFormat>(count)), count <= 8 ? count : 0);
    }
    // A negative count gets no format, and a negative format value counts no channels.
    EXPECT_EQ(stemFormatForChannels(-1), eStemFormat::None);
    EXPECT_EQ(channelsOfStemFormat(static_cast<eStemFormat>(-1)), 0);
}

TEST(AaxInterfaceStems, FourCharacterIds)
{
    // fourCC and fourCCText must round-trip, and notification ids use the same packing.
    EXPECT_EQ(fourCC("qaKV"), 0x71614b56u);
    EXPECT_EQ(fourCCText(fourCC("uiRT")), "uiRT");
    EXPECT_EQ(fourCCText(kNotification_EnterOfflineMode), "AXof");
}

// ---- Description ----

TEST(AaxInterfaceDescription, FieldsTakeTheirIndexInOrder)
{
    cEffectDescriptor effect;
    // The component is built against this descriptor but never added to it, since only its field
    // list is examined.
    auto component = makeComponent(effect, eStemFormat::Stereo, eStemFormat::Stereo);
    const std::vector<eFieldKind> kinds = {eFieldKind::AudioInput,   eFieldKind::AudioOutput,
                                           eFieldKind::BufferLength, eFieldKind::DataInPort,
                                           eFieldKind::MidiInput,    eFieldKind::PrivateData};
    ASSERT_EQ(component->fields().size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i)
    {
        // fIndex equals the add position, and fieldIndex finds a field by its kind.
        EXPECT_EQ(component->fields()[i].fIndex, static_cast<int32_t>(i));
        EXPECT_EQ(component->fields()[i].fKind, kinds[i]);
        EXPECT_EQ(component->fieldIndex(kinds[i]), static_cast<int32_t>(i));
    }
    EXPECT_EQ(component->fields()[3].fSize, 4u);
    EXPECT_EQ(component->fields()[4].fName, "Fake");
    EXPECT_EQ(component->fields()[4].fChannelMask, 0xffffu);
    EXPECT_EQ(component->fields()[5].fSize, 8u);
    // A second port has its own index; a second field of a kind the host fills once is refused.
    EXPECT_EQ(component->addDataInPort(4), kResult_Success);
    EXPECT_EQ(component->fields().back().fIndex, 6);
    EXPECT_EQ(component->addAudioInput(), kResult_Failed);
    EXPECT_EQ(component->addMidiInput("Other", 1), kResult_Failed);
    EXPECT_EQ(component->addPrivateData(8), kResult_Failed);
    // A zero-byte port is an invalid argument. Refused adds leave the list as it was, so only the
    // second port was added, giving seven fields.
    EXPECT_EQ(component->addDataInPort(0), kResult_InvalidArgument);
    EXPECT_EQ(component->fields().size(), 7u);
}

TEST(AaxInterfaceDescription, PropertiesAreSetById)
{
    cComponentDescriptor component;
    int64_t value = 0;
    // An unset id reports false; setting an id again replaces its value in place, keeping
    // first-set order, so two entries remain with ManufacturerId first.
    EXPECT_FALSE(component.property(kProperty_ManufacturerId, value));
    component.setProperty(kProperty_ManufacturerId, fourCC("qrvA"));
    component.setProperty(kProperty_CanBypass, 1);
    component.setProperty(kProperty_ManufacturerId, fourCC("abcd"));
    ASSERT_TRUE(component.property(kProperty_ManufacturerId, value));
    EXPECT_EQ(value, fourCC("abcd"));
    ASSERT_EQ(component.properties().size(), 2u);
    EXPECT_EQ(component.properties()[0].first, kProperty_ManufacturerId);
    EXPECT_EQ(component.properties()[1], std::make_pair(kProperty_CanBypass, int64_t{1}));
}

TEST(AaxInterfaceDescription, AuxStemsFollowTheProcedure)
{
    cComponentDescriptor component;
    // Aux stems are refused until a procedure is set, and a null procedure is an invalid argument.
    // A None format or the out-of-range value 9 is refused too, and the field index passed is kept
    // as given.
    EXPECT_EQ(component.addAuxOutputStem(0, eStemFormat::Mono, "Kick"), kResult_Failed);
    EXPECT_EQ(component.setProcedure(nullptr), kResult_InvalidArgument);
    ASSERT_EQ(component.setProcedure(fakeProcedure), kResult_Success);
    EXPECT_EQ(component.addAuxOutputStem(0, eStemFormat::None, "None"), kResult_InvalidArgument);
    EXPECT_EQ(component.addAuxOutputStem(0, static_cast<eStemFormat>(9), "Nine"), kResult_InvalidArgument);
    EXPECT_EQ(component.addAuxOutputStem(0, eStemFormat::Mono, "Kick"), kResult_Success);
    EXPECT_EQ(component.addAuxOutputStem(0, eStemFormat::Stereo, "Room"), kResult_Success);
    ASSERT_EQ(component.auxOutputStems().size(), 2u);
    EXPECT_EQ(component.auxOutputStems()[0].fName, "Kick");
    EXPECT_EQ(component.auxOutputStems()[1].fFormat, eStemFormat::Stereo);
    EXPECT_EQ(component.auxOutputStems()[1].fFieldIndex, 0);
}

TEST(AaxInterfaceDescription, CollectionKeepsEffectsById)
{
    cDescriptionCollection collection;
    // While failure is switched on, newDescriptor returns null. addEffect rejects an empty id or a
    // null descriptor, and a taken id fails while the first entry stays; an unknown id looks up as
    // null.
    collection.failNewDescriptor(true);
    EXPECT_EQ(collection.newDescriptor(), nullptr);
    collection.failNewDescriptor(false);
    auto first = collection.newDescriptor();
    ASSERT_NE(first, nullptr);
    first->addName("Fake");
    EXPECT_EQ(first->addComponent(nullptr), kResult_InvalidArgument);
    EXPECT_EQ(collection.addEffect("", collection.newDescriptor()), kResult_InvalidArgument);
    EXPECT_EQ(collection.addEffect("com.example.fake", nullptr), kResult_InvalidArgument);
    EXPECT_EQ(collection.addEffect("com.example.fake", std::move(first)), kResult_Success);
    EXPECT_EQ(collection.addEffect("com.example.fake", collection.newDescriptor()), kResult_Failed);
    ASSERT_EQ(collection.effects().size(), 1u);
    ASSERT_NE(collection.effect("com.example.fake"), nullptr);
    EXPECT_EQ(collection.effect("com.example.fake")->names(), std::vector<std::string>{"Fake"});
    EXPECT_EQ(collection.effect("com.example.other"), nullptr);
}

// ---- The parameter base ----

TEST(AaxInterfaceParameters, ValuesByIdClampedAndChecked)
{
    cHostController controller(48000.0, eStemFormat::Stereo, eStemFormat::Stereo);
    cHostTransport transport;
    cFakeEffect effect;
    // initialise needs a controller and succeeds only once; a second call fails and keeps the
    // first controller and transport.
    EXPECT_EQ(effect.initialise(nullptr, &transport), kResult_InvalidArgument);
    ASSERT_EQ(effect.initialise(&controller, &transport), kResult_Success);
    EXPECT_EQ(effect.initialise(&controller, &transport), kResult_Failed);
    EXPECT_EQ(effect.controller(), &controller);
    EXPECT_EQ(effect.transport(), &transport);
    ASSERT_EQ(effect.parameterCount(), 2);
    EXPECT_EQ(effect.parameterAt(0)->fName, "Gain");
    EXPECT_EQ(effect.parameterAt(1)->fOnText, "on");
    // Indices outside 0 to count-1 give null in both directions, and lookup by id returns the same
    // definition as lookup by index.
    EXPECT_EQ(effect.parameterAt(2), nullptr);
    EXPECT_EQ(effect.parameterAt(-1), nullptr);
    EXPECT_EQ(effect.parameter("Bypass"), effect.parameterAt(1));

    struct cCase
    {
        double fSet;
        tResult fResult;
        double fValue;
    };
    // Values are clamped to 0 to 1, so infinity becomes 1. NaN is refused and leaves the value
    // unchanged. The cases run in order, so the NaN case expects the 1.0 left by the infinity
    // case.
    const cCase cases[] = {{0.25, kResult_Success, 0.25},
                           {1.5, kResult_Success, 1.0},
                           {-3.0, kResult_Success, 0.0},
                           {std::numeric_limits<double>::infinity(), kResult_Success, 1.0},
                           {std::numeric_limits<double>::quiet_NaN(), kResult_InvalidArgument, 1.0}};
    double value = -1.0;
    ASSERT_EQ(effect.getParameterNormalisedValue("0", value), kResult_Success);
    EXPECT_EQ(value, 0.5);
    for (const cCase& c : cases)
    {
        SCOPED_TRACE(c.fSet);
        EXPECT_EQ(effect.updateParameterNormalisedValue("0", c.fSet), c.fResult);
        ASSERT_EQ(effect.getParameterNormalisedValue("0", value), kResult_Success);
        EXPECT_EQ(value, c.fValue);
    }
    // Preset so the test can show that an unknown id leaves the output untouched. Ids match
    // exactly: "gain" is not the parameter named Gain, whose id is "0".
    value = 7.0;
    EXPECT_EQ(effect.updateParameterNormalisedValue("1", 0.5), kResult_UnknownId);
    EXPECT_EQ(effect.getParameterNormalisedValue("gain", value), kResult_UnknownId);
    EXPECT_EQ(value, 7.0);
}

// An effect that adds what the base refuses.
class cBadParameters : public cEffectParameters
{
protected:
    // Returns success whatever addParameter says, so initialise succeeds and each refusal can be
    // read from fResults. The default 2.0 is accepted and clamped on read.
    tResult effectInit() override
    {
        cParameterDefinition definition;
        definition.fId = "a";
        definition.fDefault = 2.0;
        fResults.push_back(addParameter(definition));
        fResults.push_back(addParameter(definition));
        definition.fId = "";
        fResults.push_back(addParameter(definition));
        definition.fId = "b";
        definition.fDefault = std::numeric_limits<double>::quiet_NaN();
        fResults.push_back(addParameter(definition));
        return kResult_Success;
    }

public:
    std::vector<tResult> fResults;
};

TEST(AaxInterfaceParameters, AddingRefusesEmptyTakenAndNaN)
{
    // An input format of None is accepted, as for an effect with no audio input.
    cHostController controller(48000.0, eStemFormat::None, eStemFormat::Stereo);
    cHostTransport transport;
    cBadParameters effect;
    ASSERT_EQ(effect.initialise(&controller, &transport), kResult_Success);
    EXPECT_EQ(effect.fResults, (std::vector<tResult>{kResult_Success, kResult_Failed, kResult_Failed,
                                                     kResult_InvalidArgument}));
    EXPECT_EQ(effect.parameterCount(), 1);
    double value = 0.0;
    ASSERT_EQ(effect.getParameterNormalisedValue("a", value), kResult_Success);
    EXPECT_EQ(value, 1.0); // the default, clamped
}

TEST(AaxInterfaceParameters, BaseKeepsNoChunksAndAnswersTheRest)
{
    // A bare base class keeps no chunks: each chunk query returns UnknownId and leaves its outputs
    // and the chunk bytes as they were, while notify, private data and reset simply succeed.
    cEffectParameters base;
    EXPECT_EQ(base.chunkCount(), 0);
    tFourCC type = 7;
    EXPECT_EQ(base.chunkIdAt(0, type), kResult_UnknownId);
    EXPECT_EQ(type, 7u);
    uint32_t size = 9;
    EXPECT_EQ(base.chunkSize(fourCC("qaKV"), size), kResult_UnknownId);
    EXPECT_EQ(size, 9u);
    uint8_t bytes[4] = {1, 2, 3, 4};
    cChunk chunk{fourCC("qaKV"), sizeof bytes, bytes};
    EXPECT_EQ(base.getChunk(fourCC("qaKV"), chunk), kResult_UnknownId);
    EXPECT_EQ(base.setChunk(fourCC("qaKV"), chunk), kResult_UnknownId);
    EXPECT_EQ(chunk.fSize, 4u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(base.notify(kNotification_EnterOfflineMode, nullptr, 0), kResult_Success);
    uint8_t data[8] = {};
    EXPECT_EQ(base.initialisePrivateData(data, sizeof data), kResult_Success);
    EXPECT_EQ(base.resetFieldData(), kResult_Success);
}

// ---- The host's transport and controller ----

// A query of the transport, its flag and what it answers when known.
struct cTransportCase
{
    const char* fName;
    // Points to the flag in the transport state that gates this query.
    bool cHostTransportState::*fKnown;
    // Writes its outputs, which start as fUntouched, into the vector.
    std::function<tResult(iTransport&, std::vector<double>&)> fQuery;
    std::vector<double> fExpected;
    std::vector<double> fUntouched;
};

// A query of one position.
std::function<tResult(iTransport&, std::vector<double>&)>
positionQuery(tResult (iTransport::*iQuery)(int64_t&))
{
    // Adapts any single-position query, starting the output at -1 so that an untouched answer
    // reads as -1.
    return [iQuery](iTransport& iTransport, std::vector<double>& oAnswer)
    {
        int64_t at = -1;
        const tResult result = (iTransport.*iQuery)(at);
        oAnswer = {double(at)};
        return result;
    };
}

std::vector<cTransportCase> transportCases()
{
    using S = cHostTransportState;
    // Expected values follow the state set in the test. Ticks at 2 * kTicksPerQuarterNote read
    // 1920000, so a quarter note is 960000 ticks, and the loop runs from 960000 to 3840000.
    // fUntouched repeats each lambda's starting values.
    return {
        {"tempo",
         &S::fTempoKnown,
         [](iTransport& t, std::vector<double>& o)
         {
             double bpm = -1;
             const tResult r = t.getCurrentTempo(bpm);
             o = {bpm};
             return r;
         },
         {93.5},
         {-1}},
        {"meter",
         &S::fMeterKnown,
         [](iTransport& t, std::vector<double>& o)
         {
             int32_t n = -1, d = -1;
             const tResult r = t.getCurrentMeter(n, d);
             o = {double(n), double(d)};
             return r;
         },
         {7, 8},
         {-1, -1}},
        {"playing",
         &S::fPlayingKnown,
         [](iTransport& t, std::vector<double>& o)
         {
             bool playing = false;
             const tResult r = t.isTransportPlaying(playing);
             o = {double(playing)};
             return r;
         },
         {1},
         {0}},
        {"native location",
         &S::fNativeSampleLocationKnown,
         positionQuery(&iTransport::getCurrentNativeSampleLocation),
         {48000},
         {-1}},
        {"selection start",
         &S::fSelectionStartKnown,
         positionQuery(&iTransport::getTimelineSelectionStartPosition),
         {96000},
         {-1}},
        {"ticks",
         &S::fTickPositionKnown,
         positionQuery(&iTransport::getCurrentTickPosition),
         {1920000},
         {-1}},
        {"loop",
         &S::fLoopKnown,
         [](iTransport& t, std::vector<double>& o)
         {
             bool looping = false;
             int64_t start = -1, end = -1;
             const tResult r = t.getCurrentLoopPosition(looping, start, end);
             o = {double(looping), double(start), double(end)};
             return r;
         },
         {1, 960000, 3840000},
         {0, -1, -1}},
        {"time code",
         &S::fTimeCodeKnown,
         [](iTransport& t, std::vector<double>& o)
         {
             // Starts at a rate other than the expected one, so an untouched output is
             // distinguishable from a real answer.
             eTimeCodeRate rate = eTimeCodeRate::Fps30Drop;
             int64_t offset = -1;
             const tResult r = t.getTimeCodeInfo(rate, offset);
             o = {double(rate), double(offset)};
             return r;
         },
         {double(eTimeCodeRate::Fps25), 90000},
         {double(eTimeCodeRate::Fps30Drop), -1}},
    };
}

TEST(AaxInterfaceTransport, EachQueryFailsWhenUnknownAndLeavesItsOutputs)
{
    cHostTransportState state;
    state.fTempo = 93.5;
    state.fMeterNumerator = 7;
    state.fMeterDenominator = 8;
    state.fPlaying = true;
    state.fNativeSampleLocation = 48000;
    state.fSelectionStart = 96000;
    state.fTickPosition = 2 * kTicksPerQuarterNote;
    state.fLooping = true;
    state.fLoopStartTicks = kTicksPerQuarterNote;
    state.fLoopEndTicks = 4 * kTicksPerQuarterNote;
    state.fTimeCodeRate = eTimeCodeRate::Fps25;
    state.fTimeCodeOffset = 90000;
    for (const cTransportCase& c : transportCases())
    {
        SCOPED_TRACE(c.fName);
        cHostTransport transport;
        cHostTransportState known = state;
        // Each case switches on only its own flag in a copy of the full state. With the flag off,
        // the query must fail, keep its starting outputs, and get must return the flag as set.
        known.*c.fKnown = true;
        transport.set(known);
        std::vector<double> answer;
        EXPECT_EQ(c.fQuery(transport, answer), kResult_Success);
        EXPECT_EQ(answer, c.fExpected);

        cHostTransportState unknown = state;
        unknown.*c.fKnown = false;
        transport.set(unknown);
        std::vector<double> untouched;
        EXPECT_EQ(c.fQuery(transport, untouched), kResult_Failed);
        EXPECT_EQ(untouched, c.fUntouched);
        EXPECT_FALSE(transport.get().*c.fKnown);
    }
}

TEST(AaxInterfaceController, AnswersAndRecordsAutomationInOrder)
{
    // The constructor takes the sample rate and the input and output stem formats; setSampleRate
    // changes what later queries report.
    cHostController controller(44100.0, eStemFormat::Mono, eStemFormat::Channels6);
    double rate = 0.0;
    eStemFormat in = eStemFormat::None, out = eStemFormat::None;
    EXPECT_EQ(controller.getSampleRate(rate), kResult_Success);
    EXPECT_EQ(rate, 44100.0);
    controller.setSampleRate(96000.0);
    controller.getSampleRate(rate);
    EXPECT_EQ(rate, 96000.0);
    controller.getInputStemFormat(in);
    controller.getOutputStemFormat(out);
    EXPECT_EQ(in, eStemFormat::Mono);
    EXPECT_EQ(out, eStemFormat::Channels6);
    EXPECT_EQ(controller.setSignalLatency(64), kResult_Success);
    EXPECT_EQ(controller.signalLatency(), 64);

    using K = cAutomationEvent::eKind;
    // Events are recorded in call order, with touch and release carrying value 0. takeAutomation
    // hands them over and empties the list, so a second take is empty.
    controller.touchParameter("12");
    controller.setParameterNormalisedValue("12", 0.75);
    controller.releaseParameter("12");
    EXPECT_EQ(controller.takeAutomation(),
              (std::vector<cAutomationEvent>{
                  {K::Touch, "12", 0.0}, {K::Set, "12", 0.75}, {K::Release, "12", 0.0}}));
    EXPECT_TRUE(controller.takeAutomation().empty());

    // With room made, reports do not allocate, and stop when the room is full; one made before stays.
    controller.touchParameter("5");
    // The earlier touch of "5" plus three reports fill the room of four, so the final set of "0"
    // is dropped and entry 3 is the release.
    controller.reserveAutomation(4);
    const std::string bypass = "MasterBypassID", longId = "a parameter id longer than a short string",
                      zero = "0";
    {
        qrvtest::NoAllocScope scope;
        controller.touchParameter(bypass);
        controller.setParameterNormalisedValue(longId, 1.0);
        controller.releaseParameter(bypass);
        controller.setParameterNormalisedValue(zero, 0.5);
    }
    const auto taken = controller.takeAutomation();
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[0], (cAutomationEvent{K::Touch, "5", 0.0}));
    EXPECT_EQ(taken[2], (cAutomationEvent{K::Set, "a parameter id longer than a short string", 1.0}));
    EXPECT_EQ(taken[3].fKind, K::Release);
    // After a take, recording goes on normally.
    controller.setParameterNormalisedValue("1", 0.25);
    EXPECT_EQ(controller.takeAutomation(), (std::vector<cAutomationEvent>{{K::Set, "1", 0.25}}));
}

// ---- The hosted instance ----

TEST(AaxInterfaceHost, InstancesThatCannotBeMade)
{
    auto effect = makeEffect();
    // The component index is checked at both ends, and the message includes the number of
    // components described.
    EXPECT_EQ(hostError(*effect, 1), "the effect has no component 1 (it describes 1)");
    EXPECT_EQ(hostError(*effect, -1), "the effect has no component -1 (it describes 1)");

    cEffectDescriptor noProcedure;
    noProcedure.setParametersFactory(makeFakeEffect);
    noProcedure.addComponent(makeComponent(noProcedure, eStemFormat::Stereo, eStemFormat::Stereo, nullptr));
    EXPECT_EQ(hostError(noProcedure), "component 0 has no native procedure");

    // Factories are read when an instance is built, so changing them on the same descriptor
    // affects the next host.
    effect->setParametersFactory(makeNothing);
    EXPECT_EQ(hostError(*effect), "the effect-parameters factory gave no instance");
    effect->setParametersFactory(nullptr);
    EXPECT_EQ(hostError(*effect), "the effect has no effect-parameters factory");

    // The bypass bound to a field that is no port.
    cEffectDescriptor unbound;
    unbound.setParametersFactory(makeFakeEffect);
    // Without a port, field 3 here is the MIDI input (audio in 0, audio out 1, length 2), so the
    // bypass binding is refused at construction.
    auto component = unbound.newComponent();
    component->addAudioInput();
    component->addAudioOutput();
    component->addBufferLength();
    component->addMidiInput("Fake", 1);
    component->setProcedure(fakeProcedure);
    unbound.addComponent(std::move(component));
    EXPECT_EQ(hostError(unbound), "parameter Bypass is bound to field 3, which is no 4-byte data-in port");
}

TEST(AaxInterfaceHost, ContextHoldsTheComponentsFields)
{
    auto effect = makeEffect();
    // Construction gives the controller the sample rate and stem formats, hands over the private
    // data once, and links the parameters to the host's controller and transport.
    cHostedAaxEffect hosted(*effect, 48000.0);
    cFakeEffect& fake = fakeOf(hosted);
    EXPECT_EQ(hosted.numInputs(), 2);
    EXPECT_EQ(hosted.numOutputs(), 2);
    EXPECT_EQ(&hosted.component(), effect->components()[0].get());
    EXPECT_EQ(fake.controller(), &hosted.controller());
    EXPECT_EQ(fake.transport(), &hosted.transport());
    double rate = 0.0;
    hosted.controller().getSampleRate(rate);
    EXPECT_EQ(rate, 48000.0);
    eStemFormat out = eStemFormat::None;
    hosted.controller().getOutputStemFormat(out);
    EXPECT_EQ(out, eStemFormat::Stereo);
    // The private data was handed over once, before any render, at the component's size.
    EXPECT_EQ(fake.fPrivateDataCalls, 1);
    EXPECT_EQ(fake.fPrivateDataSize, 8u);
    EXPECT_EQ(fake.fPrivateDataRenders, 0);

    sNumIn = 2;
    sNumOut = 2;
    cChannels in(2, 64), out2(2, 64);
    for (int f = 0; f < 64; ++f)
    {
        in.fData[0][static_cast<size_t>(f)] = static_cast<float>(f);
        in.fData[1][static_cast<size_t>(f)] = -static_cast<float>(f);
    }
    const int before = sProcedureCalls;
    // Renders 48 of the 64 frames with no packets, so the procedure sees the host's own pointer
    // arrays and an empty stream.
    hosted.render(48, in.fPointers.data(), out2.fPointers.data(), {});
    EXPECT_EQ(sProcedureCalls, before + 1);
    EXPECT_EQ(fake.fRenders, 1);
    EXPECT_EQ(fake.fSeen.fIn, in.fPointers.data());
    EXPECT_EQ(fake.fSeen.fOut, out2.fPointers.data());
    EXPECT_EQ(fake.fSeen.fFrames, 48);
    EXPECT_EQ(fake.fSeen.fBypass, 0);
    EXPECT_EQ(fake.fSeen.fPacketCount, 0u);
    EXPECT_EQ(fake.fSeen.fInstancesInCall, 1);
    // Input 10 times gain 0.5 gives 5; channel 1's -10 times 0.5 plus 100 gives 95.
    EXPECT_EQ(out2.fData[0][10], 5.0f);
    EXPECT_EQ(out2.fData[1][10], 100.0f - 5.0f);
    EXPECT_EQ(out2.fData[0][48], 0.0f); // past the call's frames
    // The same private data on every call.
    hosted.render(16, in.fPointers.data(), out2.fPointers.data(), {});
    EXPECT_EQ(fake.fRenders, 2);
    EXPECT_EQ(fake.fPrivateDataCalls, 1);
    EXPECT_EQ(fake.fSeen.fFrames, 16);

    EXPECT_EQ(fake.fResets, 0);
    // reset reaches the effect's resetFieldData.
    EXPECT_EQ(hosted.reset(), kResult_Success);
    EXPECT_EQ(fake.fResets, 1);
}

TEST(AaxInterfaceHost, AuxStemsFollowTheMainOutputInOrder)
{
    cEffectDescriptor effect;
    effect.setParametersFactory(makeFakeEffect);
    // Mono in and Stereo out, plus aux stems of 1, 2 and 3 channels, give 8 outputs, the main ones
    // first and then the aux stems in the order added.
    auto component = makeComponent(effect, eStemFormat::Mono, eStemFormat::Stereo);
    component->addAuxOutputStem(0, eStemFormat::Mono, "Kick");
    component->addAuxOutputStem(0, eStemFormat::Stereo, "Room");
    component->addAuxOutputStem(0, eStemFormat::Channels3, "Three");
    effect.addComponent(std::move(component));
    cHostedAaxEffect hosted(effect, 48000.0);
    EXPECT_EQ(hosted.numInputs(), 1);
    ASSERT_EQ(hosted.numOutputs(), 2 + 1 + 2 + 3);
    sNumIn = 1;
    sNumOut = hosted.numOutputs();
    cChannels in(1, 8), out(hosted.numOutputs(), 8);
    in.fData[0].assign(8, 2.0f);
    hosted.render(8, in.fPointers.data(), out.fPointers.data(), {});
    // Each output pointer the host passed got the procedure's channel of its place.
    for (int c = 0; c < hosted.numOutputs(); ++c)
        EXPECT_EQ(out.fData[static_cast<size_t>(c)][7], (c == 0 ? 1.0f : 0.0f) + 100.0f * c) << c;
    sNumIn = 2;
    sNumOut = 2;
}

TEST(AaxInterfaceHost, BypassReachesItsPort)
{
    auto effect = makeEffect();
    cHostedAaxEffect hosted(*effect, 48000.0);
    cFakeEffect& fake = fakeOf(hosted);
    cChannels in(2, 16), out(2, 16);
    in.fData[0].assign(16, 1.0f);
    double value = -1.0;
    for (const bool bypass : {true, false, true})
    {
        SCOPED_TRACE(bypass);
        // setBypass moves both the parameter and its port. Unbypassed, input 1 at gain 0.5 gives
        // 0.5; bypassed, the procedure writes zeros.
        hosted.setBypass(bypass);
        hosted.render(16, in.fPointers.data(), out.fPointers.data(), {});
        EXPECT_EQ(fake.fSeen.fBypass, bypass ? 1 : 0);
        EXPECT_EQ(out.fData[0][3], bypass ? 0.0f : 0.5f);
        ASSERT_EQ(fake.getParameterNormalisedValue("Bypass", value), kResult_Success);
        EXPECT_EQ(value, bypass ? 1.0 : 0.0);
    }
    // The host's automation of the bound parameter moves the port as well, by its two-state taper.
    for (const auto& [normalised, port] : {std::pair{0.0, 0}, {0.7, 1}, {0.4, 0}, {0.5, 1}, {0.0, 0}})
    {
        SCOPED_TRACE(normalised);
        ASSERT_EQ(fake.updateParameterNormalisedValue("Bypass", normalised), kResult_Success);
        hosted.render(16, in.fPointers.data(), out.fPointers.data(), {});
        EXPECT_EQ(fake.fSeen.fBypass, port);
    }
}

TEST(AaxInterfaceHost, PacketsReachTheProcedureAsGiven)
{
    auto effect = makeEffect();
    cHostedAaxEffect hosted(*effect, 48000.0);
    cFakeEffect& fake = fakeOf(hosted);
    cChannels in(2, 32), out(2, 32);
    // Stamps past the buffer and lengths past the data are the host's; the effect decides what to do.
    const std::vector<cMidiPacket> packets = {{0, 3, {0x90, 36, 100, 0}},
                                              {31, 3, {0x80, 36, 0, 0}},
                                              {500, 3, {0x90, 38, 1, 0}},
                                              {5, 9, {0xf8, 0, 0, 0}}};
    // Packets pass unchanged, including a stamp of 500 in a 32-frame buffer and a length of 9
    // beyond the four data bytes.
    hosted.render(32, in.fPointers.data(), out.fPointers.data(), packets);
    ASSERT_EQ(fake.fSeen.fPacketCount, packets.size());
    for (size_t p = 0; p < packets.size(); ++p)
    {
        SCOPED_TRACE(p);
        EXPECT_EQ(fake.fSeen.fPackets[p].fTimeStamp, packets[p].fTimeStamp);
        EXPECT_EQ(fake.fSeen.fPackets[p].fLength, packets[p].fLength);
        EXPECT_EQ(std::memcmp(fake.fSeen.fPackets[p].fData, packets[p].fData, 4), 0);
    }
    // Packets do not carry over: a render with none leaves the stream empty.
    hosted.render(32, in.fPointers.data(), out.fPointers.data(), {});
    EXPECT_EQ(fake.fSeen.fPacketCount, 0u);
}

TEST(AaxInterfaceHost, InstancesRenderTogetherInOneCall)
{
    auto effect = makeEffect();
    // Two instances of one component share a procedure. renderTogether calls it once with both
    // contexts, and each keeps its own frames, packets and gain.
    cHostedAaxEffect first(*effect, 48000.0), second(*effect, 48000.0);
    fakeOf(second).fGain = 2.0f;
    second.setBypass(false);
    cChannels in(2, 64), out1(2, 64), out2(2, 64);
    in.fData[0].assign(64, 1.0f);
    const std::vector<cMidiPacket> packets1 = {{3, 3, {0x90, 36, 100, 0}}};
    const std::vector<cMidiPacket> packets2 = {{1, 3, {0x90, 38, 90, 0}}, {2, 3, {0x90, 42, 80, 0}}};
    const std::vector<cHostedAaxEffect::cJob> jobs = {
        {&first, 64, in.fPointers.data(), out1.fPointers.data(), &packets1},
        {&second, 32, in.fPointers.data(), out2.fPointers.data(), &packets2}};
    const int before = sProcedureCalls;
    cHostedAaxEffect::renderTogether(jobs);
    EXPECT_EQ(sProcedureCalls, before + 1);
    EXPECT_EQ(fakeOf(first).fSeen.fInstancesInCall, 2);
    EXPECT_EQ(fakeOf(first).fSeen.fFrames, 64);
    EXPECT_EQ(fakeOf(second).fSeen.fFrames, 32);
    EXPECT_EQ(fakeOf(first).fSeen.fPacketCount, 1u);
    EXPECT_EQ(fakeOf(second).fSeen.fPacketCount, 2u);
    EXPECT_EQ(fakeOf(second).fSeen.fPackets[1].fData[1], 42);
    // 1 * 0.5 = 0.5 for the first instance; 1 * 2 = 2 for the second, whose 32-frame job leaves
    // frame 32 at zero.
    EXPECT_EQ(out1.fData[0][63], 0.5f);
    EXPECT_EQ(out2.fData[0][31], 2.0f);
    EXPECT_EQ(out2.fData[0][32], 0.0f);

    // An instance twice in one call, or another component's, is refused before anything renders.
    const auto other = makeEffect();
    cEffectDescriptor different;
    different.setParametersFactory(makeFakeEffect);
    different.addComponent(makeComponent(different, eStemFormat::Stereo, eStemFormat::Stereo, fakeProcedure));
    // This instance's component belongs to a separate descriptor, so batching it with the first
    // counts as another component.
    cHostedAaxEffect third(different, 48000.0);
    const int after = sProcedureCalls;
    EXPECT_THROW(cHostedAaxEffect::renderTogether({jobs[0], jobs[0]}), xAaxHostError);
    EXPECT_THROW(cHostedAaxEffect::renderTogether(
                     {jobs[0], {&third, 8, in.fPointers.data(), out2.fPointers.data(), &packets1}}),
                 xAaxHostError);
    // An unchanged call count shows that both refusals came before any procedure call.
    EXPECT_EQ(sProcedureCalls, after);
}

TEST(AaxInterfaceHost, SteadyStateRendersWithoutAllocating)
{
    auto effect = makeEffect();
    cHostedAaxEffect first(*effect, 48000.0), second(*effect, 48000.0);
    cChannels in(2, 128), out1(2, 128), out2(2, 128);
    std::vector<cMidiPacket> packets(8, cMidiPacket{10, 3, {0x90, 36, 100, 0}});
    const std::vector<cHostedAaxEffect::cJob> jobs = {
        {&first, 128, in.fPointers.data(), out1.fPointers.data(), &packets},
        {&second, 128, in.fPointers.data(), out2.fPointers.data(), &packets}};
    // One render and one batch before the scope let the host size whatever it needs, so the later
    // calls must not allocate.
    first.render(128, in.fPointers.data(), out1.fPointers.data(), packets);
    cHostedAaxEffect::renderTogether(jobs);
    {
        qrvtest::NoAllocScope scope;
        for (int i = 0; i < 4; ++i)
        {
            first.render(128, in.fPointers.data(), out1.fPointers.data(), packets);
            cHostedAaxEffect::renderTogether(jobs);
        }
    }
    // The first instance rendered 1 + 1 + 4 + 4 = 10 times; the second only in the batches, 1 + 4
    // = 5.
    EXPECT_EQ(fakeOf(first).fRenders, 10);
    EXPECT_EQ(fakeOf(second).fRenders, 5);
}

// A view that records what it was connected to.
class cFakeGUI : public cEffectGUI
{
public:
    // View creation always fails here, and the size is fixed at 10 by 20.
    tResult createViewContents(uintptr_t) override { return kResult_Failed; }
    tResult getViewSize(int32_t& oWidth, int32_t& oHeight) override
    {
        oWidth = 10;
        oHeight = 20;
        return kResult_Success;
    }
    tResult deleteViewContents() override { return kResult_Success; }
};
cEffectGUI* makeFakeGUI()
{
    return new cFakeGUI;
}
cEffectGUI* makeNoGUI()
{
    return nullptr;
}

TEST(AaxInterfaceHost, GuiIsConnectedToItsInstance)
{
    auto effect = makeEffect();
    {
        cHostedAaxEffect hosted(*effect, 48000.0);
        // Without a GUI factory, or with one that returns null, makeGUI gives null.
        EXPECT_EQ(hosted.makeGUI(), nullptr);
    }
    effect->setGUIFactory(makeNoGUI);
    {
        cHostedAaxEffect hosted(*effect, 48000.0);
        EXPECT_EQ(hosted.makeGUI(), nullptr);
    }
    effect->setGUIFactory(makeFakeGUI);
    cHostedAaxEffect hosted(*effect, 48000.0);
    const auto gui = hosted.makeGUI();
    ASSERT_NE(gui, nullptr);
    // The view is linked to this instance's parameters; initialising it with a null handle is an
    // invalid argument.
    EXPECT_EQ(gui->effectParameters(), &hosted.parameters());
    EXPECT_EQ(gui->initialise(nullptr), kResult_InvalidArgument);
}
} // namespace
