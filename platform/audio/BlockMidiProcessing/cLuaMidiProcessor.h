#pragma once
// MIDI processed by a Lua script inside the graph: the argument text is the script, run in an
// environment of the block's own over the instance's store; its global process(time, status, data1,
// data2, spare) is called for every incoming event, and it emits MIDI through proc("pushMidiEvent", ...).
// On the audio thread the script allocates from a pool of its own and runs under an instruction budget
// and CPU time per internal block, so a runaway script costs one block, never the thread.
#include "engine/LuaWithModel/LuaBudget.h"
#include "engine/LuaWithModel/iHardCodedLuaListener.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/common/Model/iObserver.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct lua_State;

namespace Block
{

class cLuaMidiProcessor final : public abcMidiFilter, public iHardCodedLuaListener, public Model::iObserver
{
public:
    // VM instructions the construction chunk may run, and each internal block's share (process and the
    // model hooks together): a transparent script uses a few thousand for 127 events.
    static constexpr int kInitInstructionBudget = 20000000;
    static constexpr int kBlockInstructionBudget = 200000;
    // CPU time of the same, a backstop for instructions that call costly native work; generous, since
    // page faults are charged to the thread too.
    static constexpr int64_t kInitCpuNanoseconds = 2000000000;
    static constexpr int64_t kBlockCpuNanoseconds = 20000000;

    // The script's memory, taken once.
    static constexpr size_t kScriptPoolBytes = size_t(4) << 20;

    explicit cLuaMidiProcessor(const cBlockSpec& iSpec);
    // Removes its block listeners first, while everything the observer reads still exists.
    ~cLuaMidiProcessor() override;

    // Makes the script's pool present before processing starts.
    void prepare(double, int) override;
    void processEvents(int iStamp, int iNumFrames, int iInCount,
                       const cMidiEvent* iInEvents) override; // [audio]
    // "pushMidiEvent" with five values appends an event; other names are ignored. // [audio]
    void proc(const std::string& iName, const Diluculum::LuaValueList& iParams,
              Diluculum::LuaValueList& oResults) override;
    bool procNumbers(const char* iName, int iCount, const double* iValues) override; // [audio]
    // "TimeStamp" changed: a new internal block, so a script that emits on its own is heard. // [audio]
    void objectChanged(int iId, int iUserId) override;

    const std::shared_ptr<iLuaWithModel>& getEnvironment() const { return fLua; }

private:
    void pushEvent(double iTime, double iStatus, double iData1, double iData2, double iSpare); // [audio]
    void runEvents(lua_State* iState, int iInCount, const cMidiEvent* iInEvents);              // [audio]
    // Shows a script failure; raised on the audio thread, the alert is posted to the message thread.
    // The one path of this block that allocates and logs. // [any]
    static void reportScriptFailure(const std::string& iText);

    // Declared before the script, which charges it until it is closed.
    cLuaBudget fBudget;
    std::shared_ptr<iLuaWithModel> fLua;
};

std::shared_ptr<iBlock> createLuaMidiProcessorBlock(const cBlockSpec& iSpec);

} // namespace Block
