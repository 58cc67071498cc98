#pragma once
// The process slot: the first free one of 100 machine-wide named locks "QRV_Process/%02d", held for the
// globals object's lifetime; none (slot -1) when all are taken.
#include <memory>

class cInterProcessLock;

class cInterProcessInstallScopedLock
{
public:
    static constexpr int kNumSlots = 100;

    cInterProcessInstallScopedLock();
    ~cInterProcessInstallScopedLock();
    cInterProcessInstallScopedLock(const cInterProcessInstallScopedLock&) = delete;
    cInterProcessInstallScopedLock& operator=(const cInterProcessInstallScopedLock&) = delete;

    // Takes the first free slot, without waiting.
    void take();
    // Gives the slot up.
    void release();
    int getSlot() const { return fSlot; }

private:
    std::unique_ptr<cInterProcessLock> fLock;
    int fSlot = -1;
};
