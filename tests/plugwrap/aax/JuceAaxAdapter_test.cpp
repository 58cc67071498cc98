/*
 * Tests drive the JUCE-to-AAX adapter in this process through a fake host. Each test writes its
 * content files into fDomains, asks describeAaxEffects for a descriptor and builds
 * cHostedAaxEffect instances over it. openNamed first installs a maker so the processor is a
 * cRecordingFilter over a cNamedPlug, which lets a test read back exactly which parameter sets,
 * frame counts and MIDI times arrived. setModeStringForTests switches between engine mode and
 * wrapper mode, and wrapper mode also needs installSibling for an instance to exist. The fixture's
 * destructor destroys the instances before it resets the maker and the mode, so each instance is
 * torn down under the hooks it was built with.
 */
#include "platform/PlugWrap/JUCE/JuceAaxAdapter.h"

#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/PlugWrap/JUCE/PluginFilter.h"
#include "platform/aax/cHostedAaxEffect.h"

#include "tests/plugwrap/IdleTurns.h"
#include "tests/plugwrap/PlugWrapTestSupport.h"
#include "tests/plugwrap/RebootProxyFakes.h"
#include "tests/plugwrap/aax/AaxTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// The file calls deprecated JUCE API, such as AudioProcessor::getParameter(int). This macro
// silences those warnings until the matching end macro on the file's last line.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

// The adapter in this process, driven by the fake host over the test's own content or over a plug of
// the test's own, so names, values, MIDI times and exact output are the test's.
namespace
{
// Every instance is built at this rate. The play head test's 96000 samples reading as 2.0 seconds
// depends on it being 48000.
constexpr double kRate = 48000.0;

// A plug with named parameters that records what reaches it.
const std::vector<std::pair<std::string, float>> kNamedParams = {
    {"Kick Mute", 1.0f}, {"Solo Snare", 0.0f}, {"kick mute", 0.75f}, {"P3", 0.5f}, {"P4", 0.5f},
    {"P5", 0.5f},        {"P6", 0.5f},         {"P7", 0.5f},         {"P8", 0.5f}, {"P9", 0.5f},
    {"P10", 0.5f},       {"P11", 0.5f},        {"P12", 0.5f},
};

// The constant 0.5 output makes output energy predictable: 0.5 × frames × channels, so 100 frames
// on 2 channels give 100.
struct cNamedPlug : qrvtest::cFakeInstance
{
    using qrvtest::cFakeInstance::cFakeInstance;
    // This returns fCount rather than the table size, so a test can shrink the plug after the host
    // has listed its parameters. getParamName and getParam index kNamedParams directly, so indices
    // must stay below its 13 entries.
    int getParamCount() override { return fCount; }
    std::string getParamName(int iIndex) override { return kNamedParams[static_cast<size_t>(iIndex)].first; }
    float getParam(int iIndex) override { return kNamedParams[static_cast<size_t>(iIndex)].second; }
    // Sets are only recorded, never stored, so getParam keeps returning the table's values
    // whatever the host sends.
    void setParam(int iIndex, float iValue) override { fSet.emplace_back(iIndex, iValue); }
    void process(int iFrames, int, float**, int iNumOut, float** oOut, int iCount, cMidiEvent* iMidi,
                 const PlugWrap::cTransport*) override
    {
        // One entry is added per process call, so an empty fFrames shows the plug never ran.
        fFrames.push_back(iFrames);
        // Only each event's fTime is kept, after the adapter has turned host packets into events.
        for (int i = 0; i < iCount; ++i)
            fMidiTimes.push_back(iMidi[i].fTime);
        // Every output sample is overwritten. Any 7.0 fill from the test's render therefore never
        // survives a call that reached the plug.
        for (int k = 0; k < iNumOut; ++k)
            std::fill(oOut[k], oOut[k] + iFrames, 0.5f);
    }
    // What the plug holds now: its content may change after the host listed the parameters.
    int fCount = static_cast<int>(kNamedParams.size());
    // Each pair is (processor index, value), kept in call order, so duplicates and order both show
    // in comparisons.
    std::vector<std::pair<int, float>> fSet;
    std::vector<int> fFrames;
    std::vector<int> fMidiTimes;
};

// The filter over the named plug; it records the MIDI its bypass road receives.
struct cRecordingFilter : JuceWrapFilter
{
    // The factory always builds a cNamedPlug. plug() depends on this for its cast.
    cRecordingFilter() : JuceWrapFilter([](PlugWrap::iHost* iOwner) { return new cNamedPlug(iOwner); }) {}
    // The override only observes. It counts the call and adds what takeHostMidi returns for this
    // many frames, then hands the same buffers to the base bypass.
    void processHostBypassed(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut) override
    {
        ++fBypassedCalls;
        fBypassedMidi += takeHostMidi(iNumFrames);
        JuceWrapFilter::processHostBypassed(iNumFrames, iNumIn, iIn, iNumOut, oOut);
    }
    // A reference dynamic_cast throws std::bad_cast if the plug is of another type. A test that
    // misuses it fails loudly instead of reading the wrong memory.
    cNamedPlug& plug() { return dynamic_cast<cNamedPlug&>(*getPlug()); }
    int fBypassedCalls = 0;
    int fBypassedMidi = 0;
};

// This is the default content table; its first row names the columns. Drive is processor index 1,
// which the host sees as id "1": its default 0.5 is what a fresh instance reports for index 1, and
// a script's set of Drive reaches the host under "1".
const char* const kParams = "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                            "PlugWidth,float,900\nPlugHeight,float,600\n"
                            "InChannels,float,2,,,\nOutChannels,float,2,,,\n"
                            "StateProductName,string,Brevanic Drums,,1,\n"
                            "Vol,float,0.5,%,1,1\n"
                            "Drive,float,0.5,sdb,1,1\n";

using qrvtest::aaxPacket;
using qrvtest::cChannels;

// The processor is recovered from the instance's parameters object through the adapter's own
// lookup. The result is dereferenced without a check, so this is only used on instances the
// adapter created.
juce::AudioProcessor& processorOf(aax::cHostedAaxEffect& ioEffect)
{
    return *getAaxEffectProcessor(&ioEffect.parameters());
}

// The fixture owns the content root, the alert log, every description collection and every
// instance. Tests only ever hold references to them.
class JuceAaxAdapter : public ::testing::Test
{
protected:
    // The instances go first while the test maker and mode string are still installed. Only then
    // are the hooks cleared, so the next test starts in default engine mode.
    ~JuceAaxAdapter() override
    {
        fEffects.clear();
        setAaxProcessorMakerForTests({});
        setModeStringForTests(nullptr);
    }
    // The library's description as a host registers it.
    const aax::cEffectDescriptor& describe()
    {
        // The descriptor reference returned below points into this collection. Keeping each
        // collection in fCollections keeps that reference valid for the rest of the test.
        fCollections.push_back(std::make_unique<aax::cDescriptionCollection>());
        EXPECT_EQ(describeAaxEffects(*fCollections.back()), aax::kResult_Success);
        const aax::cEffectDescriptor* effect = fCollections.back()->effect(kAaxEffectId);
        EXPECT_NE(effect, nullptr);
        return *effect;
    }
    // Both files are written before describe runs, so the description and the new instance read
    // the same content. Calling this twice gives two independent instances.
    aax::cHostedAaxEffect& open(const std::string& iParams = kParams, const std::string& iAudioBoot = "")
    {
        fDomains.write("app", "Params.csv", iParams);
        fDomains.write("app", "AudioBoot.lua", iAudioBoot);
        fEffects.push_back(std::make_unique<aax::cHostedAaxEffect>(describe(), kRate));
        return *fEffects.back();
    }
    // An instance over the named plug.
    aax::cHostedAaxEffect& openNamed()
    {
        // The maker stays installed after this call returns. A later plain open in the same test
        // also gets a cRecordingFilter.
        setAaxProcessorMakerForTests([] { return new cRecordingFilter(); });
        return open();
    }
    static cRecordingFilter& filterOf(aax::cHostedAaxEffect& ioEffect)
    {
        // The cast throws unless the instance came from openNamed, because only then is its
        // processor a cRecordingFilter.
        return dynamic_cast<cRecordingFilter&>(processorOf(ioEffect));
    }
    // One call of iFrames with the packets, into fresh outputs.
    static cChannels render(aax::cHostedAaxEffect& ioEffect, int iFrames,
                            const std::vector<aax::cMidiPacket>& iMidi = {})
    {
        // Zero and negative frame counts still get channels one frame long, so the pointer arrays
        // handed to render are never empty.
        cChannels in(ioEffect.numInputs(), std::max(iFrames, 1));
        // Outputs start at 7.0 so a test can tell which samples the render wrote. The wrapper-mode
        // stem test counts leftover 7.0 values.
        cChannels out(ioEffect.numOutputs(), std::max(iFrames, 1), 7.0f);
        ioEffect.render(iFrames, in.fPointers.data(), out.fPointers.data(), iMidi);
        return out;
    }

