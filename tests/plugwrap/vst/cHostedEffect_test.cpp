// The host side of our VST interface: libraries that cannot be hosted, our own library, Debian's Linux
// VST plug-ins (skipped when not installed), and a compiled-in effect for the bounds and the processing
// without allocation.
#include "platform/vst24/AudioEffect.h"
#include "platform/vst24/cHostedEffect.h"
#include "platform/vst24/cPluginLibrary.h"
#include "tests/common/LogCapture.h"
#include "tests/support/NoAllocScope.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace
{

using namespace qrvtest;

// Answers rate and block size and counts the calls.
class cRecordingHost : public vst24::iHostCallbacks
{
public:
    intptr_t hostCallback(vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float) override
    {
        ++fCalls;
        if (iOpcode == vst24::eHost_Version)
            return vst24::kVstVersion;
        if (iOpcode == vst24::eHost_GetSampleRate)
            return 48000;
        if (iOpcode == vst24::eHost_GetBlockSize)
            return 64;
        return 0;
    }
    int fCalls = 0;
};

// Builds a library and asks it for an effect, returning the load error's text, or an empty string
// when loading and making both succeed; any other exception passes through to the test.
std::string loadError(const std::string& iPath)
{
    try
    {
        cRecordingHost host;
        vst24::cPluginLibrary library(iPath);
        library.makeEffect(host);
    }
    catch (const vst24::xPluginLoadError& e)
    {
        return e.what();
    }
    return "";
}

TEST(cPluginLibrary, FilesThatCannotBeHosted)
{
    TempRoot root;
    const std::string text = root.writeFile("text.so", "not a library");
    // Comparing rfind at position 0 against 0 is a starts-with check: only the prefix up to the
    // colon is fixed, and the loader's own reason after it may be any text.
    EXPECT_EQ(loadError(text).rfind("cannot load " + text + ": ", 0), 0u) << loadError(text);
    // A real library without either entry.
    const std::string noEntry = "/usr/lib/x86_64-linux-gnu/libz.so.1";
    EXPECT_EQ(loadError(noEntry), "no VSTPluginMain in " + noEntry);
    // Both broken entries get the same message, so the error does not tell a null record from a
    // record without the magic.
    EXPECT_EQ(loadError(QRV_BROKEN_NULL), std::string("VSTPluginMain made no effect in ") + QRV_BROKEN_NULL);
    EXPECT_EQ(loadError(QRV_BROKEN_NOMAGIC),
              std::string("VSTPluginMain made no effect in ") + QRV_BROKEN_NOMAGIC);
    // A path that does not exist fails at loading, before any entry is looked up; only the prefix
    // is compared.
    EXPECT_EQ(loadError(root.sub("missing.so")).rfind("cannot load ", 0), 0u);
}

// Answers its own number.
class cNumberedHost : public vst24::iHostCallbacks
{
public:
    explicit cNumberedHost(intptr_t iNumber) : fNumber(iNumber) {}
    intptr_t hostCallback(vst24::AEffect*, int32_t, int32_t, intptr_t, void*, float) override
    {
        return fNumber;
    }
    intptr_t fNumber;
};

// A library that calls back from its own thread after its entry returned, before the host attached the
// record, reaches the host that made it, never another host under construction meanwhile.
TEST(cPluginLibrary, ACallbackFromTheLibrarysThreadReachesTheHostThatMadeIt)
{
    cNumberedHost maker(1), other(2);
    vst24::cPluginLibrary library(QRV_THREADED_ENTRY);
    // The effect is made while maker is the host under construction; the other host is put under
    // construction only afterwards, and stays there for the rest of the test.
    vst24::AEffect* effect = library.makeEffect(maker);
    vst24::cHostUnderConstruction underConstruction(other);
    // The library answers Open by asking the host from a new thread, and cNumberedHost answers its
    // number for any opcode: 1 means the callback reached maker, while 2 would mean it went to the
    // host still under construction.
    EXPECT_EQ(effect->dispatcher(effect, vst24::eEff_Open, 0, 0, nullptr, 0.0f), 1);
}

class cThrowingHost : public vst24::iHostCallbacks
{
public:
    intptr_t hostCallback(vst24::AEffect*, int32_t, int32_t, intptr_t, void*, float) override
    {
        throw std::runtime_error("no answer");
    }
};

// What a host throws never reaches the effect: the answer is 0, whether the host is found under
// construction or through the record.
TEST(HostCallback, AHostThatThrowsAnswersZero)
{
    cThrowingHost host;
    // A zeroed record with no host tied to it yet.
    vst24::AEffect record{};
    {
        vst24::cHostUnderConstruction underConstruction(host);
        // With a null effect the host can only be found through the construction scope; the
        // exception from cThrowingHost must turn into 0.
        EXPECT_EQ(vst24::HostCallback(nullptr, vst24::eHost_Version, 0, 0, nullptr, 0.0f), 0);
    }
    // After StoreHost ties the host to the record, HostCallback finds it through the record, and
    // the construction scope has already ended.
    vst24::StoreHost(record, &host);
    EXPECT_EQ(vst24::HostCallback(&record, vst24::eHost_Version, 0, 0, nullptr, 0.0f), 0);
}

TEST(cHostedEffect, RefusesANullRecordOrOneWithoutTheMagic)
{
    cRecordingHost host;
    vst24::cHostedEffect hosted;
    EXPECT_FALSE(hosted.attach(nullptr, &host));
    vst24::AEffect record{};
    // A zeroed record lacks the magic, so attach refuses it just as it refuses null.
    EXPECT_FALSE(hosted.attach(&record, &host));
    EXPECT_EQ(hosted.record(), nullptr);
    // A refused record must be left as it was, with nothing written into its reserved field.
    EXPECT_EQ(record.reserved1, 0);
}

// A loaded library, opened and prepared, closed when the test ends.
struct cLoaded
{
    cRecordingHost fHost;
    vst24::cPluginLibrary fLibrary;
    vst24::cHostedEffect fHosted;
    // Our own library stays loaded, as plughost keeps it: its message thread outlives the close.
    explicit cLoaded(const std::string& iPath, bool iKeepLoaded = false) : fLibrary(iPath, iKeepLoaded)
    {
        // The order is attach, open, rate, block size, prepare, then mains on. prepare's count
        // bounds the events handed on per block, as the test with 8 shows.
        EXPECT_TRUE(fHosted.attach(fLibrary.makeEffect(fHost), &fHost));
        fHosted.open();
        fHosted.setSampleRate(48000.0f);
        fHosted.setBlockSize(64);
        fHosted.prepare(16);
        fHosted.setMains(true);
    }
    ~cLoaded()
    {
        // Teardown runs in reverse: mains off before close.
        fHosted.setMains(false);
        fHosted.close();
    }
    // Blocks of 64 frames through every pin; returns the outputs.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& iInputs, int iFrames)
    {
        // The inputs are copied because process takes non-const pointers.
        std::vector<std::vector<float>> in = iInputs;
        std::vector<std::vector<float>> out(static_cast<size_t>(fHosted.numOutputs()),
                                            std::vector<float>(static_cast<size_t>(iFrames)));
        // Every call processes exactly 64 frames, so iFrames must be a multiple of 64. The callers
        // pass 4096, 96000 and 512, which are 64, 1500 and 8 blocks.
        for (int start = 0; start < iFrames; start += 64)
        {
            std::vector<float*> inPointers, outPointers;
            for (auto& channel : in)
                inPointers.push_back(channel.data() + start);
            for (auto& channel : out)
                outPointers.push_back(channel.data() + start);
            fHosted.process(inPointers.data(), outPointers.data(), 64);
        }
        return out;
    }
};

bool installed(const char* iPath)
{
    return std::filesystem::exists(iPath);
}

std::vector<float> noise(int iFrames, uint32_t iSeed)
{
    std::vector<float> out;
    for (int i = 0; i < iFrames; ++i)
    {
        // A linear congruential step. The top 24 bits shifted down range from 0 to 16777215;
        // divided by 8388608 that is 0 to just under 2, minus 1 is -1 to 1, and halved is -0.5 to
        // 0.5.
        iSeed = iSeed * 1664525u + 1013904223u;
        out.push_back((static_cast<float>(iSeed >> 8) / 8388608.0f - 1.0f) * 0.5f);
    }
    return out;
}

TEST(cHostedEffect, OurOwnLibraryIdentityAndChunkRoundTrip)
{
    // true keeps the library loaded after the close.
    cLoaded loaded(QRV_VST_PLUGIN, true);
    vst24::cHostedEffect& hosted = loaded.fHosted;
    EXPECT_EQ(hosted.effectName(), "Brevanic Drums");
    EXPECT_EQ(hosted.numInputs(), 0);
    EXPECT_EQ(hosted.numOutputs(), 16);
    EXPECT_EQ(hosted.category(), vst24::kPlugCategorySynth);
    // The library asked the host something at least once while it was made, opened and prepared.
    EXPECT_GT(loaded.fHost.fCalls, 0);
    const std::vector<uint8_t> chunk = hosted.getChunk();
    ASSERT_FALSE(chunk.empty());
    EXPECT_TRUE(hosted.setChunk(chunk));
    // Setting the chunk it gave back and reading it again must yield the same bytes.
    EXPECT_EQ(hosted.getChunk(), chunk);
}

TEST(cHostedEffect, ThreeBandEqPassesItsInputAtDefaults)
{
    const char* path = "/usr/lib/vst/3BandEQ-vst.so";
    if (!installed(path))
        GTEST_SKIP() << "dpf-plugins-vst is not installed";
    cLoaded loaded(path);
    vst24::cHostedEffect& hosted = loaded.fHosted;
    EXPECT_EQ(hosted.effectName(), "3 Band EQ");
    EXPECT_EQ(hosted.numInputs(), 2);
    EXPECT_EQ(hosted.numOutputs(), 2);
    EXPECT_EQ(hosted.uniqueId(), 0x44334551);
    EXPECT_GT(hosted.numParams(), 0);
    EXPECT_FALSE(hosted.paramName(0).empty());
    const std::vector<std::vector<float>> in = {noise(4096, 1), noise(4096, 2)};
    // At default settings the EQ must return each sample within 1e-6 of its input, on both
    // channels.
    const auto out = loaded.run(in, 4096);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < 4096; ++i)
            ASSERT_NEAR(out[c][i], in[c][i], 1e-6f) << c << " " << i;
}

