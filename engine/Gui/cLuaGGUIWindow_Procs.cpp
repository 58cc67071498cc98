// The window's procedure table: its guard, the window's own procedure and the families' registration.
#include "engine/Gui/cGUIBeats.h"
#include "engine/Gui/cGUIBrowsers.h"
#include "engine/Gui/cGUICloud.h"
#include "engine/Gui/cGUIHandOver.h"
#include "engine/Gui/cGUIHostProcedures.h"
#include "engine/Gui/cGUIMidi.h"
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/Gui/reportGUIError.h"

using Diluculum::LuaValueList;

void cLuaGGUIWindow::proc(const std::string& iName, const LuaValueList& iParams, LuaValueList& oResults)
{
    // Every failure is reported and the script goes on; results appended before it stay.
    try
    {
        // Names in the window's own table are tried first; only a name it does not handle falls
        // through to the shared base procedures.
        if (!fProcedures.call(iName, iParams, oResults))
            cLuaWithModelSharedProc::proc(iName, iParams, oResults);
    }
    catch (...)
    {
        // The procedure's name is part of both messages, so a report shows which call failed.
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
    // Each family adds its procedures to the table proc consults, which must happen before scripts
    // call them; otherwise their names fall through to the base procedures.
    fDrawPass->registerProcedures();
    fHostProcedures->registerProcedures();
    fBrowsers->registerProcedures();
    fCloud->registerProcedures();
    fMidi->registerProcedures();
    fBeats->registerProcedures();
    fHandOver->registerProcedures();
    fResources->registerProcedures();
}
