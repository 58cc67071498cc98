#pragma once

#include "engine/QuilloGlobals/iSharedUserResource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Model
{
class iStore;
}
class cResourceLock;
class iIOResourceInstance;
class iZRResourceInputStream;
// The audio layer's interfaces (platform/audio/KVShared, a higher layer than the Lua bridge this object
// is handed to): declared only; their users include them.
class iAESampleManager;
class iMultiSample;
class iMidiScratchPad;
class iAudioScratchPad;

// The process-wide services object: the model store from the parameter table, attribute parameters,
// resources by domain and name, resource locks, the user-resource cache, the kit-piece and stack
// registries, the scratch pads and the model debug dump. Shared by every instance, block, script
// environment and GUI window of the process through getQuilloGlobals. Domains, names and extensions are
// UTF-8 zero-terminated texts; a flat name is a bare file name found through the index of the domain's
// files, a non-flat name a path below the domain's folder. Failures are std::runtime_error texts.
class iQuilloGlobals
{
public:
    // A new store of that capacity filled from the parameter table "Params.csv" of "app".
    virtual std::shared_ptr<Model::iStore> createModelStore(int iNumReservedObjects) = 0;
    // The attribute of a parameter is the parameter named after it, "." and the attribute word; the
    // setters create it when absent, the getters give the default then.
    virtual void setAttributeFloat(const std::shared_ptr<Model::iStore>& iStore, int iId,
                                   const char* iAttribute,
                                   float iValue) = 0; // [any]
    virtual void setAttributeString(const std::shared_ptr<Model::iStore>& iStore, int iId,
                                    const char* iAttribute,
                                    const char* iText) = 0; // [any]
    virtual float getAttributeFloat(const std::shared_ptr<Model::iStore>& iStore, int iId,
                                    const char* iAttribute,
                                    float iDefault) = 0; // [any]
    // No default (null) gives the empty text for a missing attribute.
    virtual void getAttributeString(const std::shared_ptr<Model::iStore>& iStore, int iId,
                                    const char* iAttribute, std::string& oText,
                                    const char* iDefault) = 0; // [any]

    // The cached entry of the resource key, made with the creator and a copy of the context when absent;
    // nothing is read before its first acquire. Message thread only.
    virtual std::shared_ptr<iSharedUserResource>
    getSharedUserResource(const char* iDomain, const char* iName, bool iFlat, tUserResourceCreator iCreator,
                          const void* iContext, int iContextSize) = 0;
    // The resource's bytes followed by one zero byte.
    virtual void getRawResource(const char* iDomain, const char* iName, bool iFlat,
                                std::vector<uint8_t>& oBytes) = 0;
    // The resource's text, up to its first zero byte.
    virtual void getTextResource(const char* iDomain, const char* iName, bool iFlat, std::string& oText) = 0;
    virtual bool resourceExists(const char* iDomain, const char* iName, bool iFlat) = 0;
    // The resource's named, machine-wide lock when it could be taken at once, else empty.
    virtual std::shared_ptr<cResourceLock> lockResource(const char* iDomain, const char* iName,
                                                        bool iFlat) = 0;
    // Whether the resource's named, machine-wide lock is held.
    virtual bool isResourceLocked(const char* iDomain, const char* iName, bool iFlat) = 0;
    virtual void saveTextResource(const char* iDomain, const char* iName, bool iFlat,
                                  const std::string& iText) = 0;
    virtual void saveRawResource(const char* iDomain, const char* iName, bool iFlat, const void* iData,
                                 int iSize) = 0;
    // Deletes the file, or the folder with everything below it.
    virtual void removeResource(const char* iDomain, const char* iName, bool iFlat) = 0;
    virtual void setPermissionsRecursive(const char* iDomain, const char* iName, bool iFlat) = 0;
    virtual int64_t getResourceSize(const char* iDomain, const char* iName, bool iFlat) = 0;
    // The last-write time as "%Y-%m-%d - %H-%M-%S".
    virtual std::string getResourceModifiedTime(const char* iDomain, const char* iName, bool iFlat) = 0;
    // The MD5 digest of the resource's bytes as 32 lower-case hexadecimal digits.
    virtual std::string getResourceHash(const char* iDomain, const char* iName, bool iFlat) = 0;
    // Starts a program ("exe", "exe_bg"), opens a document ("file") or a web address ("web").
    virtual bool execute(const char* iKind, const char* iDomain, const char* iSpec, const char* iParameters,
                         bool iElevate) = 0;
    // A stream over the resource; empty when it is missing.
    virtual std::shared_ptr<iZRResourceInputStream> openResource(const char* iDomain, const char* iName,
                                                                 bool iFlat) = 0;
    // Appends the names of the domain's files with the extension.
    virtual void getFlatFileList(const char* iDomain, const char* iExtension, bool iFlat,
                                 std::vector<std::string>& oNames) = 0;
    // Writes the parameters (all, or those of iIds) as text into "Settings/model_debug.txt".
    virtual void writeModelDebugDump(std::shared_ptr<Model::iStore>& iStore, bool iForce,
                                     std::vector<int>* iIds) = 0;

    // The sample manager; empty when no kit pieces were found.
    virtual std::shared_ptr<iAESampleManager> getSampleManager() = 0; // [any]
    // The stack registered for the kit piece and stroke type, or empty. Reads the registry, which is
    // complete before the object is handed out, without a lock or an allocation beyond the reference.
    virtual std::shared_ptr<iMultiSample> findStack(int iKitPieceId, int iStrokeTypeId) = 0; // [audio]
    // The id of a stroke type text, -1 when it has none.
    virtual int strokeTypeNameToId(const std::string& iText) = 0; // [any]
    // The process's MIDI scratch pad, made with the globals; never empty.
    virtual std::shared_ptr<iMidiScratchPad> getMidiScratchPad() = 0; // [any]
    // The registered audio scratch pad, not owned; none until one registers. Called on the message
    // thread, like the registration.
    virtual iAudioScratchPad* getAudioScratchPad() = 0;
    // Registers the pad, replacing an earlier one; none withdraws the registration.
    virtual void setAudioScratchPad(iAudioScratchPad* iPad) = 0;
    // The names of the "app" domain's "luaInit" scripts, in scan order.
    virtual const std::vector<std::string>& getLuaInitFiles() = 0; // [any]
    // The resource I/O object of the process; owned by the globals.
    virtual iIOResourceInstance* getIOResourceInstance() = 0; // [any]

    virtual ~iQuilloGlobals() = default;
};
