/*
 * Checks the blob helpers that treat a store's string values as packed arrays of 32-bit ints,
 * 64-bit pointers or 8-byte MIDI records. It also checks the float-or-text formatting, the
 * find-or-create helpers and float-to-int truncation. A forwarding store that shortens a blob
 * mid-read shows that readers keep only the bytes they actually got. Value-parameterized tables
 * cover the blob and text cases.
 */
#include "platform/common/Model/ModelUtils.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ForwardingStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// An 8-byte record shaped like the MIDI layer's event.
struct cEventRecord
{
    // Four bytes of time plus four single bytes make 8 bytes, the same size as a pointer item.
    // That is why one count serves both the pointer and the event checks.
    int32_t fTime;
    uint8_t fStatus, fData1, fData2, fSpare;
};

// Sizes the buffer from getLength and then copies the whole value, so the string holds the blob's
// raw bytes.
std::string bytesOf(const Model::tStorePtr& iStore, int iId)
{
    std::string bytes(static_cast<size_t>(iStore->getLength(iId)), '\0');
    iStore->getBlob(iId, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

// The raw bytes of the items, used to compare what was read with the blob it came from.
template <typename T> std::string bytesOf(const std::vector<T>& iItems)
{
    return std::string(reinterpret_cast<const char*>(iItems.data()), iItems.size() * sizeof(T));
}

// Blobs read as items: whole items only, a remainder ignored.
struct cBlobCase
{
    const char* fName;
    std::string fBlob;
    std::vector<int32_t> fInts;
    // The number of whole 8-byte items in fBlob. It is used for both pointers and events.
    size_t fNumPointers;
};

void PrintTo(const cBlobCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class BlobItems : public ::testing::TestWithParam<cBlobCase>
{
};

TEST_P(BlobItems, ReadWholeItems)
{
    const cBlobCase& c = GetParam();
    auto store = Model::createStore(10);
    int id = store->createObject("blob", Model::eObjectKind_String);
    store->setString(id, c.fBlob.data(), static_cast<int>(c.fBlob.size()));
    // The 99 placed first shows that the reader replaces the list's contents rather than appending
    // to them.
    std::vector<int32_t> ints{99};
    Model::readIntsFromBlob(store, id, ints);
    EXPECT_EQ(ints, c.fInts);
    std::vector<uint64_t> pointers{99};
    Model::readPointersFromBlob(store, id, pointers);
    EXPECT_EQ(pointers.size(), c.fNumPointers);
    std::vector<cEventRecord> events;
    Model::readMidiEventsFromBlob(store, id, events);
    ASSERT_EQ(events.size(), c.fNumPointers);
    // The events must match the blob's leading bytes exactly, with any remainder shorter than 8
    // bytes dropped.
    EXPECT_EQ(bytesOf(events), c.fBlob.substr(0, 8 * c.fNumPointers));
}

// Blob length sets the counts. A 10-byte blob gives two ints and one 8-byte item, with the tail
// left over. A 12-byte blob gives three ints and still one 8-byte item.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlobItems,
    ::testing::Values(cBlobCase{"Empty", "", {}, 0}, cBlobCase{"OneZeroByte", std::string(1, '\0'), {}, 0},
                      cBlobCase{"TwoInts", std::string("\x01\0\0\0\xFF\xFF\xFF\xFF", 8), {1, -1}, 1},
                      cBlobCase{"RemainderIgnored", std::string("\x02\0\0\0\x03\0\0\0\x04\0", 10), {2, 3}, 1},
                      cBlobCase{
                          "ThreeInts", std::string("\x05\0\0\0\x06\0\0\0\x07\0\0\0", 12), {5, 6, 7}, 1}),
    [](const auto& iInfo) { return iInfo.param.fName; });

// A store whose blob a writer on another thread shortens right between a reader's length check and
// its copy (made deterministic by shortening it inside getBlob).
class cShrinkingStore final : public qrvtest::ForwardingStore
{
public:
    cShrinkingStore() : ForwardingStore(10) {}
    // Swaps in fShorter just before the real copy. A reader that sized its buffer from the 12-byte
    // length therefore gets only 6 bytes back.
    int getBlob(int iId, void* oBuffer, int iMaxBytes) const override
    {
        fReal->setString(iId, fShorter.data(), static_cast<int>(fShorter.size()));
        return fReal->getBlob(iId, oBuffer, iMaxBytes);
    }

    std::string fShorter;
};

// The list holds only what was copied: no zero items stand in for bytes a writer took away.
TEST(BlobHelpers, ReaderKeepsOnlyTheItemsActuallyCopied)
{
    auto store = std::make_shared<cShrinkingStore>();
    int id = store->createObject("Set_State", Model::eObjectKind_String);
    // Writes through fReal so the first value is stored whole, without the shortening.
    store->fReal->setString(id, std::string("\x05\0\0\0\x06\0\0\0\x07\0\0\0", 12).data(), 12);
    store->fShorter = std::string("\x05\0\0\0\x06\0", 6);
    std::vector<int32_t> ints;
    Model::readIntsFromBlob(store, id, ints);
    // Only 6 bytes were copied, so just one whole int survives; the 2-byte tail yields no item.
    EXPECT_EQ(ints, (std::vector<int32_t>{5}));
}

TEST(BlobHelpers, AppendIntsIgnoresTheEmptyTextAndAppendsLittleEndian)
{
    auto store = Model::createStore(10);
    int id = store->createObject("Set_X", Model::eObjectKind_String); // one zero byte
    qrvtest::cRecordingObserver observer;
    // The observer is checked straight after each write with no dispatch call, so notifications
    // arrive as the writes happen.
    auto handle = store->createObserverHandle(&observer, true);
    store->addListener(handle, id, 0, nullptr);
    // Appending nothing leaves the value alone: no notification, and the length stays at the new
    // object's one byte.
    Model::appendIntsToBlob(store, id, {});
    EXPECT_TRUE(observer.fCalls.empty());
    EXPECT_EQ(store->getLength(id), 1);
    // The first append replaces the lone zero byte rather than following it, giving 8 bytes, not
    // 9. 258 is 0x102, so its low byte 0x02 comes first.
    Model::appendIntsToBlob(store, id, {3, 258});
    EXPECT_EQ(bytesOf(store, id), std::string("\x03\0\0\0\x02\x01\0\0", 8));
    Model::appendIntsToBlob(store, id, {-2});
    std::vector<int32_t> ints;
    Model::readIntsFromBlob(store, id, ints);
    EXPECT_EQ(ints, (std::vector<int32_t>{3, 258, -2}));
    // Two notifications, one for each non-empty append.
    EXPECT_EQ(observer.fCalls.size(), 2u);
}

TEST(BlobHelpers, PointerListsRoundTripAndAnEmptyListEmptiesTheValue)
{
    auto store = Model::createStore(10);
    int id = store->createObject("AudioRootPtr", Model::eObjectKind_String);
    std::vector<uint64_t> items{0x0123456789ABCDEFull, 7};
    Model::writePointersToBlob(store, id, items);
    EXPECT_EQ(store->getLength(id), 16);
    std::vector<uint64_t> back;
    Model::readPointersFromBlob(store, id, back);
    EXPECT_EQ(back, items);
    // An empty list leaves a zero-length value, unlike the one byte of a fresh string object, and
    // the object stays a string.
    Model::writePointersToBlob(store, id, {});
    EXPECT_EQ(store->getLength(id), 0);
    EXPECT_TRUE(store->isString(id));
}

struct cTextCase
{
    const char* fName;
    bool fString;
    float fFloat;
    const char* fText;
    // -1 means no cut; other values cap the text at that many characters.
    int fMaxLength;
    std::string fExpected;
};

void PrintTo(const cTextCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class ValueAsText : public ::testing::TestWithParam<cTextCase>
{
};

TEST_P(ValueAsText, FloatsAsPercentGAndTextsAsText)
{
    const cTextCase& c = GetParam();
    auto store = Model::createStore(10);
    // A float object that is given text reports the text, so the helper looks at what is stored,
    // not at the created kind.
    int id = store->createObject("p", Model::eObjectKind_Float);
    if (c.fString)
        store->setString(id, c.fText, -1);
    else
        store->setFloat(id, c.fFloat);
    // The junk placed first shows that the result replaces the string's contents.
    std::string text = "junk";
    Model::getValueAsText(store, id, text, c.fMaxLength);
    EXPECT_EQ(text, c.fExpected);
}

// Floats print as %g does, with six significant digits: one third gives 0.333333 and 1e7 gives
// 1e+07. A cut applies after formatting, so 0.125 with a cap of 3 becomes 0.1.
INSTANTIATE_TEST_SUITE_P(Cases, ValueAsText,
                         ::testing::Values(cTextCase{"Integer", false, 120.0f, "", -1, "120"},
                                           cTextCase{"Fraction", false, 0.25f, "", -1, "0.25"},
                                           cTextCase{"SixDigits", false, 1.0f / 3.0f, "", -1, "0.333333"},
                                           cTextCase{"Large", false, 1.0e7f, "", -1, "1e+07"},
                                           cTextCase{"Negative", false, -2.5f, "", -1, "-2.5"},
                                           cTextCase{"FloatCut", false, 0.125f, "", 3, "0.1"},
                                           cTextCase{"Text", true, 0.0f, "hello", -1, "hello"},
                                           cTextCase{"TextCut", true, 0.0f, "hello", 2, "he"},
                                           cTextCase{"CutToNothing", true, 0.0f, "hello", 0, ""}),
                         [](const auto& iInfo) { return iInfo.param.fName; });

TEST(FindOrCreate, ExistingParametersKeepTheirValues)
{
    auto store = Model::createStore(10);
    int f = Model::findOrCreateFloatObject(store, "f", 0.5f);
    EXPECT_EQ(store->getFloat(f), 0.5f);
    store->setFloat(f, 0.75f);
    // A second find returns the same id and leaves the 0.75 written meanwhile in place of the
    // default.
    EXPECT_EQ(Model::findOrCreateFloatObject(store, "f", 0.5f), f);
    EXPECT_EQ(store->getFloat(f), 0.75f);

    int s = Model::findOrCreateStringObject(store, "s", "first");
    EXPECT_EQ(Model::findOrCreateStringObject(store, "s", "second"), s);
    std::string text;
    store->getString(s, text);
    EXPECT_EQ(text, "first");

    // The child's name is the parent's and the child's joined by a dot.
    int child = Model::findOrCreateFloatChild(store, "Gain", "Default", 0.25f);
    EXPECT_EQ(store->lookupId("Gain.Default"), child);
    EXPECT_EQ(store->getFloat(child), 0.25f);
    int textChild = Model::findOrCreateStringChild(store, "Gain", "HostTextStyle", "sdb");
    store->getString(textChild, text);
    EXPECT_EQ(store->lookupId("Gain.HostTextStyle"), textChild);
    EXPECT_EQ(text, "sdb");
}

} // namespace

struct cTruncateCase
{
    float fValue;
    int fExpected;
};

class TruncateToInt : public ::testing::TestWithParam<cTruncateCase>
{
};

TEST_P(TruncateToInt, TruncatesTowardZeroAndSaturates)
{
    EXPECT_EQ(Model::truncateToInt(GetParam().fValue), GetParam().fExpected);
}

// 16777152 is below 2^24, so the float holds it exactly and it converts with no rounding. Values
// beyond the int range saturate, while NaN becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TruncateToInt,
    ::testing::Values(cTruncateCase{2.7f, 2}, cTruncateCase{-2.7f, -2}, cTruncateCase{0.0f, 0},
                      cTruncateCase{16777152.0f, 16777152}, cTruncateCase{std::nanf(""), 0},
                      cTruncateCase{3e9f, std::numeric_limits<int>::max()},
                      cTruncateCase{-3e9f, std::numeric_limits<int>::min()},
                      cTruncateCase{std::numeric_limits<float>::infinity(), std::numeric_limits<int>::max()},
                      cTruncateCase{-std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<int>::min()}));
