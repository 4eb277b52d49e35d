// The portable kernels: standard C++, a 64-bit word at a time.  They build
// on every target and are the ones a processor without the x86 vector sets
// (or a build with INKBAND_PORTABLE_SCANS) uses.
#include <bit>

#include "encode/kernels/line_kernels.h"
#include "encode/kernels/run_coder.h"
#include "encode/kernels/scans.h"

namespace inkband {

namespace {

// A word with byte i of memory in bits 8i to 8i + 7, whatever the byte order.
uint64_t loadLittle(const uint8_t *p) noexcept {
    const uint64_t word = byteScan::loadWord(p);
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
    return word;
}

// The top bits of the eight bytes (0x80 or 0) as eight bits, byte i in bit i.
uint64_t gatherTopBits(uint64_t flags) noexcept { return ((flags >> 7) * 0x0102040810204080ULL) >> 56; }

struct WordChunk {
    // The number of leading bytes of p[0, k) equal to value.
    static size_t runLength(const uint8_t *p, size_t k, uint8_t value) noexcept { return byteScan::runLengthWords(p, k, value); }
    static constexpr uint32_t block = 16; // bytes the spilling coder copies at a time
    static void copyBlock(uint8_t *to, const uint8_t *from) noexcept { inkband::copyBlock<block>(to, from); }
    static constexpr bool emitsWindows = false;
    static constexpr bool maskedLoads = false;
    static void maskedMasks(const uint8_t *, uint32_t, uint64_t &, uint64_t &) noexcept {}
    static void copyCode(uint8_t *to, const uint8_t *from, uint32_t k) noexcept { copyLiteral(to, from, k); }
    static void masks(const uint8_t *p, uint64_t &equal, uint64_t &triple) noexcept {
        equal = 0;
        triple = 0;
        for (int k = 0; k < 8; ++k) {
            const uint64_t a = loadLittle(p + 8 * k);
            const uint64_t b = loadLittle(p + 8 * k + 1);
            const uint64_t c = loadLittle(p + 8 * k + 2);
            const uint64_t ab = byteScan::zeroBytes(a ^ b);
            const uint64_t bc = byteScan::zeroBytes(b ^ c);
            equal |= gatherTopBits(ab) << (8 * k);
            triple |= gatherTopBits(ab & bc) << (8 * k);
        }
    }
};

size_t firstNonZero(const uint8_t *p, size_t n) noexcept { return byteScan::firstNonZeroWords(p, n); }
size_t trimmedLength(const uint8_t *p, size_t n) noexcept { return byteScan::trimmedLengthWords(p, n); }
using Coder = RunCoder<WordChunk>;

} // namespace

const LineKernels portableKernels{KernelLevel::portable, firstNonZero, trimmedLength, Coder::encodeRuns, Coder::sizeRuns, Coder::encodeRunsSpilling, nullptr};

} // namespace inkband
