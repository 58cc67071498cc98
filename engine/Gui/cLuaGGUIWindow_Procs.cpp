// The window's procedure table: its guard, the window's own procedure and the families' registration.
#include "engine/Gui/cGUIBeats.h"
#include "engine/Gui/cGUIBrowsers.h"
#include "engine/Gui/cGUICloud.h"
#include "engine/Gui/cGUIDrawingContext.h"
#include "engine/Gui/cGUIHandOver.h"
#include "engine/Gui/cGUIHostProcedures.h"
#include "engine/Gui/cGUIMidi.h"
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/Gui/cProcArgs.h"
#include "engine/Gui/reportGUIError.h"

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

void cLuaGGUIWindow::proc(const std::string& iName, const LuaValueList& iParams, LuaValueList& oResults)
{
    // Every failure is reported and the script goes on; results appended before it stay.
    try
    {
        if (!fProcedures.call(iName, iParams, oResults))
            cLuaWithModelSharedProc::proc(iName, iParams, oResults);
    }
    catch (...)
    {
        reportCurrentGUIException(("cLuaGGUIWindow proc  caught exception: " + iName + "  ").c_str(),
                                  ("cLuaGGUIWindow proc  caught unknown exception: " + iName).c_str());
    }
}

void cLuaGGUIWindow::registerProcedure(const std::string& iName, tProcedure iProcedure)
{
    fProcedures.registerProcedure(iName, std::move(iProcedure));
}

void cLuaGGUIWindow::addProcedure(const char* iName, tArgsProcedure iBody)
{
    fProcedures.add(iName, std::move(iBody));
}

std::vector<std::string> cLuaGGUIWindow::getProcedureNames() const
{
    return fProcedures.names();
}

void cLuaGGUIWindow::registerProcedures()
{
    registerWindowProcedures();
    fHostProcedures->registerProcedures();
    fBrowsers->registerProcedures();
    fCloud->registerProcedures();
    fMidi->registerProcedures();
    fBeats->registerProcedures();
    fHandOver->registerProcedures();
    fResources->registerProcedures();
}

void cLuaGGUIWindow::registerWindowProcedures()
{
    using tArgs = const cProcArgs&;
    auto add = [this](const char* iName, tArgsProcedure iBody) { addProcedure(iName, std::move(iBody)); };

    add("wantRepaint",
        [this](tArgs a, LuaValueList&)
        {
            if (a.count() == 5)
            {
                const int x = a.integer(1), y = a.integer(2), w = a.integer(3), h = a.integer(4);
                if (fHostGUI)
                    addDirtyRect(x, y, w, h);
            }
            else if (a.count() == 1 && fHostGUI)
            {
                fPendingRepaints.clear();
                fPendingRepaints.push_back(
                    {0, 0, fDrawing.fBackBuffer.getWidth(), fDrawing.fBackBuffer.getHeight()});
            }
        });
}
