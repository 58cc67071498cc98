/*
 * Moves a store's named parameter set to and from a name-to-text state map. getPlugState writes
 * each member's string, or its float as exact text. setPlugState first checks the state's product
 * against the store's own and compatible products. It then gives each member its stated value or,
 * when that value is missing or unreadable, its Default attribute. It ends by writing the optional
 * damage flag and incrementing SetStateCounter. Host-exposed floats are held to 0 .. 1 on the way
 * in.
 */
#include "engine/Gui/PlugState.h"

#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"
#include "platform/common/StringUtils.h"
#include "platform/common/cCsvTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// "%.9g" whatever the locale: nine digits bring every float back exactly.
std::string stateFloatText(float iValue)
{
    char text[32];
    // to_chars writes no terminator, so the string ends at result.ptr; nine significant digits
    // with sign, point and exponent fit in 32 bytes.
    const auto result =
        std::to_chars(text, text + sizeof text, static_cast<double>(iValue), std::chars_format::general, 9);
    return std::string(text, result.ptr);
}

std::vector<int32_t> setMembers(const std::shared_ptr<Model::iStore>& iStore, const char* iSetName)
{
    std::vector<int32_t> ids;
    Model::readParamSet(iStore, Model::nameToIdThrowOnFail(iStore, iSetName), ids);
    return ids;
}

// A state without a product name is refused, and so is any state when this store names no product:
// there is nothing to check it against.
bool acceptsProduct(const std::shared_ptr<Model::iStore>& iStore, const PlugWrap::tStateMap& iState)
{
    const auto stated = iState.find("StateProductName");
    const int ownId = iStore->lookupId("StateProductName");
    // Both the stated name and the store's StateProductName must exist before any comparison.
    if (stated == iState.end() || ownId == -1)
        return false;
    std::string own;
    iStore->getString(ownId, own);
    if (stated->second == own)
        return true;
    const int compatibleId = iStore->lookupId("StateCompatibleProducts");
    if (compatibleId == -1)
        return false;
    std::string compatible;
    iStore->getString(compatibleId, compatible);
    // The compatible list is read as the CSV's first row: with "A,B", a state naming B is
    // accepted.
    cCsvTable table(compatible.c_str(), static_cast<int>(compatible.size()), ',', '"', '\r', '\n');
    for (int column = 0; column < table.GetNumColumns(); ++column)
        if (stated->second == table.GetString(0, column))
            return true;
    return false;
}

// A float's text as a whole, in the "C" locale; blanks before and after it (a line end a hand-edited
// preset keeps) are no damage.
bool readStateFloat(const std::string& iText, float& oValue)
{
    // Only trailing blanks are cut: "0.5\r\n" is read as 0.5, while an empty or all-blank text
    // finds no end and is refused.
    const size_t end = iText.find_last_not_of(" \t\n\v\f\r");
    double value = 0.0;
    if (end == std::string::npos || !StringToDouble(iText.substr(0, end + 1), value))
        return false;
    oValue = static_cast<float>(value);
    return true;
}
} // namespace

void getPlugState(const std::shared_ptr<Model::iStore>& iStore, PlugWrap::tStateMap& oState,
                  const char* iSetName)
{
    QRV_TRACE_SCOPE("getPlugState");
    for (int32_t id : setMembers(iStore, iSetName))
    {
        const std::string name = iStore->idToName(id);
        std::string text;
        if (iStore->isString(id))
            iStore->getString(id, text);
        else
            text = stateFloatText(iStore->getFloat(id));
        QRV_TRACE("%s = %s", name.c_str(), text.c_str());
        oState[name] = text;
    }
}

float toHostRange(float iValue)
{
    return std::clamp(iValue, 0.0f, 1.0f);
}

std::vector<int32_t> hostExposedIds(const std::shared_ptr<Model::iStore>& iStore)
{
    std::vector<int32_t> ids;
    // Without the set, no value is clamped.
    if (iStore->lookupId("Set_HostExposed") != -1)
        ids = setMembers(iStore, "Set_HostExposed");
    return ids;
}

