#pragma once
// The process-wide services object. Everything but the user-resource cache, the audio scratch pad
// registration and the MIDI scratch pad's contents is filled during construction on the message thread
// and only read afterwards.
#include "engine/QuilloGlobals/cInterProcessInstallScopedLock.h"
#include "engine/QuilloGlobals/cLogFileClaim.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "engine/QuilloResources/ResourceCatalogs.h"
#include "engine/QuilloResources/cScanForResources.h"
#include "platform/audio/KVShared/iAESampleManager.h"
#include "platform/audio/KVShared/iAudioScratchPad.h"
#include "platform/audio/KVShared/iMidiScratchPad.h"
#include "platform/audio/KVShared/iMultiSample.h"
#include "platform/common/OmxThreads.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class cQuilloGlobalsCachedUserResource;

// What the log file step hands to the constructor: the I/O instance, the log file's name with its lock
// (taken at the log's first line; none without a log file), and why the user's folders cannot take files
// ("cannot make FOLDER (REASON)", empty when they can).
struct cGlobalsLogFile
{
    std::shared_ptr<iIOResourceInstance> fIO;
    std::shared_ptr<cLogFileClaim> fLogFile;
    std::string fNoUserFolder;
    std::string fNoLogFile;
};

// Plans the log file's name and sets it as the log's, locking nothing and making no folder: the log's
// first line takes the name, or the next free one, with its lock, and makes the folders. Clears the lock
// files of earlier starts' logs whose process ended without releasing them. Where the logs folder cannot
// be made there is no log file: lines go to the console.
cGlobalsLogFile openGlobalsLogFile();
// The time the log file is named after, in seconds since 1970 (tests); 0 restores the current time.
void setLogFileTimeForTests(int64_t iSeconds);

class cQuilloGlobals final : public iQuilloGlobals, public iScanForResourcesAction
{
public:
    explicit cQuilloGlobals(const cGlobalsLogFile& iLogFile);
    ~cQuilloGlobals() override;

    std::shared_ptr<Model::iStore> createModelStore(int iNumReservedObjects) override;
    void setAttributeFloat(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                           float iValue) override;
    void setAttributeString(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                            const char* iText) override;
    float getAttributeFloat(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                            float iDefault) override;
    void getAttributeString(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                            std::string& oText, const char* iDefault) override;

    std::shared_ptr<iSharedUserResource> getSharedUserResource(const char* iDomain, const char* iName,
                                                               bool iFlat, tUserResourceCreator iCreator,
                                                               const void* iContext,
                                                               int iContextSize) override;
    void getRawResource(const char* iDomain, const char* iName, bool iFlat,
                        std::vector<uint8_t>& oBytes) override;
    void getTextResource(const char* iDomain, const char* iName, bool iFlat, std::string& oText) override;
    bool resourceExists(const char* iDomain, const char* iName, bool iFlat) override;
    std::shared_ptr<cResourceLock> lockResource(const char* iDomain, const char* iName, bool iFlat) override;
    bool isResourceLocked(const char* iDomain, const char* iName, bool iFlat) override;
    void saveTextResource(const char* iDomain, const char* iName, bool iFlat,
                          const std::string& iText) override;
    void saveRawResource(const char* iDomain, const char* iName, bool iFlat, const void* iData,
                         int iSize) override;
    void removeResource(const char* iDomain, const char* iName, bool iFlat) override;
    void setPermissionsRecursive(const char* iDomain, const char* iName, bool iFlat) override;
    int64_t getResourceSize(const char* iDomain, const char* iName, bool iFlat) override;
    std::string getResourceModifiedTime(const char* iDomain, const char* iName, bool iFlat) override;
    std::string getResourceHash(const char* iDomain, const char* iName, bool iFlat) override;
    bool execute(const char* iKind, const char* iDomain, const char* iSpec, const char* iParameters,
                 bool iElevate) override;
    std::shared_ptr<iZRResourceInputStream> openResource(const char* iDomain, const char* iName,
                                                         bool iFlat) override;
    void getFlatFileList(const char* iDomain, const char* iExtension, bool iFlat,
                         std::vector<std::string>& oNames) override;
    void writeModelDebugDump(std::shared_ptr<Model::iStore>& iStore, bool iForce,
                             std::vector<int>* iIds) override;

