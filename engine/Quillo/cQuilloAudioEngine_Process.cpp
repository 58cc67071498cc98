// The audio road: transport, the MIDI queue with its note table, and the re-blocking of host buffers
// into internal blocks of 64 frames, each run by the block library's internal-block step. Nothing here
// allocates once prepare has run, apart from a root hand-over; the audio script's memory comes from its
// own pool.
#include "engine/Quillo/cQuilloAudioEngine.h"

#include "engine/LuaWithModel/LuaState.h"
#include "platform/audio/BlockSystem/cContainer.h"
#include "platform/audio/BlockSystem/iPortManager.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OmxThreads.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
constexpr int kBlock = Block::kInternalBlockFrames;
constexpr int kNone = -1;
// The output and input blocks' alignment: what the graph's blocks are handed, and what the host's buffers
// must have to be handed instead.
constexpr size_t kBlockAlignment = 16;
// The blocks of a host buffer that may be pulled straight into it: 4096 frames.
constexpr int kDirectBlocks = 64;
// Outputs whose silence a pull can mark (Block::iProcessor::processSparse): the low bits of a mark.
constexpr int kMarkableOutputs = 63;

bool isNoteOff(const cMidiEvent& iEvent)
{
    const int kind = iEvent.fStatus & 0xF0;
    return kind == 0x80 || (kind == 0x90 && iEvent.fData2 == 0);
}

// Zeros in frames iStart to iEnd - 1 of one output.
void silence(float* oOut, int iStart, int iEnd)
{
    std::memset(oOut + iStart, 0, sizeof(float) * static_cast<size_t>(std::max(iEnd - iStart, 0)));
}

// Zeros in frames iStart to iEnd - 1 of every output.
void silence(int iStart, int iEnd, int iNumOut, float** oOut)
{
    for (int c = 0; c < iNumOut; ++c)
        silence(oOut[c], iStart, iEnd);
}

void silence(int iNumFrames, int iNumOut, float** oOut)
{
    silence(0, iNumFrames, iNumOut, oOut);
}

} // namespace

void cQuilloAudioEngine::setCountersForTest(uint32_t iFrameStamp, uint32_t iHostFrame)
{
    fStep.setFrameStamp(iFrameStamp);
    fHostFrame = iHostFrame;
    fStep.restartTimeLine(iHostFrame);
}

void cQuilloAudioEngine::allocateBlocks(int iNumChannels, float*& ioStorage, int& ioStorageChannels,
                                        std::vector<float*>& oBlocks)
{
    if (iNumChannels != ioStorageChannels)
    {
        ::operator delete[](ioStorage, std::align_val_t(kBlockAlignment));
        ioStorage = nullptr;
        if (iNumChannels > 0)
            ioStorage = static_cast<float*>(
                ::operator new[](sizeof(float) * static_cast<size_t>(iNumChannels) * kBlock,
                                 std::align_val_t(kBlockAlignment)));
        ioStorageChannels = iNumChannels;
    }
    oBlocks.resize(static_cast<size_t>(iNumChannels));
    if (ioStorage)
        std::memset(ioStorage, 0, sizeof(float) * static_cast<size_t>(iNumChannels) * kBlock);
    for (int c = 0; c < iNumChannels; ++c)
        oBlocks[static_cast<size_t>(c)] = ioStorage + c * kBlock;
}

