#pragma once
// The process-wide services as graphrun offers them: no resources (every resource call fails), and the
// audio scratch pad registration, so that a recorder in the graph can register.
#include "engine/QuilloGlobals/iQuilloGlobals.h"

class cGraphrunGlobals : public iQuilloGlobals
{
public:
    void getTextResource(const char*, const char*, bool, std::string&) override { refuse(); }
    bool resourceExists(const char*, const char*, bool) override { return false; }
    bool isResourceLocked(const char*, const char*, bool) override { return false; }
    void saveTextResource(const char*, const char*, bool, const std::string&) override { refuse(); }
    void removeResource(const char*, const char*, bool) override { refuse(); }
    int64_t getResourceSize(const char*, const char*, bool) override { refuse(); }
    std::string getResourceModifiedTime(const char*, const char*, bool) override { refuse(); }
    std::string getResourceHash(const char*, const char*, bool) override { refuse(); }
    void getFlatFileList(const char*, const char*, bool, std::vector<std::string>&) override {}
    void writeModelDebugDump(std::shared_ptr<Model::iStore>&, bool, std::vector<int>*) override {}
    iAudioScratchPad* getAudioScratchPad() override { return fAudioScratchPad; }
    void setAudioScratchPad(iAudioScratchPad* iPad) override { fAudioScratchPad = iPad; }

private:
    [[noreturn]] static void refuse();

    iAudioScratchPad* fAudioScratchPad = nullptr;
};
