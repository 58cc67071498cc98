/*
 * Loads what the guitar plays from the globals' "app" resources, and at audio time routes MIDI and
 * renders the voices plus two noise loops. Loading runs in a fixed order, with fLoading naming the
 * file in hand, so the constructor's catch can report where it stopped; what was built before the
 * error stays. route sends each event by channel to a string or a translator, then ticks the
 * translators and feeds their output back in until a round adds nothing. render zeroes the block,
 * lets the voice pool mix into it and adds the loops at their parameter gains.
 */
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabData.h"

#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabModel.h"
#include "platform/audio/BlockSystem/iProcessor.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace Block::GuitarLab
{

namespace
{

constexpr float kStringGains[kNumStrings] = {1.0f, 1.0f, 0.9f, 0.7f, 0.4f, 0.6f};
constexpr char kRoundRobin[] = "abcde";
constexpr int kTestSignalFrames = 88200;
constexpr float kTestSignalFrequency = 329.63f;

// "%c%d_%02d_%c.wav": table letter, string, fret and round-robin letter.
std::string noteFileName(char iTable, int iString, int iFret, char iLetter)
{
    char name[64];
    std::snprintf(name, sizeof(name), "%c%d_%02d_%c.wav", iTable, iString, iFret, iLetter);
    return name;
}

// The 329.63 Hz triangle of amplitude 0.5 the strings play instead of their samples on request.
std::vector<float> testSignal()
{
    std::vector<float> frames(kTestSignalFrames);
    // 440 Hz five semitones down, the pitch kTestSignalFrequency names.
    const float frequency = 440.0f * std::pow(2.0f, -0.41666666f);
    for (int i = 0; i < kTestSignalFrames; ++i)
    {
        // Phase in cycles at 44,100 Hz, started a quarter cycle on; the fold turns phases 0 to 0.5
        // into a rise from -1 to 1 and 0.5 to 1 into a fall, so frame 0 (phase 0.25) is at 0.
        const float g = static_cast<float>(i) * (frequency / 44100.0f) + 0.25f;
        const float f = g - std::floor(g);
        frames[static_cast<size_t>(i)] = 0.5f * (f < 0.5f ? 4.0f * f - 1.0f : 4.0f * (1.0f - f) - 1.0f);
    }
    return frames;
}

} // namespace

cGuitarLabData::cGuitarLabData(const cGuitarLabModel& iModel, const std::shared_ptr<iQuilloGlobals>& iGlobals)
    : fModel(iModel)
{
    try
    {
        // The voice pool is made before the globals are checked, so it exists even when loading
        // fails.
        fVoices = std::make_shared<cAEVoiceManager>(fModel, fTiming);
        if (!iGlobals)
            throw std::runtime_error("no resources");
        load(*iGlobals);
    }
    catch (const std::exception& e)
    {
        // fLoading still names the file being read when the error came; it is cleared either way
        // below.
        fLoadError = fLoading + ": " + e.what();
        LogMessage("cGuitarLab: loading %s failed: %s", fLoading.c_str(), e.what());
    }
    fLoading.clear();
}

void cGuitarLabData::load(iQuilloGlobals& iGlobals)
{
    fLoading = "ChordDatabase.csv";
    std::string database;
    iGlobals.getTextResource("app", "ChordDatabase.csv", false, database);
    // [0] and [2] start as separate chromatic translators and [1] is the chord translator;
    // applyMakroMode later replaces [0] with a share of [1] or [2].
    fTranslators.push_back(std::make_shared<cAEMakroMode_Chromatic>());
    fChords = std::make_shared<cAEMakroMode_Chords>(fModel, fTiming, database);
    fTranslators.push_back(fChords);
    fTranslators.push_back(std::make_shared<cAEMakroMode_Chromatic>());

    fLoading = "rates.txt";
    std::string rates;
    iGlobals.getTextResource("app", "rates.txt", false, rates);
    // Tab-separated: column 0 names a sample file and column 1 its measured frequency, as loadNote
    // reads them.
    fRates.Parse(rates.c_str(), static_cast<int>(rates.size()), '\t', '"', '\r', '\n');

    fPick1 = loadStack(iGlobals, "Pick1");
    fPick2 = loadStack(iGlobals, "Pick2");
    fTestSignal = std::make_shared<cAEDataSupplier>(testSignal());

    for (int n = 1; n <= kNumStrings; ++n)
    {
        auto samples = std::make_shared<cAESampleSet>();
        samples->fOpenPitch = kOpenPitch[n - 1];
        samples->fPick1 = fPick1;
        samples->fPick2 = fPick2;
        const std::string number = std::to_string(n);
        samples->fDampNoise = loadStack(iGlobals, "DampNoise" + number);
        samples->fFretNoiseSoft = loadStack(iGlobals, "FretNoise" + number + "Soft");
        samples->fFretNoiseHard = loadStack(iGlobals, "FretNoise" + number + "Hard");
        for (char table : {'N', 'G', 'O'})
        {
            tNoteTable& notes = table == 'N' ? samples->fN : table == 'G' ? samples->fG : samples->fO;
            // Only frets 0 to 5 are loaded, at notes fOpenPitch to fOpenPitch + 5, each trying the
            // five round-robin files a to e; FillNoteGaps then runs over the whole table.
            for (int f = 0; f <= 5; ++f)
            {
                const int note = samples->fOpenPitch + f;
                cAENoteEntry& entry = notes[static_cast<size_t>(note)];
                entry.fNominalFrequency = nominalFrequency(note);
                for (int r = 0; kRoundRobin[r]; ++r)
                    loadNote(iGlobals, noteFileName(table, n, f, kRoundRobin[r]), entry);
            }
            FillNoteGaps(notes);
        }
        // The debug table holds only the test signal, at note 64, before its gaps are filled.
        cAENoteEntry& debug = samples->fDebug[64];
        debug.fAlternates.push_back(fTestSignal);
        debug.fNominalFrequency = kTestSignalFrequency;
        FillNoteGaps(samples->fDebug);
        fStrings.push_back(std::make_unique<cAEString>(n - 1, kStringGains[n - 1], fModel, fTiming, fVoices,
                                                       std::move(samples)));
    }

    fStaticNoise.fSupplier = loadSample(iGlobals, "StaticNoise.wav");
    fMainsHum.fSupplier = loadSample(iGlobals, "StaticNoise50Hz.wav");
}

tSupplierPtr cGuitarLabData::loadSample(iQuilloGlobals& iGlobals, const std::string& iName)
{
    // A missing file gives no supplier and throws nothing, so absent round-robin takes and layers
    // are simply skipped.
    if (!iGlobals.resourceExists("app", iName.c_str(), true))
        return nullptr;
    fLoading = iName;
    std::shared_ptr<iSharedUserResource> entry =
        iGlobals.getSharedUserResource("app", iName.c_str(), true, &cCachedSampleData::create, nullptr, 0);
    auto* data = dynamic_cast<cCachedSampleData*>(entry->acquire());
    if (!data)
    {
        // The cache holds another kind of object under this name.
        entry->release();
        return nullptr;
    }
    auto supplier = std::make_shared<cAEDataSupplier>(std::move(entry), *data);
    // Every loaded supplier is also kept here, for getSuppliers.
    fSuppliers.push_back(supplier);
    return supplier;
}

void cGuitarLabData::loadNote(iQuilloGlobals& iGlobals, const std::string& iName, cAENoteEntry& ioEntry)
{
    tSupplierPtr supplier = loadSample(iGlobals, iName);
    if (!supplier)
        return;
    ioEntry.fAlternates.push_back(supplier);
    const int row = fRates.FindRow(0, iName.c_str(), 0);
    if (row < 0)
        return;
    const float measured = fRates.GetFloat(row, 1);
    // A missing, zero, negative or NaN rate leaves the sample uncorrected.
    if (!(measured > 0.0f))
        return;
    // Within two semitones of the nominal pitch the measurement corrects the sample; beyond, it is wrong.
    const float cents = 12.0f * std::log2(ioEntry.fNominalFrequency / measured);
    // E.g. nominal 110 Hz measured at 109 Hz gives about 0.158, kept as the correction; a
    // measurement an octave off gives 12 and is ignored.
    if (std::fabs(cents) < 2.0f)
        supplier->fPitchCorrection = cents;
}

std::shared_ptr<cAESampleStack> cGuitarLabData::loadStack(iQuilloGlobals& iGlobals, const std::string& iName)
{
    auto stack = std::make_shared<cAESampleStack>();
    int previous = -1;
    // Files are tried for k from 0 to 63 with each round-robin letter, named like
    // "Pick1_07_c.wav"; if no file exists the stack has no layers.
    for (int k = 0; k < 64; ++k)
    {
        for (int r = 0; kRoundRobin[r]; ++r)
        {
            char name[256];
            std::snprintf(name, sizeof(name), "%s_%02d_%c.wav", iName.c_str(), k, kRoundRobin[r]);
            tSupplierPtr supplier = loadSample(iGlobals, name);
            if (!supplier)
                continue;
            const int bound = layerLowerBound(k);
            // Files of any k that share a layerLowerBound go into one layer; a new bound closes
            // the previous layer at that bound and opens the next.
            if (bound != previous)
            {
                if (!stack->fLayers.empty())
                    stack->fLayers.back().fUpperBound = bound;
                stack->fLayers.emplace_back();
                previous = bound;
            }
            stack->fLayers.back().fAlternates.push_back(std::move(supplier));
        }
    }
    return stack;
}

void cGuitarLabData::prepare(double iSampleRate)
{
    fTiming.prepare(iSampleRate);
}

void cGuitarLabData::applyMakroMode()
{
    if (fTranslators.size() < 3)
        return;
    // Above 0.5 channel 1 plays through the chord translator, otherwise through the second
    // chromatic one; with fewer than three translators, loading stopped early and nothing changes.
    fTranslators[0] = fModel.get(eParam_MakroMode) > 0.5f ? fTranslators[1] : fTranslators[2];
}

void cGuitarLabData::applyDetune()
{
    const float detune = fModel.get(eParam_Detune);
    // Each string draws its own random factor, so the strings spread apart rather than shift
    // together; a Detune of 0 gives every string 0.
    for (auto& string : fStrings)
        string->setDetune((2.0f * randomUnit() - 1.0f) * detune);
}

void cGuitarLabData::applyIntonation()
{
    const float intonation = fModel.get(eParam_Intonation);
    for (auto& string : fStrings)
        string->setIntonation(intonation);
}

void cGuitarLabData::routeOne(const cMidiEvent& iEvent)
{
    // Hosts and scripts hand on raw bytes: data bytes are read as MIDI's 7 bits, so that keys index the
    // 128-note tables and velocities stay within the curves.
    cMidiEvent event = iEvent;
    event.fData1 &= 0x7F;
    event.fData2 &= 0x7F;
    // The low status nibble is the channel counted from 0: 8 to 13 are strings 0 to 5, and 0 to 2
    // are the translators; other channels, and strings or translators that failed to load, are
    // ignored.
    const int channel = event.fStatus & 0x0F;
    if (channel >= 8 && channel <= 13)
    {
        if (channel - 8 < static_cast<int>(fStrings.size()))
            fStrings[static_cast<size_t>(channel - 8)]->handle(event);
    }
    else if (channel < static_cast<int>(fTranslators.size()))
        fTranslators[static_cast<size_t>(channel)]->processEvents(1, &event, fOutput);
}

void cGuitarLabData::tickAll()
{
    // [0] is a share of [1] or [2]: each translator ticks once, or the chord translator's queue and
    // release intervals would run twice as fast whenever MakroMode is on.
    const auto first = fTranslators.begin();
    for (auto t = first; t != fTranslators.end(); ++t)
    {
        // find over the earlier entries skips a translator that has already been ticked.
        if (std::find(first, t, *t) == t)
            (*t)->tick(fOutput);
    }
}

void cGuitarLabData::route(const cMidiEvent* iEvents, int iCount)
{
    for (int e = 0; e < iCount; ++e)
        routeOne(iEvents[e]);
    tickAll();
    // What the translators produce is routed in turn, with a tick after each round, until a round
    // adds nothing.
    int next = 0;
    // Each inner pass routes what the previous tick appended, and the outer loop stops once a tick
    // appends nothing.
    while (next < fOutput.size())
    {
        while (next < fOutput.size())
        {
            const cMidiEvent event = fOutput[next++];
            routeOne(event);
        }
        tickAll();
    }
    // The output is cleared only after everything in it has been routed.
    fOutput.clear();
}

void cGuitarLabData::addLoop(cNoiseLoop& ioLoop, float iGain, float* ioOut)
{
    if (iGain == 0.0f || !ioLoop.fSupplier)
        return;
    const float* data = ioLoop.fSupplier->getData();
    const int length = ioLoop.fSupplier->getLength();
    // The loop keeps its 44,100 frames per second at every rate (read between its frames), so that the
    // hum stays at 50 Hz; at 44,100 Hz every read falls on a frame.
    const double step = fTiming.fScale;
    // At 44,100 Hz a step of 1 gives a span of exactly 64 frames.
    const double span = (kInternalBlockFrames - 1) * step + 1.0; // the frames one block reads
    // A loop shorter than a block would be read past its end: it is not played.
    if (length < span)
        return;
    double p = ioLoop.fPosition;
    // A negative position, or one too near the end, restarts the loop at frame 0 instead of
    // wrapping; this keeps data[k + 1] inside the loop.
    if (p < 0.0 || p + span >= length)
        p = 0.0;
    for (int i = 0; i < kInternalBlockFrames; ++i)
    {
        const double x = p + i * step;
        const int k = static_cast<int>(x);
        const float fraction = static_cast<float>(x - k);
        float value = data[k];
        // At whole-frame positions the next frame is not read.
        if (fraction != 0.0f)
            value += (data[k + 1] - value) * fraction;
        ioOut[i] += iGain * value;
    }
    // The next block starts where this one ended.
    ioLoop.fPosition = p + kInternalBlockFrames * step;
}

void cGuitarLabData::render(float* ioOut)
{
    for (int i = 0; i < kInternalBlockFrames; ++i)
        ioOut[i] = 0.0f;
    // Voices add into the zeroed block first; each noise loop is then skipped at gain 0 or when
    // its file did not load.
    fVoices->render(ioOut);
    addLoop(fStaticNoise, fModel.get(eParam_StaticNoiseVolume), ioOut);
    addLoop(fMainsHum, fModel.get(eParam_StaticNoise50HzVolume), ioOut);
}

} // namespace Block::GuitarLab
