// The editor's input written into the store, and the files dropped handed to the script.
#include "engine/Gui/cGUIInput.h"

#include "engine/Gui/cPerformanceCounter.h"
#include "engine/Gui/reportGUIError.h"
#include "engine/LuaWithModel/LuaHeaders.h"
#include "engine/LuaWithModel/LuaState.h"
#include "engine/LuaWithModel/LuaUtils.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{
// Finds or creates the named float object with iDefault and binds the wrap to its id, so later get
// and set calls on the wrap reach that object. The id is returned, but the callers in this file do
// not use it.
int findOrCreateAndBind(const std::shared_ptr<Model::iStore>& iStore, Model::cFloatWrap& ioWrap,
                        const char* iName, float iDefault)
{
    const int id = Model::findOrCreateFloatObject(iStore, iName, iDefault);
    ioWrap.bind(iStore, id, nullptr, 0, nullptr);
    return id;
}

// mouseDown and mouseUp drop this button before reaching mouseEvent, so no method in this file
// writes fMMouseDown.
constexpr int kMiddleButton = 2;

// A wheel delta the scripts can count in bounded time; one that is not a number moves nothing.
float boundedWheelDelta(float iDelta)
{
    // NaN is handled before the clamp because std::clamp would pass a NaN through unchanged. For
    // example 250 gives 100, -3 stays -3, infinity gives ±100, and NaN gives 0.
    if (std::isnan(iDelta))
        return 0.0f;
    return std::clamp(iDelta, -cGUIInput::kMaxWheelDelta, cGUIInput::kMaxWheelDelta);
}
} // namespace

// fScript is a reference to the window's own pointer, so a script set later is seen here;
// filesDropped returns early while it is null.
cGUIInput::cGUIInput(std::shared_ptr<Model::iStore> iStore, const std::shared_ptr<iLuaWithModel>& iScript,
                     cPerformanceCounter& ioCounter, std::function<void()> iReact)
    : fStore(std::move(iStore)), fScript(iScript), fCounter(ioCounter), fReact(std::move(iReact))
{
}

// Mouse and key events write through these bindings, so this runs before the first of them
// arrives.
void cGUIInput::bindPointer()
{
    findOrCreateAndBind(fStore, fMouseX, "MouseX", 0.0f);
    findOrCreateAndBind(fStore, fMouseY, "MouseY", 0.0f);
    findOrCreateAndBind(fStore, fMouseDown, "MouseDown", 0.0f);
    findOrCreateAndBind(fStore, fRMouseDown, "RMouseDown", 0.0f);
    findOrCreateAndBind(fStore, fMMouseDown, "MMouseDown", 0.0f);
    findOrCreateAndBind(fStore, fMousePosChange, "MousePosChange", 0.0f);
    findOrCreateAndBind(fStore, fMouseWheelX, "MouseWheelX", 0.0f);
    findOrCreateAndBind(fStore, fMouseWheelY, "MouseWheelY", 0.0f);
    findOrCreateAndBind(fStore, fShiftKeyDown, "ShiftKeyDown", 0.0f);
    findOrCreateAndBind(fStore, fControlKeyDown, "ControlKeyDown", 0.0f);
    findOrCreateAndBind(fStore, fEscapeKeyDown, "EscapeKeyDown", 0.0f);
    findOrCreateAndBind(fStore, fControlCmdKeyDown, "ControlCmdKeyDown", 0.0f);
}

void cGUIInput::bindTextEditor()
{
    fTextEditorText.bind(fStore, Model::findOrCreateStringObject(fStore, "TextEditorText", ""), nullptr, 0);
    findOrCreateAndBind(fStore, fTextEditorIsEditing, "TextEditorIsEditing", 0.0f);
}

// Only the text wrap is released here; the float wraps keep their bindings.
void cGUIInput::unbind()
{
    fTextEditorText.unbind();
}

void cGUIInput::followKeys()
{
    fControlKeyDown.set(IsKeyDown(2) ? 1.0f : 0.0f);
    fShiftKeyDown.set(IsKeyDown(1) ? 1.0f : 0.0f);
    fEscapeKeyDown.set(IsKeyDown(3) ? 1.0f : 0.0f);
    fControlCmdKeyDown.set(IsKeyDown(4) ? 1.0f : 0.0f);
}