    // This is the content root the adapter reads Params.csv, Boot.lua and AudioBoot.lua from, and
    // where installSibling places the sibling.
    qrvtest::QuilloRoot fDomains;
    // This collects the alert texts raised during the test. The wrapper-mode tests check its count
    // and wording.
    qrvtest::AlertLog fAlerts;
    std::vector<std::unique_ptr<aax::cDescriptionCollection>> fCollections;
    std::vector<std::unique_ptr<aax::cHostedAaxEffect>> fEffects;
};

// ---- Description ----

TEST_F(JuceAaxAdapter, DescribesTheEffectWithOneStereoComponentInEngineMode)
{
    // Only the table is written and no instance is made, so everything checked below comes from
    // describing alone.
    fDomains.write("app", "Params.csv", kParams);
    aax::cDescriptionCollection collection;
    ASSERT_EQ(describeAaxEffects(collection), aax::kResult_Success);
    EXPECT_EQ(collection.manufacturerName(), "QRV Audio");
    // Both package names and both effect names come from the table's StateProductName row.
    EXPECT_EQ(collection.packageNames(), (std::vector<std::string>{"Brevanic Drums", "Brevanic Drums"}));
    EXPECT_EQ(collection.packageVersion(), 0x10507u);
    ASSERT_EQ(collection.effects().size(), 1u);
    EXPECT_EQ(collection.effects()[0].first, "com.qrvaudio.brevanicdrums");
    const aax::cEffectDescriptor& effect = *collection.effects()[0].second;
    EXPECT_EQ(effect.names(), (std::vector<std::string>{"Brevanic Drums", "Brevanic Drums"}));
    EXPECT_EQ(effect.category(), 0x800u);
    EXPECT_NE(effect.parametersFactory(), nullptr);
    EXPECT_EQ(effect.guiFactory(), &createAaxEffectGUI);
    ASSERT_EQ(effect.components().size(), 1u);
    const aax::cComponentDescriptor& component = *effect.components()[0];

    // The lambda flattens a context field into a tuple, so a mismatch prints all five values at
    // once.
    const auto field = [](const aax::cContextField& iField)
    { return std::make_tuple(iField.fIndex, iField.fKind, iField.fSize, iField.fName, iField.fChannelMask); };
    using aax::eFieldKind;
    // Field order is part of the contract: index 3 is the four-byte data port that the bypass
    // definition later names as its port field. The MIDI input is the only named field and carries
    // mask 0xffff.
    const std::vector<std::tuple<int32_t, eFieldKind, uint32_t, std::string, uint32_t>> expected = {
        {0, eFieldKind::AudioInput, 0, "", 0},
        {1, eFieldKind::AudioOutput, 0, "", 0},
        {2, eFieldKind::BufferLength, 0, "", 0},
        {3, eFieldKind::DataInPort, 4, "", 0},
        {4, eFieldKind::MidiInput, 0, "Brevanic Drums", 0xffff},
        {5, eFieldKind::PrivateData, 8, "", 0},
    };
    ASSERT_EQ(component.fields().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(field(component.fields()[i]), expected[i]) << i;

    // After the loop, the size check makes this list complete as well as correct: an extra
    // property would fail the test.
    const std::vector<std::pair<aax::tFourCC, int64_t>> properties = {
        {aax::kProperty_ManufacturerId, aax::fourCC("qrvA")},
        {aax::kProperty_ProductId, aax::fourCC("qaKV")},
        {aax::kProperty_CanBypass, 1},
        {aax::kProperty_InputStemFormat, static_cast<int64_t>(aax::eStemFormat::Stereo)},
        {aax::kProperty_OutputStemFormat, static_cast<int64_t>(aax::eStemFormat::Stereo)},
        {aax::kProperty_NativePluginId, aax::fourCC("uiRT")},
    };
    for (const auto& [id, value] : properties)
    {
        // Starting at -1 makes a lookup that reports success without writing visible as a
        // mismatch.
        int64_t actual = -1;
        EXPECT_TRUE(component.property(id, actual)) << aax::fourCCText(id);
        EXPECT_EQ(actual, value) << aax::fourCCText(id);
    }
    EXPECT_EQ(component.properties().size(), properties.size());
    EXPECT_NE(component.procedure(), nullptr);
    // In engine mode the component has no auxiliary stems; only wrapper mode adds them.
    EXPECT_TRUE(component.auxOutputStems().empty());
}

TEST_F(JuceAaxAdapter, InWrapperModeTheComponentAddsTheSiblingsElevenStemsInOrder)
{
    // This mode string selects wrapper mode. No sibling is installed, yet describing still
    // succeeds and lists the stems.
    setModeStringForTests("AAX Support.so");
    aax::cDescriptionCollection collection;
    ASSERT_EQ(describeAaxEffects(collection), aax::kResult_Success);
    const aax::cComponentDescriptor& component = *collection.effect(kAaxEffectId)->components().at(0);
    using aax::eStemFormat;
    // The stems are eight mono and three stereo, which is 14 channels. With the main stereo pair
    // that makes the 16 outputs the sibling gives in the later tests.
    const std::vector<std::pair<std::string, eStemFormat>> expected = {
        {"KV Kick", eStemFormat::Mono},   {"KV Snare", eStemFormat::Mono}, {"KV HiHat", eStemFormat::Mono},
        {"KV Xtra", eStemFormat::Mono},   {"KV Tom 1", eStemFormat::Mono}, {"KV Tom 2", eStemFormat::Mono},
        {"KV Tom 3", eStemFormat::Mono},  {"KV Tom 4", eStemFormat::Mono}, {"KV OH", eStemFormat::Stereo},
        {"KV Room", eStemFormat::Stereo}, {"KV Bus", eStemFormat::Stereo},
    };
    std::vector<std::pair<std::string, eStemFormat>> actual;
    for (const aax::cAuxOutputStem& stem : component.auxOutputStems())
    {
        actual.emplace_back(stem.fName, stem.fFormat);
        // Every stem reports field index 0.
        EXPECT_EQ(stem.fFieldIndex, 0) << stem.fName;
    }
    EXPECT_EQ(actual, expected);
    // Adding stems leaves the main output stem format stereo.
    int64_t output = 0;
    ASSERT_TRUE(component.property(aax::kProperty_OutputStemFormat, output));
    EXPECT_EQ(output, static_cast<int64_t>(eStemFormat::Stereo));
}

// The counts the content declares while a component holds them (8 at the most); beyond, the main pair.
// A content that declares none has an instance's 0 inputs and 2 outputs.
struct cCountsCase
{
    // -1 leaves the row out of the table completely, which is different from declaring 0.
    int32_t fIn; // -1: the table has no such row
    int32_t fOut;
    // This is the count the test expects the description to hold for this side. It is compared
    // through stemFormatForChannels rather than as a raw format code.
    int32_t fDescribedIn;
    int32_t fDescribedOut;
};

// gtest uses this to print a failing case as its two declared counts instead of raw bytes.
void PrintTo(const cCountsCase& iCase, std::ostream* oStream)
{
    *oStream << "in " << iCase.fIn << ", out " << iCase.fOut;
}

class JuceAaxAdapterCounts : public JuceAaxAdapter, public ::testing::WithParamInterface<cCountsCase>
{
};

// The table holds only the header and the rows this case declares, so the other defaults in
// kParams play no part.
TEST_P(JuceAaxAdapterCounts, DescribeTheDeclaredChannelsOrTheMainPair)
{
    std::string params = "SymbolName,Type,Default\n";
    if (GetParam().fIn >= 0)
        params += "InChannels,float," + std::to_string(GetParam().fIn) + "\n";
    if (GetParam().fOut >= 0)
        params += "OutChannels,float," + std::to_string(GetParam().fOut) + "\n";
    fDomains.write("app", "Params.csv", params);
    aax::cDescriptionCollection collection;
    ASSERT_EQ(describeAaxEffects(collection), aax::kResult_Success);
    const aax::cEffectDescriptor* effect = collection.effect(kAaxEffectId);
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->components().size(), 1u);
    // Starting at -1 lets a lookup that succeeds without writing show up as a mismatch.
    int64_t in = -1, out = -1;
    ASSERT_TRUE(effect->components()[0]->property(aax::kProperty_InputStemFormat, in));
    ASSERT_TRUE(effect->components()[0]->property(aax::kProperty_OutputStemFormat, out));
    EXPECT_EQ(in, static_cast<int64_t>(aax::stemFormatForChannels(GetParam().fDescribedIn)));
    EXPECT_EQ(out, static_cast<int64_t>(aax::stemFormatForChannels(GetParam().fDescribedOut)));
}

// The cases show the rule. 8 and 8 are kept. With no rows at all the result is 0 in, 2 out. If
// either side exceeds 8, both sides fall back to the main pair: {0, 16} is described as 2 in and 2
// out, even though inputs were declared 0.
INSTANTIATE_TEST_SUITE_P(Counts, JuceAaxAdapterCounts,
                         ::testing::Values(cCountsCase{8, 8, 8, 8}, cCountsCase{0, 1, 0, 1},
                                           cCountsCase{-1, -1, 0, 2}, cCountsCase{9, 2, 2, 2},
                                           cCountsCase{2, 9, 2, 2}, cCountsCase{0, 16, 2, 2}));

// The description comes from the mode and the content only: the same before and after an instance of
// either mode exists (a processor no longer leaves its channel counts behind for it).
class JuceAaxAdapterStableDescription : public JuceAaxAdapter, public ::testing::WithParamInterface<bool>
{
protected:
    // The text records component count, input and output formats and stem count, so two
    // descriptions compare as one string.
    static std::string summary(const aax::cEffectDescriptor& iEffect)
    {
        std::string text = std::to_string(iEffect.components().size()) + " components";
        for (const auto& component : iEffect.components())
        {
            int64_t in = -1, out = -1;
            // The lookups' results are ignored, so a missing property appears as -1 in the text
            // rather than failing here.
            component->property(aax::kProperty_InputStemFormat, in);
            component->property(aax::kProperty_OutputStemFormat, out);
            text += ", in " + std::to_string(in) + ", out " + std::to_string(out) + ", " +
                    std::to_string(component->auxOutputStems().size()) + " stems";
        }
        return text;
    }
};

TEST_P(JuceAaxAdapterStableDescription, IsTheSameBeforeAndAfterAnInstance)
{
    const bool wrapper = GetParam();
    std::string params = kParams;
    // The table is changed to declare 0 inputs, so engine mode describes 0 in while wrapper mode
    // still describes 2 in. The two expected strings then differ.
    params.replace(params.find("InChannels,float,2"), std::strlen("InChannels,float,2"),
                   "InChannels,float,0");
    fDomains.write("app", "Params.csv", params);
    fDomains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
    if (wrapper)
    {
        qrvtest::installSibling(fDomains, QRV_VST_PLUGIN);
        setModeStringForTests("AAX Support.so");
    }
    // This is taken before any instance exists. It is compared with a description made after the
    // instance is built.
    const std::string before = summary(describe());
    fEffects.push_back(std::make_unique<aax::cHostedAaxEffect>(describe(), kRate));
    // The instance really has 16 or 2 output channels, yet the next line requires the description
    // to stay exactly as it was before.
    ASSERT_EQ(processorOf(*fEffects.back()).getTotalNumOutputChannels(), wrapper ? 16 : 2);
    EXPECT_EQ(summary(describe()), before);
    // Wrapper mode reports in 2 even though the table declares 0 inputs.
    EXPECT_EQ(before, wrapper ? "1 components, in 2, out 2, 11 stems" : "1 components, in 0, out 2, 0 stems");
}

INSTANTIATE_TEST_SUITE_P(Modes, JuceAaxAdapterStableDescription, ::testing::Values(false, true),
                         [](const auto& iInfo) { return iInfo.param ? "Wrapper" : "Engine"; });

TEST_F(JuceAaxAdapter, AHostThatCannotMakeADescriptorGetsTheNullObjectError)
{
    aax::cDescriptionCollection collection;
    // This makes the fake host refuse to create a descriptor. The adapter must report NullObject
    // and leave no partial effect in the collection.
    collection.failNewDescriptor(true);
    EXPECT_EQ(describeAaxEffects(collection), aax::kResult_NullObject);
    EXPECT_TRUE(collection.effects().empty());
}

// ---- Parameters ----

auto definitionFields(const aax::cParameterDefinition& iDefinition)
{
    // fTaper is cast to int so the tuple can print it when a comparison fails.
    return std::make_tuple(iDefinition.fId, iDefinition.fName, iDefinition.fBoolean, iDefinition.fDefault,
                           static_cast<int>(iDefinition.fTaper), iDefinition.fMin, iDefinition.fMax,
                           iDefinition.fDigits, iDefinition.fOffText, iDefinition.fOnText,
                           iDefinition.fAutomatable, iDefinition.fSteps, iDefinition.fDiscrete,
                           iDefinition.fPortField);
}

// This builds the shape a two-state parameter takes: boolean, two-state taper, 2 steps, discrete.
// Fields it does not set keep cParameterDefinition's defaults, including fAutomatable, fMin, fMax
// and fDigits.
aax::cParameterDefinition switchDefinition(std::string iId, std::string iName, double iDefault,
                                           std::string iOff, std::string iOn)
{
    aax::cParameterDefinition made;
    made.fId = std::move(iId);
    made.fName = std::move(iName);
    made.fBoolean = true;
    made.fDefault = iDefault;
    made.fTaper = aax::eTaper::TwoState;
    made.fOffText = std::move(iOff);
    made.fOnText = std::move(iOn);
    made.fSteps = 2;
    made.fDiscrete = true;
    return made;
}

TEST_F(JuceAaxAdapter, TheBypassComesFirstThenTheProcessorsParametersByTheirNames)
{
    aax::cHostedAaxEffect& effect = openNamed();
    aax::cEffectParameters& parameters = effect.parameters();
    // One bypass plus the plug's 13 parameters gives 14 host parameters.
    ASSERT_EQ(parameters.parameterCount(), 1 + static_cast<int>(kNamedParams.size()));

    // The bypass's off and on texts are "bypass" and "on", unlike the "Off"/"On" of the plug's
    // switches.
    aax::cParameterDefinition bypass =
        switchDefinition("MasterBypassID", "Master Bypass", 0.0, "bypass", "on");
    // Port field 3 is the data-in port field from the component's field list.
    bypass.fPortField = 3;
    // Index 2 differs from index 0 only by the case of its name and by its 0.75 value, yet it is
    // described as a linear float rather than a switch.
    aax::cParameterDefinition kickFloat;
    kickFloat.fId = "2";
    kickFloat.fName = "kick mute";
    kickFloat.fDefault = 0.75;
    kickFloat.fTaper = aax::eTaper::Linear;
    kickFloat.fMin = 0.0;
    kickFloat.fMax = 1.0;
    kickFloat.fDigits = 3;
    kickFloat.fAutomatable = true;
    // 2147483647 is INT32_MAX, the step count given to a continuous parameter.
    kickFloat.fSteps = 2147483647;
    kickFloat.fDiscrete = false;
    // Host ids are the processor indices as decimal text. Because the bypass takes position 0,
    // position i holds id i − 1.
    const std::vector<aax::cParameterDefinition> expected = {
        bypass,
        switchDefinition("0", "Kick Mute", 1.0, "Off", "On"),
        switchDefinition("1", "Solo Snare", 0.0, "Off", "On"),
        kickFloat,
    };
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const aax::cParameterDefinition* actual = parameters.parameterAt(static_cast<int32_t>(i));
        ASSERT_NE(actual, nullptr) << i;
        EXPECT_EQ(definitionFields(*actual), definitionFields(expected[i])) << i;
    }
    // The last position, 13, holds id "12", the thirteenth plug parameter.
    EXPECT_EQ(parameters.parameterAt(13)->fId, "12");
}

