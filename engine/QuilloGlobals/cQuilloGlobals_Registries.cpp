/*
 * Builds the kit registries during construction and answers lookups on them. loadStacks asks the
 * installed sampler makers for a sample manager, seeds the stroke type names "000" to "126", and
 * lets a scan of the "sound" domain fill fStacks and fKitPieceIds through cAEStackScanner.
 * applyPitchFiles then reads each kit piece's flat "app" file "<id>_mods.txt" and scales the pitch
 * ratio of matching stacks by the cents it lists. It walks fKitPieceIds, so it has to run after
 * loadStacks, and findStack, getStrokeTypeIds and strokeTypeNameToId only read the maps these two
 * fill.
 */
#include "engine/QuilloGlobals/QuilloGlobalsScanners.h"
#include "engine/QuilloGlobals/SamplerMakers.h"
#include "engine/QuilloGlobals/cQuilloGlobals.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"
#include "platform/common/cCsvTable.h"

#include <cmath>
#include <stdexcept>

namespace
{

// A traced resource operation: its own scope and, while tracing, the RESOURCETRACE line.
void traceResource(const char* iOperation, const char* iDomain, const char* iName, bool iFlat)
{
    QRV_TRACE("RESOURCETRACE: %s(%s, %s, %s)", iOperation, iDomain, iName, iFlat ? "flat" : "non-flat");
}

} // namespace

void cQuilloGlobals::loadStacks()
{
    // Both makers are needed: one creates the sample manager the scan feeds, the other the stacks.
    const cSamplerMakers makers = getSamplerMakers();
    if (!makers.fCreateSampleManager || !makers.fCreateStack)
        QRV_THROW(std::runtime_error("Kit pieces were found in \"sound\" but no sampler is installed"));
    auto scanner = std::make_shared<cScanForResources>();
    fSampleManager = makers.fCreateSampleManager(scanner);
    // Names are zero-padded to three digits, so "007" maps to 7 while "7" is unknown to
    // strokeTypeNameToId.
    for (int type = 0; type <= 126; ++type)
        fStrokeTypes[StringPrintf("%03d", type)] = type;
    // The scanner holds pointers to these members and to a local object, so the scan and finish
    // must both complete inside this call.
    cAEStackScanner stacks(&fStacks, &fStrokeTypes, fSampleManager.get(), &fKitPieceIds);
    scanner->addAction(&stacks, "stackv3");
    scanner->scan(fIOResourceInstance.get(), "sound", false);
    stacks.finish();
}

void cQuilloGlobals::applyPitchFiles()
{
    for (const int kitPiece : fKitPieceIds)
    {
        const std::string name = StringPrintf("%d_mods.txt", kitPiece);
        {
            QRV_TRACE_SCOPE("resourceExists");
            traceResource("resourceExists", "app", name.c_str(), true);
            // A quiet lookup: a kit piece without a pitch file is skipped without a "Resource
            // missing" trace line.
            if (!getResourceSpec("app", name.c_str(), true, true))
                continue;
        }
        std::vector<uint8_t> bytes;
        {
            QRV_TRACE_SCOPE("getTextResource");
            traceResource("getTextResource", "app", name.c_str(), true);
            // The zero byte reloadResourceFromDisk appends makes the buffer a C string for the CSV
            // parser below.
            reloadResourceFromDisk(makeResourceKey("app", name.c_str(), true), bytes);
        }
        for (const cPitchAdjustment& adjustment :
             parsePitchAdjustments(reinterpret_cast<const char*>(bytes.data())))
        {
            // Adjustments compound with the current ratio: +1200 cents doubles it, -100 cents
            // multiplies it by about 0.944. A stroke type without a stack of this piece is
            // ignored.
            if (const std::shared_ptr<iMultiSample> stack = findStack(kitPiece, adjustment.fStrokeType))
                stack->SetPitchRatio(stack->GetPitchRatio() *
                                     std::pow(2.0, adjustment.fCents * (1.0 / 1200.0)));
        }
    }
}

std::vector<cPitchAdjustment> parsePitchAdjustments(const char* iText)
{
    std::vector<cPitchAdjustment> adjustments;
    const cCsvTableT<char> table(iText, -1, ',', '"', '\r', '\n');
    // Row 0 is never read; it is treated as a header.
    for (int row = 1; row < table.GetNumRows(); ++row)
    {
        const char* centsCell = table.GetString(row, 1);
        const double cents = AsciiToDouble(centsCell);
        // An empty cell or zero cents gives no entry.
        if (!*centsCell || cents == 0)
            continue;
        // A ratio that is not finite and positive ("nan", "inf", a huge number) would make the stack
        // play at no sensible rate.
        const double factor = std::pow(2.0, cents * (1.0 / 1200.0));
        if (!std::isfinite(factor) || factor <= 0)
            continue;
        // Only a whole number names a stroke type here: a name read as 0, or 127 (the first named type),
        // would adjust an unrelated stack.
        int32_t type = -1;
        // For example "5" is kept, "abc" fails to parse and "127" is out of range.
        if (!StringToInt(table.GetString(row, 0), type) || type < 0 || type > 126)
            continue;
        adjustments.push_back({type, cents});
    }
    return adjustments;
}

std::shared_ptr<iAESampleManager> cQuilloGlobals::getSampleManager()
{
    return fSampleManager;
}

std::shared_ptr<iMultiSample> cQuilloGlobals::findStack(int iKitPieceId, int iStrokeTypeId)
{
    // Complete before the object is handed out and never changed afterwards: no lock.
    const auto kitPiece = fStacks.find(iKitPieceId);
    if (kitPiece == fStacks.end())
        return {};
    const auto stack = kitPiece->second.find(iStrokeTypeId);
    return stack == kitPiece->second.end() ? nullptr : stack->second;
}

std::vector<int> cQuilloGlobals::getStrokeTypeIds(int iKitPieceId) const
{
    std::vector<int> ids;
    const auto kitPiece = fStacks.find(iKitPieceId);
    // An unknown kit piece gives an empty list.
    if (kitPiece != fStacks.end())
    {
        for (const auto& entry : kitPiece->second)
            ids.push_back(entry.first);
    }
    return ids;
}

int cQuilloGlobals::strokeTypeNameToId(const std::string& iText)
{
    QRV_TRACE_SCOPE("cQuilloGlobals::strokeTypeNameToId");
    const auto found = fStrokeTypes.find(iText);
    // Any text outside "000" to "126", such as "5", gives -1.
    return found == fStrokeTypes.end() ? -1 : found->second;
}