void cQuilloAudioEngine::prepare(int iNumIn, int iNumOut, double iSampleRate, int)
{
    QRV_TRACE_SCOPE("cQuilloAudioEngine::prepare");
    float rate = static_cast<float>(iSampleRate);
    if (iSampleRate < 500.0 || iSampleRate > 500000.0)
    {
        QRV_TRACE("Warning! Ignoring bogus sample rate info received from host!");
        rate = fSampleRate != 0.0f ? fSampleRate : 44100.0f;
    }
    if (rate != fSampleRate)
    {
        fSampleRate = rate;
        fStore->setFloat(fSampleRateId, rate);
    }
    syncAudioRoot();
    allocateBlocks(std::max(iNumOut, 0), fOutputStorage, fOutputStorageChannels, fOutputBlocks);
    allocateBlocks(std::max(iNumIn, 0), fInputStorage, fInputStorageChannels, fInputBlocks);
    fCheckedBuffers.resize(fOutputBlocks.size() + fInputBlocks.size());
    fCheckedFrames = -1;
    fDirectOutputs.resize(fOutputBlocks.size() * kDirectBlocks);
    fSilentStart.resize(fOutputBlocks.size());
    fSilentChannels = 0;
    fBlockFill = 0;
    fOutputSilent = true;
    fFailed.store(false, std::memory_order_relaxed);
    if (fAudioLua)
        fAudioLua->prefaultMemoryAhead(kAudioPoolMargin);
    fRoot->prepare(fSampleRate, kBlock);
    Block::prepareWithPorts(*fMidiIn, fSampleRate, kBlock);
    Block::prepareWithPorts(*fMidiInNoteOnNoteOff, fSampleRate, kBlock);
    fAudioIn->getPortManager()->prepare(fSampleRate, kBlock);
    // The graph the boot script built (and blocks its procedures added since) is run from here on.
    Block::setGraphAdopted(*fRoot, true);
    Block::setGraphAdopted(*fMidiInNoteOnNoteOff, true);
    fStep.restartTimeLine(0);
    fHostFrame = 0;
    // The graph's registrations are made: the queues they push into get their next pages.
    fStore->prefaultQueuesAhead();
}

void cQuilloAudioEngine::setNonRealtime(bool iNonRealtime)
{
    if (fNonRealtimeId != -1)
        fStore->setFloat(fNonRealtimeId, iNonRealtime ? 1.0f : 0.0f);
}

void cQuilloAudioEngine::updateTransport(float iBpm, bool iIsPlaying, double iPpqPosition, bool iResync)
{
    if (fStoreCalls.getFloat(fOverrideHostTransportId) != 0.0f)
        return;
    // A start is a jump from where the transport stood: synced players start from the frame it names.
    const bool started = iIsPlaying && fStoreCalls.getFloat(fHostIsPlayingId) == 0.0f;
    fStoreCalls.setFloat(fHostTempoId, iBpm);
    fStoreCalls.setFloat(fHostIsPlayingId, iIsPlaying ? 1.0f : 0.0f);
    const double ticks = iPpqPosition * 1920.0;
    const float position = static_cast<float>(ticks);
    QRV_TRACE("new ppqPosition: %f", position);
    setHostPosition(ticks);
    if (iResync || started)
    {
        if (fStoreCalls.getFloat(fHostResyncPositionId) == position)
            fStoreCalls.setFloat(fHostResyncPositionId, position + 1.0f);
        fStoreCalls.setFloat(fHostResyncPositionId, position);
    }
    const double beat = std::floor(iPpqPosition);
    fStoreCalls.setFloat(fHostPositionBeatId, static_cast<float>(beat));
    fStoreCalls.setChangingFloat(fHostPositionFracId, static_cast<float>(iPpqPosition - beat));
}

void cQuilloAudioEngine::setHostPosition(double iTicks)
{
    fHostPositionTicks = iTicks;
    fHostPositionWritten = static_cast<float>(iTicks);
    fStoreCalls.setChangingFloat(fHostPositionSlot, fHostPositionId, fHostPositionWritten);
}

double cQuilloAudioEngine::hostPosition()
{
    // Anyone else's write (a script's, say) counts as it stands.
    const float stored = fStoreCalls.getFloat(fHostPositionId);
    return stored == fHostPositionWritten ? fHostPositionTicks : double(stored);
}

