// Input from the editor and the settle loop that lets the script react.
#include "engine/Gui/cLuaGGUIWindow.h"

#include "engine/Gui/reportGUIError.h"
#include "engine/LuaWithModel/LuaHeaders.h"
#include "engine/LuaWithModel/LuaState.h"
#include "engine/LuaWithModel/LuaUtils.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "platform/common/Alert.h"
#include "platform/common/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// Middle-button presses and releases are dropped here before anything is written, so they also
// trigger no settle and no repaint.
constexpr int kMiddleButton = 2;

// A wheel delta the scripts can count in bounded time; one that is not a number moves nothing.
float boundedWheelDelta(float iDelta)
{
    // std::clamp compares, and every comparison with NaN is false, so NaN would pass through;
    // added to the running wheel sum it would stay NaN from then on.
    if (std::isnan(iDelta))
        return 0.0f;
    return std::clamp(iDelta, -cLuaGGUIWindow::kMaxWheelDelta, cLuaGGUIWindow::kMaxWheelDelta);
}
} // namespace

// Every mouse handler goes through here: nothing happens while an alert is open; otherwise the
// write, the settle and the flush run in that order. A throw from any of them is reported with the
// two given messages and ends the event.
void cLuaGGUIWindow::mouseEvent(const char* iContext, const char* iUnknown,
                                const std::function<void()>& iWrite)
{
    if (IsAlertOpen())
        return;
    cMeasureTimeScope measure(fDrawPass->getMouseCounter());
    try
    {
        iWrite();
        // Settling after the write lets the script react to the new mouse values before
        // flushRepaint, so the repaint shows the script's changes.
        settle();
        flushRepaint();
    }
    catch (...)
    {
        reportCurrentGUIException(iContext, iUnknown);
    }
}

void cLuaGGUIWindow::mouseMove(float iX, float iY)
{
    mouseEvent(
        "cLuaGGUIWindow mouseMove caught exception: ", "cLuaGGUIWindow mouseMove caught unknown exception",
        [&]
        {
            fMouseX.set(iX);
            fMouseY.set(iY);
            // Single precision, in this order: one number that changes with the position.
            const float a = (iX + 1.0f) * 1000.0f;
            const float b = a + 1000.0f;
            fMousePosChange.set(b + iY);
        });
}

void cLuaGGUIWindow::mouseDown(float, float, int iButton)
{
    if (iButton == kMiddleButton)
        return;
    mouseEvent(
        "cLuaGGUIWindow mouseDown caught exception: ", "cLuaGGUIWindow mouseDown caught unknown exception",
        [&]
        {
            // Button 0 drives fMouseDown and button 1 drives fRMouseDown; any other button writes
            // nothing but still settles and flushes.
            if (iButton == 0)
                fMouseDown.set(1.0f);
            else if (iButton == 1)
                fRMouseDown.set(1.0f);
        });
}

void cLuaGGUIWindow::mouseUp(float, float, int iButton)
{
    if (iButton == kMiddleButton)
        return;
    mouseEvent("cLuaGGUIWindow mouseUp caught exception: ", "cLuaGGUIWindow mouseUp caught unknown exception",
               [&]
               {
                   if (iButton == 0)
                       fMouseDown.set(0.0f);
                   else if (iButton == 1)
                       fRMouseDown.set(0.0f);
               });
}

void cLuaGGUIWindow::mouseWheelMove(float, float, float iDeltaX, float iDeltaY)
{
    mouseEvent("cLuaGGUIWindow mouseWheelMove caught exception: ",
               "cLuaGGUIWindow mouseWheelMove caught unknown exception",
               [&]
               {
                   // The parameter is a running sum, not the last delta: a value of 5 and a delta
                   // of 2 give 7.
                   fMouseWheelX.set(fMouseWheelX.get() + boundedWheelDelta(iDeltaX));
                   fMouseWheelY.set(fMouseWheelY.get() + boundedWheelDelta(iDeltaY));
               });
}

// This writes the two parameters only; it does not check for an alert, settle or flush. A finished
// edit clears the editing flag to 0.
void cLuaGGUIWindow::setTextEditorState(const std::u16string& iText, bool iFinished)
{
    fTextEditorText.set(UTF8FromWideString(iText).c_str());
    fTextEditorIsEditing.set(iFinished ? 0.0f : 1.0f);
}

void cLuaGGUIWindow::filesDropped(float, float, const std::vector<std::u16string>& iPaths)
{
    if (!fScript)
        return;
    try
    {
        lua_State* state = fScript->getLuaState()->getState();
        // The stack height is saved so that each exit, normal or thrown, puts the stack back where
        // it was.
        const int top = lua_gettop(state);
        lua_getglobal(state, "onFilesDropped");
        // A script that defines no onFilesDropped ignores drops silently.
        if (lua_isnil(state, -1))
        {
            lua_settop(state, top);
            return;
        }
        for (const std::u16string& path : iPaths)
        {
            // Paths reach the script as values, converted leniently.
            const std::string text = UTF8FromWideString(path);
            // Each path is a separate argument, so three dropped files call onFilesDropped(p1, p2,
            // p3); an empty list calls it with no arguments.
            lua_pushlstring(state, text.data(), text.size());
        }
        const int status = lua_pcall(state, static_cast<int>(iPaths.size()), 0, 0);
        try
        {
            // A non-zero status becomes an exception here; the inner catch resets the stack first,
            // then rethrows so the outer catch reports it.
            Diluculum::Impl::ThrowOnLuaError(state, status);
        }
        catch (...)
        {
            lua_settop(state, top);
            throw;
        }
        lua_settop(state, top);
    }
    catch (...)
    {
        reportCurrentGUIException("cLuaGGUIWindow filesDropped caught exception: ",
                                  "cLuaGGUIWindow filesDropped caught unknown exception");
    }
}

int cLuaGGUIWindow::getPendingWorkCount()
{
    // The count sums the notifications the script sent and those dispatched for fHandleE; non-zero
    // means values changed and the script may need another pass.
    int count = fScript ? fScript->sendNotifications() : 0;
    if (fHandleE)
        count += fStore->dispatchNotifications(fHandleE);
    return count;
}

void cLuaGGUIWindow::settle()
{
    if (!fScript)
        return;
    // At most kMaxSettleIterations passes run. A pass that finds pending work uses up an iteration
    // without calling laterExecute, and the loop stops at the cap even if work remains.
    for (int iteration = 0; iteration < kMaxSettleIterations; ++iteration)
    {
        if (getPendingWorkCount() != 0)
            continue;
        // laterExecute runs only on a quiet pass; a non-zero number asks for another pass, and
        // anything else (no result, a non-number, zero) ends the settle.
        const Diluculum::LuaValueList results = fScript->doString("return laterExecute()");
        if (results.empty() || results[0].type() != LUA_TNUMBER || results[0].asNumber() == 0.0)
            return;
    }
}
