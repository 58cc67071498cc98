/*
 * Each call goes unchanged to fReal, a real store made by Model::createStore with the given
 * capacity and owned through a shared pointer. A test derives from this class, overrides only the
 * virtual calls where it must act, and reaches the real behaviour by calling fReal or the base
 * method. Values, listeners, notification queues and observer handles all live in fReal, so the
 * forwarder adds no state or ordering of its own.
 */
#pragma once
// A store that passes every call to a real one; tests override the calls at which they step in (a
// writer changing a value between two reads, a check made while a reader is inside a call).
#include "platform/common/Model/iStore.h"

#include <memory>
#include <string>
#include <vector>

namespace qrvtest
{

// Apart from fReal the class keeps nothing, so outside the overridden calls a test sees exactly
// what the real store does.
class ForwardingStore : public Model::iStore
{
public:
    // The capacity goes straight to Model::createStore; the forwarder owns the real store from
    // construction and needs no further setup.
    explicit ForwardingStore(int iCapacity) : fReal(Model::createStore(iCapacity)) {}

    int createObject(const char* iName, int iKind) override { return fReal->createObject(iName, iKind); }
    int lookupId(const char* iName) override { return fReal->lookupId(iName); }
    int getNumReservedObjects() const override { return fReal->getNumReservedObjects(); }
    int getNumObjects() const override { return fReal->getNumObjects(); }
    const char* idToName(int iId) const override { return fReal->idToName(iId); }
    bool isString(int iId) const override { return fReal->isString(iId); }
    void setFloat(int iId, float iValue) override { fReal->setFloat(iId, iValue); }
    float getFloat(int iId) const override { return fReal->getFloat(iId); }
    void setString(int iId, const void* iData, int iLength) override
    {
        fReal->setString(iId, iData, iLength);
    }
    void getString(int iId, std::string& oText) const override { fReal->getString(iId, oText); }
    int getBlob(int iId, void* oBuffer, int iMaxBytes) const override
    {
        return fReal->getBlob(iId, oBuffer, iMaxBytes);
    }
    int getLength(int iId) const override { return fReal->getLength(iId); }
    // The target itself is registered with fReal, not the forwarder, so notifications dispatched
    // later reach iTarget without passing through any override here.
    void addListener(const std::shared_ptr<Model::iObserverHandle>& iHandle, int iId, int iUserId,
                     Model::iObserver* iTarget) override
    {
        fReal->addListener(iHandle, iId, iUserId, iTarget);
    }
    void removeListener(const std::shared_ptr<Model::iObserverHandle>& iHandle, int iId) override
    {
        fReal->removeListener(iHandle, iId);
    }
    bool removeListenerOf(const std::shared_ptr<Model::iObserverHandle>& iHandle, int iId, int iUserId,
                          Model::iObserver* iTarget) override
    {
        return fReal->removeListenerOf(iHandle, iId, iUserId, iTarget);
    }
    // Dispatch runs entirely inside fReal; an override that must act before or after the listeners
    // run wraps this call.
    int dispatchNotifications(const std::shared_ptr<Model::iObserverHandle>& iHandle) override
    {
        return fReal->dispatchNotifications(iHandle);
    }
    bool hasPendingNotifications(const std::shared_ptr<Model::iObserverHandle>& iHandle) const override
    {
        return fReal->hasPendingNotifications(iHandle);
    }
    // A default argument on a virtual override is picked by the static type of the call, so a call
    // through an iStore pointer uses the interface's default for iWhile, not this one.
    void addTickListener(const std::shared_ptr<Model::iObserverHandle>& iHandle, int iId, int iUserId,
                         Model::iObserver* iTarget, const std::atomic<bool>* iWhile = nullptr) override
    {
        fReal->addTickListener(iHandle, iId, iUserId, iTarget, iWhile);
    }
    bool removeTickListenerOf(const std::shared_ptr<Model::iObserverHandle>& iHandle, int iId, int iUserId,
                              Model::iObserver* iTarget) override
    {
        return fReal->removeTickListenerOf(iHandle, iId, iUserId, iTarget);
    }
    bool setTick(int iId, float iValue) override { return fReal->setTick(iId, iValue); }
    uint32_t getNotificationMark(const std::shared_ptr<Model::iObserverHandle>& iHandle) const override
    {
        return fReal->getNotificationMark(iHandle);
    }
    // The mark is passed as given, so a test may take it from getNotificationMark on either this
    // object or fReal.
    int dispatchNotificationsWithTicks(const std::shared_ptr<Model::iObserverHandle>& iHandle,
                                       uint32_t iMark) override
    {
        return fReal->dispatchNotificationsWithTicks(iHandle, iMark);
    }
    // The handle comes from fReal, so handles made here work in every listener and dispatch call,
    // forwarded or direct.
    std::shared_ptr<Model::iObserverHandle> createObserverHandle(Model::iObserver* iTarget,
                                                                 bool iImmediate) override
    {
        return fReal->createObserverHandle(iTarget, iImmediate);
    }
    void setModelMonitor(bool iEnable, const std::vector<std::string>* iFilters) override
    {
        fReal->setModelMonitor(iEnable, iFilters);
    }
    bool enableModelMonitor(bool iEnable) override { return fReal->enableModelMonitor(iEnable); }
    Model::cLiveObjectRegistry& getLiveObjects() override { return fReal->getLiveObjects(); }
    int releaseRetiredValues() override { return fReal->releaseRetiredValues(); }
    void prefaultQueuesAhead() override { fReal->prefaultQueuesAhead(); }
    int getNumGivenUpWrites() const override { return fReal->getNumGivenUpWrites(); }

    // Public so a test can reach the real store directly, for example to change a value without
    // going through its own override.
    std::shared_ptr<Model::iStore> fReal;
};

} // namespace qrvtest
