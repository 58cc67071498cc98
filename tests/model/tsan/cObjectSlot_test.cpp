// The value path between a real-time thread and the others: a reader on the audio thread never frees a
// string another thread replaced, and an audio-thread writer is never held up by a reader.
#include "platform/common/Model/cObjectSlot.h"
#include "platform/common/Model/cString.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/OmxThreads.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace
{

// Blob readers of the audio thread (a groove slot's events, a mixer's setup) while the message thread
// republishes the blob: every replaced string is freed elsewhere, and the reader sees whole values.
TEST(StoreValueThreads, AnAudioReaderNeverFreesAReplacedString)
{
    constexpr int kRepublished = 20000;
    auto store = Model::createStore(100);
    const int blob = store->createObject("blob", Model::eObjectKind_String);
    std::atomic<bool> writing{true};
    std::atomic<size_t> readerFrees{0};
    std::atomic<int> torn{0};
    std::thread reader(
        [&]
        {
            OmxThreads::RealtimeThreadScope audio;
            qrvtest::NoAllocScope scope;
            char buffer[64];
            while (writing.load())
            {
                const int n = store->getBlob(blob, buffer, sizeof buffer);
                // Every value is n copies of one letter and its terminator.
                for (int i = 1; i + 1 < n; ++i)
                    torn += buffer[i] != buffer[0] ? 1 : 0;
                torn += store->isString(blob) ? 0 : 1;
                torn += store->getLength(blob) > 41 ? 1 : 0;
            }
            readerFrees.store(scope.allocations());
            scope.end();
        });
    for (int i = 0; i < kRepublished; ++i)
    {
        const std::string text(static_cast<size_t>(1 + i % 40), static_cast<char>('a' + i % 26));
        store->setString(blob, text.c_str(), -1);
    }
    writing.store(false);
    reader.join();
    EXPECT_EQ(readerFrees.load(), 0u);
    EXPECT_EQ(torn.load(), 0);
}

// A reader that holds the current value (preempted mid-read) does not hold up a writer on the audio
// thread: its publishes go through while the reader still reads.
TEST(StoreValueThreads, AnAudioWriterIsNotHeldUpByAReader)
{
    Model::cRetiredStrings retired;
    Model::cObjectSlot slot;
    std::atomic<bool> written{false};
    std::atomic<bool> writtenWhileHeld{false};
    std::thread writer;
    slot.withString(
        [&](const Model::iString*)
        {
            writer = std::thread(
                [&]
                {
                    OmxThreads::RealtimeThreadScope audio;
                    for (int i = 1; i <= 3; ++i)
                        slot.publish(Model::cValue(static_cast<float>(i)), retired);
                    written.store(true);
                });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!written.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            writtenWhileHeld.store(written.load());
            return 0;
        });
    writer.join();
    EXPECT_TRUE(writtenWhileHeld.load());
    EXPECT_EQ(slot.readFloat(), 3.0f);
}

// The audio thread republishes a text (an audio script's write) while another thread reads it and the
// message thread releases what was replaced: every write is either heard or counted as given up, and
// nothing is left parked at the end.
TEST(StoreValueThreads, AudioWritesWhileTheMessageThreadReleases)
{
    constexpr int kAudioWrites = 5000;
    struct cAtomicCounter : Model::iObserver
    {
        void objectChanged(int, int) override { fCalls.fetch_add(1); }
        std::atomic<int> fCalls{0};
    } heard;
    auto store = Model::createStore(100);
    const int text = store->createObject("text", Model::eObjectKind_String);
    auto handle = store->createObserverHandle(&heard, true);
    store->addListener(handle, text, 0, nullptr);
    std::atomic<bool> running{true};
    std::atomic<int> torn{0};
    std::thread reader(
        [&]
        {
            char buffer[16];
            while (running.load())
            {
                const int n = store->getBlob(text, buffer, sizeof buffer);
                torn += n >= 2 && buffer[0] != buffer[1] ? 1 : 0;
            }
        });
    std::thread audio(
        [&]
        {
            OmxThreads::RealtimeThreadScope realtime;
            for (int i = 0; i < kAudioWrites; ++i)
            {
                // Every value differs from all before it, so none is skipped as equal.
                char value[16];
                const char letter = static_cast<char>('a' + i % 26);
                std::snprintf(value, sizeof value, "%c%c%d", letter, letter, i);
                store->setString(text, value, -1);
            }
        });
    int released = 0;
    for (int turns = 0; turns < 100000 && heard.fCalls.load() + store->getNumGivenUpWrites() < kAudioWrites;
         ++turns)
        released += store->releaseRetiredValues();
    audio.join();
    running.store(false);
    reader.join();
    released += store->releaseRetiredValues();
    EXPECT_EQ(heard.fCalls.load() + store->getNumGivenUpWrites(), kAudioWrites);
    EXPECT_EQ(released, heard.fCalls.load()); // each write heard replaced one text
    EXPECT_EQ(torn.load(), 0);
}

// A text of its own number that counts the live ones, so a replaced string that is never let go shows.
class cCountedText final : public Model::iString
{
public:
    static inline std::atomic<int> sLive{0};

    explicit cCountedText(int iNumber) : fText(std::to_string(iNumber)) { sLive.fetch_add(1); }
    bool isEqual(const Model::iRefCounted* iOther) const override { return iOther == this; }
    void addRef() override { fRefs.fetch_add(1); }
    void release() override
    {
        if (fRefs.fetch_sub(1) == 1)
            delete this;
    }
    int length() const override { return static_cast<int>(fText.size()); }
    void getString(std::string& oText) const override { oText = fText; }
    int copyTo(void* oBuffer, int iMaxBytes) const override
    {
        const int n = std::max(0, std::min(iMaxBytes, length()));
        std::memcpy(oBuffer, fText.data(), static_cast<size_t>(n));
        return n;
    }

private:
    ~cCountedText() override { sLive.fetch_sub(1); }
    std::atomic<int> fRefs{0};
    const std::string fText;
};

// The audio thread writes floats (its first try inline, the rest after it) into a parameter another
// thread fills with texts: each float write is published or given up, a published one over a text parks
// that text, the floats seen rise, and the value left is the last write published.
TEST(StoreValueThreads, AudioFloatWritesRaceTextsOnTheSameParameter)
{
    constexpr int kFloatWrites = 20000;
    std::atomic<bool> running{true};
    std::atomic<int> bad{0};
    std::atomic<int> lastAudio{0};
    size_t audioAllocations = 0;
    {
        Model::cRetiredStrings retired;
        Model::cObjectSlot slot;
        std::thread reader(
            [&]
            {
                float seen = 0.0f;
                while (running.load())
                {
                    // 0 while a text is there: every float written is at least 1.
                    const float now = slot.readFloat();
                    bad += now != 0.0f && now < seen ? 1 : 0;
                    seen = std::max(seen, now);
                    slot.withString(
                        [&](const Model::iString* iText)
                        {
                            char digits[8] = {};
                            if (iText && (iText->copyTo(digits, 7) < 1 || digits[0] < '0' || digits[0] > '9'))
                                ++bad;
                            return 0;
                        });
                }
            });
        std::thread audio(
            [&]
            {
                OmxThreads::RealtimeThreadScope realtime;
                qrvtest::NoAllocScope scope;
                for (int i = 1; i <= kFloatWrites; ++i)
                    if (slot.publishFloat(static_cast<float>(i), retired))
                        lastAudio.store(i);
                audioAllocations = scope.allocations();
                scope.end();
            });
        for (int i = 1; i <= kFloatWrites; ++i)
        {
            slot.publish(Model::cValue(new cCountedText(i)), retired);
            if (i % 64 == 0)
                retired.releaseUnread();
        }
        audio.join();
        running.store(false);
        reader.join();
        // The texts' writer ends after its last text or before: the value left is either.
        std::string text;
        slot.withString(
            [&](const Model::iString* iText)
            {
                if (iText)
                    iText->getString(text);
                return 0;
            });
        if (text.empty())
            EXPECT_EQ(slot.readFloat(), static_cast<float>(lastAudio.load()));
        else
            EXPECT_EQ(text, std::to_string(kFloatWrites));
        EXPECT_GT(lastAudio.load(), 0);
        retired.releaseUnread();
    }
    EXPECT_EQ(audioAllocations, 0u);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(cCountedText::sLive.load(), 0);
}

} // namespace
