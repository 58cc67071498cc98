// The window's heartbeat on the instance's timer: key state, tick counter, trace lines and debug
// values, MIDI recording, broadcast messages, the script's idle, then settle and flush; and the settle
// loop that lets the script react to what input and ticks wrote.
#include "engine/Gui/cLuaGGUIWindow.h"

#include "engine/Gui/BroadcastQueue.h"
#include "engine/Gui/QuickDebug.h"
#include "engine/Gui/cGUIHandOver.h"
#include "engine/Gui/cGUIMidi.h"
#include "engine/Gui/TraceTextSlots.h"
#include "engine/Gui/reportGUIError.h"
#include "engine/LuaWithModel/LuaHeaders.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <cmath>
#include <cstdio>

void cLuaGGUIWindow::idle()
{
    QRV_TRACE_SCOPE("cLuaGGUIWindow::idle");
    cMeasureTimeScope measure(fDrawPass->getMouseCounter());
    if (IsAlertOpen())
        return;
    try
    {
        idleSteps();
    }
    catch (...)
    {
        reportCurrentGUIException("cLuaGGUIWindow idle caught exception: ",
                                  "cLuaGGUIWindow idle caught unknown exception");
    }
}

void cLuaGGUIWindow::idleSteps()
{
    // What an early (forged) echo left held goes once the audio side has let go of it.
    fHandOver->releaseParkedHolders(false);
    fHandOver->updateSamplePublishers(-1);
    // A construction that stopped before the script environment left the ids and the recording file
    // these steps use unmade: such a window has nothing to drive.
    if (!fScript)
        return;
    fInput->followKeys();

    ++fIdleTicks;
    fIdleTimerTick.set(static_cast<float>(fIdleTicks));

    publishTraceTexts();
    publishQuickDebug();
    fMidi->followRecording();

    if (auto message = popBroadcastMessage())
    {
        QRV_TRACE("CommandLines: %d", getBroadcastMessageCount() + 1);
        fStore->setString(fCommandLineId, "", -1);
        fStore->setString(fCommandLineId, message->c_str(), -1);
    }

    fStore->dispatchNotifications(fHandleF);
    fStore->dispatchNotifications(fHandleE);
    // Compiled at the first tick, then run as it is: the same chunk every tick.
    fScript->doFixedString("return idle and idle()");
    if (fDrawPass->isMeasuring())
        addDirtyRect(10, 5, 178, 30);
    fDrawPass->pushMouseTime();
    fMidi->dispatchFilterMaps();
    settle();
    flushRepaint();
}

void cLuaGGUIWindow::publishTraceTexts()
{
    const uint32_t count = getTraceTextLineCount();
    if (count == fLastTraceTextCount)
        return;
    fLastTraceTextCount = count;
    const bool monitor = fStore->enableModelMonitor(false);
    for (int k = 1; k <= kNumTraceTextSlots; ++k)
    {
        char name[32];
        std::snprintf(name, sizeof name, "traceText%d", k);
        const int id = Model::nameToIdThrowOnFail(fStore, name);
        // Before nine lines the slot index would be negative: wrap it; unwritten slots are empty.
        const int64_t slot = ((static_cast<int64_t>(count) - k) % kNumTraceTextSlots + kNumTraceTextSlots) %
                             kNumTraceTextSlots;
        const std::string text =
            static_cast<int64_t>(count) >= k ? readTraceTextSlot(static_cast<int>(slot)) : "";
        fStore->setString(id, text.c_str(), -1);
    }
    fStore->enableModelMonitor(monitor);
}

void cLuaGGUIWindow::publishQuickDebug()
{
    // The store never removes a parameter, so an id once found holds; one not found yet is looked up
    // (and fails) at every tick as before.
    const auto slotId = [this](int& ioId, const char* iFormat, int iSlot)
    {
        if (ioId < 0)
        {
            char name[32];
            std::snprintf(name, sizeof name, iFormat, iSlot);
            ioId = Model::nameToIdThrowOnFail(fStore, name);
        }
        return ioId;
    };
    for (int i = 0; i < kNumQuickDebugSlots; ++i)
    {
        const int id = slotId(fQuickDebugIds[i], "QuickDebug%d", i);
        if (fStore->getFloat(id) == fLastQuickDebug[i])
        {
            fStore->setFloat(id, getQuickDebugValue(i));
            fLastQuickDebug[i] = fStore->getFloat(id);
        }
        fStore->setString(slotId(fQuickDebugTextIds[i], "QuickDebugText%d", i), getQuickDebugText(i), -1);
    }
}

int cLuaGGUIWindow::getPendingWorkCount()
{
    int count = fScript ? fScript->sendNotifications() : 0;
    if (fHandleE)
        count += fStore->dispatchNotifications(fHandleE);
    return count;
}

void cLuaGGUIWindow::settle()
{
    if (!fScript)
        return;
    for (int iteration = 0; iteration < kMaxSettleIterations; ++iteration)
    {
        if (getPendingWorkCount() != 0)
            continue;
        const Diluculum::LuaValueList results = fScript->doFixedString("return laterExecute()");
        if (results.empty() || results[0].type() != LUA_TNUMBER || results[0].asNumber() == 0.0)
            return;
    }
}
