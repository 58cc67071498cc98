#pragma once
// A registration context of up to 8192 listeners; releasing it removes all of its registrations.

namespace Model
{

class cInternalDataPerObserver;

class iObserverHandle
{
public:
    virtual ~iObserverHandle() = default;
    // Not copyable: a copy would carry another handle's tag.
    iObserverHandle(const iObserverHandle&) = delete;
    iObserverHandle& operator=(const iObserverHandle&) = delete;

    // The store whose own handle this is (null for handles of any other kind): the store recognises its
    // handles with one load, where the audio thread dispatches dozens of them every block.
    const void* getMaker() const { return fMaker; }

protected:
    iObserverHandle() = default;

private:
    // Only the store's own handle class sets the tag, so the store may take a tagged handle for one.
    friend class cInternalDataPerObserver;
    explicit iObserverHandle(const void* iMaker) : fMaker(iMaker) {}

    const void* const fMaker = nullptr;
};

} // namespace Model
