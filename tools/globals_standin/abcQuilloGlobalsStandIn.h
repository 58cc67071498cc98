#pragma once
// The base of the globals stand-ins of tools and tests that run without the globals library: the
// scratch pads are served, every other operation is refused with "<owner>: <operation>() is not
// available" unless the stand-in overrides it. A program links the globals library or a stand-in,
// never both.
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/KVShared/cMidiScratchPad.h"

#include <stdexcept>
#include <string>

class abcQuilloGlobalsStandIn : public iQuilloGlobals
{
public:
    explicit abcQuilloGlobalsStandIn(const char* iOwner) : fOwner(iOwner) {}

    // Overrides that return a value compile without a return statement because refuse() is
    // [[noreturn]]: control cannot reach the end of the body.
    std::shared_ptr<Model::iStore> createModelStore(int) override { refuse("createModelStore"); }
    void setAttributeFloat(const std::shared_ptr<Model::iStore>&, int, const char*, float) override
    {
        refuse("setAttributeFloat");
    }
    void setAttributeString(const std::shared_ptr<Model::iStore>&, int, const char*, const char*) override
    {
        refuse("setAttributeString");
    }
    float getAttributeFloat(const std::shared_ptr<Model::iStore>&, int, const char*, float) override
    {
        refuse("getAttributeFloat");
    }
    void getAttributeString(const std::shared_ptr<Model::iStore>&, int, const char*, std::string&,
                            const char*) override
    {
        refuse("getAttributeString");
    }
    std::shared_ptr<iSharedUserResource>
    getSharedUserResource(const char*, const char*, bool, tUserResourceCreator, const void*, int) override
    {
        refuse("getSharedUserResource");
    }
    void getRawResource(const char*, const char*, bool, std::vector<uint8_t>&) override
    {
        refuse("getRawResource");
    }
    void getTextResource(const char*, const char*, bool, std::string&) override { refuse("getTextResource"); }
    bool resourceExists(const char*, const char*, bool) override { refuse("resourceExists"); }
    std::shared_ptr<cResourceLock> lockResource(const char*, const char*, bool) override
    {
        refuse("lockResource");
    }
    bool isResourceLocked(const char*, const char*, bool) override { refuse("isResourceLocked"); }
    void saveTextResource(const char*, const char*, bool, const std::string&) override
    {
        refuse("saveTextResource");
    }
    void saveRawResource(const char*, const char*, bool, const void*, int) override
    {
        refuse("saveRawResource");
    }
    void removeResource(const char*, const char*, bool) override { refuse("removeResource"); }
    void setPermissionsRecursive(const char*, const char*, bool) override
    {
        refuse("setPermissionsRecursive");
    }
    int64_t getResourceSize(const char*, const char*, bool) override { refuse("getResourceSize"); }
    std::string getResourceModifiedTime(const char*, const char*, bool) override
    {
        refuse("getResourceModifiedTime");
    }
    std::string getResourceHash(const char*, const char*, bool) override { refuse("getResourceHash"); }
    bool execute(const char*, const char*, const char*, const char*, bool) override { refuse("execute"); }
    std::shared_ptr<iZRResourceInputStream> openResource(const char*, const char*, bool) override
    {
        refuse("openResource");
    }
    void getFlatFileList(const char*, const char*, bool, std::vector<std::string>&) override
    {
        refuse("getFlatFileList");
    }
    void writeModelDebugDump(std::shared_ptr<Model::iStore>&, bool, std::vector<int>*) override
    {
        refuse("writeModelDebugDump");
    }
    // No kit pieces: no manager and no stacks (asked on the audio thread, so nothing is thrown).
    std::shared_ptr<iAESampleManager> getSampleManager() override { return {}; }
    std::shared_ptr<iMultiSample> findStack(int, int) override { return {}; }
    // No name maps to a stroke type: every name gives -1.
    int strokeTypeNameToId(const std::string&) override { return -1; }
    // Returns the same pad on each call, so whatever one caller pushes another can pop.
    std::shared_ptr<iMidiScratchPad> getMidiScratchPad() override { return fMidiScratchPad; }
    iAudioScratchPad* getAudioScratchPad() override { return fAudioScratchPad; }
    void setAudioScratchPad(iAudioScratchPad* iPad) override { fAudioScratchPad = iPad; }
    const std::vector<std::string>& getLuaInitFiles() override { return fLuaInitFiles; }
    iIOResourceInstance* getIOResourceInstance() override { refuse("getIOResourceInstance"); }

protected:
    // It is const so any override can call it; for example, owner "graphrun" and operation
    // "execute" give "graphrun: execute() is not available".
    [[noreturn]] void refuse(const char* iOperation) const
    {
        throw std::runtime_error(fOwner + ": " + iOperation + "() is not available");
    }

    std::string fOwner;
    std::shared_ptr<iMidiScratchPad> fMidiScratchPad = createMidiScratchPad(kMidiScratchPadCapacity);
    iAudioScratchPad* fAudioScratchPad = nullptr;
    // getLuaInitFiles returns this by reference, so a derived class that fills it changes what
    // callers see.
    std::vector<std::string> fLuaInitFiles;
};
