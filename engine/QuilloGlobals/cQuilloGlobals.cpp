#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/cQuilloGlobals.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/QuilloGlobals/ModelAttributes.h"
#include "engine/QuilloGlobals/ModelStoreFromParams.h"
#include "engine/QuilloGlobals/QuilloGlobalsScanners.h"
#include "engine/QuilloGlobals/iQuilloHTTP.h"
#include "engine/QuilloResources/ResourceNames.h"
#include "engine/QuilloResources/cResourceLock.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/audio/KVShared/cMidiScratchPad.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OmxFiles.h"
#include "platform/common/StringUtils.h"

#include <mutex>

namespace
{

// Guards the process-wide pointer: any thread may take the globals while the message thread releases
// them, and two first calls make one object.
std::mutex gGlobalsMutex;
std::weak_ptr<iQuilloGlobals> gGlobals;

std::string logFileName()
{
    return formatTimeStamp(0) + " Plugin" + " Log.txt";
}

// Makes every missing folder of the chain: a home may lack the folders above the logs.
void createFolderChain(const OmxFiles::Path& iFolder)
{
    if (iFolder.isEmpty() || iFolder.isDirectory())
        return;
    const OmxFiles::Path parent = iFolder.getParent();
    if (parent.getFullPath() != iFolder.getFullPath())
        createFolderChain(parent);
    iFolder.createDirectory();
}

} // namespace

cGlobalsLogFile openGlobalsLogFile()
{
    SetAlertCaption(getProductName());
    cGlobalsLogFile result;
    result.fIO = createIOResourceInstance();
    createFolderChain(OmxFiles::Path(result.fIO->getResourcePath("logs", nullptr)));
    std::string name = logFileName();
    result.fLock = result.fIO->lock("logs", name.c_str());
    if (!result.fLock)
    {
        // Another object holds this second's name: a name from the time after the pause never empties
        // the other's log.
        OmxThreads::sleep(1000);
        name = logFileName();
        result.fLock = result.fIO->lock("logs", name.c_str());
    }
    SetLogFile(UTF8FromWideString(result.fIO->getResourcePath("logs", name.c_str())));
    return result;
}

cQuilloGlobals::cHttpLibrary::cHttpLibrary()
{
    httpGlobalInit();
}

cQuilloGlobals::cHttpLibrary::~cHttpLibrary()
{
    httpGlobalCleanup();
}

cQuilloGlobals::cQuilloGlobals(const cGlobalsLogFile& iLogFile)
    : fIOResourceInstance(iLogFile.fIO), fLogFileLock(iLogFile.fLock)
{
    fProcessSlotLock.take();
    fHttpLibrary.emplace();
    fMidiScratchPad = createMidiScratchPad(kMidiScratchPadCapacity);

    {
        cFileExtensionsScanner luaInit(&fLuaInitFiles, true);
        fScanPrefix = "app:";
        scanDomain("app", &luaInit, "luaInit");
    }
    {
        cKPInfoScanner kitPieces(&fKitPieceIds);
        fScanPrefix = "sound:";
        scanDomain("sound", &kitPieces, "kpinfo");
    }
    if (!fKitPieceIds.empty())
        loadStacks();
    fScanPrefix = "user:";
    scanDomain("user", nullptr, nullptr);
    if (!fKitPieceIds.empty())
    {
        applyPitchFiles();
        fSampleManager->Start();
    }
}

cQuilloGlobals::~cQuilloGlobals() = default;

void cQuilloGlobals::scanDomain(const char* iDomain, iScanForResourcesAction* iExtra, const char* iExtension)
{
    cScanForResources scanner;
    scanner.addAction(this, nullptr);
    if (iExtra)
        scanner.addAction(iExtra, iExtension);
    scanner.scan(fIOResourceInstance.get(), iDomain, false);
}

std::shared_ptr<iQuilloGlobals> getQuilloGlobals()
{
    std::lock_guard<std::mutex> lock(gGlobalsMutex);
    if (std::shared_ptr<iQuilloGlobals> existing = gGlobals.lock())
        return existing;
    auto made = std::make_shared<cQuilloGlobals>(openGlobalsLogFile());
    gGlobals = made;
    setClearCacheAction(&releaseQuilloGlobals);
    return made;
}

std::shared_ptr<iQuilloGlobals> findQuilloGlobals()
{
    std::lock_guard<std::mutex> lock(gGlobalsMutex);
    return gGlobals.lock();
}

void releaseQuilloGlobals()
{
    std::lock_guard<std::mutex> lock(gGlobalsMutex);
    gGlobals.reset();
}

std::shared_ptr<Model::iStore> cQuilloGlobals::createModelStore(int iNumReservedObjects)
{
    return createModelStoreFromParams(*this, iNumReservedObjects);
}

void cQuilloGlobals::setAttributeFloat(const std::shared_ptr<Model::iStore>& iStore, int iId,
                                       const char* iAttribute, float iValue)
{
    ::setAttributeFloat(iStore, iId, iAttribute, iValue);
}

void cQuilloGlobals::setAttributeString(const std::shared_ptr<Model::iStore>& iStore, int iId,
                                        const char* iAttribute, const char* iText)
{
    ::setAttributeString(iStore, iId, iAttribute, iText);
}

float cQuilloGlobals::getAttributeFloat(const std::shared_ptr<Model::iStore>& iStore, int iId,
                                        const char* iAttribute, float iDefault)
{
    return ::getAttributeFloat(iStore, iId, iAttribute, iDefault);
}

void cQuilloGlobals::getAttributeString(const std::shared_ptr<Model::iStore>& iStore, int iId,
                                        const char* iAttribute, std::string& oText, const char* iDefault)
{
    ::getAttributeString(iStore, iId, iAttribute, oText, iDefault);
}

std::shared_ptr<iMidiScratchPad> cQuilloGlobals::getMidiScratchPad()
{
    return fMidiScratchPad;
}

iAudioScratchPad* cQuilloGlobals::getAudioScratchPad()
{
    return fAudioScratchPad;
}

void cQuilloGlobals::setAudioScratchPad(iAudioScratchPad* iPad)
{
    fAudioScratchPad = iPad;
}

const std::vector<std::string>& cQuilloGlobals::getLuaInitFiles()
{
    return fLuaInitFiles;
}

iIOResourceInstance* cQuilloGlobals::getIOResourceInstance()
{
    return fIOResourceInstance.get();
}