// Only the exact decimal text of one of the processor's indices reaches it.
struct cIdCase
{
    const char* fName;
    const char* fId;
    // -1 means the set must reach the plug not at all. Any other value is the one index that must
    // receive 0.25.
    int fIndex; // -1: none
};

class JuceAaxAdapterIds : public JuceAaxAdapter, public ::testing::WithParamInterface<cIdCase>
{
};

TEST_P(JuceAaxAdapterIds, OnlyAnIndexsExactDecimalTextReachesTheProcessor)
{
    aax::cHostedAaxEffect& effect = openNamed();
    cNamedPlug& plug = filterOf(effect).plug();
    // The value is always 0.25. The plug must then record either exactly this pair or nothing.
    effect.parameters().updateParameterNormalisedValue(GetParam().fId, 0.25);
    if (GetParam().fIndex < 0)
        EXPECT_TRUE(plug.fSet.empty());
    else
        EXPECT_EQ(plug.fSet, (std::vector<std::pair<int, float>>{{GetParam().fIndex, 0.25f}}));
}

// Only canonical decimal text inside the plug's range passes. "01" is refused though it reads as
// 1, "13" is one past the last index, "99999999999" is beyond int range, and the bypass id is kept
// by the adapter.
INSTANTIATE_TEST_SUITE_P(
    Ids, JuceAaxAdapterIds,
    ::testing::Values(cIdCase{"twelve", "12", 12}, cIdCase{"zero", "0", 0}, cIdCase{"letter", "x", -1},
                      cIdCase{"trailing", "12abc", -1}, cIdCase{"space", " 1", -1},
                      cIdCase{"minus", "-1", -1}, cIdCase{"plus", "+1", -1}, cIdCase{"leadingZero", "01", -1},
                      cIdCase{"pastTheList", "13", -1}, cIdCase{"huge", "99999999999", -1},
                      cIdCase{"empty", "", -1}, cIdCase{"bypass", "MasterBypassID", -1}),
    [](const ::testing::TestParamInfo<cIdCase>& iInfo) { return std::string(iInfo.param.fName); });

