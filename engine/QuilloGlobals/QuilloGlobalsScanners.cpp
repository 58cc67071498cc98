/*
 * Implements the globals' scan actions: kit-piece ids read from file names, file lists by
 * extension, and sample stacks built through the installed stack maker for ids in the given
 * kit-piece set. Named stroke types are registered as each file is found; numbered ones are held
 * per id until finish registers them, filling each id's range with copies offset in key.
 */
#include "engine/QuilloGlobals/QuilloGlobalsScanners.h"
#include "engine/QuilloGlobals/SamplerMakers.h"
#include "engine/QuilloResources/ResourceCatalogs.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"
#include "platform/common/ZRExceptions.h"

#include <stdexcept>

namespace
{

size_t fieldStart(const std::string& iName)
{
    return (iName.size() > 3 && iName[2] == '-' && iName[3] == '-') ? 12 : 0;
}

} // namespace

int stackIdFromFileName(const std::string& iName)
{
    int32_t id = 0;
    // Six characters from the field start must parse as an integer; std::string::substr throws
    // std::out_of_range when the start lies past the name's end.
    if (!StringToInt(iName.substr(fieldStart(iName), 6), id))
        throw xZRException("Invalid id in stack file name: " + iName);
    return id;
}

std::string stackTypeFromFileName(const std::string& iName)
{
    // Skips the separator at offset 6; a shorter name gives fewer than three characters.
    return iName.substr(fieldStart(iName) + 7, 3);
}

void cKPInfoScanner::onResourceFound(const std::string&, const std::string& iName,
                                     const cResourceCatalogEntry&)
{
    fKitPieceIds->insert(stackIdFromFileName(iName));
}

void cFileExtensionsScanner::onResourceFound(const std::string& iPath, const std::string& iName,
                                             const cResourceCatalogEntry&)
{
    // The path and name are joined as they are, with no separator added.
    if (!iName.empty())
        fOut->push_back(fNamesOnly ? iName : iPath + iName);
}

cAEStackScanner::cAEStackScanner(tStackRegistry* iStacks, std::map<std::string, int>* iStrokeTypes,
                                 iAESampleManager* iSampleManager, const std::set<int>* iKitPieceIds)
    : fStacks(iStacks), fStrokeTypes(iStrokeTypes), fSampleManager(iSampleManager), fKitPieceIds(iKitPieceIds)
{
}

void cAEStackScanner::onResourceFound(const std::string&, const std::string& iName,
                                      const cResourceCatalogEntry& iEntry)
{
    if (iName.empty())
        return;
    // Parsed before the kit-piece check, so a malformed id throws even for a file that would be
    // skipped.
    const int id = stackIdFromFileName(iName);
    const std::string typeText = stackTypeFromFileName(iName);
    int32_t number = 0;
    // A type text such as "036" is numbered (36); one that does not parse is a named stroke type.
    const bool numbered = StringToInt(typeText, number);
    if (!fKitPieceIds->count(id))
        return;
    QRV_TRACE("Loading stack: %s", iName.c_str());
    cStackRecord record{iName, typeText, ReadResourceText(*iEntry.openFile())};
    if (numbered)
    {
        // A later file with the same id and number replaces the earlier record.
        fNumericTypes[id].insert(number);
        fNumericRecords[id][number] = std::move(record);
    }
    else
        registerStack(record, id, 0);
}

void cAEStackScanner::finish()
{
    for (const auto& [id, numbers] : fNumericTypes)
    {
        const std::vector<int> sorted(numbers.begin(), numbers.end());
        // Targets from 12 up to the lowest copy the lowest: with lowest 20, targets 12-19 get key
        // offsets -8 to -1.
        for (int target = 12; target < sorted.front(); ++target)
            registerRangedStack(sorted.front(), target, id);
        for (size_t i = 0; i + 1 < sorted.size(); ++i)
        {
            const int below = sorted[i];
            const int above = sorted[i + 1];
            // A target in the first 34% of a gap copies the lower stack, the rest the upper: for
            // 20 and 30 the step is 0.1, so 20-23 copy 20 and 24-29 copy 30 with offsets -6 to -1.
            const float step = 1.0f / static_cast<float>(above - below);
            for (int target = below; target < above; ++target)
            {
                const float way = static_cast<float>(target - below) * step;
                registerRangedStack(static_cast<double>(way) < 0.34 ? below : above, target, id);
            }
        }
        const int highest = sorted.back();
        // The highest covers itself and up to 45 above, never past 120: a highest of 100 fills
        // 100-120.
        for (int target = highest; target < highest + 46 && target <= 120; ++target)
            registerRangedStack(highest, target, id);
    }
    fNumericTypes.clear();
    fNumericRecords.clear();
}

void cAEStackScanner::registerRangedStack(int iSourceNumber, int iTargetNumber, int iKitPieceId)
{
    // A copy, so the renamed type and name leave the stored record unchanged.
    cStackRecord record = fNumericRecords[iKitPieceId][iSourceNumber];
    if (iTargetNumber != iSourceNumber)
    {
        record.fType = StringPrintf("%03d", iTargetNumber);
        record.fName += " Ranged generated";
    }
    registerStack(record, iKitPieceId, iTargetNumber - iSourceNumber);
}

void cAEStackScanner::registerStack(const cStackRecord& iRecord, int iKitPieceId, int iKeyOffset)
{
    auto type = fStrokeTypes->find(iRecord.fType);
    // An unseen type text takes the map's size as its index, so indices run 0, 1, 2 in first-seen
    // order.
    if (type == fStrokeTypes->end())
        type = fStrokeTypes->emplace(iRecord.fType, static_cast<int>(fStrokeTypes->size())).first;
    const tCreateStack createStack = getSamplerMakers().fCreateStack;
    // The maker is read for each stack, so a stack found while none is installed throws; a later
    // stack for the same id and type replaces the earlier one.
    if (!createStack)
        QRV_THROW(std::runtime_error("No sampler installed to read the stack " + iRecord.fName));
    (*fStacks)[iKitPieceId][type->second] =
        createStack(iRecord.fName, iRecord.fText, 1, 16.0f, iKeyOffset, fSampleManager);
}
