/*
 * Tests the base-block helpers in abcBlock: block names and specs, binding parameters into the
 * store and its parameter sets, running MIDI filters once per call position, and listener
 * registrations that deliver only while a graph is adopted. Small test blocks built on
 * cConstantSource register listeners on "Shared" through observer handle A. The tests change
 * values, dispatch that handle and count deliveries, including during the destruction of single
 * blocks and of a whole container.
 */
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/common/Model/ParamSets.h"
#include "tests/blocks/BlockTestSupport.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

namespace
{

using namespace qrvtest;

TEST_F(BlockGraph, LocalNameIsTheTextAfterTheLastSlash)
{
    EXPECT_EQ(cConstantSource(Block::cBlockSpec("Root/Drums/Kick", "t", fStore, nullptr, nullptr, "", "",
                                                true, true, nullptr))
                  .getName(),
              "Kick");
    // A plain block answers as itself and has no port manager or construct.
    cConstantSource midiIn(
        Block::cBlockSpec("MidiIn", "cMidiIn", fStore, nullptr, nullptr, "", "", true, true, nullptr));
    EXPECT_EQ(midiIn.getName(), "MidiIn");
    EXPECT_EQ(midiIn.getPath(), "MidiIn");
    EXPECT_EQ(midiIn.asBlock(), &midiIn);
    EXPECT_EQ(midiIn.asPortManager(), nullptr);
    EXPECT_EQ(midiIn.getConstruct(), nullptr);
}

TEST_F(BlockGraph, RecordConstructorTakesTheStateFlagBeforeTheSetsFlag)
{
    // Positional arguments: the true after "args" lands in fAddToStateSet and the false in
    // fRegisterInSets.
    Block::cBlockSpec record("P", "T", fStore, fHandleA, fHandleB, "Pre_", "args", true, false, fGlobals);
    EXPECT_TRUE(record.fAddToStateSet);
    EXPECT_FALSE(record.fRegisterInSets);
    EXPECT_EQ(record.fParamPrefix, "Pre_");
    EXPECT_EQ(record.fArgs, "args");
    EXPECT_EQ(record.fObserverHandleB, fHandleB);
}

TEST_F(BlockGraph, BindParamKeepsAnExistingValueAndRegistersInTheSets)
{
    set("Reverb_Mix", 0.3f);
    Model::cFloatWrap wrap;
    // The existing 0.3 wins over the default 0.7, which is stored only under ".Default"; the id
    // joins both the set named after the prefix and Set_State.
    const int mixId = Block::bindParam(wrap, blockSpec("Reverb", "t", "", "Reverb_"), "Mix", 0.7f, nullptr);
    EXPECT_EQ(mixId, fStore->lookupId("Reverb_Mix"));
    EXPECT_FLOAT_EQ(wrap.get(), 0.3f);
    EXPECT_FLOAT_EQ(value("Reverb_Mix.Default"), 0.7f);
    std::vector<int32_t> ids;
    Model::readParamSet(fStore, id("Set_Reverb"), ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{mixId}));
    Model::readParamSet(fStore, id("Set_State"), ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{mixId}));
    // A new parameter starts at the default; the kNoDefaultValue default makes no ".Default".
    Model::cFloatWrap other;
    // kNoDefaultValue writes no .Default entry, so lookupId returns -1.
    Block::bindParam(other, blockSpec("X", "t", "", "Reverb_"), "Size", kNoDefaultValue, nullptr);
    EXPECT_EQ(fStore->lookupId("Reverb_Size.Default"), -1);
}

TEST_F(BlockGraph, BindParamWithAnEmptyPrefixUsesAnEmptySetNameAndAHandleDeliversChanges)
{
    qrvtest::cRecordingObserver observer;
    // Changes are delivered to the observer only when dispatchNotifications is called on this
    // handle.
    auto handle = fStore->createObserverHandle(&observer, false);
    Model::cFloatWrap wrap;
    const int id = Block::bindParam(wrap, blockSpec("X", "t"), "Level", 0.5f, handle);
    EXPECT_NE(fStore->lookupId("Set_"), -1);
    EXPECT_FLOAT_EQ(wrap.get(), 0.5f);
    // Setting the value through the wrap queues one notification carrying the param id and 0.
    wrap.set(0.25f);
    EXPECT_EQ(fStore->dispatchNotifications(handle), 1);
    EXPECT_EQ(observer.fCalls, (std::vector<std::pair<int, int>>{{id, 0}}));
    // The wrap is unbound while the observer and handle are still in scope.
    wrap.unbind();
}