// The host keeps the ids it was given; one the processor no longer has reaches nothing.
TEST_F(JuceAaxAdapter, AnIdPastTheProcessorsCurrentParametersReachesNothing)
{
    aax::cHostedAaxEffect& effect = openNamed();
    cNamedPlug& plug = filterOf(effect).plug();
    // The plug now reports 12 parameters while the host still holds ids up to "12".
    plug.fCount = 12;
    // A set to a vanished id still returns Success; it just reaches no parameter.
    EXPECT_EQ(effect.parameters().updateParameterNormalisedValue("12", 0.25), aax::kResult_Success);
    EXPECT_EQ(effect.parameters().updateParameterNormalisedValue("11", 0.5), aax::kResult_Success);
    // Only index 11 was set, so the out-of-range id left no trace.
    EXPECT_EQ(plug.fSet, (std::vector<std::pair<int, float>>{{11, 0.5f}}));
}

TEST_F(JuceAaxAdapter, TheBypassIsTheHostsOwnAndHostValuesAreNotEchoed)
{
    aax::cHostedAaxEffect& effect = open();
    // Automation queued while the instance was being opened is drained first, so the final check
    // only sees what the sets below produce.
    effect.controller().takeAutomation();
    // The bypass is stored on the host side and reads back as 1.0. The id list test shows it never
    // reaches the plug.
    EXPECT_EQ(effect.parameters().updateParameterNormalisedValue("MasterBypassID", 1.0),
              aax::kResult_Success);
    double bypass = 0;
    EXPECT_EQ(effect.parameters().getParameterNormalisedValue("MasterBypassID", bypass),
              aax::kResult_Success);
    EXPECT_EQ(bypass, 1.0);
    EXPECT_EQ(effect.parameters().updateParameterNormalisedValue("1", 0.75), aax::kResult_Success);
    // Id "1" lands on processor index 1, Drive, with the host's value unchanged.
    EXPECT_EQ(processorOf(effect).getParameter(1), 0.75f);
    // Three idle turns give any queued echo time to reach the controller. Getting none back shows
    // host-originated values are not sent back as automation.
    qrvtest::idleTurns(processorOf(effect), 3);
    EXPECT_TRUE(effect.controller().takeAutomation().empty());
}

// ---- Chunks and notifications ----

