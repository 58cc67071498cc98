// The state procedures, the preset service and the cloud text resources with their local copies and
// sync stamps. Requests are POSTs that block the message thread up to the time limit; the service's
// addresses are the model strings "PresetServiceURL", "CloudListURL" and "CloudDownloadURL" (empty: no
// service, every request fails at once). A failed request is the empty answer.
#include "engine/Gui/cGUICloud.h"

#include "engine/Gui/CloudListing.h"
#include "engine/Gui/PlugState.h"
#include "engine/Gui/cGUIProcedures.h"
#include "engine/Gui/cKeptState.h"
#include "engine/Gui/cProcArgs.h"
#include "engine/Gui/iQuilloInstance.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "engine/QuilloGlobals/iQuilloHTTP.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/StringUtils.h"
#include "platform/common/cCsvTable.h"

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

namespace
{
// Ticks of the idle timer after which a domain's listing is fetched again (about two minutes).
constexpr int kListingRefreshTicks = 4137;

const char* const kStateSet = "Set_State";

// A preset line's value as a CSV cell: quoted, a quote inside doubled.
std::string csvQuoted(const std::string& iValue)
{
    std::string text = "\"";
    for (const char c : iValue)
    {
        text += c;
        if (c == '"')
            text += '"';
    }
    return text + "\"";
}

cCsvTable csvAnswer(const std::string& iAnswer)
{
    return cCsvTable(iAnswer.data(), static_cast<int>(iAnswer.size()), ',', '"', '\r', '\n');
}

std::string copyName(const std::string& iDomain, const std::string& iName)
{
    return iDomain + "/" + iName;
}

std::string stampName(const std::string& iDomain, const std::string& iName)
{
    return iDomain + "/SyncInfo/" + iName + ".stamp";
}

// What a script learns of a state it gave: applied (false: another product's or no product's), then
// damaged (values that read as no number took their defaults), so a face can tell the user.
void pushOutcome(const cStateOutcome& iOutcome, LuaValueList& oResults)
{
    oResults.push_back(LuaValue(iOutcome.fApplied));
    oResults.push_back(LuaValue(iOutcome.fDamaged));
}
} // namespace

cGUICloud::cGUICloud(cGUIProcedures& iProcedures, const int& iIdleTicks)
    : fProcedures(iProcedures), fStore(iProcedures.store()), fIdleTicks(iIdleTicks)
{
}

cGUICloud::~cGUICloud() = default;

void cGUICloud::init()
{
    // The stamp this far below zero makes the shared presets' listing due at the first check,
    // since the idle ticks minus -99999999 far exceed kListingRefreshTicks.
    fSharedPresets["Shared Presets"].fStamp = -99999999;
    // The id is kept because refreshTextResourceList writes each fetched listing's text into this
    // string object.
    fSharedPresetsListId = Model::findOrCreateStringObject(fStore, "SharedPresetsList", "");
}

std::string cGUICloud::modelText(const char* iName)
{
    std::string text;
    // An unknown name throws rather than reading as empty, so each of the three service addresses
    // and "StateProductName" must exist in the model.
    fStore->getString(Model::nameToIdThrowOnFail(fStore, iName), text);
    return text;
}

std::string cGUICloud::httpPost(const std::string& iUrl, const std::string& iBody)
{
    // A new HTTP object is made for every request and held in fProcHttp until the next one
    // replaces it.
    fProcHttp = createQuilloHTTP();
    std::string answer;
    fProcHttp->post(answer, iUrl, iBody, fHttpTimeoutMs);
    // The transfer's own failure text is turned into the empty answer, so callers test only for
    // empty.
    return answer == kConnectionFailed ? std::string() : answer;
}

// The instance's state of "Set_State" carries what it keeps for parameters this boot lacks, as the
// host's does: a preset or a dump taken while a kit is missing still holds the kit's settings.
void cGUICloud::takeState(PlugWrap::tStateMap& oState, const std::string& iSetName)
{
    iQuilloInstance* instance = fProcedures.getInstance();
    // Without an instance, even "Set_State" reads the plain plug state, without the kept entries.
    if (instance && iSetName == kStateSet)
        instance->getKeptState().get(fStore, oState);
    else
        getPlugState(fStore, oState, iSetName.c_str());
}

