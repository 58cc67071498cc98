/*
 * Loads a VST 2.4 library and drives one effect from it as a plug, with this object answering the
 * effect's host callbacks. The constructor attaches, opens and sizes the event list; prepare then
 * sets rate and block and switches the effect on, and process must follow it. Each process copies
 * the host transport into fTime, which the library reads back through the time-info callback, then
 * sends the events and the audio. State travels as the library's chunk, read and written as this
 * product's state chunks, and restoreChunk refuses a chunk that names another product.
 */
#include "tools/plughost/cVstPlug.h"

#include "platform/PlugWrap/JUCE/JuceVstAdapter.h"
#include "platform/PlugWrap/StateChunk.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
// Shared by every instance and atomic, so a query made from any thread is counted.
std::atomic<int> sProcessLevelQueries{0};
} // namespace

void cVstPlug::setNonRealtime(bool iNonRealtime)
{
    fProcessLevel = iNonRealtime ? vst24::kProcessLevelOffline : vst24::kProcessLevelRealtime;
}

int cVstPlug::processLevelQueries()
{
    return sProcessLevelQueries.load();
}

intptr_t cVstPlug::hostCallback(vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float)
{
    // Any opcode not listed answers 0.
    switch (iOpcode)
    {
    case vst24::eHost_Version:
        return vst24::kVstVersion;
    case vst24::eHost_GetSampleRate:
        // Truncated to a whole number: 44100.0 answers 44100.
        return static_cast<intptr_t>(fSampleRate);
    case vst24::eHost_GetBlockSize:
        return fBlockSize;
    case vst24::eHost_GetTime:
        // The effect gets a pointer into this object, valid as long as the plug lives.
        return reinterpret_cast<intptr_t>(&fTime);
    case vst24::eHost_GetCurrentProcessLevel:
        sProcessLevelQueries.fetch_add(1);
        return fProcessLevel.load();
    default:
        return 0;
    }
}

// Kept loaded after close: libraries may leave threads running that still need their code.
cVstPlug::cVstPlug(const std::string& iPath) : fLibrary(std::make_unique<vst24::cPluginLibrary>(iPath, true))
{
    // The event list is sized before any process. process grows it when a buffer brings more
    // events.
    fHosted.attach(fLibrary->makeEffect(*this), this);
    fHosted.open();
    fHosted.prepare(fMaxEvents);
}

bool cVstPlug::hasContent()
{
    // Inverted, so a library that answers nothing counts as booted with content.
    return !fHosted.canDo(kCanDoBootedWithoutContent);
}

bool cVstPlug::hasKit()
{
    return !fHosted.canDo(kCanDoBootedWithoutKit);
}

std::string cVstPlug::bootError()
{
    // An empty string means no failure was reported.
    return fHosted.canDo(kCanDoBootFailed)
               ? "the boot or its audio script failed: the library's own line above says why"
               : std::string();
}

cVstPlug::~cVstPlug()
{
    // Switches the effect off only if prepare switched it on, and before close.
    if (fResumed)
        fHosted.setMains(false);
    fHosted.close();
}

std::string cVstPlug::infoText()
{
    char flags[32];
    std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(fHosted.flags()));
    char id[32];
    std::snprintf(id, sizeof id, "0x%08x", static_cast<unsigned>(fHosted.uniqueId()));
    std::string out;
    auto line = [&](const char* iKey, const std::string& iValue)
    { out += std::string(iKey) + ": " + iValue + "\n"; };
    line("name", fHosted.effectName());
    line("vendor", fHosted.vendorString());
    line("product", fHosted.productString());
    line("unique id", id);
    line("version", std::to_string(fHosted.version()));
    line("vst version", std::to_string(fHosted.dispatch(vst24::eEff_GetVstVersion)));
    line("category", std::to_string(fHosted.category()));
    line("flags", flags);
    line("inputs", std::to_string(fHosted.numInputs()));
    line("outputs", std::to_string(fHosted.numOutputs()));
    line("initial delay", std::to_string(fHosted.initialDelay()));
    line("parameters", std::to_string(fHosted.numParams()));
    return out;
}

