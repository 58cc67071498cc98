#pragma once
// The one implementation of iString: bytes of any content, never changed once published.
#include "platform/common/Model/iString.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Model
{

class cString final : public iString
{
public:
    // Starts with no reference: the creator adds the first.
    cString(const void* iData, int iLength);

    bool isEqual(const iRefCounted* iOther) const override;
    void addRef() override;
    void release() override;

    int length() const override;
    void getString(std::string& oText) const override;
    int copyTo(void* oBuffer, int iMaxBytes) const override;

    const char* data() const { return fBytes.data(); } // [any]

private:
    ~cString() override = default;

    std::atomic<int32_t> fRefCount{0};
    std::vector<char> fBytes;
};

} // namespace Model
