#pragma once
// One request run in the background: retried while the answer is "ConnectionFailed", then delivered
// into a string parameter of a model store. The owner stops it (which aborts a transfer in progress)
// and waits for the thread before releasing it; the thread is never killed.
#include "engine/QuilloGlobals/iQuilloHTTP.h"
#include "platform/common/OmxThreads.h"

#include <atomic>
#include <memory>
#include <string>

namespace Model
{
class iStore;
}

class cHttpDownloadAsync : public OmxThreads::Thread
{
public:
    static constexpr int kTryTimeoutMs = 30000;

    cHttpDownloadAsync(const std::shared_ptr<Model::iStore>& iStore, const std::string& iResultName,
                       const std::shared_ptr<iQuilloHTTP>& iHttp, const std::string& iUrl,
                       const tHttpFields& iFields, bool iPost, int iAttempts,
                       int iTryTimeoutMs = kTryTimeoutMs);
    // Stops and waits for a started thread.
    ~cHttpDownloadAsync() override;

    // Asks the thread to end: no further try, the transfer in progress aborted, no answer delivered. // [any]
    void requestStop();
    // requestStop, then waits for the thread to end.
    void stopAndWait();

    void run() override; // [worker]

private:
    std::shared_ptr<Model::iStore> fStore;
    std::string fResultName;
    std::string fUrl;
    tHttpFields fFields;
    int fPost;
    int fAttempts;
    std::shared_ptr<iQuilloHTTP> fHttp;
    std::atomic<int32_t> fStopRequested{0};
    int fTryTimeoutMs;
    std::atomic<bool> fStarted{false};
};
