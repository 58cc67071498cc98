#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/cQuilloGlobals.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/QuilloGlobals/ModelAttributes.h"
#include "engine/QuilloGlobals/ModelStoreFromParams.h"
#include "engine/QuilloGlobals/QuilloGlobalsScanners.h"
#include "engine/QuilloGlobals/iQuilloHTTP.h"
#include "engine/QuilloResources/ResourceNames.h"
#include "engine/QuilloResources/cIOResourceInstance.h"
#include "engine/QuilloResources/cInterProcessLock.h"
#include "engine/QuilloResources/cResourceLock.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/audio/KVShared/cMidiScratchPad.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OmxFiles.h"
#include "platform/common/StringUtils.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

namespace
{

// The process-wide pointer and every object built, released or not, while any holder keeps it. Never
// destroyed: a library's unload hook runs after the static objects are gone when the host exits without
// unloading it. The mutex lets any thread take the globals while the message thread releases them, and
// makes one object of two first calls.
struct cGlobalsRegistry
{
    std::mutex fMutex;
    std::weak_ptr<iQuilloGlobals> fShared;
    std::vector<std::weak_ptr<iQuilloGlobals>> fBuilt;
};

cGlobalsRegistry& globalsRegistry()
{
    static cGlobalsRegistry* sRegistry = new cGlobalsRegistry();
    return *sRegistry;
}

// Whether stderr has heard that there is no kit, or no content: a host makes the globals again each time its
// last instance closed (a scan opens and closes it many times), and its terminal needs the line once.
std::atomic<bool> gNoKitOnStderr{false};
std::atomic<bool> gNoContentOnStderr{false};
std::atomic<bool> gMissingContentReportedByCaller{false};

std::atomic<int64_t> gLogFileTimeForTests{0};

// Why the domain's folder cannot take files, as "cannot make FOLDER (REASON)"; empty when it can (it is
// there, or its missing levels can be made when first written). Nothing is made here.
std::string folderProblem(cIOResourceInstance& iIO, const char* iDomain)
{
    std::u16string folder;
    // "user" and "logs" lie in the Documents folder, which the machine gives only with a HOME.
    if (!iIO.findResourcePath(iDomain, nullptr, folder))
        return "cannot make ~/Documents/ (HOME is not set)";
    std::string reason;
    const OmxFiles::Path level = OmxFiles::findUnmakeableFolder(OmxFiles::Path(folder), reason);
    if (level.isEmpty())
        return std::string();
    return "cannot make " + UTF8FromWideString(level.getFullPathWithSeparator()) + " (" + reason + ")";
}

// Says each line once a process: a host builds the globals again each time its last instance closed.
void sayOnce(const std::string& iLine)
{
    static std::mutex sMutex;
    static std::set<std::string>* sSaid = new std::set<std::string>();
    {
        std::lock_guard<std::mutex> lock(sMutex);
        if (!sSaid->insert(iLine).second)
            return;
    }
    LogMessage("%s", iLine.c_str());
}

} // namespace

cGlobalsLogFile openGlobalsLogFile()
{
    SetAlertCaption(getProductName());
    cGlobalsLogFile result;
    const auto io = std::make_shared<cIOResourceInstance>();
    result.fIO = io;
    result.fNoUserFolder = folderProblem(*io, "user");
    result.fNoLogFile = folderProblem(*io, "logs");
    // Playing needs neither: without a place for the log, its lines go to the console and nothing is
    // locked. The log's first line makes its folders, so a start that logs nothing leaves none.
    if (!result.fNoLogFile.empty())
    {
        SetLogFile("");
        return result;
    }
    // A start that ended without releasing (a host's scan, an aborted export) left its log's lock file.
    cInterProcessLock::removeUnheldFiles(cInterProcessLock::fileNameOf(makeResourceLockName("logs", "")));
    result.fLogFile = std::make_shared<cLogFileClaim>(io, gLogFileTimeForTests.load());
    SetLogFile(result.fLogFile->getPath(), result.fLogFile);
    return result;
}