void cQuilloAudioEngine::process(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut,
                                 int iMidiCount, cMidiEvent* iMidi)
{
    OmxThreads::RealtimeThreadScope realtime;
    // After a failure the graph, the script or the block fill may be left mid-block: running them again
    // would fail again on every buffer, so the engine stays silent until prepare starts it over.
    if (hasFailed())
    {
        silence(iNumFrames, iNumOut, oOut);
        return;
    }
    try
    {
        processHostBuffer(iNumFrames, iNumIn, iIn, iNumOut, oOut, iMidiCount, iMidi);
    }
    catch (...)
    {
        latchFailure();
        silence(iNumFrames, iNumOut, oOut);
        throw;
    }
}

inline void cQuilloAudioEngine::processInternalBlock(int iNumOut, float** oOutputs, bool iSparse)
{
    fStep.startBlock();
    if (fHasProcess)
    {
        startAudioBudget();
        fAudioLua->callGlobalFunction("process");
    }
    if (fAudioLua && fAudioLua->garbageStepDue())
    {
        if (!fAudioBudgetStarted)
            startAudioBudget();
        fAudioLua->stepGarbageCollector();
    }
    // Without an output port the graph does not run at all: silence. A silent block's outputs are left as
    // the pull left them (no block reads an input that reported silence); the host gets zeros written
    // into its buffers instead.
    fSilentChannels = 0;
    // A named output leads to the root's port itself (resolvedConnection).
    const bool hasOutput = fOutput.fPortId != -1;
    fOutputSilent =
        fStep.finishBlock(hasOutput ? &fOutput : nullptr, &fMonitor, static_cast<int>(fInputBlocks.size()),
                          fInputBlocks.data(), iNumOut, oOutputs, iSparse ? &fSilentChannels : nullptr,
                          hasOutput ? static_cast<Block::cPortData*>(fOutput.fProcessor) : nullptr) == 0.0f;
}

