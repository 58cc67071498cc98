#pragma once
// Small fakes for the model tests: an observer that records its calls.
#include "platform/common/Model/iObserver.h"

#include <functional>
#include <utility>
#include <vector>

namespace qrvtest
{

// Records every objectChanged call and optionally reacts to it.
class cRecordingObserver : public Model::iObserver
{
public:
    void objectChanged(int iId, int iUserId) override
    {
        fCalls.emplace_back(iId, iUserId);
        if (fOnChange)
            fOnChange(iId, iUserId);
    }

    std::vector<std::pair<int, int>> fCalls;
    std::function<void(int, int)> fOnChange;
};

} // namespace qrvtest
