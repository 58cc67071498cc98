#pragma once
// The binding of one string parameter by id, with its own text buffer that receives the value.
#include "platform/common/Model/cParamBinding.h"

#include <string>

namespace Model
{

class cStringWrap : public cParamBinding
{
public:
    // Like cFloatWrap::bind, always with the handle's default target.
    void bind(const std::shared_ptr<iStore>& iStore, int iId, const std::shared_ptr<iObserverHandle>& iHandle,
              int iUserId)
    {
        bindParam(iStore, iId, iHandle, iUserId, nullptr);
    }
    void unbind() { unbindParam(); }

    void set(const char* iText) { fStore->setString(fId, iText, -1); }
    // Valid until the next get or the wrap's destruction; one thread at a time.
    const char* get();

private:
    std::string fText;
};

} // namespace Model
