// The procedures of the host, the instance, the desktop and the resource folders.
#include "engine/Gui/cGUIHostProcedures.h"

#include "engine/Gui/BroadcastQueue.h"
#include "engine/Gui/GuiPresenter.h"
#include "engine/Gui/cGUIProcedures.h"
#include "engine/Gui/cProcArgs.h"
#include "engine/Gui/iQuilloInstance.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "engine/QuilloResources/ResourceNames.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/PlugWrap/iGUI.h"
#include "platform/audio/KVShared/iAudioScratchPad.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/StringUtils.h"

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

// The host GUI is held as a reference to the window's own pointer, so every procedure reads its
// value at the moment it runs; it can be null there, which createTextEditor checks before using
// it.
cGUIHostProcedures::cGUIHostProcedures(cGUIProcedures& iProcedures, PlugWrap::iHostGUI* const& iHostGUI)
    : fProcedures(iProcedures), fHostGUI(iHostGUI)
{
}

// Each procedure is registered by name in fProcedures. Its body reads script arguments through
// cProcArgs and pushes its results onto oResults, so a body that pushes nothing returns nothing to
// the script.
void cGUIHostProcedures::registerProcedures()
{
    using tArgs = const cProcArgs&;
    auto add = [this](const char* iName, cGUIProcedures::tArgsProcedure iBody)
    { fProcedures.add(iName, std::move(iBody)); };

    add("beginEditAutomationParam",
        [this](tArgs a, LuaValueList&)
        {
            // A name the store does not know gives -1, and then nothing is sent to the instance,
            // so a begin and end pair only reaches the host for parameters that exist.
            const int id = fProcedures.store()->lookupId(a.string(1).c_str());
            if (id != -1)
                fProcedures.instance().beginEdit(id);
        });
    add("endEditAutomationParam",
        [this](tArgs a, LuaValueList&)
        {
            const int id = fProcedures.store()->lookupId(a.string(1).c_str());
            if (id != -1)
                fProcedures.instance().endEdit(id);
        });
    add("createTextEditor",
        [this](tArgs a, LuaValueList&)
        {
            const int x = a.integer(1), y = a.integer(2), w = a.integer(3), h = a.integer(4);
            const std::u16string text = WideStringFromUTF8(a.string(5));
            const bool multiLine = a.boolean(6, false);
            // A length below 1 is passed as 0: for example -5 or the default 0 both become 0,
            // while 256 stays 256. The text is converted from UTF-8 to UTF-16 first.
            const int maxLength = a.integer(7, 0);
            if (fHostGUI)
                fHostGUI->showTextEditor(x, y, w, h, text, multiLine, maxLength < 1 ? 0 : maxLength);
        });
    add("chooseFolder",
        [](tArgs a, LuaValueList& oResults)
        {
            const std::string &title = a.string(1), &start = a.string(2);
            std::string folder = GetGUIPresenter().chooseFolder(title, start);
            // A non-empty folder always comes back ending in a slash, so "/a/b" becomes "/a/b/".
            // An empty result is returned as it is, so the script can test for it.
            if (!folder.empty() && folder.back() != '/')
                folder += '/';
            oResults.push_back(LuaValue(folder));
        });
    add("setPermissionsRecursive",
        [this](tArgs a, LuaValueList&)
        {
            const std::string &domain = a.string(1), &name = a.string(2);
            const bool flat = a.boolean(3);
            fProcedures.globals().setPermissionsRecursive(domain.c_str(), name.c_str(), flat);
        });
    add("execute",
        [this](tArgs a, LuaValueList& oResults)
        {
            const std::string &kind = a.string(1), &domain = a.string(2), &command = a.string(3);
            // The fourth argument is optional and defaults to an empty string, and elevation
            // defaults to false. The result of the globals' execute call goes straight back to the
            // script.
            const std::string extra = a.string(4, std::string());
            const bool elevate = a.boolean(5, false);
            oResults.push_back(LuaValue(fProcedures.globals().execute(
                kind.c_str(), domain.c_str(), command.c_str(), extra.c_str(), elevate)));
        });
    add("CreateLuaThread", [](tArgs a, LuaValueList&) { a.string(1); });
    add("broadcastMessage", [](tArgs a, LuaValueList&) { pushBroadcastMessage(a.string(1)); });
    add("quit",
        [](tArgs, LuaValueList&)
        {
            QRV_TRACE("lua quit!!!");
            GetGUIPresenter().quitMessageLoop();
        });
    add("getVersion",
        [](tArgs, LuaValueList& oResults) { oResults.push_back(LuaValue(getVersionString())); });
    add("getDateString",
        [](tArgs, LuaValueList& oResults) { oResults.push_back(LuaValue(formatTimeStamp(0))); });
    add("getDomainPath",
        [this](tArgs a, LuaValueList& oResults)
        {
            // The path comes back from io as UTF-16 and is converted to UTF-8 for the script; null
            // is passed as the second argument.
            oResults.push_back(
                LuaValue(UTF8FromWideString(fProcedures.io().getResourcePath(a.string(1).c_str(), nullptr))));
        });
    add("setDomainPath",
        [this](tArgs a, LuaValueList&)
        {
            const std::string &domain = a.string(1), &path = a.string(2);
            fProcedures.io().setDomainPath(domain.c_str(), WideStringFromUTF8(path));
        });
    add("getFreeDiskSpace",
        [this](tArgs a, LuaValueList& oResults)
        {
            // The free space is converted to a double because it reaches the script as a Lua
            // number.
            oResults.push_back(
                LuaValue(static_cast<double>(fProcedures.io().getFreeDiskSpace(a.string(1).c_str()))));
        });
    add("isFolder",
        [this](tArgs a, LuaValueList& oResults)
        {
            const std::string &domain = a.string(1), &name = a.string(2);
            oResults.push_back(LuaValue(fProcedures.io().isFolder(domain.c_str(), name.c_str())));
        });
    add("isFolderEmpty",
        [this](tArgs a, LuaValueList& oResults)
        {
            const std::string &domain = a.string(1), &name = a.string(2);
            oResults.push_back(LuaValue(fProcedures.io().isFolderEmpty(domain.c_str(), name.c_str())));
        });
    add("performExternalDragDropOfFiles",
        [this](tArgs a, LuaValueList& oResults)
        {
            std::vector<std::u16string> paths;
            // Only the values of the table are used, each one a name in the "user" domain resolved
            // to a full path. The keys are ignored, and the paths keep the table's iteration
            // order.
            for (const auto& entry : a.table(1))
                paths.push_back(fProcedures.io().getResourcePath("user", entry.second.asString().c_str()));
            oResults.push_back(LuaValue(GetGUIPresenter().startExternalFileDrag(paths, false)));
        });
    add("saveWaveFileFromAudioRecorder",
        [this](tArgs a, LuaValueList& oResults)
        {
            const std::string& name = a.string(1);
            iAudioScratchPad* pad = fProcedures.globals().getAudioScratchPad();
            int size = 0;
            // A missing scratch pad, a pad with no recording, a null image or a size of zero or
            // less all give nil. Otherwise the image is saved under the name in the "user" domain
            // and true is returned.
            const unsigned char* image = pad && pad->hasRecording() ? pad->getWavImage(&size) : nullptr;
            if (!image || size <= 0)
            {
                oResults.push_back(LuaValue());
                return;
            }
            fProcedures.globals().saveRawResource("user", name.c_str(), false, image, size);
            oResults.push_back(LuaValue(true));
        });
    add("pushAutomationToHost",
        [this](tArgs, LuaValueList&) { fProcedures.instance().pushAutomationToHost(); });
    add("getWrapperType", [this](tArgs, LuaValueList& oResults)
        { oResults.push_back(LuaValue(fProcedures.instance().getWrapperType())); });
    add("setGeneralErrorMessage", [](tArgs a, LuaValueList&) { SetGeneralErrorMessage(a.string(1)); });
}
