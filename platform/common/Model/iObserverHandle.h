#pragma once
// A registration context of up to 8192 listeners; releasing it removes all of its registrations.

namespace Model
{

class iObserverHandle
{
public:
    virtual ~iObserverHandle() = default;

    // The store whose own handle this is (null for handles of any other kind): the store recognises its
    // handles with one load, where the audio thread dispatches dozens of them every block.
    const void* getMaker() const { return fMaker; }

protected:
    iObserverHandle() = default;
    explicit iObserverHandle(const void* iMaker) : fMaker(iMaker) {}

private:
    const void* const fMaker = nullptr;
};

} // namespace Model