TEST(cHostedEffect, GigaverbImpulseDecays)
{
    const char* path = "/usr/lib/vst/MaGigaverb-vst.so";
    if (!installed(path))
        GTEST_SKIP() << "dpf-plugins-vst is not installed";
    cLoaded loaded(path);
    ASSERT_EQ(loaded.fHosted.numInputs(), 2);
    std::vector<std::vector<float>> in(2, std::vector<float>(48000 * 2, 0.0f));
    // A unit impulse on frame 0 of both channels, followed by two seconds of silence at 48000
    // frames per second.
    in[0][0] = in[1][0] = 1.0f;
    const auto out = loaded.run(in, 48000 * 2);
    auto energy = [&](size_t iFrom, size_t iTo)
    {
        double sum = 0.0;
        for (size_t i = iFrom; i < iTo; ++i)
            sum += out[0][i] * out[0][i] + out[1][i] * out[1][i];
        return sum;
    };
    // The first half second (frames 0 to 24000) must hold some energy, and the last half second
    // (72000 to 96000) less than half of it, so the tail is decaying.
    const double early = energy(0, 24000);
    EXPECT_GT(early, 1e-6);
    EXPECT_LT(energy(72000, 96000), early * 0.5);
}

TEST(cHostedEffect, FreeverbIsOneInOneOut)
{
    const char* path = "/usr/lib/vst/MaFreeverb-vst.so";
    if (!installed(path))
        GTEST_SKIP() << "dpf-plugins-vst is not installed";
    cLoaded loaded(path);
    EXPECT_EQ(loaded.fHosted.numInputs(), 1);
    EXPECT_EQ(loaded.fHosted.numOutputs(), 1);
    // 512 frames are eight blocks, and only finiteness is checked.
    const auto out = loaded.run({noise(512, 3)}, 512);
    for (float x : out[0])
        ASSERT_TRUE(std::isfinite(x));
}

