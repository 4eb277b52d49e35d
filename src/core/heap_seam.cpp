// The counting allocator of the heap seam.  Each block carries a 16-byte
// prefix with its size so that releases can be counted in bytes.  The
// counters are atomic: tests drive contexts on several threads.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/heap.h"
#include "core/heap_seam.h"
#include "core/heap_seam_hooks.h"

namespace inkband::heapSeam {
namespace {

// Only the first 8 bytes hold the size; stepping by 16 keeps the 16-byte alignment of the platform
// block.
constexpr std::size_t prefixSize = 16;

std::atomic<int64_t> liveBlocks{0};
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
std::atomic<int64_t> allocations{0};
std::atomic<int64_t> failCountdown{0};
std::atomic<bool> failed{false};

// Takes one count per allocation while armed: after failAllocation(2) the first call moves 2 to 1
// and succeeds, the second moves 1 to 0 and fails.
bool shouldFail() noexcept {
    int64_t left = failCountdown.load();
    while (left > 0) {
        // A failed exchange reloads left, so the loop tests the count again and two threads cannot
        // take the same one.
        if (failCountdown.compare_exchange_weak(left, left - 1)) {
            if (left == 1) {
                failed.store(true);
                return true;
            }
            return false;
        }
    }
    return false;
}

} // namespace

void *countedAlloc(std::size_t size) noexcept {
    if (shouldFail()) {
        return nullptr;
    }
    auto *raw = static_cast<uint8_t *>(heap::platformAlloc(size + prefixSize));
    if (raw == nullptr) {
        return nullptr;
    }
    const auto bytes = static_cast<int64_t>(size);
    std::memcpy(raw, &bytes, sizeof bytes);
    liveBlocks.fetch_add(1);
    allocations.fetch_add(1);
    // fetch_add returns the old total, hence the added bytes; the prefix is not counted.
    const int64_t now = liveBytes.fetch_add(bytes) + bytes;
    int64_t peak = peakBytes.load();
    // Ends once the peak is at least now, whichever thread stored it.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return raw + prefixSize;
}

void countedFree(void *block) noexcept {
    // The block must come from countedAlloc and not be null; freeBlock filters null.
    uint8_t *raw = static_cast<uint8_t *>(block) - prefixSize;
    int64_t bytes = 0;
    std::memcpy(&bytes, raw, sizeof bytes);
    liveBlocks.fetch_sub(1);
    liveBytes.fetch_sub(bytes);
    heap::platformFree(raw);
}

Counters counters() noexcept {
    return Counters{liveBlocks.load(), liveBytes.load(), peakBytes.load(), allocations.load()};
}

void resetCounts() noexcept {
    // Blocks still live count towards the new peak.
    peakBytes.store(liveBytes.load());
    allocations.store(0);
}

void failAllocation(int64_t n) noexcept {
    // Cleared before arming, so a failure on another thread is not erased.
    failed.store(false);
    failCountdown.store(n < 0 ? 0 : n);
}

bool failureHappened() noexcept { return failed.load(); }

} // namespace inkband::heapSeam
