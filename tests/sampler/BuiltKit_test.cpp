// The kit the build makes from GMRockKit, played through "cKVSampler" in a graph as graphrun runs the
// generated grooves, and compared with a scalar reference of each hit. Skipped where the build made no
// kit.
#include "platform/audio/KVSampler/cAEKPSlotParams.h"
#include "platform/audio/KVSampler/cKVSamplerBlock.h"
#include "tools/graphrun/GraphrunSound.h"
#include "tools/graphrun/cGraphRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#ifdef QRV_GROOVES_DIR
namespace
{
struct cGrooveRun
{
    explicit cGrooveRun(const std::string& iName)
        : fSound(QRV_KIT_DIR), fText(readGraphFile(std::string(QRV_GROOVES_DIR) + "/" + iName + ".graph"))
    {
        parseGraphScript(fText, readGraphFile, fScript);
        fRun = std::make_unique<cGraphRun>(fScript, fScript.fRate, fNoInput, 2, fSound.getGlobals());
        fRun->build();
    }
    Block::cKVSamplerBlock& Block()
    {
        auto block = fRun->getRoot()->getConstruct()->getBlock("Drums");
        return dynamic_cast<Block::cKVSamplerBlock&>(*block);
    }
    cGraphrunSound fSound;
    std::string fText;
    cGraphScript fScript;
    std::vector<std::vector<float>> fNoInput;
    std::unique_ptr<cGraphRun> fRun;
    float Param(const std::string& iName)
    {
        return fRun->getStore()->getFloat(fRun->getStore()->lookupId(iName.c_str()));
    }
    std::vector<std::vector<float>> fOut;
};

// A supplier's whole sample as its decoder hands it out, piece by piece.
struct cDecodedSample
{
    std::vector<float> fLeft, fRight;
};
cDecodedSample DecodeWhole(iAESampleDataSupplier& iSupplier)
{
    const int length = iSupplier.GetLength();
    cDecodedSample d;
    d.fLeft.resize(size_t(length) + 1024);
    d.fRight.resize(size_t(length) + 1024);
    for (int p = 0; p < length;)
        p += std::max(1, iSupplier.ReadStereo(p, std::min(1024, length - p), &d.fLeft[size_t(p)],
                                              &d.fRight[size_t(p)]));
    d.fLeft.resize(size_t(length));
    d.fRight.resize(size_t(length));
    return d;
}

// The curve of the velocity maps, in double: lo .. hi bent by k (0.5 linear).
double Curve(double x, double lo, double hi, double k)
{
    return hi == lo ? hi : lo + (hi - lo) * x * k / ((2.0 * k - 1.0) * x + 1.0 - k);
}

// A level slider as a linear gain, in double: 40x - 29 - 1/x dB, silence below 0.01.
double SliderGain(double x)
{
    return x < 0.01 ? 0.0 : std::pow(10.0, (40.0 * x - 29.0 - 1.0 / x) / 20.0);
}

// The scalar reference of one hit without envelopes or filters: the decoded sample, zeros outside it,
// read by four-point Catmull-Rom at iStep0 source frames per output frame so that output frame
// iEventFrame reads the sample's frame 0. The position is kept as the render defines it: a whole frame
// and a fraction in 1/256 frame in single precision, advanced per group of four frames and carried per
// 64-frame block. That matters: from 44.1 into 48 kHz many positions fall exactly on a 1/256 step, and
// with the step made from 1/rate in single precision they land just below it, in the engine as here; an
// exact position would take the next row of weights. A voice renders from the start of its event's
// block, so the frames of that block before the event frame read the zeros before the sample, and the
// two just before the event frame reach its first frames (the span of the interpolation).
// iEmit(frame, left, right) for each frame until the block that starts past the sample's end, or iEnd.
template <class tEmit>
void ReadReference(const cDecodedSample& iSample, double iStep0, int64_t iEventFrame, int64_t iEnd,
                   tEmit&& iEmit)
{
    static const auto weights = []
    {
        std::array<std::array<double, 4>, 256> w{};
        for (int i = 0; i < 256; ++i)
        {
            const double t = i / 256.0;
            w[size_t(i)] = {-t * (1 - t) * (1 - t) / 2, (3 * t * t * t - 5 * t * t + 2) / 2,
                            (-3 * t * t * t + 4 * t * t + t) / 2, (t * t * t - t * t) / 2};
        }
        return w;
    }();
    const int length = int(iSample.fLeft.size());
    auto tap = [&](const std::vector<float>& x, int i)
    { return i < 0 || i >= length ? 0.0 : double(x[size_t(i)]); };
    const double step0 = std::min(iStep0, 16.0);
    const float step = float(step0);
    const int64_t first = iEventFrame / 64 * 64;
    const float p = float(-double(iEventFrame - first) * step0);
    int position = int(std::floor(p));
    float fraction = (p - std::floor(p)) * 256.0f;
    for (int64_t block = first; block < iEnd && position < length; block += 64)
    {
        for (int n = 0; n < 64; ++n)
        {
            const int read = int(fraction + 256.0f * step * float(n % 4));
            const int at = position + (read >> 8) - 1;
            const auto& w = weights[size_t(read & 255)];
            double left = 0, right = 0;
            for (int m = 0; m < 4; ++m)
            {
                left += tap(iSample.fLeft, at + m) * w[size_t(m)];
                right += tap(iSample.fRight, at + m) * w[size_t(m)];
            }
            if (block + n < iEnd)
                iEmit(block + n, left, right);
            if (n % 4 == 3)
                fraction += 1024.0f * step;
        }
        const int advance = int(fraction) >> 8;
        position += advance;
        fraction -= 256.0f * float(advance);
    }
}
} // namespace