// While an alert is open the whole event is dropped: no writes, no react and no timing. Otherwise
// the writes and fReact are both timed. An exception from either is reported with the two context
// strings and goes no further, and any writes made before the throw stay in the store.
void cGUIInput::mouseEvent(const char* iContext, const char* iUnknown, const std::function<void()>& iWrite)
{
    if (IsAlertOpen())
        return;
    cMeasureTimeScope measure(fCounter);
    try
    {
        iWrite();
        fReact();
    }
    catch (...)
    {
        reportCurrentGUIException(iContext, iUnknown);
    }
}

void cGUIInput::mouseMove(float iX, float iY)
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

void cGUIInput::mouseDown(int iButton)
{
    if (iButton == kMiddleButton)
        return;
    mouseEvent(
        "cLuaGGUIWindow mouseDown caught exception: ", "cLuaGGUIWindow mouseDown caught unknown exception",
        [&]
        {
            // Button 0 drives MouseDown and button 1 drives RMouseDown. Any other button except
            // the middle one still passes through mouseEvent and triggers fReact, but writes
            // nothing.
            if (iButton == 0)
                fMouseDown.set(1.0f);
            else if (iButton == 1)
                fRMouseDown.set(1.0f);
        });
}

void cGUIInput::mouseUp(int iButton)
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

void cGUIInput::mouseWheelMove(float iDeltaX, float iDeltaY)
{
    mouseEvent("cLuaGGUIWindow mouseWheelMove caught exception: ",
               "cLuaGGUIWindow mouseWheelMove caught unknown exception",
               [&]
               {
                   // The wheel values add up over events and are never reset here, so a script
                   // reads how much they changed. For example a stored 10 with a delta of 250
                   // becomes 110.
                   fMouseWheelX.set(fMouseWheelX.get() + boundedWheelDelta(iDeltaX));
                   fMouseWheelY.set(fMouseWheelY.get() + boundedWheelDelta(iDeltaY));
               });
}

void cGUIInput::setTextEditorState(const std::u16string& iText, bool iFinished)
{
    fTextEditorText.set(UTF8FromWideString(iText).c_str());
    // A finished edit clears TextEditorIsEditing to 0; an edit still in progress sets it to 1.
    fTextEditorIsEditing.set(iFinished ? 0.0f : 1.0f);
}

void cGUIInput::filesDropped(const std::vector<std::u16string>& iPaths)
{
    // Dropped files bypass mouseEvent: they are not checked against an open alert, not timed, and
    // fReact does not run afterwards.
    if (!fScript)
        return;
    try
    {
        lua_State* state = fScript->getLuaState()->getState();
        // The saved top is restored on every exit path, so the Lua stack ends the same height as
        // it started whether the handler is missing, refused, failing or successful.
        const int top = lua_gettop(state);
        lua_getglobal(state, "onFilesDropped");
        if (lua_isnil(state, -1))
        {
            lua_settop(state, top);
            return;
        }
        // Lua guarantees a caller only a few free slots: a folder's worth of paths needs the stack grown,
        // and a drop beyond its limit is refused rather than written past its end.
        if (iPaths.size() >= size_t(std::numeric_limits<int>::max()) ||
            !lua_checkstack(state, int(iPaths.size()) + 1))
        {
            lua_settop(state, top);
            QRV_THROW(std::runtime_error("too many files dropped: " + std::to_string(iPaths.size())));
        }
        for (const std::u16string& path : iPaths)
        {
            // Paths reach the script as values, converted leniently.
            const std::string text = UTF8FromWideString(path);
            lua_pushlstring(state, text.data(), text.size());
        }
        // The paths are passed as separate arguments in order, with no results expected and no
        // message handler. ThrowOnLuaError turns a failed status into an exception, and the stack
        // is restored before it is rethrown to the outer report.
        const int status = lua_pcall(state, static_cast<int>(iPaths.size()), 0, 0);
        try
        {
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
