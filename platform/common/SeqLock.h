#pragma once
// cSeqLock: one writer publishes a small record without waiting; any thread takes a whole copy, or
// learns that none could be taken. The record lives in atomic words, so a read that overlaps a write is
// no data race: it sees the sequence move and tries again.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename T> class cSeqLock
{
    static_assert(std::is_trivially_copyable_v<T>, "records are copied bit for bit");
    static constexpr size_t kWords = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);

public:
    cSeqLock() = default;

    // Reads that meet a write this many times in a row give up.
    static constexpr int kMaxTries = 64;

    // The one writer's publish; never waits. [one writer]
    void store(const T& iRecord)
    {
        uint64_t words[kWords] = {};
        std::memcpy(words, &iRecord, sizeof(T));
        // No fences (ThreadSanitizer does not follow them): the exchange keeps the word stores after the
        // odd sequence, and a reader that sees a new word also sees the sequence move.
        const uint32_t sequence = fSequence.load(std::memory_order_relaxed);
        fSequence.exchange(sequence + 1, std::memory_order_acq_rel);
        for (size_t i = 0; i < kWords; ++i)
            fWords[i].store(words[i], std::memory_order_release);
        // 0 means "never published": the sequence steps over it when it wraps.
        const uint32_t next = sequence + 2 != 0 ? sequence + 2 : 2;
        fSequence.store(next, std::memory_order_release);
    }

    // A copy of the last record published; false when none was, or every try met a write. // [any]
    bool load(T& oRecord) const
    {
        for (int attempt = 0; attempt < kMaxTries; ++attempt)
        {
            const uint32_t before = fSequence.load(std::memory_order_acquire);
            if (before == 0)
                return false;
            if (before & 1u)
                continue;
            uint64_t words[kWords];
            for (size_t i = 0; i < kWords; ++i)
                words[i] = fWords[i].load(std::memory_order_acquire);
            if (fSequence.load(std::memory_order_relaxed) == before)
            {
                std::memcpy(&oRecord, words, sizeof(T));
                return true;
            }
        }
        return false;
    }

protected:
    // Starts the sequence at iSequence (even), so tests can run it across the wrap.
    explicit cSeqLock(uint32_t iSequence) : fSequence(iSequence) {}

private:
    std::atomic<uint32_t> fSequence{0}; // odd while a write is under way; 0 before the first
    std::atomic<uint64_t> fWords[kWords] = {};
};