// Passes events through, plus one count event per run.
class cEchoFilter : public Block::abcMidiFilter
{
public:
    using abcMidiFilter::abcMidiFilter;
    // Counts runs, records the input count and copies every input event to the output.
    void processEvents(int, int, int iInCount, const cMidiEvent* iInEvents) override
    {
        ++fRuns;
        fLastInCount = iInCount;
        for (int i = 0; i < iInCount; ++i)
            fOutEvents.push(iInEvents[i]);
    }
    // Sets the base filter's fInputOff, under which the filter runs without pulling inMidi.
    void setInputOff() { fInputOff = true; }
    int fRuns = 0;
    int fLastInCount = -1;
};

TEST_F(BlockGraph, MidiFilterRunsOncePerStampAndAnswersTheSameEventsTwice)
{
    auto source = add<cScriptedMidiSource>("Src");
    auto filter = add<cEchoFilter>("F");
    source->add(0, 3, 0x90, 60, 100);
    fRoot->connect("Src.outMidi", "F.inMidi");
    int count = 0;
    cMidiEvent* events = nullptr;
    // The same arguments twice: the filter runs once, and the second call returns the same count
    // and the same buffer.
    filter->processMidi(1000, 0, 64, &count, &events);
    cMidiEvent* first = events;
    ASSERT_EQ(count, 1);
    filter->processMidi(1000, 0, 64, &count, &events);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(events, first);
    EXPECT_EQ(filter->fRuns, 1);
    // A different second argument makes a new run; the source has nothing there, so the call
    // returns zero events and a null pointer.
    filter->processMidi(1000, 64, 64, &count, &events);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(events, nullptr);
    EXPECT_EQ(filter->fRuns, 2);
}

TEST_F(BlockGraph, MidiFilterWithItsInputOffStillRunsWithoutInput)
{
    auto filter = add<cEchoFilter>("F");
    filter->setInputOff(); // "inMidi" has no source: pulling it would throw
    int count = 0;
    cMidiEvent* events = nullptr;
    filter->processMidi(1000, 0, 64, &count, &events);
    filter->processMidi(1000, 64, 64, &count, &events);
    EXPECT_EQ(filter->fRuns, 2);
    // Without input the filter still runs on each call and sees zero events.
    EXPECT_EQ(filter->fLastInCount, 0);
}

// Listens to "Shared" through handle A like the gain blocks do.
class cListeningBlock : public cConstantSource, public Model::iObserver
{
public:
    explicit cListeningBlock(const Block::cBlockSpec& iSpec) : cConstantSource(iSpec)
    {
        // Registers on handle A for "Shared", creating it at 0 if it is absent.
        addBlockListener(iSpec.fObserverHandleA, Model::findOrCreateFloatObject(iSpec.fStore, "Shared", 0.0f),
                         0, this);
    }
    // Removes only this block's registrations.
    ~cListeningBlock() override { removeBlockListeners(); }
    void objectChanged(int, int) override { ++fChanges; }
    int fChanges = 0;
};

TEST_F(BlockGraph, DestroyedBlockRemovesOnlyItsOwnRegistrations)
{
    auto living = std::make_shared<cListeningBlock>(blockSpec("Living", "t"));
    {
        // Registered after the living block on the same handle and parameter.
        cListeningBlock gone(blockSpec("Gone", "t"));
        auto older = std::make_shared<cListeningBlock>(blockSpec("Older", "t"));
        older.reset();
    }
    // Registrations deliver only once adopted.
    living->setAdopted(true);
    set("Shared", 1.0f);
    // One delivery, to living alone; the registrations of gone and older went with them.
    EXPECT_EQ(fStore->dispatchNotifications(fHandleA), 1);
    EXPECT_EQ(living->fChanges, 1);
}

// Counts in *ioHeard every change of "Shared" it hears through handle A.
class cCountingListener : public cConstantSource, public Model::iObserver
{
public:
    cCountingListener(const Block::cBlockSpec& iSpec, int* ioHeard) : cConstantSource(iSpec), fHeard(ioHeard)
    {
        addBlockListener(iSpec.fObserverHandleA, Model::findOrCreateFloatObject(iSpec.fStore, "Shared", 0.0f),
                         0, this);
    }
    ~cCountingListener() override { removeBlockListeners(); }
    void objectChanged(int, int) override { ++*fHeard; }
    int* fHeard;
};