// Every kick of the check groove (velocity 127, step 1) is the decoded sample times the voice gains,
// placed at its event frame; the hits overlap, so the reference is their sum.
TEST(BuiltKitPlay, CheckGrooveEqualsTheDecodedSampleAtEachEventFrame)
{
    cGrooveRun g("check");
    const auto& globals = g.fSound.getGlobals();
    auto stack = globals->findStack(101, globals->strokeTypeNameToId("hit"));
    ASSERT_TRUE(stack);
    iSampleDataLayer* layer = nullptr;
    float top = 0, offset = 0;
    ASSERT_TRUE(stack->PickByPosition(1.0f, &layer, &top, &offset));
    iAESampleDataSupplier* supplier = layer->GetCurrentAlt()[1];
    ASSERT_TRUE(supplier);
    ASSERT_EQ(supplier->GetSampleRate(0), 44100.0f);
    ASSERT_EQ(stack->GetPitchRatio(), 1.0);
    const cDecodedSample sample = DecodeWhole(*supplier);
    const int length = int(sample.fLeft.size());

    const int frames = 34 * 44100;
    g.fRun->render(frames / 64, g.fOut);
    const cAEKPSlotParams& slot = *g.Block().GetEngine().GetSlots()[0];
    ASSERT_EQ(slot.GetSlot().fName, "Kick");
    const float gain = 1.0f / std::pow(10.0f, top / 20.0f) * stack->GetChannelGains()[1] *
                       slot.fMixer[0].fGains[0] * slot.fLevelGain;
    std::vector<double> reference(g.fOut[0].size(), 0.0);
    for (int k = 0; k < 32; ++k)
    {
        const int frame = (k + 1) * 44100 + (7 * k) % 64;
        for (int n = 0; n < length && frame + n < int(reference.size()); ++n)
            reference[size_t(frame + n)] += double(sample.fLeft[size_t(n)]) * gain;
    }
    for (size_t n = 0; n < reference.size(); ++n)
        ASSERT_NEAR(g.fOut[0][n], reference[n], 1e-5) << n;
}

TEST(BuiltKitPlay, BasicGroovePlaysAndTheClosedHatChokesTheOpenOne)
{
    cGrooveRun g("basic");
    // The open hat sounds on the last eighth of bar 4; the closed hat of bar 5 chokes it.
    const int openHat = 3 * 96000 + 7 * 12000;
    g.fRun->render(openHat / 64 + 4, g.fOut);
    cAEVoicePool& pool = g.Block().GetEngine().GetVoicePool();
    cAEVoice* open = nullptr;
    for (int i = 0; i < pool.fTotalVoiceCount; ++i)
        if (pool.fVoices[i]->IsSounding() && !pool.fVoices[i]->fReleasing &&
            pool.fVoices[i]->fOwnGroup == 'H')
            open = pool.fVoices[i];
    ASSERT_TRUE(open);
    g.fRun->render((4 * 96000 - openHat) / 64 + 2, g.fOut);
    EXPECT_TRUE(open->fReleasing || !open->IsSounding());
    double sum = 0;
    for (float v : g.fOut[0])
        sum += double(v) * v;
    EXPECT_GT(sum, 1.0);
}