void cQuilloAudioEngine::processHostBuffer(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut,
                                           int iMidiCount, cMidiEvent* iMidi)
{
    syncAudioRoot();
    const float override = fStoreCalls.getFloat(fOverrideHostTransportId);
    if (override != fLastOverride)
    {
        if (override != 0.0f)
        {
            fOwnPositionFrac = hostPosition();
            fOwnPositionWhole = 0;
            fStoreCalls.setFloat(fHostIsPlayingId, 1.0f);
        }
        else
            fStoreCalls.setFloat(fForceResyncId, 1.0f);
        fLastOverride = override;
    }
    if (override != 0.0f && fStoreCalls.getFloat(fHostIsPlayingId) != 0.0f)
    {
        const double ticks =
            (1.0 / fSampleRate) * fStoreCalls.getFloat(fHostTempoId) * 32.0 * iNumFrames + fOwnPositionFrac;
        const double whole = std::floor(ticks);
        fOwnPositionWhole += static_cast<int32_t>(whole);
        fOwnPositionFrac = ticks - whole;
        setHostPosition(fOwnPositionWhole + fOwnPositionFrac);
    }
    if (fStoreCalls.getFloat(fForceResyncId) != 0.0f)
    {
        fStoreCalls.setFloat(fHostResyncPositionId, fStoreCalls.getFloat(fHostPositionId));
        fStoreCalls.setFloat(fForceResyncId, 0.0f);
    }
    // The script's budget starts with its first work in the buffer: a buffer that has none for it costs
    // no read of the thread's clock (a system call).
    fAudioBudgetStarted = false;
    if (fAudioLua && fAudioLua->hasPendingNotifications())
    {
        startAudioBudget();
        fAudioLua->sendNotifications();
    }
    queueHostMidi(iMidiCount, iMidi);

    const int numIn = std::min(iNumIn, static_cast<int>(fInputBlocks.size()));
    const int numOut = std::min(iNumOut, static_cast<int>(fOutputBlocks.size()));
    const double ticksPerFrame = double(fStoreCalls.getFloat(fHostTempoId)) * 32.0 / double(fSampleRate);
    const double bufferPosition = hostPosition();
    int pos = 0;
    // Silent internal blocks in a row are zeroed in the host's buffers in one go, from here to pos, once
    // their input has been read (a host may pass the same buffers for input and output). With separate
    // outputs, the outputs a sounding block marked silent are left unwritten by its pull and zeroed in
    // the same way per output: the runs of silentOpen (see closeSilentRuns).
    int silentFrom = -1;
    const int firstBlock = fBlockFill == kBlock ? 0 : kBlock - fBlockFill;
    const int hostBlocks =
        numOut > 0 ? checkOutputs(iNumFrames, std::max(numIn, 0), iIn, numOut, iNumOut, oOut, firstBlock) : 0;
    const bool separate = numOut > 0 && fSeparateOutputs;
    const uint64_t allOutputs = separate ? (uint64_t{1} << numOut) - 1 : 0;
    uint64_t silentOpen = 0;
    // The first hostBlocks blocks land whole in the host's buffers (blocks run kBlock frames apart from the
    // first, at firstBlock) and are pulled straight into them, at hostOutputs.
    float** hostOutputs = fDirectOutputs.data();
    float** const hostOutputsEnd = hostOutputs + hostBlocks * numOut;
    const size_t numInputBlocks = fInputBlocks.size();
    while (pos < iNumFrames)
    {
        // The block run at pos was pulled straight into the host's buffers.
        bool intoHost = false;
        if (fBlockFill == kBlock)
        {
            // An internal block holds the frames filled before pos: while it runs, the host position is
            // that of its first frame, so synced players line up with the host MIDI it carries.
            if (fStoreCalls.getFloat(fHostIsPlayingSlot, fHostIsPlayingId) != 0.0f)
                setHostPosition(bufferPosition + (pos - kBlock) * ticksPerFrame);
            float** outputs = fOutputBlocks.data();
            intoHost = hostOutputs != hostOutputsEnd;
            if (intoHost)
            {
                outputs = hostOutputs;
                hostOutputs += numOut;
            }
            processInternalBlock(numOut, outputs, separate);
            fBlockFill = 0;
        }
        const int n = std::min(kBlock - fBlockFill, iNumFrames - pos);
        for (int c = 0; c < numIn; ++c)
            std::memcpy(fInputBlocks[static_cast<size_t>(c)] + fBlockFill, iIn[c] + pos, sizeof(float) * n);
        // An input the host does not pass this time is silent, not the audio it last carried.
        for (size_t c = static_cast<size_t>(std::max(numIn, 0)); c < numInputBlocks; ++c)
            std::memset(fInputBlocks[c] + fBlockFill, 0, sizeof(float) * n);
        if (fOutputSilent)
        {
            if (silentFrom < 0)
            {
                silentFrom = pos;
                closeSilentRuns(silentOpen, pos, oOut);
                silentOpen = 0;
            }
        }
        else
        {
            if (silentFrom >= 0)
                silence(silentFrom, pos, iNumOut, oOut);
            silentFrom = -1;
            if (separate)
            {
                const uint64_t silentNow = fSilentChannels;
                if (silentNow != silentOpen)
                {
                    for (uint64_t opened = silentNow & ~silentOpen; opened != 0; opened &= opened - 1)
                        fSilentStart[static_cast<size_t>(std::countr_zero(opened))] = pos;
                    closeSilentRuns(silentOpen & ~silentNow, pos, oOut);
                    silentOpen = silentNow;
                }
                if (!intoHost)
                    for (uint64_t sounding = allOutputs & ~silentNow; sounding != 0; sounding &= sounding - 1)
                    {
                        const int c = std::countr_zero(sounding);
                        std::memcpy(oOut[c] + pos, fOutputBlocks[static_cast<size_t>(c)] + fBlockFill,
                                    sizeof(float) * n);
                    }
            }
            else
                for (int c = 0; c < numOut; ++c)
                {
                    float* const out = oOut[c] + pos;
                    if (c < kMarkableOutputs && (fSilentChannels >> c & 1) != 0)
                        std::memset(out, 0, sizeof(float) * n);
                    else if (!intoHost)
                        std::memcpy(out, fOutputBlocks[static_cast<size_t>(c)] + fBlockFill,
                                    sizeof(float) * n);
                }
            for (int c = numOut; c < iNumOut; ++c)
                std::memset(oOut[c] + pos, 0, sizeof(float) * n);
        }
        fBlockFill += n;
        pos += n;
    }
    closeSilentRuns(silentOpen, pos, oOut);
    if (silentFrom >= 0)
        silence(silentFrom, pos, iNumOut, oOut);
    if (fStoreCalls.getFloat(fHostIsPlayingId) != 0.0f)
        setHostPosition(bufferPosition + iNumFrames * ticksPerFrame);
    fHostFrame += static_cast<uint32_t>(std::max(iNumFrames, 0));
}