TEST_F(JuceAaxAdapter, TheStateChunkRestoresAChangedParameterIntoAFreshInstance)
{
    aax::cHostedAaxEffect& source = open();
    aax::cEffectParameters& parameters = source.parameters();
    // A default base object supplies the base chunk count. The adapter adds exactly one chunk, at
    // index base.chunkCount().
    const aax::cEffectParameters base;
    ASSERT_EQ(parameters.chunkCount(), base.chunkCount() + 1);
    aax::tFourCC type = 0;
    ASSERT_EQ(parameters.chunkIdAt(base.chunkCount(), type), aax::kResult_Success);
    // The state chunk's type is the same "qaKV" code given as the component's product id.
    EXPECT_EQ(type, aax::fourCC("qaKV"));

    // Drive is moved off its default so the restore below can be told apart from a fresh instance.
    ASSERT_EQ(parameters.updateParameterNormalisedValue("1", 0.25), aax::kResult_Success);
    uint32_t size = 0;
    ASSERT_EQ(parameters.chunkSize(kAaxStateChunk, size), aax::kResult_Success);
    ASSERT_GT(size, 6u);
    // A host chunk one byte short: nothing written, the call fails.
    std::vector<uint8_t> bytes(size + 10, 0xAB);
    aax::cChunk chunk{kAaxStateChunk, size - 1, bytes.data()};
    // The chunk claims size − 1 bytes. The get must fail and, as the count shows, leave all size +
    // 10 bytes at 0xAB.
    EXPECT_NE(parameters.getChunk(kAaxStateChunk, chunk), aax::kResult_Success);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xAB), static_cast<long>(bytes.size()));
    // No memory behind the host's chunk: the get and the set fail.
    aax::cChunk none{kAaxStateChunk, 1u << 20, nullptr};
    EXPECT_NE(parameters.getChunk(kAaxStateChunk, none), aax::kResult_Success);
    EXPECT_NE(parameters.setChunk(kAaxStateChunk, none), aax::kResult_Success);
    // Room for it all: the state's bytes and their size.
    chunk = {kAaxStateChunk, static_cast<uint32_t>(bytes.size()), bytes.data()};
    ASSERT_EQ(parameters.getChunk(kAaxStateChunk, chunk), aax::kResult_Success);
    EXPECT_EQ(chunk.fSize, size);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QUIL");
    // The get let go of what it wrote: the next one reads the state as it is then.
    ASSERT_EQ(parameters.updateParameterNormalisedValue("1", 0.75), aax::kResult_Success);
    std::vector<uint8_t> later(bytes.size());
    aax::cChunk again{kAaxStateChunk, static_cast<uint32_t>(later.size()), later.data()};
    ASSERT_EQ(parameters.getChunk(kAaxStateChunk, again), aax::kResult_Success);
    EXPECT_NE(std::vector<uint8_t>(later.begin(), later.begin() + again.fSize),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + chunk.fSize));

    // The fresh instance reads the same content, so it starts at Drive's default 0.5. Loading the
    // first chunk gives 0.25, not the later 0.75.
    aax::cHostedAaxEffect& fresh = open();
    EXPECT_EQ(processorOf(fresh).getParameter(1), 0.5f);
    ASSERT_EQ(fresh.parameters().setChunk(kAaxStateChunk, chunk), aax::kResult_Success);
    EXPECT_EQ(processorOf(fresh).getParameter(1), 0.25f);
}

TEST_F(JuceAaxAdapter, OtherChunkTypesGoToTheBase)
{
    aax::cHostedAaxEffect& effect = open();
    aax::cEffectParameters base;
    const aax::tFourCC other = aax::fourCC("abcd");
    uint32_t size = 0, baseSize = 0;
    // For a type other than the state chunk, every call's result must match a plain base object's,
    // so these calls are passed to the base.
    EXPECT_EQ(effect.parameters().chunkSize(other, size), base.chunkSize(other, baseSize));
    std::vector<uint8_t> bytes(64, 0xAB);
    aax::cChunk chunk{other, 64, bytes.data()};
    EXPECT_EQ(effect.parameters().getChunk(other, chunk), base.getChunk(other, chunk));
    EXPECT_EQ(effect.parameters().setChunk(other, chunk), base.setChunk(other, chunk));
    aax::tFourCC type = 0, baseType = 0;
    // Index base.chunkCount() + 1 lies past the adapter's single added chunk, so it is also
    // handled by the base.
    EXPECT_EQ(effect.parameters().chunkIdAt(base.chunkCount() + 1, type),
              base.chunkIdAt(base.chunkCount() + 1, baseType));
}

TEST_F(JuceAaxAdapter, OfflineNotificationsSwitchTheProcessorsRealtimeFlag)
{
    aax::cHostedAaxEffect& effect = open();
    juce::AudioProcessor& processor = processorOf(effect);
    EXPECT_FALSE(processor.isNonRealtime());
    effect.parameters().notify(aax::kNotification_EnterOfflineMode, nullptr, 0);
    EXPECT_TRUE(processor.isNonRealtime());
    // An unknown notification leaves the offline flag as the last known notification set it.
    effect.parameters().notify(aax::fourCC("zzzz"), nullptr, 0);
    EXPECT_TRUE(processor.isNonRealtime());
    effect.parameters().notify(aax::kNotification_ExitOfflineMode, nullptr, 0);
    EXPECT_FALSE(processor.isNonRealtime());
}

// A host asks whether the instance booted as an empty shell (no boot script in its content).
TEST_F(JuceAaxAdapter, TellsAsCustomDataWhetherItBootedWithoutItsContent)
{
    // byte starts at 0xEE and written at 99, so each result shows whether the call wrote the byte
    // and what count it reported.
    const auto ask = [](aax::cHostedAaxEffect& ioEffect, aax::tFourCC iType, uint32_t iSize)
    {
        uint8_t byte = 0xEE;
        uint32_t written = 99;
        const aax::tResult result = ioEffect.parameters().getCustomData(iType, iSize, &byte, written);
        return std::make_tuple(result, written, static_cast<int>(byte));
    };
    // No Boot.lua exists yet, so this instance booted as a shell and answers 1.
    aax::cHostedAaxEffect& shell = open();
    EXPECT_EQ(ask(shell, kAaxBootedWithoutContent, 1), std::make_tuple(aax::kResult_Success, 1u, 1));
    // A zero-size buffer gives InvalidArgument, sets written to 0 and leaves the byte untouched.
    EXPECT_EQ(ask(shell, kAaxBootedWithoutContent, 0),
              std::make_tuple(aax::kResult_InvalidArgument, 0u, 0xEE));
    // Any other type gives UnknownId with nothing written.
    EXPECT_EQ(ask(shell, aax::fourCC("abcd"), 1), std::make_tuple(aax::kResult_UnknownId, 0u, 0xEE));
    fDomains.write("app", "Boot.lua", "");
    aax::cHostedAaxEffect& whole = open();
    // Once Boot.lua exists, the next instance answers 0. A 4-byte buffer still receives only one
    // byte.
    EXPECT_EQ(ask(whole, kAaxBootedWithoutContent, 4), std::make_tuple(aax::kResult_Success, 1u, 0));
}

TEST_F(JuceAaxAdapter, ScriptsSeeTheAaxWrapperType)
{
    aax::cHostedAaxEffect& effect = open();
    auto& filter = dynamic_cast<JuceWrapFilter&>(processorOf(effect));
    EXPECT_EQ(filter.getWrapperType(), "AAX");
    // The adapter tells its own filter the wrapper type but leaves JUCE's global current-wrapper
    // setting undefined.
    EXPECT_EQ(juce::PluginHostType::jucePlugInClientCurrentWrapperType,
              juce::AudioProcessor::wrapperType_Undefined);
}

TEST_F(JuceAaxAdapter, ALatencyChangeReachesTheHostAsTheSignalLatency)
{
    aax::cHostedAaxEffect& effect = open();
    // A new instance reports 64 samples. A later setLatencySamples on the processor is forwarded
    // to the host's signal latency.
    EXPECT_EQ(effect.controller().signalLatency(), 64);
    processorOf(effect).setLatencySamples(200);
    EXPECT_EQ(effect.controller().signalLatency(), 200);
}

// ---- The play head ----

juce::AudioPlayHead::PositionInfo positionOf(aax::cHostedAaxEffect& ioEffect)
{
    // The play head is dereferenced without a check. An empty position fails the test, and a
    // default PositionInfo lets the caller go on.
    const auto position = processorOf(ioEffect).getPlayHead()->getPosition();
    EXPECT_TRUE(position.hasValue());
    return position.hasValue() ? *position : juce::AudioPlayHead::PositionInfo();
}