// A compiled-in effect that writes past every text length and counts its events.
class cOverrunningEffect : public vst24::AudioEffectX
{
public:
    explicit cOverrunningEffect(vst24::tHostCallback iHost) : AudioEffectX(iHost, 1, 2)
    {
        setNumInputs(2);
        setNumOutputs(2);
        programsAreChunks();
    }
    void processReplacing(float** iIn, float** oOut, int32_t iFrames) override
    {
        for (int i = 0; i < iFrames; ++i)
        {
            // Adding the last event count to the left output lets a test read how many events
            // reached the effect.
            oOut[0][i] = iIn[0][i] + static_cast<float>(fEvents);
            oOut[1][i] = iIn[1][i];
        }
    }
    int32_t processEvents(vst24::VstEvents* iEvents) override
    {
        fEvents = iEvents->numEvents;
        const auto* first = reinterpret_cast<const vst24::VstMidiEvent*>(iEvents->events[0]);
        fFirstNote = static_cast<uint8_t>(first->midiData[1]);
        return 1;
    }
    void getParameterName(int32_t, char* oName) override
    {
        // Writes 200 characters and a terminator, far past any name buffer; the host's side must
        // cut the text, to 32 characters here.
        std::memset(oName, 'n', 200);
        oName[200] = 0;
    }
    bool getEffectName(char* oText) override { return overrun(oText); }
    bool getVendorString(char* oText) override { return overrun(oText); }
    bool getProductString(char* oText) override { return overrun(oText); }
    bool getOutputProperties(int32_t, vst24::VstPinProperties* oProperties) override
    {
        // Both labels are filled to their full size with no terminator, so the lengths the test
        // sees come from the host's side ending the text.
        std::memset(oProperties->label, 'p', sizeof(oProperties->label));
        std::memset(oProperties->shortLabel, 's', sizeof(oProperties->shortLabel));
        return true;
    }
    int32_t getChunk(void** oData, bool) override
    {
        *oData = fNullChunk ? nullptr : fLargeChunk ? fLargeChunk : fChunk;
        // The size is returned independently of the pointer, so a test can pair any size with a
        // null or a large buffer.
        return fChunkSize;
    }
    int32_t setChunk(void* iData, int32_t iSize, bool) override
    {
        std::memcpy(fChunk, iData, std::min<size_t>(sizeof(fChunk), static_cast<size_t>(iSize)));
        // Zeroes the buffer it was handed; the test later checks that the caller's vector is
        // unchanged, so the host must pass its own copy.
        std::memset(iData, 0, static_cast<size_t>(iSize)); // scribbles on the host's bytes
        return 1;
    }
    static bool overrun(char* oText)
    {
        std::memset(oText, 't', 200);
        oText[200] = 0;
        return true;
    }
    int fEvents = 0;
    uint8_t fFirstNote = 0;
    uint8_t fChunk[4] = {1, 2, 3, 4};
    int32_t fChunkSize = sizeof(fChunk);
    bool fNullChunk = false;
    uint8_t* fLargeChunk = nullptr;
};