namespace
{
// The GM notes the grooves play, with the kit piece and stroke type the kit's map gives each.
struct cExpectedGrooveNote
{
    int fNote;
    const char* fKitPiece;
    const char* fStrokeType;
};
const cExpectedGrooveNote kGrooveNotes[] = {
    {36, "Kick", "hit"},  {38, "Snare", "hit"},   {42, "HiHat", "clo"},  {46, "HiHat", "opn"},
    {49, "Crash", "hit"}, {48, "TomHigh", "hit"}, {45, "TomMid", "hit"}, {43, "TomFloor", "hit"}};

// One note-on of a groove: what the reference plays for it, and where the engine's voice for it was
// released (its fade starts) or reused (it stops), both at block starts.
struct cHit
{
    int64_t fFrame = 0;
    int fNote = 0, fVelocity = 0;
    int fSlot = -1;
    iSampleDataLayer* fLayer = nullptr;
    const cDecodedSample* fSample = nullptr;
    double fStep0 = 0.0;
    double fGain = 0.0;                        // velocity curve, layer top, channel gain and slot level
    const float* fMixer = nullptr;             // the slot's matrix of stereo channel 0
    const std::vector<float>* fFade = nullptr; // the slot's release fade, one value per 2-frame step
    int fVoice = -1;
    int64_t fRelease = -1, fCut = -1;
};

// The decoded samples and the release fades of the slots, shared by the hits.
struct cReferenceData
{
    std::map<iAESampleDataSupplier*, cDecodedSample> fSamples;
    std::map<int, std::vector<float>> fFades;
};

// What the reference plays for the hit: its slot, the layer its velocity picks, the decoded sample of
// that layer's alternate, the step and the gains.
void PrepareHit(cGrooveRun& g, cHit& h, cReferenceData& ioData)
{
    const auto note = std::find_if(std::begin(kGrooveNotes), std::end(kGrooveNotes),
                                   [&](const cExpectedGrooveNote& n) { return n.fNote == h.fNote; });
    ASSERT_NE(note, std::end(kGrooveNotes)) << h.fNote;
    const std::string prefix = std::string("Drums_") + note->fKitPiece + "_";
    const auto& slots = g.Block().GetEngine().GetSlots();
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i]->GetSlot().fName == note->fKitPiece)
            h.fSlot = int(i);
    ASSERT_GE(h.fSlot, 0) << note->fKitPiece;
    const cAEKPSlotParams& slot = *slots[size_t(h.fSlot)];
    ASSERT_EQ(slot.fAmbienceRatio, 1.0f);
    ASSERT_EQ(slot.fRateShiftRatio, 1.0f);

    const auto& globals = g.fSound.getGlobals();
    auto stack = globals->findStack(int(g.Param(prefix + "KPSelection")),
                                    globals->strokeTypeNameToId(note->fStrokeType));
    ASSERT_TRUE(stack);
    // The layer at the velocity's position on the layer map; the layer's top (dB below the stack's top)
    // is made up in the gain.
    const double vel = (h.fVelocity - 1) / 126.0;
    const double curve = Curve(vel, g.Param(prefix + "LayerByVelMin"), g.Param(prefix + "LayerByVelMax"),
                               g.Param(prefix + "LayerByVelCurve"));
    const double position = std::clamp(int(curve * 127.0), 1, 127) / 127.0;
    float top = 0, offset = 0;
    ASSERT_TRUE(stack->PickByPosition(float(position), &h.fLayer, &top, &offset));
    // One alternate per layer: whatever the draw, it is this one.
    iAESampleDataSupplier* supplier = h.fLayer->GetCurrentAlt()[1];
    ASSERT_TRUE(supplier);
    ASSERT_EQ(h.fLayer->GetAlt(1)[1], supplier);
    auto decoded = ioData.fSamples.find(supplier);
    if (decoded == ioData.fSamples.end())
        decoded = ioData.fSamples.emplace(supplier, DecodeWhole(*supplier)).first;
    h.fSample = &decoded->second;
    const double rate = g.fScript.fRate;
    h.fStep0 = stack->GetPitchRatio() * double(supplier->GetSampleRate(0)) * double(float(1.0 / rate));

    const double amp = Curve(h.fVelocity / 127.0, g.Param(prefix + "AmpByVelMin"),
                             g.Param(prefix + "AmpByVelMax"), g.Param(prefix + "AmpByVelCurve"));
    h.fGain = amp * amp / std::pow(10.0, top / 20.0) * stack->GetChannelGains()[1] *
              SliderGain(g.Param(prefix + "Level"));
    h.fMixer = slot.fMixer[0].fGains;

    std::vector<float>& fade = ioData.fFades[h.fSlot];
    if (fade.empty())
    {
        const float step = 2.0f / (std::max(g.Param(prefix + "MuteTime"), 1e-6f) * float(rate));
        for (float f = 1.0f; f > 0.0f;)
            fade.push_back(f = std::max(f - step, 0.0f));
    }
    h.fFade = &fade;
}