TEST_F(JuceAaxAdapter, ThePlayHeadReadsTheHostsTransport)
{
    // Worked numbers: 96000 samples at 48000 give 2.0 seconds. Ticks count 960000 per quarter
    // note, so 2 × 960000 is ppq 2.0, and the loop from 960000 to 3840000 is ppq 1.0 to 4.0.
    aax::cHostedAaxEffect& effect = openNamed();
    aax::cHostTransportState state;
    state.fTempo = 97.5;
    state.fMeterNumerator = 7;
    state.fMeterDenominator = 8;
    state.fPlaying = true;
    state.fNativeSampleLocation = 96000;
    state.fSelectionStart = 480;
    state.fTickPosition = 2 * 960000;
    state.fLooping = true;
    state.fLoopStartTicks = 960000;
    state.fLoopEndTicks = 4 * 960000;
    effect.transport().set(state);
    auto position = positionOf(effect);
    EXPECT_EQ(position.getBpm().orFallback(-1), 97.5);
    const auto signature = position.getTimeSignature().orFallback(juce::AudioPlayHead::TimeSignature{});
    EXPECT_EQ(signature.numerator, 7);
    EXPECT_EQ(signature.denominator, 8);
    EXPECT_TRUE(position.getIsPlaying());
    EXPECT_EQ(position.getTimeInSamples().orFallback(-1), 96000);
    EXPECT_EQ(position.getTimeInSeconds().orFallback(-1), 2.0);
    EXPECT_EQ(position.getPpqPosition().orFallback(-1), 2.0);
    EXPECT_TRUE(position.getIsLooping());
    const auto loop = position.getLoopPoints().orFallback(juce::AudioPlayHead::LoopPoints{});
    EXPECT_EQ(loop.ppqStart, 1.0);
    EXPECT_EQ(loop.ppqEnd, 4.0);
    EXPECT_FALSE(position.getIsRecording());
    // The last bar start is 0.0 even with a 7/8 meter and ppq 2.0.
    EXPECT_EQ(position.getPpqPositionOfLastBarStart().orFallback(-1), 0.0);

    // Stopped: the selection start, while the host gives one; else the native location.
    state.fPlaying = false;
    effect.transport().set(state);
    EXPECT_EQ(positionOf(effect).getTimeInSamples().orFallback(-1), 480);
    // Once the selection start is unknown, the stopped position falls back to the native location.
    state.fSelectionStartKnown = false;
    effect.transport().set(state);
    EXPECT_EQ(positionOf(effect).getTimeInSamples().orFallback(-1), 96000);
}

// Each field marked unknown gives a fallback rather than its stored value: tempo 0, a 4/4 meter
// and not looping. fPlaying is true but unknown, so it is read as stopped.
TEST_F(JuceAaxAdapter, ThePlayHeadFallsBackForQueriesThatFail)
{
    aax::cHostedAaxEffect& effect = openNamed();
    aax::cHostTransportState state;
    state.fTempo = 140;
    state.fTempoKnown = false;
    state.fMeterNumerator = 3;
    state.fMeterKnown = false;
    state.fPlaying = true;
    state.fPlayingKnown = false;
    state.fNativeSampleLocation = 100;
    state.fSelectionStart = 200;
    state.fLooping = true;
    state.fLoopKnown = false;
    effect.transport().set(state);
    const auto position = positionOf(effect);
    EXPECT_EQ(position.getBpm().orFallback(-1), 0.0);
    const auto signature = position.getTimeSignature().orFallback(juce::AudioPlayHead::TimeSignature{});
    EXPECT_EQ(signature.numerator, 4);
    EXPECT_EQ(signature.denominator, 4);
    // Not playing, so the selection start.
    EXPECT_FALSE(position.getIsPlaying());
    EXPECT_EQ(position.getTimeInSamples().orFallback(-1), 200);
    EXPECT_FALSE(position.getIsLooping());
    // No time code is known, so the frame rate is unknown and the edit origin is 0.
    EXPECT_EQ(position.getFrameRate().orFallback(juce::AudioPlayHead::FrameRate{}).getType(),
              juce::AudioPlayHead::fpsUnknown);
    EXPECT_EQ(position.getEditOriginTime().orFallback(-1), 0.0);
}

// Each host time code: its frame rate, and the frames per second its offset counts in.
struct cTimeCodeCase
{
    const char* fName;
    aax::eTimeCodeRate fRate;
    juce::AudioPlayHead::FrameRateType fType;
    // The offset is divided by this to get the edit origin in seconds.
    double fFramesPerSecond;
};

class JuceAaxAdapterTimeCode : public JuceAaxAdapter, public ::testing::WithParamInterface<cTimeCodeCase>
{
};

TEST_P(JuceAaxAdapterTimeCode, GivesTheFrameRateAndTheEditOrigin)
{
    aax::cHostedAaxEffect& effect = openNamed();
    aax::cHostTransportState state;
    state.fTimeCodeKnown = true;
    state.fTimeCodeRate = GetParam().fRate;
    // 3000 frames of offset; at 25 frames per second that is an edit origin of 120 seconds.
    state.fTimeCodeOffset = 3000;
    effect.transport().set(state);
    const auto position = positionOf(effect);
    EXPECT_EQ(position.getFrameRate().orFallback(juce::AudioPlayHead::FrameRate{}).getType(),
              GetParam().fType);
    EXPECT_EQ(position.getEditOriginTime().orFallback(-1), 3000.0 / GetParam().fFramesPerSecond);
}

using tFrameRate = juce::AudioPlayHead::FrameRateType;
// 23.976 is reported as fps24 but its origin is divided by 23.976. Undeclared reports fpsUnknown
// and still divides by 24, giving 125 seconds.
INSTANTIATE_TEST_SUITE_P(
    Rates, JuceAaxAdapterTimeCode,
    ::testing::Values(
        cTimeCodeCase{"fps24", aax::eTimeCodeRate::Fps24, tFrameRate::fps24, 24},
        cTimeCodeCase{"fps25", aax::eTimeCodeRate::Fps25, tFrameRate::fps25, 25},
        cTimeCodeCase{"fps2997", aax::eTimeCodeRate::Fps2997NonDrop, tFrameRate::fps2997, 29.97002997},
        cTimeCodeCase{"fps2997drop", aax::eTimeCodeRate::Fps2997Drop, tFrameRate::fps2997drop, 29.97002997},
        cTimeCodeCase{"fps30", aax::eTimeCodeRate::Fps30NonDrop, tFrameRate::fps30, 30},
        cTimeCodeCase{"fps30drop", aax::eTimeCodeRate::Fps30Drop, tFrameRate::fps30drop, 30},
        cTimeCodeCase{"fps23976", aax::eTimeCodeRate::Fps23976, tFrameRate::fps24, 23.976},
        cTimeCodeCase{"undeclared", aax::eTimeCodeRate::Undeclared, tFrameRate::fpsUnknown, 24}),
    [](const ::testing::TestParamInfo<cTimeCodeCase>& iInfo) { return std::string(iInfo.param.fName); });

// ---- Rendering ----

TEST_F(JuceAaxAdapter, PacketsLandInTheBufferAndOnlyTheirFourBytesCount)
{
    aax::cHostedAaxEffect& effect = openNamed();
    cNamedPlug& plug = filterOf(effect).plug();
    // A system-exclusive start without its end byte in the packet: nothing past the packet is read.
    aax::cMidiPacket sysex = aaxPacket(200, 0xF0, 1, 1000);
    sysex.fData[2] = sysex.fData[3] = 2;
    // The packet at 5000 lies past the 256-frame buffer and reaches the plug at frame 255. The
    // plug sees the events ordered by time even though the 5000 packet comes before the 200 one.
    render(effect, 256,
           {aaxPacket(0, 0x90, 40), aaxPacket(100, 0x90, 41), aaxPacket(5000, 0x80, 40, 1000), sysex});
    // A single process call covers all 256 frames.
    EXPECT_EQ(plug.fFrames, std::vector<int>{256});
    EXPECT_EQ(plug.fMidiTimes, (std::vector<int>{0, 100, 200, 255}));
}

TEST_F(JuceAaxAdapter, AnEmptyBufferProcessesNothingAndDropsItsMidi)
{
    aax::cHostedAaxEffect& effect = openNamed();
    cNamedPlug& plug = filterOf(effect).plug();
    // Zero and negative lengths must not reach the plug. Their packets are dropped rather than
    // carried into the next call, which the empty MIDI list after the 64-frame render shows.
    for (const int frames : {0, -5})
        render(effect, frames, {aaxPacket(0, 0x90, 40)});
    EXPECT_TRUE(plug.fFrames.empty());
    render(effect, 64);
    EXPECT_EQ(plug.fFrames, std::vector<int>{64});
    EXPECT_TRUE(plug.fMidiTimes.empty());
}