void cVstPlug::prepare(int, int, double iSampleRate, int iBlockSize)
{
    // These fields are stored before the effect is told, so callbacks during the calls below
    // already answer the new rate and block size.
    fSampleRate = iSampleRate;
    fBlockSize = iBlockSize;
    fTime.sampleRate = iSampleRate;
    // A second prepare switches the effect off first, so rate and block size change only while it
    // is off.
    if (fResumed)
        fHosted.setMains(false);
    fHosted.setSampleRate(static_cast<float>(iSampleRate));
    fHosted.setBlockSize(iBlockSize);
    fHosted.setMains(true);
    fResumed = true;
}

void cVstPlug::process(int iNumFrames, int, float** iIn, int, float** oOut, int iMidiCount, cMidiEvent* iMidi,
                       const PlugWrap::cTransport* iTransport)
{
    // The library reads the position back through the time-info callback.
    if (iTransport)
    {
        fTime.tempo = iTransport->fBpm;
        fTime.ppqPos = iTransport->fPpqPosition;
        // The time signature is always reported as 4/4.
        fTime.timeSigNumerator = 4;
        fTime.timeSigDenominator = 4;
        fTime.flags = vst24::eTime_TempoValid | vst24::eTime_PpqValid | vst24::eTime_TimeSigValid |
                      (iTransport->fIsPlaying ? vst24::eTime_Playing : 0);
    }
    // An offline render: a block with more events than ever before grows the list rather than cut it.
    if (iMidiCount > fMaxEvents)
    {
        // The list only grows; it is never shrunk.
        fMaxEvents = iMidiCount;
        fHosted.prepare(fMaxEvents);
    }
    fHosted.processEvents(iMidi, iMidiCount);
    fHosted.process(iIn, oOut, iNumFrames);
    // A stopped transport stays where it is.
    if (!iTransport || iTransport->fIsPlaying)
        fTime.samplePos += iNumFrames;
}

void cVstPlug::getState(PlugWrap::tStateMap& oState)
{
    const std::vector<uint8_t> chunk = fHosted.getChunk();
    // An empty chunk leaves oState unchanged.
    if (!chunk.empty())
        PlugWrap::readStateChunk(chunk.data(), chunk.size(), oState);
}

void cVstPlug::setState(const PlugWrap::tStateMap& iState)
{
    fHosted.setChunk(PlugWrap::writeStateChunk(iState));
}

size_t cVstPlug::restoreOwnChunk()
{
    // Reads the library's chunk and hands it straight back, returning its size in bytes.
    const std::vector<uint8_t> chunk = fHosted.getChunk();
    fHosted.setChunk(chunk);
    return chunk.size();
}

bool cVstPlug::keepsChunks() const
{
    return (fHosted.flags() & vst24::eFlag_ProgramChunks) != 0;
}

std::vector<uint8_t> cVstPlug::chunk() const
{
    return fHosted.getChunk();
}

bool cVstPlug::restoreChunk(const std::vector<uint8_t>& iChunk, std::string& oWhy)
{
    if (!keepsChunks())
    {
        oWhy = "the library keeps no state chunk";
        return false;
    }
    // The library cannot say whether it took a chunk; one whose own chunk is a state chunk of ours takes
    // only another that names its product (anything else would apply nothing). Another library's chunk is
    // its own business.
    PlugWrap::tStateMap own, given;
    const std::vector<uint8_t> ownBytes = fHosted.getChunk();
    // The check applies only when the library's own chunk parses as this product's state chunk.
    // Otherwise iChunk is passed on unchecked.
    if (!ownBytes.empty() && PlugWrap::readStateChunk(ownBytes.data(), ownBytes.size(), own))
    {
        const auto product = [](const PlugWrap::tStateMap& iState)
        {
            const auto found = iState.find("StateProductName");
            return found == iState.end() ? std::string() : found->second;
        };
        // The given chunk is refused when it does not parse, names no product, or names a
        // different product from the library's own.
        if (!PlugWrap::readStateChunk(iChunk.data(), iChunk.size(), given) || product(given).empty() ||
            product(given) != product(own))
        {
            oWhy = "not a state chunk of this plug-in";
            return false;
        }
    }
    fHosted.setChunk(iChunk);
    return true;
}
