#pragma once
// Watches parameters: told the changed id and the user id given at registration, never the value.

namespace Model
{

class iObserver
{
public:
    virtual ~iObserver() = default;
    // Runs on the setter's thread (immediate handle) or the dispatcher's thread (deferred handle).
    virtual void objectChanged(int iId, int iUserId) = 0; // [any]
};

} // namespace Model