void setLogFileTimeForTests(int64_t iSeconds)
{
    gLogFileTimeForTests.store(iSeconds);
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
    : fIOResourceInstance(iLogFile.fIO), fLogFile(iLogFile.fLogFile)
{
    reportMissingFolders(iLogFile);
    fProcessSlotLock.take();
    fHttpLibrary.emplace();
    fMidiScratchPad = createMidiScratchPad(kMidiScratchPadCapacity);

    {
        cFileExtensionsScanner luaInit(&fLuaInitFiles, true);
        fScanPrefix = "app:";
        scanDomain("app", &luaInit, "luaInit");
    }
    const bool reported = gMissingContentReportedByCaller.load();
    if (!reported && !resourceExists("app", "Boot.lua", true))
        reportNoContent();
    {
        cKPInfoScanner kitPieces(&fKitPieceIds);
        fScanPrefix = "sound:";
        scanDomain("sound", &kitPieces, "kpinfo");
    }
    if (!fKitPieceIds.empty())
        loadStacks();
    else if (!reported)
        reportNoKit();
    fScanPrefix = "user:";
    scanDomain("user", nullptr, nullptr);
    if (!fKitPieceIds.empty())
    {
        applyPitchFiles();
        fSampleManager->Start();
    }
}

cQuilloGlobals::~cQuilloGlobals() = default;

void cQuilloGlobals::reportMissingFolders(const cGlobalsLogFile& iLogFile)
{
    const std::string& user = iLogFile.fNoUserFolder;
    const std::string& log = iLogFile.fNoLogFile;
    const char kConsole[] = "; log lines go to standard error";
    if (!user.empty() && user == log)
        sayOnce("user presets and the log file are not available: " + user + kConsole);
    else
    {
        if (!user.empty())
            sayOnce("user presets are not available: " + user);
        if (!log.empty())
            sayOnce("the log file is not available: " + log + kConsole);
    }
}

void cQuilloGlobals::reportNoContent()
{
    // Without its scripts an instance boots as an empty shell that hosts can still scan: each log says
    // where the content was looked for, and so does stderr once a process.
    const std::string line =
        "no content found: Boot.lua is not in " +
        UTF8FromWideString(fIOResourceInstance->getResourcePath("app", nullptr)) +
        " (the app domain; a build stages it in installData/installData_app beside the library)";
    LogMessage("%s", line.c_str());
    // A log that writes to standard error (a tool's) has just said it there.
    if (!LogReachesStandardError() && !gNoContentOnStderr.exchange(true))
        std::fprintf(stderr, "%s\n", line.c_str());
}

void cQuilloGlobals::reportNoKit()
{
    // The plug-in then stays silent: each log says why, and so does stderr once a process, where a user
    // who runs a host (or the offline host) from a terminal looks.
    const std::string line = "no kit found in " + getKitFolder();
    LogMessage("%s", line.c_str());
    // A log that writes to standard error (a tool's) has just said it there.
    if (!LogReachesStandardError() && !gNoKitOnStderr.exchange(true))
        std::fprintf(stderr, "%s\n", line.c_str());
}

std::string cQuilloGlobals::getKitFolder()
{
    // A "sound" folder that is not there names where a user puts the kit: the content beside the library.
    std::u16string folder = fIOResourceInstance->getResourcePath("sound", nullptr);
    if (!OmxFiles::Path(folder).isDirectory())
        folder = getInstallDataFolder() + u"installData_sound/";
    return UTF8FromWideString(folder);
}

void SetMissingContentReportedByCaller(bool iOn)
{
    gMissingContentReportedByCaller.store(iOn);
}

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
    cGlobalsRegistry& registry = globalsRegistry();
    std::lock_guard<std::mutex> lock(registry.fMutex);
    if (std::shared_ptr<iQuilloGlobals> existing = registry.fShared.lock())
        return existing;
    auto made = std::make_shared<cQuilloGlobals>(openGlobalsLogFile());
    registry.fShared = made;
    std::erase_if(registry.fBuilt,
                  [](const std::weak_ptr<iQuilloGlobals>& iBuilt) { return iBuilt.expired(); });
    registry.fBuilt.push_back(made);
    setClearCacheAction(&releaseQuilloGlobals);
    return made;
}

std::shared_ptr<iQuilloGlobals> findQuilloGlobals()
{
    cGlobalsRegistry& registry = globalsRegistry();
    std::lock_guard<std::mutex> lock(registry.fMutex);
    return registry.fShared.lock();
}

std::vector<std::shared_ptr<iQuilloGlobals>> findAllQuilloGlobals()
{
    cGlobalsRegistry& registry = globalsRegistry();
    std::lock_guard<std::mutex> lock(registry.fMutex);
    std::vector<std::shared_ptr<iQuilloGlobals>> alive;
    for (const std::weak_ptr<iQuilloGlobals>& built : registry.fBuilt)
        if (std::shared_ptr<iQuilloGlobals> object = built.lock())
            alive.push_back(std::move(object));
    return alive;
}

void releaseQuilloGlobals()
{
    cGlobalsRegistry& registry = globalsRegistry();
    std::lock_guard<std::mutex> lock(registry.fMutex);
    registry.fShared.reset();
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