    std::shared_ptr<iAESampleManager> getSampleManager() override;
    std::shared_ptr<iMultiSample> findStack(int iKitPieceId, int iStrokeTypeId) override; // [audio]
    int strokeTypeNameToId(const std::string& iText) override;
    std::shared_ptr<iMidiScratchPad> getMidiScratchPad() override;
    iAudioScratchPad* getAudioScratchPad() override;
    void setAudioScratchPad(iAudioScratchPad* iPad) override;
    const std::vector<std::string>& getLuaInitFiles() override;
    iIOResourceInstance* getIOResourceInstance() override;

    // The flat index: every record of the constructor's scans of "app", "sound" and "user".
    void onResourceFound(const std::string& iPath, const std::string& iName,
                         const cResourceCatalogEntry& iEntry) override;

    // What the construction found, for tools and tests.
    int getProcessSlot() const { return fProcessSlotLock.getSlot(); }
    std::vector<int> getKitPieceIds() const { return {fKitPieceIds.begin(), fKitPieceIds.end()}; }
    // Where the kit belongs: the "sound" folder, or the one beside the library when that is not there.
    std::string getKitFolder();
    // The stroke type ids with a stack of the kit piece, ascending.
    std::vector<int> getStrokeTypeIds(int iKitPieceId) const;
    // The bytes of a resource key followed by one zero; "no such file" when it is missing.
    void reloadResourceFromDisk(const std::string& iKey, std::vector<uint8_t>& oBytes);

    static std::string makeResourceKey(const char* iDomain, const char* iName, bool iFlat);

private:
    using tStackRegistry = std::map<int, std::map<int, std::shared_ptr<iMultiSample>>>;
    friend class cAEStackScanner;

    std::shared_ptr<iZRResourceInputStream> getResourceSpec(const char* iDomain, const char* iName,
                                                            bool iFlat, bool iQuiet);
    std::string getFlatResourceFolder(bool iFlat, const std::string& iKey);
    // The folder a write puts in front of a name; a flat name that lies inside a packed file has no
    // writable place and raises an error naming its key.
    std::string writableFolder(const char* iOperation, const char* iDomain, const char* iName, bool iFlat);
    void scanDomain(const char* iDomain, iScanForResourcesAction* iExtra, const char* iExtension);
    void loadStacks();
    // "no kit found in FOLDER": in the log of each globals object, on stderr once a process.
    void reportNoKit();
    void reportNoContent();
    // One line, once a process, naming what is missing for want of the user's folders and why.
    void reportMissingFolders(const cGlobalsLogFile& iLogFile);
    void applyPitchFiles();

    std::set<int> fKitPieceIds;
    tStackRegistry fStacks;
    std::map<std::string, int> fStrokeTypes;
    OmxThreads::Mutex fResourceMutex;
    std::map<std::string, cResourceCatalogEntry> fPackedEntries;
    std::map<std::string, std::string> fFlatFolders;
    std::map<std::string, std::shared_ptr<cQuilloGlobalsCachedUserResource>> fSharedUserResources;
    std::vector<std::string> fLuaInitFiles;
    std::shared_ptr<iIOResourceInstance> fIOResourceInstance;
    std::shared_ptr<cLogFileClaim> fLogFile; // holds the log file's lock once its first line took it
    std::string fScanPrefix;
    std::shared_ptr<iAESampleManager> fSampleManager;
    std::shared_ptr<iMidiScratchPad> fMidiScratchPad;
    iAudioScratchPad* fAudioScratchPad = nullptr;
    cInterProcessInstallScopedLock fProcessSlotLock;
    // Declared last: the HTTP library's clean-up is the first step of the destruction.
    struct cHttpLibrary
    {
        cHttpLibrary();
        ~cHttpLibrary();
    };
    std::optional<cHttpLibrary> fHttpLibrary;
};
