/*
 * Runs one HTTP request on its own thread, trying up to fAttempts times while the answer equals
 * kConnectionFailed, then writes the last answer into the store's string parameter named
 * fResultName. The stop flag is handed to the HTTP object at construction, so a stop also aborts a
 * transfer in progress.
 */
#include "engine/QuilloGlobals/cHttpDownloadAsync.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/iStore.h"

#include <exception>

cHttpDownloadAsync::cHttpDownloadAsync(const std::shared_ptr<Model::iStore>& iStore,
                                       const std::string& iResultName,
                                       const std::shared_ptr<iQuilloHTTP>& iHttp, const std::string& iUrl,
                                       const tHttpFields& iFields, bool iPost, int iAttempts,
                                       int iTryTimeoutMs)
    : fStore(iStore), fResultName(iResultName), fUrl(iUrl), fFields(iFields), fPost(iPost ? 1 : 0),
      fAttempts(iAttempts), fHttp(iHttp), fTryTimeoutMs(iTryTimeoutMs)
{
    // The HTTP object is shared and may outlive this object, so the destructor clears this
    // pointer, but only after the join.
    fHttp->setStopFlag(&fStopRequested);
}

cHttpDownloadAsync::~cHttpDownloadAsync()
{
    stopAndWait();
    fHttp->setStopFlag(nullptr);
}

void cHttpDownloadAsync::requestStop()
{
    fStopRequested.store(1);
}

void cHttpDownloadAsync::stopAndWait()
{
    requestStop();
    if (isRunning())
        join();
}

void cHttpDownloadAsync::run()
{
    try
    {
        std::string answer;
        // With fAttempts of 0 or less, no request is made and an empty answer is delivered.
        for (int i = 0; i < fAttempts;)
        {
            if (fStopRequested.load())
                return;
            QRV_TRACE("cHttpDownloadAsync::run() %d %s", i, fUrl.c_str());
            fHttp->request(answer, fUrl, fFields, fPost != 0, fTryTimeoutMs);
            ++i;
            // For example, with fAttempts 3 and two failed connections, the third answer is
            // delivered. If all three fail, kConnectionFailed itself is delivered.
            if (answer != kConnectionFailed)
                break;
        }
        // A stop during the last try drops its (aborted) answer.
        if (fStopRequested.load())
            return;
        // An unknown name throws here; the handler below logs it and nothing is written.
        const int id = Model::nameToIdThrowOnFail(fStore, fResultName.c_str());
        fStore->setString(id, answer.c_str(), -1);
    }
    catch (const std::exception& e)
    {
        // Nothing above this thread could catch it: log it and end the thread, not the process.
        LogMessage("cHttpDownloadAsync::run() %s", e.what());
    }
}
