#pragma once
// A registration context of up to 8192 listeners; releasing it removes all of its registrations.

namespace Model
{

class iObserverHandle
{
public:
    virtual ~iObserverHandle() = default;
};

} // namespace Model
