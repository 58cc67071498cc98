#pragma once
// The readers of hand-over blobs, by store and blob id: one live reader per blob, so that one reader's
// acknowledgement cannot free what another still reads, and the publisher can ask that reader whether it
// still holds a handle.
#include <map>
#include <mutex>
#include <utility>

namespace Block
{

template <class tReader> class cBlobReaderClaims
{
public:
    // False when a live reader has the blob already.
    bool claim(const void* iStore, int iBlobId, const tReader* iReader)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fClaimed.insert({{iStore, iBlobId}, iReader}).second;
    }
    void release(const void* iStore, int iBlobId)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fClaimed.erase({iStore, iBlobId});
    }
    // The answer of iAsk for the blob's reader, asked under the lock that keeps the reader from going;
    // false without a reader.
    template <class tAsk> bool askReader(const void* iStore, int iBlobId, tAsk iAsk)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        const auto found = fClaimed.find({iStore, iBlobId});
        return found != fClaimed.end() && iAsk(*found->second);
    }

private:
    std::mutex fMutex;
    std::map<std::pair<const void*, int>, const tReader*> fClaimed;
};

} // namespace Block
