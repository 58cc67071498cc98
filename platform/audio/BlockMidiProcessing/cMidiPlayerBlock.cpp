/*
 * Runs a cAESequencer over pattern blobs kept in the model store and merges its output with the
 * MIDI arriving at the input. Each TimeStamp tick reaches objectChanged, which either takes a
 * cheap idle path while the countdown from quietBlocksAhead lasts or takes the full path through
 * processMidi and processEvents. On the full path the input is copied, parameter changes are
 * dispatched and finishEvents drives the sequencer. The sequencer calls back through readState,
 * readSlot, writeState and pushEvent. parameterChanged only sets the staleness flags that
 * finishEvents consumes. Events written to EventsInjected cross from the writer's thread through a
 * lock-free FIFO, and Play-off cleanup waits in fPlayOffPending until there is room to send it.
 */
#include "platform/audio/BlockMidiProcessing/cMidiPlayerBlock.h"

#include "platform/audio/BlockSystem/cBasicSamplerBlock.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Block
{

namespace
{

// One row of the parameter table: the name it has in the store, whether it is a switch or a
// number, and its default value.
struct cPlayerParameter
{
    const char* fName;
    int fKind;
    float fDefault;
};

// Indexed by eParam, so the rows must stay in the enum's order. describeParameter reads each row's
// name, kind and default from here.
constexpr cPlayerParameter kPlayerParameters[cMidiPlayerBlock::eParam_Count] = {
    {"Play", kSyncedKind_Switch, 0.0f},          {"Synced", kSyncedKind_Switch, 0.0f},
    {"UseHostTempo", kSyncedKind_Switch, 0.0f},  {"Looped", kSyncedKind_Switch, 1.0f},
    {"Position", kSyncedKind_Number, 0.0f},      {"CurrentSlot", kSyncedKind_Number, 1.0f},
    {"TempoBPM", kSyncedKind_Number, 120.0f},    {"LengthPPQ", kSyncedKind_Number, 0.0f},
    {"HandlesMidiIn", kSyncedKind_Switch, 0.0f},
};

// The ticks of the Play messages: before everything else of the block, for every consumer.
constexpr int32_t kFirstOfBlock = -1;

// Builds a control change. The channel is OR'd into 0xB0 without a mask, so callers pass 0 to 15;
// for example channel 2 with number 123 gives status 0xB2 and data1 123.
cMidiEvent controller(int iChannel, int iNumber, int iValue, int32_t iTime = kFirstOfBlock)
{
    cMidiEvent event;
    event.fTime = iTime;
    event.fStatus = static_cast<uint8_t>(0xB0 | iChannel);
    event.fData1 = static_cast<uint8_t>(iNumber);
    event.fData2 = static_cast<uint8_t>(iValue);
    return event;
}

// The 0-based slot of a "CurrentSlot" value; -1 (no slot) below 1.
int slotIndexOf(float iCurrentSlot)
{
    // For example, CurrentSlot 3 gives index 2, while 0 or any negative value gives -1, which
    // readSlot answers with an empty pattern.
    const int slot = Model::truncateToInt(iCurrentSlot);
    return slot >= 1 ? slot - 1 : -1;
}

} // namespace

cMidiPlayerBlock::cMidiPlayerBlock(const cBlockSpec& iSpec)
    : abcMidiFilter(iSpec), abcModelSyncedParameters(iSpec.fStore, iSpec.fParamPrefix, eParam_Count)
{
    const std::shared_ptr<Model::iStore>& store = fSpec.fStore;
    const std::string& prefix = fSpec.fParamPrefix;
    // Read once, never created: a player without it has one slot.
    int numSlots = 1;
    // NumSlots is only looked up, never created. When it exists, checkedCount bounds it to
    // 1..kMaxSlots.
    const int numSlotsId = store->lookupId((prefix + "NumSlots").c_str());
    if (numSlotsId != -1)
        numSlots = checkedCount(fSpec, "NumSlots", store->getFloat(numSlotsId), kMaxSlots, 1);

    // Every entry starts as kNothing, so flushPlayOff re-sends nothing for a controller the input
    // never set.
    std::memset(fLastInput, kNothing, sizeof fLastInput);
    registerParameters(fSpec.fRegisterInSets, fSpec.fAddToStateSet);
    // The choice is fixed here: a later HandlesMidiIn changes nothing.
    fInputOff = !fHandlesMidiIn;
    // The processor behind fInMidi is taken to be a cPortData. The idle path in objectChanged asks
    // it, through takeQuietMidi, whether the input is quiet.
    fInMidiPort = static_cast<cPortData*>(fInMidi.fProcessor);

    const std::shared_ptr<Model::iObserverHandle> handle = getObserverHandle();
    // Each slot reserves kMaxSlotEvents events up front, so readSlot copies a blob on the audio
    // thread without allocating. The blobs Events_1..Events_N are created empty if they are
    // missing, and each is observed through the block's handle; parameterChanged receives that
    // blob's id with index -1.
    fSlots.resize(static_cast<size_t>(numSlots));
    for (int n = 1; n <= numSlots; ++n)
    {
        char name[32];
        std::snprintf(name, sizeof name, "Events_%d", n);
        cSlot& slot = fSlots[static_cast<size_t>(n - 1)];
        slot.fEvents = MakePrefaultedArray<cMidiEvent>(kMaxSlotEvents);
        slot.fBlobId = Model::findOrCreateStringObject(store, (prefix + name).c_str(), "");
        store->addListener(handle, slot.fBlobId, -1, nullptr);
    }
    // EventsInjected is observed on a handle of its own that leads to fInjectedReceiver, not to
    // this block's objectChanged.
    fInjectedId = Model::findOrCreateStringObject(store, (prefix + "EventsInjected").c_str(), "");
    fInjectedHandle = store->createObserverHandle(&fInjectedReceiver, true);
    store->addListener(fInjectedHandle, fInjectedId, -1, nullptr);

    // The engine's transport, found or created with the engine's own initial values.
    fHostTempoId = Model::findOrCreateFloatObject(store, "HostTempo", 120.0f);
    fHostIsPlayingId = Model::findOrCreateFloatObject(store, "HostIsPlaying", 0.0f);
    fHostResyncPositionId = Model::findOrCreateFloatObject(store, "HostResyncPosition", 0.0f);
    fHostPositionId = Model::findOrCreateFloatObject(store, "HostPosition", 0.0f);
    // HostPosition is read in finishEvents but not observed. A change of any of these three
    // reaches parameterChanged and makes finishEvents read the transport again.
    for (int id : {fHostTempoId, fHostIsPlayingId, fHostResyncPositionId})
        store->addListener(handle, id, -1, nullptr);
    // The engine's latency, when the player runs in one: its notes go out that much ahead.
    fLatencyFramesId = store->lookupId("LatencyFrames");

    // The sequencer is built with this object, whose readState, readSlot, writeState and pushEvent
    // it calls back. ReadSlots already loads the current slot during construction.
    fSequencer = std::make_unique<cAESequencer>(this, numSlots);
    fSequencer->ReadSlots(slotIndexOf(fCurrentSlot));

    // Slot 1 gets a single timing-clock event (0xF8) and Play is switched on. While fConstructing
    // still holds, a Play change that reaches parameterChanged sends no resets.
    if (fSpec.fArgs == "MidiClock")
    {
        cMidiEvent clock;
        clock.fStatus = 0xF8;
        store->setString(fSlots[0].fBlobId, &clock, sizeof clock);
        store->setFloat(getSyncedIds()[eParam_Play], 1.0f);
    }
    // TimeStamp is the engine's tick. Its slot is cached for the read in objectChanged, and the
    // listener on fObserverHandleB is what makes each tick call objectChanged here.
    fTimeStampId = Model::findOrCreateFloatObject(store, "TimeStamp", 0.0f);
    fTimeStampSlot = fSyncCalls.findSlot(fTimeStampId);
    if (fSpec.fObserverHandleB)
        addBlockListener(fSpec.fObserverHandleB, fTimeStampId, 0, this);
    // From here on, switching Play on sends the resets and switching it off queues the Play-off
    // cleanup.
    fConstructing = false;
}

cMidiPlayerBlock::~cMidiPlayerBlock()
{
    removeBlockListeners();
    // The receiver goes with this object: no setter may reach it afterwards.
    fSpec.fStore->removeListenerOf(fInjectedHandle, fInjectedId, -1, nullptr);
    fInjectedHandle.reset();
}

void cMidiPlayerBlock::prepare(double iSampleRate, int)
{
    // A zero, negative, NaN or infinite rate keeps the previous one, which is 44100 until a valid
    // rate arrives.
    if (iSampleRate > 0.0 && std::isfinite(iSampleRate))
        fSampleRate = static_cast<float>(iSampleRate);
}

// Maps a switch parameter's index to its member. Number parameters and unknown indices give null.
uint8_t* cMidiPlayerBlock::switchMember(int iIndex)
{
    switch (iIndex)
    {
    case eParam_Play:
        return &fPlay;
    case eParam_Synced:
        return &fSynced;
    case eParam_UseHostTempo:
        return &fUseHostTempo;
    case eParam_Looped:
        return &fLooped;
    case eParam_HandlesMidiIn:
        return &fHandlesMidiIn;
    default:
        return nullptr;
    }
}

// The number-parameter counterpart of switchMember; switches and unknown indices give null.
float* cMidiPlayerBlock::numberMember(int iIndex)
{
    switch (iIndex)
    {
    case eParam_Position:
        return &fPosition;
    case eParam_CurrentSlot:
        return &fCurrentSlot;
    case eParam_TempoBPM:
        return &fTempoBPM;
    case eParam_LengthPPQ:
        return &fLengthPPQ;
    default:
        return nullptr;
    }
}

// Each output pointer may be null. An index outside 0..eParam_Count-1 leaves every output
// untouched. The value is exchanged with the member of the row's kind, so the table's kinds must
// agree with switchMember and numberMember.
void cMidiPlayerBlock::describeParameter(int iIndex, const char** oName, float* oValue, const float* iValue,
                                         int* oKind, float* oDefault)
{
    if (iIndex < 0 || iIndex >= eParam_Count)
        return;
    const cPlayerParameter& parameter = kPlayerParameters[iIndex];
    if (oName)
        *oName = parameter.fName;
    if (oKind)
        *oKind = parameter.fKind;
    if (oDefault)
        *oDefault = parameter.fDefault;
    if (parameter.fKind == kSyncedKind_Switch)
        exchangeMember(switchMember(iIndex), oValue, iValue);
    else
        exchangeMember(numberMember(iIndex), oValue, iValue);
}

void cMidiPlayerBlock::objectChanged(int iId, int iUserId)
{
    // Only TimeStamp is the tick; every other id is left to the synced-parameter base.
    if (iId != fTimeStampId)
    {
        abcModelSyncedParameters::objectChanged(iId, iUserId);
        return;
    }
    // The player runs every internal block, pulled or not, and wakes its listeners when it has output.
    const int stamp = Model::truncateToInt(fSyncCalls.getFloat(fTimeStampSlot, fTimeStampId));
    // Stopped with nothing pending and nothing armed at the input: processMidi's steps up to the
    // dispatch, then the rest only when the dispatch or the injected events bring something.
    if (fQuietBlocks != 0 && stamp != fLastMidiStamp && (fInputOff || fInMidiPort->takeQuietMidi(stamp)))
    {
        // Counts the block and dispatches changes like processEvents, but it takes no input and
        // sends no Play-off. finishEvents runs only when the countdown reaches 0 or injected
        // events are waiting. A dispatched change that reaches parameterChanged zeroes
        // fQuietBlocks and so also forces finishEvents.
        fLastMidiStamp = stamp;
        fOutEvents.clear();
        ++fBlockCount;
        --fQuietBlocks;
        dispatchParameterChanges();
        if (fQuietBlocks != 0 && fInjected.getCount() == 0)
            return;
        finishEvents(kInternalBlockFrames);
    }
    else
    {
        int count = 0;
        cMidiEvent* events = nullptr;
        // The count and pointer are discarded; what matters is that fOutEvents is filled for this
        // stamp.
        processMidi(kFirstOutputPortId, stamp, kInternalBlockFrames, &count, &events);
    }
    if (!fOutEvents.empty())
        wake(0);
}

void cMidiPlayerBlock::parameterChanged(int iIndex, int, int iId)
{
    // Any change ends the idle countdown, so the next tick takes the full path.
    fQuietBlocks = 0;
    if (iIndex == -1)
    {
        // A tempo or play-state change makes the next finishEvents read the transport.
        if (iId == fHostIsPlayingId || iId == fHostTempoId)
            fHostTransportSeen = false;
        else if (iId == fHostResyncPositionId)
        {
            // The next transport read goes out with fCheck and fJumped both set.
            fNoResyncDue = false;
            fHostJumped = true;
        }
        else
            for (cSlot& slot : fSlots)
                if (slot.fBlobId == iId)
                {
                    // The blob is copied again the next time readSlot asks for this slot.
                    slot.fLoaded = false;
                    fSlotsUpToDate = false;
                    // The pattern in play is cut.
                    fOutEvents.push(controller(0, 123, 0, 0));
                }
        return;
    }
    // When Play goes on, each of the 16 channels gets all-notes-off (123) and
    // reset-all-controllers (121) at kFirstOfBlock. When Play goes off, each channel is marked 3
    // and as much of the cleanup as fits goes out now.
    if (iIndex == eParam_Play && !fConstructing)
    {
        if (fPlay)
        {
            for (int c = 0; c < 16; ++c)
            {
                fOutEvents.push(controller(c, 123, 0));
                fOutEvents.push(controller(c, 121, 0));
            }
        }
        else
        {
            std::memset(fPlayOffPending, 3, sizeof fPlayOffPending);
            fPlayOffQueued = true;
            flushPlayOff();
        }
        // Either way, the next finishEvents reads the host transport with fCheck set.
        fNoResyncDue = false;
    }
    // The ranges follow the enum's order. Play through Position make finishEvents call Refresh,
    // and CurrentSlot through HandlesMidiIn make it call ReadSlots.
    if (iIndex >= eParam_Play && iIndex <= eParam_Position)
        fStateUpToDate = false;
    else if (iIndex >= eParam_CurrentSlot && iIndex <= eParam_HandlesMidiIn)
        fSlotsUpToDate = false;
}

// room is checked before every push. When fOutEvents is full, the function returns with the
// pending counts and tables where it stopped, and fPlayOffQueued stays true, so the next
// processEvents resumes at the same channel and step.
void cMidiPlayerBlock::flushPlayOff()
{
    auto room = [this] { return fOutEvents.size() < fOutEvents.capacity(); };
    for (int c = 0; c < 16; ++c)
    {
        uint8_t& pending = fPlayOffPending[c];
        uint8_t* table = fLastInput[c];
        // Pending 3 sends all-sound-off (120) and steps to 2, which sends reset-all-controllers
        // (121) and leaves 1. At 1 only the input's last values remain to go out.
        for (; pending > 1; --pending)
        {
            if (!room())
                return;
            fOutEvents.push(controller(c, pending == 3 ? 120 : 121, 0));
        }
        // A count of 0 here means this channel had already finished in an earlier call.
        if (pending == 0)
            continue;
        // After the reset, the input's last values are sent again and cleared, so each goes out
        // once. For example, channel 0, whose input last set controller 7 to 100, gets 120, then
        // 121, then controller 7 at 100.
        for (int k = 0; k < 128; ++k)
            if (table[k] != kNothing)
            {
                if (!room())
                    return;
                fOutEvents.push(controller(c, k, table[k]));
                table[k] = kNothing;
            }
        if (table[128] != kNothing)
        {
            if (!room())
                return;
            // Pitch bend is restored from data1 in table[128] and data2 in table[129].
            fOutEvents.push(
                cMidiEvent{kFirstOfBlock, static_cast<uint8_t>(0xE0 | c), table[128], table[129], 0});
            table[128] = table[129] = kNothing;
        }
        if (table[130] != kNothing)
        {
            if (!room())
                return;
            fOutEvents.push(cMidiEvent{kFirstOfBlock, static_cast<uint8_t>(0xD0 | c), table[130], 0, 0});
            table[130] = kNothing;
        }
        pending = 0;
    }
    // Reached only once all 16 channels are done.
    fPlayOffQueued = false;
}

void cMidiPlayerBlock::recordInput(const cMidiEvent& iEvent)
{
    uint8_t* table = fLastInput[iEvent.fStatus & 0x0F];
    switch (iEvent.fStatus & 0xF0)
    {
    case 0xB0:
        // Values are masked to 7 bits, so a stored value can never equal kNothing. Messages
        // without a status in 0xB0, 0xD0 or 0xE0 are not recorded.
        table[iEvent.fData1 & 0x7F] = iEvent.fData2 & 0x7F;
        break;
    case 0xE0:
        table[128] = iEvent.fData1 & 0x7F;
        table[129] = iEvent.fData2 & 0x7F;
        break;
    case 0xD0:
        table[130] = iEvent.fData1 & 0x7F;
        break;
    default:
        break;
    }
}

void cMidiPlayerBlock::processEvents(int, int iNumFrames, int iInCount, const cMidiEvent* iInEvents)
{
    // Counted on every block, because the resync timing in finishEvents is based on fBlockCount.
    ++fBlockCount;
    // Leftover Play-off cleanup goes first, so it precedes the input's events in the block.
    if (fPlayOffQueued)
        flushPlayOff();
    for (int i = 0; i < iInCount; ++i)
    {
        recordInput(iInEvents[i]);
        // Input events are recorded and then passed on unchanged.
        fOutEvents.push(iInEvents[i]);
    }
    dispatchParameterChanges();
    finishEvents(iNumFrames);
}

void cMidiPlayerBlock::finishEvents(int iNumFrames)
{
    if (!fStateUpToDate)
    {
        // Refresh and ReadSlots run only when a parameter change has marked them stale.
        fSequencer->Refresh();
        fStateUpToDate = true;
    }
    if (!fSlotsUpToDate)
    {
        fSequencer->ReadSlots(slotIndexOf(fCurrentSlot));
        fSlotsUpToDate = true;
    }
    // Every kResyncBlocks-th block clears fNoResyncDue. For example, with 70, block counts 70, 140
    // and so on read the transport with fCheck set even when nothing changed.
    fNoResyncDue = fNoResyncDue && fBlockCount % kResyncBlocks != 0;
    if (!fHostTransportSeen || !fNoResyncDue)
    {
        const Model::iStore& store = *fSpec.fStore;
        cHostTransport host;
        host.fTempo = store.getFloat(fHostTempoId);
        host.fPlaying = store.getFloat(fHostIsPlayingId) != 0.0f;
        host.fJumped = fHostJumped;
        host.fCheck = !fNoResyncDue;
        host.fPosition = store.getFloat(fHostPositionId);
        host.fJumpPosition = store.getFloat(fHostResyncPositionId);
        // Clamped to 0..kMaxAheadFrames before truncation. Without LatencyFrames, fAheadFrames is
        // not set here.
        if (fLatencyFramesId != -1)
            host.fAheadFrames = static_cast<int>(
                std::clamp(store.getFloat(fLatencyFramesId), 0.0f, static_cast<float>(kMaxAheadFrames)));
        fSequencer->UpdateHostTransport(host, iNumFrames, fSampleRate);
        fHostJumped = false;
        fHostTransportSeen = true;
        // After this read, none is due until a transport change or the next kResyncBlocks
        // boundary.
        fNoResyncDue = true;
    }
    // Injected events go into fOutEvents before the events the sequencer produces for this block.
    pushInjected();
    fSequencer->DriveSequencer(iNumFrames, fSampleRate);
    // Computed last, once every flag above has been settled.
    fQuietBlocks = quietBlocksAhead();
}

uint32_t cMidiPlayerBlock::quietBlocksAhead() const
{
    if (fPlayOffQueued || !fStateUpToDate || !fSlotsUpToDate || !fHostTransportSeen || !fNoResyncDue ||
        fSequencer->GetState().playing)
        return 0;
    // The next count that is a multiple of kResyncBlocks, the wrap to 0 included.
    const uint64_t count = fBlockCount;
    // For example, at count 100 the next multiple of 70 is 140, so 39 ticks are counted down. The
    // cap at 2^32, where the 32-bit count wraps to 0, keeps the result within uint32_t.
    const uint64_t due = std::min(count + kResyncBlocks - count % kResyncBlocks, uint64_t{1} << 32);
    return static_cast<uint32_t>(due - count - 1);
}

void cMidiPlayerBlock::pushInjected()
{
    // Nearly always empty: a look at its count spares the pop's reservation.
    if (fInjected.getCount() == 0)
        return;
    // Pops no more than the free room in fOutEvents; what does not fit stays in the FIFO for a
    // later block.
    const int count = fInjected.pop(fOutEvents.capacity() - fOutEvents.size(), fInjectedBlock);
    for (int i = 0; i < count; ++i)
    {
        cMidiEvent event = fInjectedBlock[i];
        // Each injected event is placed at frame 0 of this block, whatever time it carried.
        event.fTime = 0;
        fOutEvents.push(event);
    }
}

void cMidiPlayerBlock::cInjectedReceiver::objectChanged(int iId, int)
{
    Model::iStore& store = *fOwner.fSpec.fStore;
    // An empty blob, such as the one this function writes when it clears the blob, is ignored.
    const int length = store.getLength(iId);
    if (length == 0)
        return;
    // At most kMaxMidiEventsPerBlock events are read, and a trailing partial event is lost in the
    // division.
    cMidiEvent events[kMaxMidiEventsPerBlock];
    const int count = store.getBlob(iId, events, sizeof events) / static_cast<int>(sizeof(cMidiEvent));
    // Clearing the blob makes the next write a fresh batch.
    store.setString(iId, nullptr, 0);
    const int pushed = fOwner.fInjected.push(count, events);
    // Counts both the events beyond the local array and those the full FIFO refused. For example,
    // if the blob holds 10 events and the FIFO takes 6, then 4 are dropped.
    const int dropped = length / static_cast<int>(sizeof(cMidiEvent)) - pushed;
    if (dropped > 0)
    {
        fOwner.fInjectedDropped += dropped;
        QRV_TRACE("cMidiPlayerBlock: %d injected events dropped", dropped);
    }
}

void cMidiPlayerBlock::readState(cAESequencerState& oState)
{
    // changed is always 1, and Position is truncated to an integer.
    oState.playing = fPlay;
    oState.synced = fSynced;
    oState.useHostTempo = fUseHostTempo;
    oState.looped = fLooped;
    oState.changed = 1;
    oState.position = Model::truncateToInt(fPosition);
}

void cMidiPlayerBlock::readSlot(int iSlot, cZRSequencerData& oData)
{
    oData.tempoBPM = fTempoBPM;
    oData.lengthPPQ = Model::truncateToInt(fLengthPPQ);
    // A slot outside the list, such as -1 from a CurrentSlot below 1, plays nothing, though tempo
    // and length are still filled in.
    if (iSlot < 0 || static_cast<size_t>(iSlot) >= fSlots.size())
    {
        oData.numEvents = 0;
        oData.events = nullptr;
        return;
    }
    cSlot& slot = fSlots[static_cast<size_t>(iSlot)];
    // The blob is copied once per edit, because parameterChanged clears fLoaded when that blob
    // changes.
    if (!slot.fLoaded)
    {
        const Model::iStore& store = *fSpec.fStore;
        constexpr int kMaxBytes = kMaxSlotEvents * static_cast<int>(sizeof(cMidiEvent));
        // Bytes beyond kMaxSlotEvents events are not read, and a trailing partial event is dropped
        // by the division.
        slot.fCount =
            store.getBlob(slot.fBlobId, slot.fEvents.get(), kMaxBytes) / static_cast<int>(sizeof(cMidiEvent));
        if (store.getLength(slot.fBlobId) > kMaxBytes)
            QRV_TRACE("cMidiPlayerBlock: slot %d cut at %d events", iSlot + 1, kMaxSlotEvents);
        slot.fLoaded = true;
    }
    oData.numEvents = slot.fCount;
    oData.events = slot.fCount ? slot.fEvents.get() : nullptr;
}

void cMidiPlayerBlock::writeState(const cAESequencerState& iState)
{
    Model::iStore& store = *fSpec.fStore;
    const std::vector<int>& ids = getSyncedIds();
    store.setFloat(ids[eParam_Play], iState.playing ? 1.0f : 0.0f);
    store.setFloat(ids[eParam_Synced], iState.synced ? 1.0f : 0.0f);
    store.setFloat(ids[eParam_UseHostTempo], iState.useHostTempo ? 1.0f : 0.0f);
    store.setFloat(ids[eParam_Looped], iState.looped ? 1.0f : 0.0f);
    store.setFloat(ids[eParam_Position], static_cast<float>(iState.position));
    // The changes are dispatched here, and fStateUpToDate is set afterwards to undo any stale mark
    // their echo sets in parameterChanged. This way the sequencer is not refreshed from its own
    // values.
    dispatchParameterChanges();
    fStateUpToDate = true;
}

void cMidiPlayerBlock::pushEvent(const cMidiEvent& iEvent)
{
    // Sequencer output comes after the block's input and injected events in fOutEvents.
    fOutEvents.push(iEvent);
}

std::shared_ptr<iBlock> createMidiPlayerBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createMidiPlayerBlock");
    return std::make_shared<cMidiPlayerBlock>(iSpec);
}

} // namespace Block