// A state given to "Set_State" is a whole one, as the host's: what it cannot apply replaces what the
// last one kept.
cStateOutcome cGUICloud::giveState(const PlugWrap::tStateMap& iState, const std::string& iSetName)
{
    iQuilloInstance* instance = fProcedures.getInstance();
    // The kept state both applies what it can and stores what this boot cannot apply.
    if (instance && iSetName == kStateSet)
        return instance->getKeptState().set(fStore, fProcedures.globals(), iState);
    return setPlugState(fStore, fProcedures.globals(), iState, iSetName.c_str());
}

void cGUICloud::registerProcedures()
{
    using tArgs = const cProcArgs&;
    auto addProcedure = [this](const char* iName, cGUIProcedures::tArgsProcedure iBody)
    { fProcedures.add(iName, std::move(iBody)); };
    addProcedure("getState",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     PlugWrap::tStateMap state;
                     // The set name defaults to "Set_State" when the script gives none.
                     takeState(state, a.string(1, kStateSet));
                     LuaValueMap table;
                     for (const auto& [name, value] : state)
                         table[LuaValue(name)] = LuaValue(value);
                     oResults.push_back(LuaValue(std::move(table)));
                 });
    addProcedure("setState",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     PlugWrap::tStateMap state;
                     for (const auto& [name, value] : a.table(1))
                         state[name.asString()] = value.asString();
                     // A map without "StateProductName" is refused there: nothing changes.
                     pushOutcome(giveState(state, a.string(2, kStateSet)), oResults);
                 });
    addProcedure("dumpState",
                 [this](tArgs, LuaValueList&)
                 {
                     PlugWrap::tStateMap state;
                     // Values are written between quotes without escaping, so a value holding a
                     // quote or a line break is not read back unchanged.
                     takeState(state, kStateSet);
                     std::string text;
                     for (const auto& [name, value] : state)
                         text += name + " = \"" + value + "\"\n";
                     fProcedures.globals().saveTextResource("user", "Settings/StateDump.txt", false, text);
                 });
    addProcedure("listPresets",
                 [this](tArgs, LuaValueList& oResults)
                 {
                     // The listing is a CSV answer whose first row holds the preset names; a
                     // failed request gives no rows and so an empty list.
                     const cCsvTable table = csvAnswer(httpPost(modelText("PresetServiceURL"), ""));
                     LuaValueMap list;
                     // Columns are numbered from 1 for the script, so the first name is list[1].
                     for (int column = 0; table.GetNumRows() > 0 && column < table.GetNumColumns(); ++column)
                         list[LuaValue(column + 1)] = LuaValue(table.GetString(0, column));
                     oResults.push_back(LuaValue(std::move(list)));
                 });
    addProcedure("loadPreset",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     const cCsvTable table = csvAnswer(httpPost(EscapeSpaceAndPlus(a.string(1)), ""));
                     PlugWrap::tStateMap state;
                     // Each row is one state entry: its first cell the name, its second the value.
                     for (int row = 0; row < table.GetNumRows(); ++row)
                         state[table.GetString(row, 0)] = table.GetString(row, 1);
                     // An empty or failed answer holds no "StateProductName": nothing changes.
                     pushOutcome(giveState(state, kStateSet), oResults);
                 });
    addProcedure("savePreset",
                 [this](tArgs, LuaValueList&)
                 {
                     PlugWrap::tStateMap state;
                     takeState(state, kStateSet);
                     std::string lines;
                     for (const auto& [name, value] : state)
                         lines += name + "," + csvQuoted(value) + "\n";
                     // The answer is not read, so a failed save is not reported to the script.
                     httpPost(modelText("PresetServiceURL"),
                              "resourcetype=" + percentEncode(modelText("PresetTypeName")) +
                                  "&data=" + percentEncode(lines));
                 });
    addProcedure("nimbrel",
                 [this](tArgs a, LuaValueList&) { refreshTextResourceList(a.string(1), false, "", ""); });
    addProcedure("getTextResourceInCloud",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     const std::string &domain = a.string(1), &name = a.string(2);
                     // For a domain with no entry yet this refresh returns at once; the next line
                     // creates the entry with stamp 0, so its first listing is fetched once the
                     // idle ticks exceed kListingRefreshTicks.
                     refreshTextResourceList(domain, false, "", "");
                     const std::map<std::string, int>& files = fSharedPresets[domain].fFiles;
                     const auto listed = files.find(name);
                     iQuilloGlobals& globals = fProcedures.globals();
                     const std::string copy = copyName(domain, name);
                     const std::string stamp = stampName(domain, name);
                     const bool hasCopy = globals.resourceExists("user", copy.c_str(), false);
                     int localStamp = 0;
                     // A missing stamp file leaves localStamp at 0, the same as a stamp that reads
                     // as 0.
                     if (hasCopy && globals.resourceExists("user", stamp.c_str(), false))
                     {
                         std::string text;
                         globals.getTextResource("user", stamp.c_str(), false, text);
                         localStamp = AsciiToInt(text.c_str());
                     }
                     std::string text;
                     if (listed == files.end())
                     {
                         // A file the listing does not hold is served only from a copy whose stamp
                         // reads as 0; otherwise the script gets no result at all.
                         if (hasCopy && localStamp == 0)
                         {
                             globals.getTextResource("user", copy.c_str(), false, text);
                             oResults.push_back(LuaValue(text));
                         }
                         return;
                     }
                     // The file is downloaded unless the copy's stamp is nonzero and equal to the
                     // listed one. For example, a copy stamped 17 against a listed 18 is fetched
                     // again.
                     if (!(hasCopy && localStamp != 0 && localStamp == listed->second))
                     {
                         text = httpPost(modelText("CloudDownloadURL") +
                                             percentEncodePathSegment(modelText("StateProductName")) + "/" +
                                             percentEncodePathSegment(domain) + "/" +
                                             percentEncodePathSegment(name),
                                         "");
                         // An empty answer (a failed or empty download) falls back to the local
                         // copy below.
                         if (!text.empty())
                         {
                             saveTextResourceWithStamp(domain, name, text);
                             oResults.push_back(LuaValue(text));
                             return;
                         }
                     }
                     // Without a local copy this is the "no such file" report.
                     globals.getTextResource("user", copy.c_str(), false, text);
                     oResults.push_back(LuaValue(text));
                 });
    addProcedure("saveTextResourceInCloud",
                 [this](tArgs a, LuaValueList&)
                 {
                     // The third value is not used.
                     const std::string &domain = a.string(1), &name = a.string(2), &text = a.string(4);
                     // The upload goes with the listing request, so the listing fetched here
                     // already holds the new file's stamp, which the next line then writes.
                     refreshTextResourceList(domain, true, name, text);
                     saveTextResourceWithStamp(domain, name, text);
                 });
}

