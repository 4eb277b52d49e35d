// Test seam of the heap layer, compiled into the library variant that tests,
// benchmarks and fuzzers link (inkband_seam).  It counts blocks and bytes and
// can make the N-th allocation fail.  The shipped libraries do not have it.
#pragma once

#include <cstdint>

namespace inkband::heapSeam {

struct Counters {
    int64_t liveBlocks;   // blocks allocated and not yet released
    int64_t liveBytes;    // bytes in those blocks
    int64_t peakBytes;    // highest liveBytes since the last resetPeak
    int64_t allocations;  // successful allocations since the last resetCounts
};

Counters counters() noexcept;

// Sets peakBytes to liveBytes and allocations to 0.
void resetCounts() noexcept;

// Makes the n-th allocation from now fail (1 = the next one); 0 turns it off.
// Only one allocation fails; later ones succeed again.
void failAllocation(int64_t n) noexcept;

// True once the allocation armed by failAllocation has failed.
bool failureHappened() noexcept;

} // namespace inkband::heapSeam