TEST(cHostedEffect, TextsAreCutChunksCopiedCountsBounded)
{
    cRecordingHost host;
    cOverrunningEffect effect(&vst24::HostCallback);
    vst24::cHostedEffect hosted;
    ASSERT_TRUE(hosted.attach(effect.getAeffect(), &host));
    EXPECT_EQ(hosted.paramName(0), std::string(32, 'n'));
    EXPECT_EQ(hosted.effectName(), std::string(31, 't'));
    EXPECT_EQ(hosted.vendorString(), std::string(63, 't'));
    EXPECT_EQ(hosted.productString(), std::string(63, 't'));
    vst24::VstPinProperties pin;
    EXPECT_TRUE(hosted.pinProperties(false, 0, pin));
    EXPECT_EQ(std::string(pin.label), std::string(63, 'p'));
    EXPECT_EQ(std::string(pin.shortLabel), std::string(7, 's'));
    const std::vector<uint8_t> chunk = {9, 8, 7, 6};
    EXPECT_TRUE(hosted.setChunk(chunk));
    EXPECT_EQ(chunk, std::vector<uint8_t>({9, 8, 7, 6}));
    // The effect kept the four bytes it was given and hands them back from its own array.
    EXPECT_EQ(hosted.getChunk(), chunk);
    // A chunk with no bytes or no pointer is none.
    for (auto [size, null] : {std::pair<int32_t, bool>{0, false}, {-4, false}, {4, true}})
    {
        // A size of 0, a negative size of -4, and a null pointer with 4 bytes must each read as no
        // chunk.
        effect.fChunkSize = size;
        effect.fNullChunk = null;
        EXPECT_TRUE(hosted.getChunk().empty()) << size << " " << null;
    }
    // Pin counts written straight into the record, out of range on either side, must be reported
    // as 0.
    effect.getAeffect()->numInputs = 1000;
    effect.getAeffect()->numOutputs = -3;
    EXPECT_EQ(hosted.numInputs(), 0);
    EXPECT_EQ(hosted.numOutputs(), 0);
}