void cQuilloAudioEngine::closeSilentRuns(uint64_t iOutputs, int iEnd, float** oOut)
{
    for (; iOutputs != 0; iOutputs &= iOutputs - 1)
    {
        const int c = std::countr_zero(iOutputs);
        silence(oOut[c], fSilentStart[static_cast<size_t>(c)], iEnd);
    }
}

int cQuilloAudioEngine::checkOutputs(int iNumFrames, int iNumIn, float* const* iIn, int iNumOut,
                                     int iNumHostOut, float* const* iOut, int iFirst)
{
    const size_t bytes = sizeof(float) * static_cast<size_t>(iNumFrames);
    const auto address = [](const float* iBuffer) { return reinterpret_cast<uintptr_t>(iBuffer); };
    const auto overlap = [&](const float* iA, const float* iB)
    { return address(iA) < address(iB) + bytes && address(iB) < address(iA) + bytes; };
    // A spare output gets a silent run's zeros only once the next block has been pulled: in an output it
    // shares frames with they would land on that block's sound. Checked every time: the kept pointers are
    // the prepared outputs' only.
    for (int spare = iNumOut; spare < iNumHostOut; ++spare)
        for (int c = 0; c < iNumOut; ++c)
            if (overlap(iOut[spare], iOut[c]))
            {
                fSeparateOutputs = false;
                return 0;
            }
    float** checked = fCheckedBuffers.data();
    if (iNumFrames != fCheckedFrames || iNumIn != fCheckedIn || iNumOut != fCheckedOut ||
        !std::equal(iOut, iOut + iNumOut, checked) || !std::equal(iIn, iIn + iNumIn, checked + iNumOut))
    {
        // An output's zeros are written when its silence ends, after the frames of other outputs that
        // followed: they must not share frames. An input read in place (the same buffer) has had those
        // frames read by then; one that shares frames otherwise could read them early.
        bool separate = iNumOut <= kMarkableOutputs;
        bool disjoint = true;
        for (int c = 0; c < iNumOut && separate; ++c)
        {
            for (int other = 0; other < c && separate; ++other)
                separate = !overlap(iOut[c], iOut[other]);
            for (int in = 0; in < iNumIn && separate; ++in)
            {
                const bool shared = overlap(iOut[c], iIn[in]);
                disjoint = disjoint && !shared;
                separate = !shared || iOut[c] == iIn[in];
            }
        }
        std::copy(iOut, iOut + iNumOut, checked);
        std::copy(iIn, iIn + iNumIn, checked + iNumOut);
        fCheckedFrames = iNumFrames;
        fCheckedIn = iNumIn;
        fCheckedOut = iNumOut;
        fCheckedSeparate = separate;
        fCheckedDisjoint = separate && disjoint;
        fCheckedFirst = -1;
    }
    fSeparateOutputs = fCheckedSeparate;
    if (iFirst == fCheckedFirst)
        return fDirectBlocks;
    // A pull writes a block's outputs before the input frames there are read, and the graph may read what
    // it wrote into one output while it writes another. Blocks start kBlock frames apart: all are aligned
    // as the first.
    bool safe = fCheckedDisjoint && iNumFrames - iFirst >= kBlock;
    for (int c = 0; c < iNumOut && safe; ++c)
        safe = address(iOut[c] + iFirst) % kBlockAlignment == 0;
    fCheckedFirst = iFirst;
    fDirectBlocks = safe ? std::min((iNumFrames - iFirst) / kBlock, kDirectBlocks) : 0;
    float** outputs = fDirectOutputs.data();
    for (int block = 0; block < fDirectBlocks; ++block)
        for (int c = 0; c < iNumOut; ++c)
            *outputs++ = iOut[c] + iFirst + block * kBlock;
    return fDirectBlocks;
}

