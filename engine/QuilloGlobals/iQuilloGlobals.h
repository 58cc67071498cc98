#pragma once

#include "engine/QuilloGlobals/iAudioScratchPad.h"
#include "engine/QuilloGlobals/iMidiScratchPad.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Model
{
class iStore;
}

// The process-wide services object: resources by domain and name, resource locks, the model debug dump.
// Shared by every instance, block, script environment and GUI window of the process through
// getQuilloGlobals. Domains, names and extensions are UTF-8 zero-terminated texts; a flat name is a bare
// file name found through the index of the domain's files, a non-flat name a path below the domain's
// folder. Failures are std::runtime_error texts.
class iQuilloGlobals
{
public:
    virtual ~iQuilloGlobals() = default;

    // The resource's text, up to its first zero byte.
    virtual void getTextResource(const char* iDomain, const char* iName, bool iFlat, std::string& oText) = 0;
    virtual bool resourceExists(const char* iDomain, const char* iName, bool iFlat) = 0;
    // Whether the resource's named, machine-wide lock is held.
    virtual bool isResourceLocked(const char* iDomain, const char* iName, bool iFlat) = 0;
    virtual void saveTextResource(const char* iDomain, const char* iName, bool iFlat,
                                  const std::string& iText) = 0;
    // Deletes the file, or the folder with everything below it.
    virtual void removeResource(const char* iDomain, const char* iName, bool iFlat) = 0;
    virtual int64_t getResourceSize(const char* iDomain, const char* iName, bool iFlat) = 0;
    // The last-write time as "%Y-%m-%d - %H-%M-%S".
    virtual std::string getResourceModifiedTime(const char* iDomain, const char* iName, bool iFlat) = 0;
    // The MD5 digest of the resource's bytes as 32 lower-case hexadecimal digits.
    virtual std::string getResourceHash(const char* iDomain, const char* iName, bool iFlat) = 0;
    // Appends the names of the domain's files with the extension.
    virtual void getFlatFileList(const char* iDomain, const char* iExtension, bool iFlat,
                                 std::vector<std::string>& oNames) = 0;
    // Writes the parameters (all, or those of iIds) as text into "Settings/model_debug.txt".
    virtual void writeModelDebugDump(std::shared_ptr<Model::iStore>& iStore, bool iForce,
                                     std::vector<int>* iIds) = 0;

    // The process's MIDI scratch pad, made with the globals; never empty.
    virtual std::shared_ptr<iMidiScratchPad> getMidiScratchPad() = 0; // [any]
    // The registered audio scratch pad, not owned; none until one registers. Called on the message
    // thread, like the registration.
    virtual iAudioScratchPad* getAudioScratchPad() = 0;
    // Registers the pad, replacing an earlier one; none withdraws the registration.
    virtual void setAudioScratchPad(iAudioScratchPad* iPad) = 0;
};

// The process-wide object, built when none is alive; never empty. Defined by the globals library alone:
// lower layers (the Lua bridge) use the object they are handed. Only the first call builds, and it is
// made on the message thread; later calls may come from any thread that runs a script.
std::shared_ptr<iQuilloGlobals> getQuilloGlobals();

// Stops sharing the current object: its holders keep it, the next getQuilloGlobals builds a new one.
void releaseQuilloGlobals();