// Renders the groove block by block and reads from the pool which voice plays which hit, and where
// voices were released or reused. Each hit must start a voice of its slot with its layer in its own
// block.
void RenderTrackingVoices(cGrooveRun& g, int iBlocks, std::vector<cHit>& ioHits)
{
    cAEVoicePool& pool = g.Block().GetEngine().GetVoicePool();
    struct cVoiceBefore
    {
        bool fSounding, fReleasing;
        int fPosition;
    };
    std::vector<cVoiceBefore> before(size_t(pool.fTotalVoiceCount));
    std::vector<cHit*> voiceHit(size_t(pool.fTotalVoiceCount), nullptr);
    size_t next = 0;
    for (int b = 0; b < iBlocks; ++b)
    {
        for (int i = 0; i < pool.fTotalVoiceCount; ++i)
        {
            const cAEVoice& v = *pool.fVoices[i];
            before[size_t(i)] = {v.fSounding, v.fReleasing, v.fPairs[0].fFirst.fReadPosition};
        }
        g.fRun->render(1, g.fOut);
        const int64_t start = int64_t(b) * 64;
        size_t end = next;
        while (end < ioHits.size() && ioHits[end].fFrame < start + 64)
            ++end;
        for (int i = 0; i < pool.fTotalVoiceCount; ++i)
        {
            const cAEVoice& v = *pool.fVoices[i];
            const cVoiceBefore& was = before[size_t(i)];
            cHit*& played = voiceHit[size_t(i)];
            // Started in this block: it was free, or its read position went back, or it was releasing
            // and is not any more.
            if (v.fSounding && (!was.fSounding || v.fPairs[0].fFirst.fReadPosition < was.fPosition ||
                                (was.fReleasing && !v.fReleasing)))
            {
                size_t h = next;
                while (h < end && !(ioHits[h].fVoice < 0 && ioHits[h].fSlot == v.fSlotIndex &&
                                    ioHits[h].fLayer == v.fLayer))
                    ++h;
                ASSERT_LT(h, end) << "a voice of slot " << v.fSlotIndex << " started in block " << b
                                  << " for no note of that block";
                if (played && played->fCut < 0)
                    played->fCut = start;
                played = &ioHits[h];
                played->fVoice = i;
            }
            if (played && v.fReleasing && played->fRelease < 0)
                played->fRelease = start;
        }
        for (size_t h = next; h < end; ++h)
            ASSERT_GE(ioHits[h].fVoice, 0) << "note " << ioHits[h].fNote << " at frame " << ioHits[h].fFrame
                                           << " started no voice with the expected layer in its block";
        next = end;
    }
}

// Adds the hit's reference to both channels of "Main" (frames past their size are left out); returns the
// largest step of its left signal over its first 64 frames, which a hit one frame early or late changes
// by.
double AddReference(const cHit& iHit, std::vector<double> (&ioMain)[2])
{
    const float* m = iHit.fMixer;
    const int64_t end = iHit.fCut < 0 ? int64_t(ioMain[0].size()) : iHit.fCut;
    double last = 0.0, onset = 0.0;
    ReadReference(*iHit.fSample, iHit.fStep0, iHit.fFrame, end,
                  [&](int64_t n, double l, double r)
                  {
                      double gain = iHit.fGain;
                      if (iHit.fRelease >= 0 && n >= iHit.fRelease)
                          gain *=
                              (*iHit.fFade)[std::min(size_t(n - iHit.fRelease) / 2, iHit.fFade->size() - 1)];
                      const double left = gain * (m[0] * l + m[1] * r);
                      ioMain[0][size_t(n)] += left;
                      ioMain[1][size_t(n)] += gain * (m[2] * l + m[3] * r);
                      if (n >= iHit.fFrame && n < iHit.fFrame + 64)
                          onset = std::max(onset, std::fabs(left - last));
                      last = left;
                  });
    return onset;
}
} // namespace

