#pragma once
// The process-wide services as graphrun offers them: no resources (every resource call fails), and the
// scratch pads, so that a recorder in the graph can register.
#include "tools/globals_standin/abcQuilloGlobalsStandIn.h"

class cGraphrunGlobals : public abcQuilloGlobalsStandIn
{
public:
    cGraphrunGlobals() : abcQuilloGlobalsStandIn("graphrun") {}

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

private:
    using abcQuilloGlobalsStandIn::refuse;
    [[noreturn]] static void refuse();
};