// The effect names its chunk's size: one up to the cap is copied, a larger one is none (and not read).
TEST(cHostedEffect, AChunkBeyondTheCapIsNone)
{
    cRecordingHost host;
    cOverrunningEffect effect(&vst24::HostCallback);
    vst24::cHostedEffect hosted;
    ASSERT_TRUE(hosted.attach(effect.getAeffect(), &host));
    // A chunk of exactly the cap is copied in full. One byte more, 67108865 against 67108864 in
    // the message, is refused and logged.
    std::vector<uint8_t> large(vst24::cHostedEffect::kMaxChunkBytes, 5);
    effect.fLargeChunk = large.data();
    effect.fChunkSize = static_cast<int32_t>(large.size());
    EXPECT_EQ(hosted.getChunk(), large);
    effect.fChunkSize += 1;
    qrvtest::LogCapture log;
    EXPECT_TRUE(hosted.getChunk().empty());
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Hosted effect chunk refused: 67108865 bytes, more than 67108864"});
}

TEST(cHostedEffect, ProcessingWithEventsAllocatesNothing)
{
    cRecordingHost host;
    cOverrunningEffect effect(&vst24::HostCallback);
    vst24::cHostedEffect hosted;
    ASSERT_TRUE(hosted.attach(effect.getAeffect(), &host));
    hosted.prepare(8);
    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    // Only the first two of the ten events are set; the rest are zero-initialized.
    const cMidiEvent events[10] = {{0, 0x90, 36, 100}, {5, 0x90, 38, 90}};
    float expected = 0.0f;
    // Allocations are counted from here to end(). The buffers and events are made before this
    // point, so only the calls inside the loop are measured.
    NoAllocScope noAlloc;
    for (int b = 0; b < 1000; ++b)
    {
        // b % 11 passes 0 to 10 events, more than the 8 prepared for, so counts of 9 and 10 are
        // cut to 8.
        hosted.processEvents(events, b % 11);
        hosted.processStereo(left.data(), right.data(), 64);
        // expected reads the effect's own count after each block, so it stays right whether or not
        // an empty list reaches the effect.
        expected += static_cast<float>(effect.fEvents);
    }
    noAlloc.end();
    EXPECT_EQ(noAlloc.allocations(), 0u);
    EXPECT_EQ(effect.fEvents, 8); // 999 % 11 = 9 events, cut to the list's 8
    EXPECT_EQ(effect.fFirstNote, 36);
    // The left buffer is both input and output, so each block adds that block's count to it; after
    // 1000 blocks it holds their sum.
    EXPECT_EQ(left[63], expected); // in place, on the left pins
    EXPECT_EQ(right[63], 0.0f);
}

} // namespace