// Changes "Shared" and dispatches handle A in its destructor, as the audio thread may while another
// thread frees the graph; *ioDelivered gets the number of notifications delivered.
class cDispatchingOnDestruction : public cConstantSource
{
public:
    cDispatchingOnDestruction(const Block::cBlockSpec& iSpec, int* ioDelivered)
        : cConstantSource(iSpec), fDelivered(ioDelivered)
    {
    }
    ~cDispatchingOnDestruction() override
    {
        const Block::cBlockSpec& blockSetup = getSpec();
        blockSetup.fStore->setFloat(blockSetup.fStore->lookupId("Shared"), 2.0f);
        *fDelivered = blockSetup.fStore->dispatchNotifications(blockSetup.fObserverHandleA);
    }
    int* fDelivered;
};

// Heard before the graph is adopted, a value change reaches its target once when it is, a "TimeStamp"
// tick of then never; once the graph is let go (or the registrations removed) nothing reaches it.
TEST_F(BlockGraph, ListenersHearOnlyWhileAdoptedAndTheValueChangesOfBeforeOnce)
{
    struct cCounter : Model::iObserver
    {
        explicit cCounter(int iTickId) : fTickId(iTickId) {}
        // Counts ticks of the TimeStamp id apart from other value changes.
        void objectChanged(int iId, int) override { ++(iId == fTickId ? fTicks : fValues); }
        int fTickId;
        int fValues = 0;
        int fTicks = 0;
    } counter(fTimeStampId);
    Block::cBlockListeners listeners;
    listeners.add(fStore, fHandleA, Model::findOrCreateFloatObject(fStore, "Shared", 0.0f), 0, &counter);
    listeners.add(fStore, fHandleA, fTimeStampId, 0, &counter);
    // Each change sets Shared, moves the time stamp to iValue * 64, and dispatches handle A.
    const auto change = [&](float iValue)
    {
        set("Shared", iValue);
        fStore->setFloat(fTimeStampId, iValue * 64.0f);
        fStore->dispatchNotifications(fHandleA);
    };
    change(1.0f);
    change(2.0f);
    // Nothing is delivered before adoption.
    EXPECT_EQ(counter.fValues + counter.fTicks, 0);
    {
        qrvtest::NoAllocScope noAlloc;
        // Adopting delivers the pending Shared value once for two changes, and drops the earlier
        // ticks.
        listeners.setAdopted(true);
    }
    EXPECT_EQ(counter.fValues, 1);
    EXPECT_EQ(counter.fTicks, 0);
    // Adopting a second time delivers nothing again.
    listeners.setAdopted(true);
    EXPECT_EQ(counter.fValues, 1);
    // While adopted, both the value change and the tick are heard.
    change(3.0f);
    EXPECT_EQ(counter.fValues, 2);
    EXPECT_EQ(counter.fTicks, 1);
    // change(4) after letting go, and change(5) after remove, reach nothing, even once adoption is
    // turned back on.
    listeners.setAdopted(false);
    change(4.0f);
    listeners.remove();
    change(5.0f);
    listeners.setAdopted(true);
    EXPECT_EQ(counter.fValues, 2);
    EXPECT_EQ(counter.fTicks, 1);
}

TEST_F(BlockGraph, EveryBlockOfAFreedContainerStopsListeningBeforeTheFirstGoes)
{
    int heard = 0;
    int delivered = -1;
    std::shared_ptr<Block::iBlock> container = Block::createContainerBlock(Block::cBlockSpec(
        "Root/Sub", "cContainer", fStore, fHandleA, fHandleB, "", "", true, true, fGlobals));
    // Children go in name order: "A" first, while "B", which could reach it, still exists.
    container->getConstruct()->addBlock(
        "A", std::make_shared<cDispatchingOnDestruction>(blockSpec("A", "t"), &delivered));
    container->getConstruct()->addBlock("B",
                                        std::make_shared<cCountingListener>(blockSpec("B", "t"), &heard));
    // Adopts the container and its children, so B hears Shared.
    Block::setGraphAdopted(*container, true);
    set("Shared", 1.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandleA), 1);
    EXPECT_EQ(heard, 1);
    // Freeing the container stops every child listening before A's destructor dispatches, so
    // delivered is 0 and B still counts 1.
    container.reset();
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(heard, 1);
}

TEST_F(BlockGraph, RecordFormOfAudioToGuiCreationUsesTheRecordsStore)
{
    // The store comes from the spec; the param starts at 0.25 and gets an AudioToGui flag of 1.
    const int id = createParamWithAudioToGui(blockSpec("P", "t"), "Peak", 0.25f);
    EXPECT_EQ(id, fStore->lookupId("Peak"));
    EXPECT_FLOAT_EQ(value("Peak"), 0.25f);
    EXPECT_FLOAT_EQ(value("Peak.AudioToGui"), 1.0f);
}

} // namespace