TEST_F(JuceAaxAdapter, PacketsPastTheListsRoomAreDroppedAndCounted)
{
    aax::cHostedAaxEffect& effect = openNamed();
    cNamedPlug& plug = filterOf(effect).plug();
    // Ten packets more than the list can hold: exactly kMaxHostMidiEvents arrive and the filter
    // counts 10 as dropped.
    std::vector<aax::cMidiPacket> packets(kMaxHostMidiEvents + 10, aaxPacket(3, 0x80, 40));
    render(effect, 512, packets);
    EXPECT_EQ(plug.fMidiTimes.size(), static_cast<size_t>(kMaxHostMidiEvents));
    EXPECT_EQ(filterOf(effect).getDroppedMidiCount(), 10u);
}

TEST_F(JuceAaxAdapter, WhileBypassedTheBypassRoadRunsAndStillGetsTheMidi)
{
    aax::cHostedAaxEffect& effect = openNamed();
    cRecordingFilter& filter = filterOf(effect);
    // With the host bypass on, the render goes down processHostBypassed and the plug never runs,
    // as the empty fFrames shows.
    effect.setBypass(true);
    const cChannels out = render(effect, 128, {aaxPacket(10, 0x90, 40)});
    EXPECT_EQ(filter.fBypassedCalls, 1);
    // The single packet still reaches the bypass road.
    EXPECT_EQ(filter.fBypassedMidi, 1);
    EXPECT_TRUE(filter.plug().fFrames.empty());
    // The filter's bypass of an instrument without inputs: silence.
    EXPECT_EQ(out.energy(), 0.0f);
    // With bypass off, the bypass count stays at 1 and the same packet reaches the plug at frame
    // 10.
    effect.setBypass(false);
    render(effect, 128, {aaxPacket(10, 0x90, 40)});
    EXPECT_EQ(filter.fBypassedCalls, 1);
    EXPECT_EQ(filter.plug().fMidiTimes, std::vector<int>{10});
}

TEST_F(JuceAaxAdapter, TwoInstancesRenderInOneCallEachWithItsOwnFieldsAndMidi)
{
    // The maker is installed once and both instances get their own cRecordingFilter and plug.
    aax::cHostedAaxEffect& first = openNamed();
    aax::cHostedAaxEffect& second = openNamed();
    // Both instances read the same input pointers. Each writes its own output set.
    cChannels in(2, 200), outFirst(2, 200), outSecond(2, 200);
    const std::vector<aax::cMidiPacket> midiFirst = {aaxPacket(5, 0x90, 40)};
    const std::vector<aax::cMidiPacket> midiSecond = {aaxPacket(7, 0x90, 41), aaxPacket(9, 0x90, 42)};
    // One host call with each instance's own frame count, buffers and MIDI. The plugs must not see
    // each other's lengths or packets.
    aax::cHostedAaxEffect::renderTogether(
        {{&first, 100, in.fPointers.data(), outFirst.fPointers.data(), &midiFirst},
         {&second, 200, in.fPointers.data(), outSecond.fPointers.data(), &midiSecond}});
    EXPECT_EQ(filterOf(first).plug().fFrames, std::vector<int>{100});
    EXPECT_EQ(filterOf(first).plug().fMidiTimes, std::vector<int>{5});
    EXPECT_EQ(filterOf(second).plug().fFrames, std::vector<int>{200});
    EXPECT_EQ(filterOf(second).plug().fMidiTimes, (std::vector<int>{7, 9}));
    // 0.5 × 100 frames × 2 channels = 100. Frames 100 to 199 of outFirst stay at their constructed
    // 0, so nothing past its count was written.
    EXPECT_EQ(outFirst.energy(), 0.5f * 100 * 2);
    EXPECT_EQ(outSecond.energy(), 0.5f * 200 * 2);
}

// The render call never prepares: a new length is remembered and the host's next reset prepares with it.
TEST_F(JuceAaxAdapter, ANewBufferLengthIsPreparedAtTheNextReset)
{
    aax::cHostedAaxEffect& effect = open();
    const auto& filter = dynamic_cast<const JuceWrapFilter&>(processorOf(effect));
    // The processor is prepared for 1024 frames when the instance opens, and a 256-frame render
    // leaves that unchanged.
    EXPECT_EQ(filter.getPreparedLength(), 1024);
    EXPECT_EQ(effect.controller().signalLatency(), 64);
    render(effect, 256);
    EXPECT_EQ(filter.getPreparedLength(), 1024);
    ASSERT_EQ(effect.reset(), aax::kResult_Success);
    EXPECT_EQ(filter.getPreparedLength(), 256);
    // A zero-length render does not record a new length, so the next reset prepares at 256 again.
    render(effect, 0);
    ASSERT_EQ(effect.reset(), aax::kResult_Success);
    EXPECT_EQ(filter.getPreparedLength(), 256);
}

// Engine mode's processor and wrapper mode's sibling each take a buffer longer than prepared on their own
// road.
class JuceAaxAdapterLongBuffer : public JuceAaxAdapter, public ::testing::WithParamInterface<bool>
{
};

TEST_P(JuceAaxAdapterLongBuffer, ABufferOfThreePreparedLengthsPlaysAsThreeCallsWithoutAllocating)
{
    // The long call is three prepared lengths, 384 frames. Each instance is given four such calls.
    constexpr int kPrepared = 128;
    constexpr int kLong = 3 * kPrepared;
    constexpr int kCalls = 4;
    const std::string boot = qrvtest::kSynthThroughGainBoot;
    if (GetParam())
    {
        qrvtest::installSibling(fDomains, QRV_VST_PLUGIN);
        setModeStringForTests("AAX Support.so");
    }
    // Both instances come from the same content. whole gets 384-frame calls; pieces gets three
    // 128-frame calls per call and gives the reference output.
    aax::cHostedAaxEffect& whole = open(kParams, boot);
    aax::cHostedAaxEffect& pieces = open(kParams, boot);
    // Packets on and beside the piece edges; the last lies past the buffer.
    const std::vector<aax::cMidiPacket> midi = {aaxPacket(0, 0x90, 45),   aaxPacket(127, 0x90, 50),
                                                aaxPacket(128, 0x90, 55), aaxPacket(255, 0x80, 45),
                                                aaxPacket(256, 0x90, 60), aaxPacket(400, 0x80, 50)};
    // Both prepared for 128 and warmed with as many packets as a call will carry.
    const std::vector<aax::cMidiPacket> harmless(midi.size(), aaxPacket(0, 0x80, 30));
    // A 128-frame render followed by a reset prepares each instance for 128, by the rule in the
    // previous test. The long calls are therefore three times the prepared length.
    for (aax::cHostedAaxEffect* effect : {&whole, &pieces})
    {
        render(*effect, kPrepared, harmless);
        ASSERT_EQ(effect->reset(), aax::kResult_Success);
    }
    // Each packet time is clamped to 383, then split as piece = time / 128 and time within piece =
    // time % 128. So 400 becomes piece 2 at 127, 256 becomes piece 2 at 0, and 255 becomes piece 1
    // at 127.
    std::vector<std::vector<aax::cMidiPacket>> perPiece(3);
    for (const aax::cMidiPacket& each : midi)
    {
        const uint32_t at = std::min<uint32_t>(each.fTimeStamp, kLong - 1);
        aax::cMidiPacket moved = each;
        moved.fTimeStamp = at % kPrepared;
        perPiece[at / kPrepared].push_back(moved);
    }
    // The input stays at its constructed zeros. Whatever reaches the outputs comes from the boot
    // script and the MIDI.
    cChannels in(whole.numInputs(), kLong * kCalls);
    cChannels expected(pieces.numOutputs(), kLong * kCalls);
    for (int call = 0; call < kCalls; ++call)
        for (int piece = 0; piece < 3; ++piece)
        {
            const int at = call * kLong + piece * kPrepared;
            // pieces sees the same packets each of the four calls. This matches whole, which gets
            // the unsplit list every call.
            pieces.render(kPrepared, in.at(at), expected.at(at), perPiece[static_cast<size_t>(piece)]);
        }
    // Output pointers for all four calls are copied out before the no-allocation scope. at()
    // refills a vector, and it reuses that one vector each time it is called.
    cChannels actual(whole.numOutputs(), kLong * kCalls);
    std::vector<std::vector<float*>> pointers;
    for (int call = 0; call < kCalls; ++call)
    {
        float* const* shifted = actual.at(call * kLong);
        pointers.emplace_back(shifted, shifted + whole.numOutputs());
    }
    // The input pointer array is also copied before the scope, so nothing inside it builds a
    // container.
    const std::vector<float*> inPointers(in.fPointers);
    {
        // Only the four long renders run inside this scope, which the test uses to show they do
        // not allocate.
        qrvtest::NoAllocScope noAlloc;
        for (int call = 0; call < kCalls; ++call)
            whole.render(kLong, inPointers.data(), pointers[static_cast<size_t>(call)].data(), midi);
    }
    // Wrapper mode renders the sibling's 16 outputs and engine mode 2. The comparison covers every
    // one of them.
    EXPECT_EQ(whole.numOutputs(), GetParam() ? 16 : 2);
    // Requiring some energy stops two silent outputs from passing as equal.
    EXPECT_GT(expected.energy(), 0.0f);
    EXPECT_EQ(actual.fData, expected.fData);
    // No alert is raised in either mode.
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, JuceAaxAdapterLongBuffer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& iInfo)
                         { return std::string(iInfo.param ? "wrapper" : "engine"); });