void cGUICloud::refreshTextResourceList(const std::string& iDomain, bool iUpload,
                                        const std::string& iFileName, const std::string& iText)
{
    auto entry = fSharedPresets.find(iDomain);
    // Only an upload skips the due check. For example, with fStamp 1000 the listing is kept
    // through idle tick 5137 and fetched again from tick 5138.
    if (!iUpload &&
        (entry == fSharedPresets.end() || fIdleTicks - entry->second.fStamp <= kListingRefreshTicks))
        return;
    std::string body =
        "product=" + percentEncode(modelText("StateProductName")) + "&domain=" + percentEncode(iDomain);
    if (iUpload)
        body += "&filename=" + percentEncode(iFileName) + "&data=" + percentEncode(iText);
    // Blocks the message thread until the answer or the time limit.
    const std::string answer = httpPost(modelText("CloudListURL"), body);
    // The entry is looked up again after the blocking request rather than reusing the earlier
    // iterator.
    entry = fSharedPresets.find(iDomain);
    // An upload for a domain without an entry is still sent, but its answer is dropped.
    if (entry == fSharedPresets.end())
        return;
    // The stamp is set even when the request failed, so a failure is not retried before the next
    // refresh is due.
    entry->second.fStamp = fIdleTicks;
    entry->second.fFiles.clear();
    const auto records = parseCloudListing(answer);
    for (const auto& [name, stamp] : records)
        entry->second.fFiles.emplace(name, stamp);
    const std::string list = sharedPresetsListText(records);
    fStore->setString(fSharedPresetsListId, list.data(), static_cast<int>(list.size()));
}

void cGUICloud::saveTextResourceWithStamp(const std::string& iDomain, const std::string& iFileName,
                                          const std::string& iText)
{
    iQuilloGlobals& globals = fProcedures.globals();
    globals.saveTextResource("user", copyName(iDomain, iFileName).c_str(), false, iText);
    // operator[] creates the domain's entry, with stamp 0, if none exists yet.
    const std::map<std::string, int>& files = fSharedPresets[iDomain].fFiles;
    const auto found = files.find(iFileName);
    // A file missing from the cached listing gets the text "local file" instead of a number.
    const std::string stamp = found != files.end() ? std::to_string(found->second) : "local file";
    globals.saveTextResource("user", stampName(iDomain, iFileName).c_str(), false, stamp);
}