void cQuilloAudioEngine::appendToQueue(const cMidiEvent& iEvent)
{
    fStep.queueMidi(iEvent);
}

void cQuilloAudioEngine::queueHostMidi(int iCount, const cMidiEvent* iEvents)
{
    int pending = kNone;
    uint8_t pendingVelocity = 0;
    // Hosts list events in time order: then the search for a note's release stops at the first later
    // time, instead of walking the whole list for every note-on.
    bool sorted = true;
    for (int i = 1; i < iCount && sorted; ++i)
        sorted = iEvents[i - 1].fTime <= iEvents[i].fTime;
    for (int i = 0; i < iCount; ++i)
    {
        cMidiEvent e = iEvents[i];
        int kind = e.fStatus & 0xF0;
        const int ch = e.fStatus & 0x0F;
        if (kind < 0x80 || kind > 0xE0)
            continue;
        if (i == pending)
        {
            // The later half of a swapped pair: the new note-on, with the velocity it was played with.
            e.fStatus = static_cast<uint8_t>(0x90 | ch);
            e.fData2 = pendingVelocity;
            kind = 0x90;
            pending = kNone;
        }
        const int note = e.fData1 & 0x7F;
        if (kind == 0x90 && e.fData2 == 0)
        {
            // A note-on without velocity releases the note.
            e.fStatus = static_cast<uint8_t>(0x80 | ch);
            kind = 0x80;
        }
        if (kind == 0x90)
        {
            int later = kNone;
            for (int j = i + 1; j < iCount; ++j)
            {
                const cMidiEvent& other = iEvents[j];
                if (sorted && other.fTime > e.fTime)
                    break;
                if (isNoteOff(other) && (other.fStatus & 0x0F) == ch && other.fData1 == e.fData1 &&
                    other.fTime <= e.fTime)
                {
                    later = j;
                    break;
                }
            }
            if (later != kNone)
            {
                if (fNoteTable[ch][note] == 0 || iEvents[later].fTime != e.fTime)
                    continue;
                if (pending == kNone)
                {
                    // Release the sounding note first, then play the new one at the same frame.
                    pending = later;
                    pendingVelocity = e.fData2;
                    e.fStatus = static_cast<uint8_t>(0x80 | ch);
                }
            }
            fNoteTable[ch][note] = 1;
        }
        else if (kind == 0x80)
            fNoteTable[ch][note] = 0;
        else if (kind == 0xB0 && (e.fData1 == 120 || e.fData1 == 123))
            std::memset(fNoteTable[ch], 0, sizeof fNoteTable[ch]);
        e.fTime = static_cast<int32_t>(static_cast<uint32_t>(e.fTime) + fHostFrame);
        appendToQueue(e);
    }
}

void cQuilloAudioEngine::startAudioBudget()
{
    fAudioBudget.start(fAudioLua->getLuaState()->getState(), kAudioScriptBlockInstructions,
                       kAudioScriptBlockCpuNanoseconds);
    fAudioBudgetStarted = true;
}