TEST_F(JuceAaxAdapter, AScriptChangeReachesTheHostAsTouchSetAndReleaseOfItsId)
{
    // The extra row pushes the script's changes to the host. The script sets Drive to 0.25 on its
    // second process call only.
    aax::cHostedAaxEffect& effect = open(std::string(kParams) + "AlwaysPushAutomationToHost,float,1,,,\n",
                                         "calls = 0\nfunction process() calls = calls + 1 if calls == 2 then "
                                         "cpp:set('Drive', 0.25) end end\n");
    // Automation left from opening is drained first so only the script's set is counted.
    effect.controller().takeAutomation();
    for (int call = 0; call < 4; ++call)
        render(effect, 64);
    std::vector<aax::cAutomationEvent> events;
    // Events can arrive after the renders return. The test polls every 5 ms until three have
    // arrived or 5 seconds have passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (events.size() < 3 && std::chrono::steady_clock::now() < deadline)
    {
        for (const auto& event : effect.controller().takeAutomation())
            events.push_back(event);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    using eKind = aax::cAutomationEvent::eKind;
    // A single script set becomes touch, set and release of Drive's id "1". Touch and release
    // carry 0.0.
    EXPECT_EQ(events, (std::vector<aax::cAutomationEvent>{
                          {eKind::Touch, "1", 0.0}, {eKind::Set, "1", 0.25}, {eKind::Release, "1", 0.0}}));
}

// ---- Wrapper mode ----

TEST_F(JuceAaxAdapter, InWrapperModeWithoutItsSiblingTheFactoryGivesNone)
{
    setModeStringForTests("AAX Support.so");
    aax::cDescriptionCollection collection;
    ASSERT_EQ(describeAaxEffects(collection), aax::kResult_Success);
    const aax::cEffectDescriptor& effect = *collection.effect(kAaxEffectId);
    // Without the sibling the description still succeeds, but the parameters factory gives null.
    // The unique_ptr would own and delete an object if one were returned.
    std::unique_ptr<aax::cEffectParameters> parameters(effect.parametersFactory()());
    EXPECT_EQ(parameters, nullptr);
    // The missing sibling raises exactly one alert, which points to the installer.
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_NE(fAlerts.fTexts[0].find("Please run the Online Installer."), std::string::npos);
}

TEST_F(JuceAaxAdapter, InWrapperModeTheSiblingsSixteenOutputsFillTheMainPairThenTheStems)
{
    fDomains.write("app", "Params.csv", kParams);
    fDomains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
    qrvtest::installSibling(fDomains, QRV_VST_PLUGIN);
    setModeStringForTests("AAX Support.so");
    fEffects.push_back(std::make_unique<aax::cHostedAaxEffect>(describe(), kRate));
    aax::cHostedAaxEffect& effect = *fEffects.back();
    // 16 outputs: the main stereo pair plus the 14 channels of the eleven stems.
    EXPECT_EQ(effect.numOutputs(), 16);
    EXPECT_EQ(processorOf(effect).getTotalNumOutputChannels(), 16);
    EXPECT_EQ(effect.controller().signalLatency(), 64);
    // Note 50 at frame 0 gives the main pair signal to measure. The other 14 outputs are only
    // checked for having been written.
    const cChannels out = render(effect, 256, {aaxPacket(0, 0x90, 50)});
    float mainPair = 0;
    // Only channels 0 and 1, the main pair, are summed.
    for (int k = 0; k < 2; ++k)
        for (float value : out.fData[static_cast<size_t>(k)])
            mainPair += std::abs(value);
    EXPECT_GT(mainPair, 0.0f);
    // The sibling's other outputs are silent here, but written: nothing of the host's fill is left.
    for (size_t k = 2; k < out.fData.size(); ++k)
        EXPECT_EQ(std::count(out.fData[k].begin(), out.fData[k].end(), 7.0f), 0) << k;
}

// An engine that failed at its boot or in its audio script: the wrapper running it tells a host that asks
// which failed as far as it knows (the engine's log holds the error).
class JuceAaxAdapterWrappingAFailedEngine : public JuceAaxAdapter,
                                            public ::testing::WithParamInterface<const char*>
{
};

TEST_P(JuceAaxAdapterWrappingAFailedEngine, SaysTheBootOrItsAudioScriptFailed)
{
    fDomains.write("app", "Params.csv", kParams);
    // Boot.lua is written so the instance is not a shell. The case's file is then overwritten with
    // a script that raises an error.
    fDomains.write("app", "Boot.lua", "");
    fDomains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
    fDomains.write("app", GetParam(), "error('not today')\n");
    qrvtest::installSibling(fDomains, QRV_VST_PLUGIN);
    setModeStringForTests("AAX Support.so");
    fEffects.push_back(std::make_unique<aax::cHostedAaxEffect>(describe(), kRate));
    // The text comes back unterminated, so only the first written bytes are compared.
    char text[256] = {};
    uint32_t written = 0;
    ASSERT_EQ(fEffects.back()->parameters().getCustomData(kAaxBootError, sizeof text, text, written),
              aax::kResult_Success);
    EXPECT_EQ(std::string(text, written),
              "the boot or its audio script failed: the engine library's log says why");
}

// Each case is named by its file name up to the dot, "Boot" or "AudioBoot".
INSTANTIATE_TEST_SUITE_P(Scripts, JuceAaxAdapterWrappingAFailedEngine,
                         ::testing::Values("Boot.lua", "AudioBoot.lua"),
                         [](const auto& iInfo)
                         { return std::string(iInfo.param).substr(0, std::string(iInfo.param).find('.')); });
} // namespace

// This closes the warning suppression opened before the anonymous namespace.
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
