/*
 * Tests Model::cLiveObjectRegistry, which hands out 64-bit handles for (address, kind) pairs up to
 * a fixed capacity. `resolve` gives back the address only for a live handle of the matching kind,
 * and null for a removed, reused or forged handle. It also tests `writeHandlesToBlob` and the two
 * `resolveHandlesFromBlob` overloads. These store handles as raw 64-bit words in a string
 * parameter and report how many of them did not resolve, or how many words the blob holds.
 */
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/cLiveObjectRegistry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace
{

constexpr uint32_t kRoot = 0x524F4F54;   // 'ROOT'
constexpr uint32_t kSample = 0x534D504C; // 'SMPL'

using tHandle = Model::cLiveObjectRegistry::tHandle;

// One forged-handle case. `fName` becomes the test name suffix, and `PrintTo` lets gtest print the
// case.
struct cForgedCase
{
    const char* fName;
    // Made from a live handle of slot 0, so forgeries sit next to a real object.
    tHandle (*fForge)(tHandle iLive, const void* iAddress);
};

void PrintTo(const cForgedCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class ForgedHandles : public ::testing::TestWithParam<cForgedCase>
{
};

TEST_P(ForgedHandles, NeverResolve)
{
    Model::cLiveObjectRegistry registry(4);
    int object = 0;
    tHandle live = registry.add(&object, kRoot);
    // The real handle must resolve first, so a null result below comes from the forgery alone.
    ASSERT_EQ(registry.resolveAs<int>(live, kRoot), &object);
    EXPECT_EQ(registry.resolve(GetParam().fForge(live, &object), kRoot), nullptr);
}

// Each case alters the live handle or ignores it. There is zero, the object's own address, +1 or
// +2 shifted into the bits from 32 up, +4 or +1 in the low bits of a capacity-4 registry, and
// every bit set.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForgedHandles,
    ::testing::Values(
        cForgedCase{"Zero", [](tHandle, const void*) { return tHandle{0}; }},
        cForgedCase{"RawAddress", [](tHandle, const void* iAddress) { return tHandle(uintptr_t(iAddress)); }},
        cForgedCase{"OtherGeneration", [](tHandle iLive, const void*) { return iLive + (tHandle{2} << 32); }},
        cForgedCase{"FreeGeneration", [](tHandle iLive, const void*) { return iLive + (tHandle{1} << 32); }},
        cForgedCase{"SlotBeyondCapacity", [](tHandle iLive, const void*) { return iLive + 4; }},
        cForgedCase{"UnusedSlot", [](tHandle iLive, const void*) { return iLive + 1; }},
        cForgedCase{"AllBits", [](tHandle, const void*) { return ~tHandle{0}; }}),
    [](const auto& iInfo) { return iInfo.param.fName; });

TEST(LiveObjectRegistry, HandlesResolveOnlyToTheirKindAndOnlyWhileLive)
{
    Model::cLiveObjectRegistry registry(2);
    int root = 0, sample = 0;
    tHandle rootHandle = registry.add(&root, kRoot);
    tHandle sampleHandle = registry.add(&sample, kSample);
    // Both adds succeeded, so both slots of the capacity-2 registry are taken.
    EXPECT_EQ(registry.getNumLive(), 2);
    // A live handle asked for as another kind resolves to null.
    EXPECT_EQ(registry.resolve(rootHandle, kSample), nullptr);
    EXPECT_EQ(registry.resolveAs<int>(sampleHandle, kSample), &sample);
    // With both slots live, a third add throws.
    EXPECT_THROW(registry.add(&root, kRoot), std::runtime_error); // full
    // A null object is refused even before fullness matters.
    EXPECT_THROW(registry.add(nullptr, kRoot), std::runtime_error);

    EXPECT_TRUE(registry.remove(rootHandle));
    // A second remove of the same handle reports false instead of throwing.
    EXPECT_FALSE(registry.remove(rootHandle));
    EXPECT_EQ(registry.resolve(rootHandle, kRoot), nullptr);
    // The slot comes back with a new generation: the old handle stays dead.
    int next = 0;
    tHandle nextHandle = registry.add(&next, kRoot);
    // The freed slot is reused, but the new handle differs from the old one, so the stale handle
    // stays unresolvable.
    EXPECT_NE(nextHandle, rootHandle);
    EXPECT_EQ(registry.resolve(rootHandle, kRoot), nullptr);
    EXPECT_EQ(registry.resolveAs<int>(nextHandle, kRoot), &next);
}

TEST(LiveObjectRegistry, BlobsCarryHandlesThatReadersCheck)
{
    auto store = Model::createStore(10);
    int id = store->createObject("AudioRootPtr", Model::eObjectKind_String);
    Model::cLiveObjectRegistry& registry = store->getLiveObjects();
    int first = 0, second = 0;
    tHandle a = registry.add(&first, kRoot);
    tHandle b = registry.add(&second, kRoot);
    Model::writeHandlesToBlob(store, id, {a, b});
    std::vector<void*> objects;
    // 0 means every handle in the blob resolved; the vector receives their addresses in blob
    // order.
    EXPECT_EQ(Model::resolveHandlesFromBlob(store, id, kRoot, objects), 0);
    EXPECT_EQ(objects, (std::vector<void*>{&first, &second}));

    // A script writes an address of its choosing, and the first root goes away.
    registry.remove(a);
    // Three words: a raw address, the handle removed just above, and the live handle `b`.
    const uint64_t forged[] = {uint64_t(uintptr_t(&first)), a, b};
    store->setString(id, forged, sizeof(forged));
    // Two of the three fail. The vector is refilled rather than appended to, holding only the
    // resolved `&second`.
    EXPECT_EQ(Model::resolveHandlesFromBlob(store, id, kRoot, objects), 2);
    EXPECT_EQ(objects, (std::vector<void*>{&second}));
    // Asking for the wrong kind leaves all three unresolved and the vector empty.
    EXPECT_EQ(Model::resolveHandlesFromBlob(store, id, kSample, objects), 3);
    EXPECT_TRUE(objects.empty());
}

TEST(LiveObjectRegistry, BoundedBlobReadFillsAtMostTheCapAndCountsEveryHandle)
{
    auto store = Model::createStore(10);
    int id = store->createObject("SampleSourcePtr", Model::eObjectKind_String);
    Model::cLiveObjectRegistry& registry = store->getLiveObjects();
    int first = 0, second = 0, third = 0;
    tHandle a = registry.add(&first, kSample);
    tHandle b = registry.add(&second, kSample);
    tHandle c = registry.add(&third, kRoot);
    tHandle handles[2] = {};
    void* objects[2] = {};

    Model::writeHandlesToBlob(store, id, {a, c, b});
    // This overload returns the blob's total handle count, 3, but fills only the first two
    // entries. Handles are copied even when unresolved, and objects of another kind come back
    // null.
    EXPECT_EQ(Model::resolveHandlesFromBlob(store, id, kSample, handles, objects, 2), 3);
    EXPECT_EQ(handles[0], a);
    EXPECT_EQ(handles[1], c);
    EXPECT_EQ(objects[0], &first);
    EXPECT_EQ(objects[1], nullptr); // another kind

    // A trailing part of a handle is not a handle; an empty blob holds none.
    const uint8_t bytes[12] = {};
    // 12 bytes hold one whole 8-byte handle and a 4-byte tail. The count is 1, and that all-zero
    // handle does not resolve.
    store->setString(id, bytes, sizeof(bytes));
    EXPECT_EQ(Model::resolveHandlesFromBlob(store, id, kSample, handles, objects, 2), 1);
    EXPECT_EQ(objects[0], nullptr);
    // A null, zero-length blob holds no handles.
    store->setString(id, nullptr, 0);
    EXPECT_EQ(Model::resolveHandlesFromBlob(store, id, kSample, handles, objects, 2), 0);
    Model::writeHandlesToBlob(store, id, {b});
    // The single handle overwrites entry 0 with its object.
    EXPECT_EQ(Model::resolveHandlesFromBlob(store, id, kSample, handles, objects, 2), 1);
    EXPECT_EQ(objects[0], &second);
}

} // namespace
