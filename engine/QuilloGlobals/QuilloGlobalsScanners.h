#pragma once
// The globals' scan actions: kit-piece information files, files by extension, and the sample stack
// files with their range filling. Stack and kit-piece file names hold the kit-piece id in characters 0-5
// and the stroke type text in 7-9, or 12 characters further on when the 3rd and 4th are both "-".
#include "engine/QuilloResources/iScanForResources.h"
#include "platform/audio/KVShared/iMultiSample.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class iAESampleManager;

// The kit-piece id of a stack or kit-piece file name; "Invalid id in stack file name: " otherwise.
int stackIdFromFileName(const std::string& iName);
std::string stackTypeFromFileName(const std::string& iName);

// One row of a pitch adjustment file "%d_mods.txt" (a header row, then stroke type id and cents).
struct cPitchAdjustment
{
    int fStrokeType;
    double fCents;
};
// The rows that adjust a stack, in file order: a whole stroke type number 0-126 and cents other than 0
// whose ratio is finite and positive.
std::vector<cPitchAdjustment> parsePitchAdjustments(const char* iText);

class cKPInfoScanner final : public iScanForResourcesAction
{
public:
    explicit cKPInfoScanner(std::set<int>* iKitPieceIds) : fKitPieceIds(iKitPieceIds) {}
    void onResourceFound(const std::string& iPath, const std::string& iName,
                         const cResourceCatalogEntry& iEntry) override;

private:
    std::set<int>* fKitPieceIds;
};

class cFileExtensionsScanner final : public iScanForResourcesAction
{
public:
    cFileExtensionsScanner(std::vector<std::string>* iOut, bool iNamesOnly)
        : fOut(iOut), fNamesOnly(iNamesOnly)
    {
    }
    void onResourceFound(const std::string& iPath, const std::string& iName,
                         const cResourceCatalogEntry& iEntry) override;

private:
    std::vector<std::string>* fOut;
    bool fNamesOnly;
};

// Reads the stack files of the kit pieces found; named stroke types are registered at once, numbered ones
// after the scan by finish, which fills the gaps between them with pitched copies.
class cAEStackScanner final : public iScanForResourcesAction
{
public:
    using tStackRegistry = std::map<int, std::map<int, std::shared_ptr<iMultiSample>>>;

    struct cStackRecord
    {
        std::string fName;
        std::string fType;
        std::string fText;
    };

    cAEStackScanner(tStackRegistry* iStacks, std::map<std::string, int>* iStrokeTypes,
                    iAESampleManager* iSampleManager, const std::set<int>* iKitPieceIds);

    void onResourceFound(const std::string& iPath, const std::string& iName,
                         const cResourceCatalogEntry& iEntry) override;
    // Registers the numbered stacks and their ranged copies, then frees the records.
    void finish();

private:
    void registerStack(const cStackRecord& iRecord, int iKitPieceId, int iKeyOffset);
    void registerRangedStack(int iSourceNumber, int iTargetNumber, int iKitPieceId);

    tStackRegistry* fStacks;
    std::map<std::string, int>* fStrokeTypes;
    iAESampleManager* fSampleManager;
    const std::set<int>* fKitPieceIds;
    std::map<int, std::set<int>> fNumericTypes;
    std::map<int, std::map<int, cStackRecord>> fNumericRecords;
};
