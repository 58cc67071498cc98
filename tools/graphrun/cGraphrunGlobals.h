#pragma once
// The process-wide services as graphrun offers them: no resources (every resource call fails), and the
// MIDI scratch pad and the audio scratch pad registration, so that the recorders in the graph can work.
#include "tools/globals_standin/abcQuilloGlobalsStandIn.h"

class cGraphrunGlobals : public abcQuilloGlobalsStandIn
{
public:
    cGraphrunGlobals() : abcQuilloGlobalsStandIn("graphrun") {}

    void getTextResource(const char*, const char*, bool, std::string&) override { refuseResources(); }
    bool resourceExists(const char*, const char*, bool) override { return false; }
    bool isResourceLocked(const char*, const char*, bool) override { return false; }
    void saveTextResource(const char*, const char*, bool, const std::string&) override { refuseResources(); }
    void removeResource(const char*, const char*, bool) override { refuseResources(); }
    int64_t getResourceSize(const char*, const char*, bool) override { refuseResources(); }
    std::string getResourceModifiedTime(const char*, const char*, bool) override { refuseResources(); }
    std::string getResourceHash(const char*, const char*, bool) override { refuseResources(); }
    void getFlatFileList(const char*, const char*, bool, std::vector<std::string>&) override {}
    void writeModelDebugDump(std::shared_ptr<Model::iStore>&, bool, std::vector<int>*) override {}

private:
    [[noreturn]] static void refuseResources();
};
