#pragma once
// The name of a globals object's log file in the "logs" folder, settled and locked at the log's first
// line: the start's time ("DATE - TIME Plugin Log.txt"), or the same time with a counter
// ("DATE - TIME (2) Plugin Log.txt") when another holder has that name locked or a file already has it.
#include "platform/common/LogUtils.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class cResourceLock;
class iIOResourceInstance;

class cLogFileClaim final : public iLogFileClaim
{
public:
    // Plans the first name that is free now; nothing is kept locked or made.
    cLogFileClaim(std::shared_ptr<iIOResourceInstance> iIO, int64_t iStartTime);
    ~cLogFileClaim() override;

    // The log's path: the planned name until the first line, then the one it took. // [any]
    std::string getPath();
    // Takes the first free name with its lock: the planned one, unless another start took it meanwhile.
    // Without any lock to be had (no lock folder) the name is used unlocked; with every name taken the
    // path is empty: no log file. // [any]
    std::string claimLogFile() override;
    // The lock held on the name taken; empty before the first line or when no lock could be had. // [any]
    std::shared_ptr<cResourceLock> getLock();

    // "STAMP Plugin Log.txt" for the counter 1, "STAMP (N) Plugin Log.txt" for N from 2. // [any]
    static std::string nameFor(const std::string& iStamp, int iCounter);

private:
    // The first name no file has whose lock is free (taken into oLock when given); else, with no lock to be
    // had, the first name no file has; else, claiming, empty (no name is this start's).
    std::string findName(std::shared_ptr<cResourceLock>* oLock) const;
    bool hasFile(const std::string& iName) const;
    std::string pathOf(const std::string& iName) const;

    const std::shared_ptr<iIOResourceInstance> fIO;
    const std::string fStamp;
    std::mutex fMutex;
    std::string fPath;
    std::shared_ptr<cResourceLock> fLock;
    bool fClaimed = false;
};