// Every hit of the basic groove (48 kHz, 44.1 kHz samples, five velocity layers per stroke type) through
// the scalar reference, placed at its event frame, in both channels of "Main". Hits overlap, so the
// engine's output is compared with the sum of the references of all hits sounding at each frame, over
// the whole groove. A hit sounds from its event frame to the end of its sample; where the engine
// released its voice (the closed hat choking the open one, or a steal) the reference fades it as a
// release does: linearly over the slot's MuteTime, one step per two frames from the start of the block
// in which the releasing note arrived; where a voice was reused the old hit stops at that block. Which
// voice plays which hit and when it was released are read from the pool after each block: a release is
// accepted only in a block where a note started, and each open hat must be released exactly in the
// block of the next closed hat. Each hit's onset is steep enough that a hit one frame early or late
// would leave the tolerance.
TEST(BuiltKitPlay, BasicGrooveEqualsTheReferenceHitByHit)
{
    cGrooveRun g("basic");
    ASSERT_EQ(g.fScript.fRate, 48000.0);
    ASSERT_EQ(g.Block().GetEngine().GetEngineState().fBendFactor, 1.0);
    std::vector<cHit> hits;
    for (const cGraphCommand& c : g.fScript.fCommands)
        if (c.fKind == eGraphCommand_Midi && (c.fEvent.fStatus & 0xF0) == 0x90 && c.fEvent.fData2 > 0)
            hits.push_back({c.fFrame, c.fEvent.fData1, c.fEvent.fData2});
    ASSERT_GT(hits.size(), 700u);
    ASSERT_TRUE(std::is_sorted(hits.begin(), hits.end(),
                               [](const cHit& a, const cHit& b) { return a.fFrame < b.fFrame; }));
    cReferenceData data;
    for (cHit& h : hits)
        ASSERT_NO_FATAL_FAILURE(PrepareHit(g, h, data));

    std::ifstream lengthFile(std::string(QRV_GROOVES_DIR) + "/basic.frames");
    int64_t frames = 0;
    ASSERT_TRUE(lengthFile >> frames);
    ASSERT_NO_FATAL_FAILURE(RenderTrackingVoices(g, int((frames + 63) / 64), hits));

    // Releases only in blocks where a note started (a choke or a steal); the open hat of bars 4, 12, ...,
    // 60 released in the block of the next closed hat.
    std::set<int64_t> startBlocks;
    for (const cHit& h : hits)
        startBlocks.insert(h.fFrame / 64 * 64);
    int chokes = 0;
    for (size_t h = 0; h < hits.size(); ++h)
    {
        if (hits[h].fRelease >= 0)
        {
            EXPECT_TRUE(startBlocks.count(hits[h].fRelease))
                << "hit " << h << " released at " << hits[h].fRelease;
        }
        if (hits[h].fNote != 46)
            continue;
        size_t closed = h + 1;
        while (closed < hits.size() && hits[closed].fNote != 42)
            ++closed;
        ASSERT_LT(closed, hits.size());
        EXPECT_EQ(hits[h].fRelease, hits[closed].fFrame / 64 * 64) << "open hat at " << hits[h].fFrame;
        ++chokes;
    }
    EXPECT_EQ(chokes, 8);

    std::vector<double> reference[2] = {std::vector<double>(g.fOut[0].size()),
                                        std::vector<double>(g.fOut[0].size())};
    for (size_t h = 0; h < hits.size(); ++h)
        EXPECT_GT(AddReference(hits[h], reference), 2e-5)
            << "hit " << h << " (note " << hits[h].fNote << ") is too soft to show a shift";
    for (int c = 0; c < 2; ++c)
        for (size_t n = 0; n < reference[c].size(); ++n)
            ASSERT_NEAR(g.fOut[size_t(c)][n], reference[c][n], 1e-5) << "channel " << c << ", frame " << n;
}
#endif
