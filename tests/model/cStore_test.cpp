/*
 * Tests the store's basic contract. Capacity N holds N - 1 names and refuses the next with a fixed
 * message. Lookups register nothing. String and blob values read back with their terminator
 * counted in the length. An equality rule decides which writes notify, and it is checked across
 * five float writers. Re-creating a name resets only strings, ids that were never handed out are
 * inert, and a held cValue keeps its own copy of a string.
 */
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/cStore.h"
#include "platform/common/Model/cStoreCalls.h"
#include "tests/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace
{

// The exact message createObject throws when the store is full. Tests compare it whole.
const char* const kFullText = "id+1>=fNumReservedObjects  (you need to set a higher fNumReservedObjects "
                              "(MaxModelObjects.txt))";

// Returns the runtime_error text from createObject, or an empty string when registration succeeds.
std::string registrationError(Model::iStore& ioStore, const char* iName)
{
    try
    {
        ioStore.createObject(iName, Model::eObjectKind_Float);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "";
}

// Capacity N holds N - 1 parameters; the refused name is not half-registered.
class StoreCapacity : public ::testing::TestWithParam<int>
{
};

TEST_P(StoreCapacity, HoldsOneLessThanItsCapacityAndRefusesCleanly)
{
    const int capacity = GetParam();
    auto store = Model::createStore(capacity);
    // Capacity 3 gives ids 0 and 1. Capacities 0 and 1 accept no name at all.
    const int expected = capacity > 0 ? capacity - 1 : 0;
    for (int i = 0; i < expected; ++i)
        EXPECT_EQ(store->createObject(("p" + std::to_string(i)).c_str(), Model::eObjectKind_Float), i);

    EXPECT_EQ(registrationError(*store, "refused"), kFullText);
    EXPECT_EQ(store->getNumObjects(), expected);
    EXPECT_EQ(store->lookupId("refused"), -1);
    // Asked again, it is refused again instead of answering with an id nobody owns.
    EXPECT_EQ(registrationError(*store, "refused"), kFullText);
    EXPECT_EQ(store->getNumReservedObjects(), capacity > 0 ? capacity : 0);
    // Names registered before the refusal keep their ids and read back their names.
    for (int i = 0; i < expected; ++i)
    {
        EXPECT_EQ(store->lookupId(("p" + std::to_string(i)).c_str()), i);
        EXPECT_EQ(std::string(store->idToName(i)), "p" + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(Capacities, StoreCapacity, ::testing::Values(0, 1, 2, 3, 10));

// With capacity 3, "a" and "b" fill the store and "c" is the first refused name.
TEST(Store, RefusedNameLeavesLaterNamesTheirOwnIds)
{
    auto store = Model::createStore(3);
    store->createObject("a", Model::eObjectKind_Float);
    store->setFloat(0, 5.0f);
    store->createObject("b", Model::eObjectKind_Float);
    EXPECT_EQ(registrationError(*store, "c"), kFullText);
    // Existing names still find their ids and values; nothing answers for the refused one.
    EXPECT_EQ(store->createObject("a", Model::eObjectKind_Float), 0);
    EXPECT_EQ(store->getFloat(0), 5.0f);
    EXPECT_EQ(store->lookupId("c"), -1);
}

// A fresh float reports length 0. A fresh string parameter instead reports 1 (see
// NewStringParameterHoldsTheEmptyText).
TEST(Store, FreshParameterIsTheFloatZero)
{
    auto store = Model::createStore(10);
    int id = store->createObject("x", Model::eObjectKind_Float);
    EXPECT_EQ(store->getFloat(id), 0.0f);
    EXPECT_FALSE(store->isString(id));
    EXPECT_EQ(store->getLength(id), 0);
}

TEST(Store, LookupRegistersNothingAndThrowingLookupNamesTheParameter)
{
    auto store = Model::createStore(10);
    EXPECT_EQ(store->lookupId("nope"), -1);
    EXPECT_EQ(store->getNumObjects(), 0);
    try
    {
        // Throws with the missing name in the message, where lookupId answers -1.
        Model::nameToIdThrowOnFail(store, "nope");
        FAIL() << "expected an error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "No such model param: nope");
    }
    int id = store->createObject("yes", Model::eObjectKind_Float);
    EXPECT_EQ(Model::nameToIdThrowOnFail(store, "yes"), id);
    // The interface's nameToId is the same lookup.
    EXPECT_EQ(store->nameToId("yes"), id);
    EXPECT_EQ(store->nameToId("nope"), -1);
    // The failed lookups of "nope" added nothing, so only "yes" counts.
    EXPECT_EQ(store->getNumObjects(), 1);
}

// String and blob values: what is stored, and how it reads back.
struct cStringCase
{
    const char* fName;
    std::string fBytes;
    // True writes with length -1, so the text runs to its first zero and the stored length counts
    // that terminator.
    bool fAsCText;
    // Passes a null pointer with the byte count to test storing nothing.
    bool fNullData;
    // The maximum handed to getBlob. Zero or negative copies nothing.
    int fMaxBytes;
    int fExpectedLength;
    // getString stops at the first zero byte, so "a\0b" reads as "a".
    std::string fExpectedText;
    std::string fExpectedBlob;
};

void PrintTo(const cStringCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class StoreStringValues : public ::testing::TestWithParam<cStringCase>
{
};

TEST_P(StoreStringValues, ReadBackAsWritten)
{
    const cStringCase& c = GetParam();
    auto store = Model::createStore(10);
    int id = store->createObject("s", Model::eObjectKind_String);
    if (c.fAsCText)
        store->setString(id, c.fBytes.c_str(), -1);
    else
        store->setString(id, c.fNullData ? nullptr : c.fBytes.data(), static_cast<int>(c.fBytes.size()));

    EXPECT_TRUE(store->isString(id));
    EXPECT_EQ(store->getLength(id), c.fExpectedLength);
    // Preset junk proves getString overwrites the output even for an empty result.
    std::string text = "junk";
    store->getString(id, text);
    EXPECT_EQ(text, c.fExpectedText);
    // Prefilled with 'z', and only the returned count of bytes is compared, so bytes past it do
    // not matter.
    std::vector<char> blob(16, 'z');
    int copied = store->getBlob(id, blob.data(), c.fMaxBytes);
    EXPECT_EQ(std::string(blob.data(), static_cast<size_t>(copied)), c.fExpectedBlob);
}

// Worked cases: "abc" as C text stores 4 bytes with the terminator. Maximum 2 cuts the blob to
// "ab". An explicit length of 3 stores "xyz" with no terminator. A null pointer with zero length
// gives length 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreStringValues,
    ::testing::Values(cStringCase{"CTextAbc", "abc", true, false, 16, 4, "abc", std::string("abc\0", 4)},
                      cStringCase{"BlobCutAtMaximum", "abc", true, false, 2, 4, "abc", "ab"},
                      cStringCase{"EmbeddedZero", std::string("a\0b", 3), false, false, 16, 3, "a",
                                  std::string("a\0b", 3)},
                      cStringCase{"EmptyCText", "", true, false, 16, 1, "", std::string("\0", 1)},
                      cStringCase{"NullAndZeroLength", "", false, true, 16, 0, "", ""},
                      cStringCase{"NoTerminator", "xyz", false, false, 16, 3, "xyz", "xyz"},
                      cStringCase{"MaximumZero", "abc", true, false, 0, 4, "abc", ""},
                      cStringCase{"MaximumNegative", "abc", true, false, -5, 4, "abc", ""}),
    [](const auto& iInfo) { return iInfo.param.fName; });

TEST(Store, NewStringParameterHoldsTheEmptyText)
{
    auto store = Model::createStore(10);
    int id = store->createObject("s", Model::eObjectKind_String);
    std::string text = "junk";
    store->getString(id, text);
    EXPECT_EQ(text, "");
    // The empty text still holds its terminator, so the length is 1 and the blob is one zero byte.
    EXPECT_EQ(store->getLength(id), 1);
    char byte = 'z';
    EXPECT_EQ(store->getBlob(id, &byte, 1), 1);
    EXPECT_EQ(byte, 0);
}

// The equality rule: which writes publish and notify.
struct cWriteCase
{
    const char* fName;
    // When true the parameter starts with fStartText. Otherwise it starts with fStartFloat.
    bool fStartAsString;
    float fStartFloat;
    const char* fStartText;
    bool fWriteString;
    float fWriteFloat;
    const char* fWriteText;
    // Whether exactly one listener call is expected. When false, the test also expects keepsFloat
    // to have answered true.
    bool fExpectNotified;
};

void PrintTo(const cWriteCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

// The float writers: setFloat, and setChangingFloat for values written every block, each off the audio
// thread and on it (its first try inline); and setChangingFloat through the slot found once, as the
// engine writes the host position.
enum class eFloatWriter
{
    SetFloat,
    SetFloatOnAudioThread,
    ChangingFloat,
    ChangingFloatOnAudioThread,
    ChangingFloatThroughSlotOnAudioThread
};

class StoreEqualWrites : public ::testing::TestWithParam<std::tuple<cWriteCase, eFloatWriter>>
{
};

TEST_P(StoreEqualWrites, NotifyOnlyWhenTheValueChanges)
{
    const cWriteCase& c = std::get<0>(GetParam());
    const eFloatWriter writer = std::get<1>(GetParam());
    auto store = Model::createStore(10);
    int id = store->createObject("p", Model::eObjectKind_Float);
    if (c.fStartAsString)
        store->setString(id, c.fStartText, -1);
    else if (std::isnan(c.fStartFloat))
    {
        // A NaN only gets in over a value of the other kind.
        store->setString(id, "x", -1);
        store->setFloat(id, c.fStartFloat);
    }
    else
        store->setFloat(id, c.fStartFloat);

    qrvtest::cRecordingObserver observer;
    // An immediate handle, so the call is recorded during the write without a dispatch.
    auto handle = store->createObserverHandle(&observer, true);
    store->addListener(handle, id, 7, nullptr);
    // The inline test of an every-block writer answers for setFloat: kept exactly when nobody hears it.
    auto& real = dynamic_cast<Model::cStore&>(*store);
    ASSERT_NE(real.findSlot(id), nullptr);
    // Asked before the write, while the slot still holds the starting value, so it predicts
    // whether this write will be kept.
    const bool kept = real.keepsFloat(*real.findSlot(id), c.fWriteFloat);
    if (c.fWriteString)
        store->setString(id, c.fWriteText, -1);
    else
    {
        // Emplaced only for the audio-thread writers, so the scope covers just the write.
        std::optional<OmxThreads::RealtimeThreadScope> audio;
        if (writer != eFloatWriter::SetFloat && writer != eFloatWriter::ChangingFloat)
            audio.emplace();
        // Only the through-slot writer uses it, finding the slot with findSlotToWrite and then
        // writing through it.
        const Model::cStoreCalls calls(store.get());
        if (writer == eFloatWriter::SetFloat || writer == eFloatWriter::SetFloatOnAudioThread)
            store->setFloat(id, c.fWriteFloat);
        else if (writer == eFloatWriter::ChangingFloatThroughSlotOnAudioThread)
            calls.setChangingFloat(calls.findSlotToWrite(id), id, c.fWriteFloat);
        else
            real.setChangingFloat(id, c.fWriteFloat);
        // A float write is kept exactly when it does not notify. String writes skip this check.
        EXPECT_EQ(kept, !c.fExpectNotified);
    }

    EXPECT_EQ(observer.fCalls.size(), c.fExpectNotified ? 1u : 0u);
    // Nothing was published, so there is no new value to check.
    if (!c.fExpectNotified)
        return;
    // The kind follows the last published write.
    EXPECT_EQ(store->isString(id), c.fWriteString);
    if (c.fWriteString)
    {
        std::string text;
        store->getString(id, text);
        EXPECT_EQ(text, c.fWriteText);
    }
    else if (std::isnan(c.fWriteFloat))
        EXPECT_TRUE(std::isnan(store->getFloat(id)));
    else
        EXPECT_EQ(store->getFloat(id), c.fWriteFloat);
}

// Start or write value marking a NaN in the table. Comparisons on it use std::isnan.
const float kStoreNaN = std::numeric_limits<float>::quiet_NaN();

// Suffixes are indexed by the enum's order, which they must follow: SameFloat with
// SetFloatOnAudioThread becomes "SameFloat_OnAudioThread".
std::string writeCaseName(const cWriteCase& iCase, eFloatWriter iWriter)
{
    static const char* const kWriters[] = {"", "_OnAudioThread", "_Changing", "_ChangingOnAudioThread",
                                           "_ChangingThroughSlotOnAudioThread"};
    return std::string(iCase.fName) + kWriters[static_cast<int>(iWriter)];
}

// Ten cases times five writers gives 50 tests. -0 equals 0, and NaN onto a float and a float onto
// a NaN both count as equal. Any change of kind, such as a NaN onto a string, is stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreEqualWrites,
    ::testing::Combine(
        ::testing::Values(cWriteCase{"SameFloat", false, 1.5f, "", false, 1.5f, "", false},
                          cWriteCase{"OtherFloat", false, 1.5f, "", false, 2.5f, "", true},
                          cWriteCase{"MinusZeroEqualsZero", false, 0.0f, "", false, -0.0f, "", false},
                          cWriteCase{"NaNOntoFloat", false, 1.5f, "", false, kStoreNaN, "", false},
                          cWriteCase{"FloatOntoNaNIsIgnored", false, kStoreNaN, "", false, 3.0f, "", false},
                          cWriteCase{"NaNOntoStringIsStored", true, 0.0f, "abc", false, kStoreNaN, "", true},
                          cWriteCase{"SameText", true, 0.0f, "abc", true, 0.0f, "abc", false},
                          cWriteCase{"OtherText", true, 0.0f, "abc", true, 0.0f, "abd", true},
                          cWriteCase{"TextOntoFloat", false, 0.0f, "", true, 0.0f, "", true},
                          cWriteCase{"FloatOntoText", true, 0.0f, "", false, 0.0f, "", true}),
        ::testing::Values(eFloatWriter::SetFloat, eFloatWriter::SetFloatOnAudioThread,
                          eFloatWriter::ChangingFloat, eFloatWriter::ChangingFloatOnAudioThread,
                          eFloatWriter::ChangingFloatThroughSlotOnAudioThread)),
    [](const auto& iInfo) { return writeCaseName(std::get<0>(iInfo.param), std::get<1>(iInfo.param)); });

TEST(Store, NaNStaysUntilAStringIsSet)
{
    auto store = Model::createStore(10);
    int id = store->createObject("p", Model::eObjectKind_String);
    // Created as a string, so the NaN is stored. The following 1.0f then counts as equal and is
    // dropped.
    store->setFloat(id, kStoreNaN); // stored: the kinds differ
    store->setFloat(id, 1.0f);
    EXPECT_TRUE(std::isnan(store->getFloat(id)));
    store->setString(id, "t", -1);
    // After a string the kinds differ again, so 1.0f is stored.
    store->setFloat(id, 1.0f);
    EXPECT_EQ(store->getFloat(id), 1.0f);
}

TEST(Store, CreatingAnExistingNameKeepsTheIdAndResetsOnlyStrings)
{
    auto store = Model::createStore(10);
    int f = store->createObject("f", Model::eObjectKind_Float);
    store->setFloat(f, 4.0f);
    EXPECT_EQ(store->createObject("f", Model::eObjectKind_Float), f);
    EXPECT_EQ(store->getFloat(f), 4.0f);

    int s = store->createObject("s", Model::eObjectKind_String);
    store->setString(s, "abc", -1);
    qrvtest::cRecordingObserver observer;
    auto handle = store->createObserverHandle(&observer, true);
    store->addListener(handle, s, 0, nullptr);
    // Kind 1 is the string kind. Re-creating resets "abc" to the empty text (length 1), and that
    // change notifies once.
    EXPECT_EQ(store->createObject("s", 1), s);
    EXPECT_EQ(store->getLength(s), 1);
    EXPECT_EQ(observer.fCalls.size(), 1u);
    // The value is already the empty text, so the reset changes nothing and notifies no one.
    EXPECT_EQ(store->createObject("s", 1), s); // already empty: nobody hears it
    EXPECT_EQ(observer.fCalls.size(), 1u);
    // Any kind other than 1 counts as float.
    EXPECT_FALSE(store->isString(store->createObject("k", 7)));
}

// Ids this store did not hand out never reach outside the slot table.
class StoreInvalidIds : public ::testing::TestWithParam<int>
{
};

// Ids -1 and -12345 are negative, 2 and 9 fall in the slot table's range but were never handed
// out, and 10 and 1 << 30 lie past its end. Every one reads as empty and ignores writes.
TEST_P(StoreInvalidIds, ReadAsEmptyAndIgnoreWrites)
{
    auto store = Model::createStore(10);
    store->createObject("a", Model::eObjectKind_Float);
    store->createObject("b", Model::eObjectKind_Float);
    const int id = GetParam();
    store->setFloat(id, 3.0f);
    store->setString(id, "x", -1);
    EXPECT_EQ(store->getFloat(id), 0.0f);
    EXPECT_FALSE(store->isString(id));
    EXPECT_EQ(store->getLength(id), 0);
    char byte = 'z';
    EXPECT_EQ(store->getBlob(id, &byte, 1), 0);
    std::string text = "junk";
    store->getString(id, text);
    EXPECT_EQ(text, "");
    EXPECT_STREQ(store->idToName(id), "");
    EXPECT_EQ(dynamic_cast<Model::cStore&>(*store).findSlot(id), nullptr);
    EXPECT_EQ(Model::cStoreCalls(store.get()).findSlotToWrite(id), nullptr);
    qrvtest::cRecordingObserver observer;
    auto handle = store->createObserverHandle(&observer, false);
    // Adding a listener on such an id throws, while removing one returns quietly.
    EXPECT_THROW(store->addListener(handle, id, 0, nullptr), std::runtime_error);
    store->removeListener(handle, id);
    // The invalid writes left the two real parameters untouched.
    EXPECT_EQ(store->getFloat(0), 0.0f);
    EXPECT_EQ(store->getFloat(1), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Ids, StoreInvalidIds, ::testing::Values(-1, -12345, 2, 9, 10, 1 << 30));

TEST(Store, MismatchedKindsReadAsEmpty)
{
    auto store = Model::createStore(10);
    int s = store->createObject("s", Model::eObjectKind_String);
    store->setString(s, "12", -1);
    // A string read as a float gives 0.0f even though its text is "12".
    EXPECT_EQ(store->getFloat(s), 0.0f);
    int f = store->createObject("f", Model::eObjectKind_Float);
    store->setFloat(f, 2.0f);
    std::string text = "junk";
    store->getString(f, text);
    EXPECT_EQ(text, "");
    char byte = 'z';
    EXPECT_EQ(store->getBlob(f, &byte, 1), 0);
}

TEST(Store, ValuesAreCopiesHoldingTheirOwnReference)
{
    auto store = Model::createStore(10);
    auto* concrete = static_cast<Model::cStore*>(store.get());
    int id = store->createObject("s", Model::eObjectKind_String);
    store->setString(id, "first", -1);
    // Takes the value out of the store while it holds "first".
    Model::cValue held = concrete->getValue(id);
    store->setString(id, "second", -1);
    store->setString(id, "third", -1);
    std::string text;
    held.getString()->getString(text);
    EXPECT_EQ(text, "first");
    Model::cValue self = held;
    Model::cValue& alias = self;
    // Self-assignment through a reference must keep the held string intact.
    self = alias;
    self.getString()->getString(text);
    EXPECT_EQ(text, "first");
}

} // namespace
