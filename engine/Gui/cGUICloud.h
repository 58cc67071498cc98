#pragma once
// The state procedures, the preset service and the cloud text resources with their local copies and
// sync stamps. Message thread only.
#include "platform/PlugWrap/iPlug.h"

#include <map>
#include <memory>
#include <string>

class cGUIProcedures;
class iQuilloHTTP;
struct cStateOutcome;
namespace Model
{
class iStore;
}

class cGUICloud
{
public:
    // iIdleTicks is the window's idle tick count, which dates each listing.
    cGUICloud(cGUIProcedures& iProcedures, const int& iIdleTicks);
    ~cGUICloud();
    cGUICloud(const cGUICloud&) = delete;
    cGUICloud& operator=(const cGUICloud&) = delete;

    void registerProcedures();
    // The shared presets' listing, due at once, and "SharedPresetsList".
    void init();

    // Refreshes the domain's cached listing (due after 4,138 idle ticks; always with an upload) and
    // publishes it in "SharedPresetsList". Blocks for the request.
    void refreshTextResourceList(const std::string& iDomain, bool iUpload, const std::string& iFileName,
                                 const std::string& iText);
    // Writes the local copy in "user" and its stamp file (the listed stamp, else "local file").
    void saveTextResourceWithStamp(const std::string& iDomain, const std::string& iFileName,
                                   const std::string& iText);

    // Each preset and cloud request's time limit.
    void setHttpTimeoutMs(int iTimeoutMs) { fHttpTimeoutMs = iTimeoutMs; }
    static constexpr int kHttpTimeoutMs = 10000;

private:
    // A POST of the body; the empty text for a failed transfer.
    std::string httpPost(const std::string& iUrl, const std::string& iBody);
    std::string modelText(const char* iName);
    // A parameter set's state and its application, the instance's kept entries included for "Set_State".
    void takeState(PlugWrap::tStateMap& oState, const std::string& iSetName);
    cStateOutcome giveState(const PlugWrap::tStateMap& iState, const std::string& iSetName);

    cGUIProcedures& fProcedures;
    std::shared_ptr<Model::iStore> fStore;
    const int& fIdleTicks;
    struct cSharedPresetList
    {
        int fStamp = 0;                    // idle tick of the last refresh
        std::map<std::string, int> fFiles; // file name to stamp
    };
    std::map<std::string, cSharedPresetList> fSharedPresets;
    int fSharedPresetsListId = -1;
    std::shared_ptr<iQuilloHTTP> fProcHttp;
    int fHttpTimeoutMs = kHttpTimeoutMs;
};