eStateValue applyStateValue(const std::shared_ptr<Model::iStore>& iStore, int32_t iId,
                            const std::string& iText, const std::vector<int32_t>& iHostExposed)
{
    if (iStore->isString(iId))
    {
        QRV_TRACE("%s = %s", iStore->idToName(iId), iText.c_str());
        // String parameters take the text unchecked and always count as applied.
        iStore->setString(iId, iText.c_str(), -1);
        return eStateValue_Applied;
    }
    // Read leniently, a damaged text would be 0 and silence whatever it names; a NaN would compare equal
    // to every later value and freeze the parameter. Both restore like a missing value.
    float value = 0.0f;
    if (!readStateFloat(iText, value))
        return eStateValue_NotNumber;
    if (!std::isfinite(value))
        return eStateValue_NotFinite;
    QRV_TRACE("%s = %s", iStore->idToName(iId), iText.c_str());
    // A host-exposed 1.7 becomes 1.0; other floats keep any finite value.
    if (std::find(iHostExposed.begin(), iHostExposed.end(), iId) != iHostExposed.end())
        value = toHostRange(value);
    iStore->setFloat(iId, value);
    return eStateValue_Applied;
}

cStateOutcome setPlugState(const std::shared_ptr<Model::iStore>& iStore, iQuilloGlobals& iGlobals,
                           const PlugWrap::tStateMap& iState, const char* iSetName,
                           PlugWrap::tStateMap* oUnapplied)
{
    QRV_TRACE_SCOPE("setPlugState");
    const std::vector<int32_t> members = setMembers(iStore, iSetName);
    const int counterId = Model::nameToIdThrowOnFail(iStore, "SetStateCounter");
    cStateOutcome outcome;
    // A refused state returns before any store write, so the counter and the damage flag stay as
    // they were.
    if (!acceptsProduct(iStore, iState))
        return outcome;
    outcome.fApplied = true;
    const std::vector<int32_t> hostExposed = hostExposedIds(iStore);
    // Starts as the whole state; erasing each member's name leaves only the entries that name no
    // member.
    if (oUnapplied)
        *oUnapplied = iState;
    int damaged = 0;
    std::string firstDamaged;
    for (int32_t id : members)
    {
        const std::string name = iStore->idToName(id);
        // Erased even when its value proves damaged, so damaged values are counted below instead
        // of being reported as unapplied.
        if (oUnapplied)
            oUnapplied->erase(name);
        const auto entry = iState.find(name);
        if (entry != iState.end())
        {
            const eStateValue applied = applyStateValue(iStore, id, entry->second, hostExposed);
            if (applied == eStateValue_Applied)
                continue;
            // Only unreadable text counts as damage, and the post-increment keeps the first such
            // name; a non-finite number takes its default without being counted.
            if (applied == eStateValue_NotNumber && damaged++ == 0)
                firstDamaged = name;
        }
        // Reached when the value is missing, unreadable or not finite.
        QRV_TRACE("not in state: %s (will be set to default)", name.c_str());
        if (iStore->isString(id))
        {
            std::string text;
            iGlobals.getAttributeString(iStore, id, "Default", text, nullptr);
            iStore->setString(id, text.c_str(), -1);
        }
        else
            iStore->setFloat(id, iGlobals.getAttributeFloat(iStore, id, "Default", 0.0f));
    }
    outcome.fDamaged = damaged > 0;
    if (outcome.fDamaged)
        LogMessage("setPlugState: damaged state, %d values are no numbers and take their defaults (%s first)",
                   damaged, firstDamaged.c_str());
    // Written on every accepted state, so a load without damage clears a flag that an earlier load
    // set.
    if (const int damagedId = iStore->lookupId("SetStateDamaged"); damagedId != -1)
        iStore->setFloat(damagedId, outcome.fDamaged ? 1.0f : 0.0f);
    // Incremented once, after every member has been written.
    iStore->setFloat(counterId, iStore->getFloat(counterId) + 1.0f);
    return outcome;
}
