// The byte scans, word and SSE2 versions, against plain loops on buffers of
// exactly the scanned length (so that a sanitizer sees any read past it).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "encode/byte_scan.h"
#include "encode/kernels/line_kernels.h"
#include "test_lines.h"

using namespace inkband;
using encodeTest::Bytes;

namespace {

// One row per scan implementation: plain function pointers let the same test bodies drive each of
// them, with name telling the failures apart.
struct ScanSet {
    const char *name;
    size_t (*firstNonZero)(const uint8_t *, size_t);
    size_t (*trimmedLength)(const uint8_t *, size_t);
    size_t (*firstPair)(const uint8_t *, size_t);
    size_t (*runLength)(const uint8_t *, size_t, uint8_t);
};

// Takes the addresses of static members, so a Scans type must offer all four with exactly the
// signatures in ScanSet.
template <class Scans>
ScanSet scanSet(const char *name) {
    return {name, Scans::firstNonZero, Scans::trimmedLength, Scans::firstPair, Scans::runLength};
}

std::vector<ScanSet> scanSets() {
    std::vector<ScanSet> sets{scanSet<byteScan::WordScans>("words")};
#if INKBAND_HAVE_SSE2
    sets.push_back(scanSet<byteScan::Sse2Scans>("sse2"));
#endif
    return sets;
}

// The reference result for a buffer with no non-zero byte is its size, so an empty one gives 0.
size_t plainFirstNonZero(const Bytes &b) {
    size_t i = 0;
    while (i < b.size() && b[i] == 0) ++i;
    return i;
}

// Counts back from the end, so the result is one past the last non-zero byte: 00 05 00 gives 2,
// and all zeros give 0.
size_t plainTrimmedLength(const Bytes &b) {
    size_t n = b.size();
    while (n > 0 && b[n - 1] == 0) --n;
    return n;
}

// Gives the index of the pair's first byte, or the full size (not size - 1) when no neighbours are
// equal. Writing i + 1 < size keeps the bound from wrapping on an empty buffer.
size_t plainFirstPair(const Bytes &b) {
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        if (b[i] == b[i + 1]) return i;
    }
    return b.size();
}

size_t plainRunLength(const Bytes &b, uint8_t v) {
    size_t i = 0;
    while (i < b.size() && b[i] == v) ++i;
    return i;
}

// The two scans of every kernel level that runs here, on the same buffers.
struct KernelScans {
    std::string name;
    const LineKernels *kernels;
};

std::vector<KernelScans> kernelScans() {
    std::vector<KernelScans> sets;
    for (int level = 0; level < kernelLevelCount; ++level) {
        // A null result leaves that level out of the list, so the tests only call kernels that
        // were handed back.
        if (const LineKernels *kernels = kernelsOf(static_cast<KernelLevel>(level))) {
            sets.push_back({kernelLevelName(kernels->level), kernels});
        }
    }
    return sets;
}

TEST(ByteScan, EveryKernelLevelOnMarkedAndRandomBuffers) {
    std::vector<Bytes> buffers;
    for (size_t n = 0; n <= 300; ++n) {
        // Each mark position is tried below length 80; from there every seventh keeps the number
        // of buffers down.
        for (size_t mark = 0; mark < n; mark += (n < 80 ? 1 : 7)) {
            Bytes b(n, 0);
            b[mark] = 0x40;
            buffers.push_back(b);
            // The second mark separates the two scans' answers: with n = 50 and mark = 5 it lands
            // at 42, so firstNonZero must give 5 and trimmedLength 43. When it does not fit, the
            // single-mark buffer simply goes in twice.
            if (mark + 37 < n) b[mark + 37] = 1;
            buffers.push_back(b);
        }
        buffers.push_back(Bytes(n, 0));
    }
    encodeTest::LineMaker maker(5);
    for (encodeTest::Texture texture : encodeTest::allTextures) {
        for (int round = 0; round < 200; ++round) buffers.push_back(maker.line(texture, static_cast<size_t>(maker.below(3000))));
    }
    for (const KernelScans &set : kernelScans()) {
        for (const Bytes &b : buffers) {
            // A copy of exactly the buffer's length, so that a sanitizer sees a read past it.
            const std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() + (b.empty() ? 1 : 0)]);
            std::copy(b.begin(), b.end(), exact.get());
            ASSERT_EQ(set.kernels->firstNonZero(exact.get(), b.size()), plainFirstNonZero(b)) << set.name << " " << b.size();
            ASSERT_EQ(set.kernels->trimmedLength(exact.get(), b.size()), plainTrimmedLength(b)) << set.name << " " << b.size();
        }
    }
}

// The scans at every start address modulo 64 (the AVX-512 ones align their
// loads to it), with non-zero bytes on both sides of the range.
TEST(ByteScan, EveryKernelLevelAtEveryAlignment) {
    Bytes block(1400 + 128, 0);
    for (const KernelScans &set : kernelScans()) {
        // Starting at 1 leaves room for the byte before the range, and 64 consecutive offsets meet
        // each address modulo 64 once, wherever the block itself lies.
        for (size_t offset = 1; offset <= 64; ++offset) {
            for (size_t n = 0; n <= 1300; n += (n < 160 ? 1 : 37)) {
                // A mark of n or more means an all-zero range; for n = 0, n - 1 wraps to a huge
                // value and falls in that case too. For n = 100 the marks are none, 0, 50, 99, 35
                // and 64, with 35 lying just ahead of the last 64 bytes.
                for (size_t mark : {n, size_t{0}, n / 2, n - 1, n > 64 ? n - 65 : n, size_t{64}}) {
                    std::fill(block.begin(), block.end(), 0);
                    // A scan that loads whole aligned blocks must discard these neighbours;
                    // counting either one would give a wrong result, most plainly when the range
                    // is all zero.
                    block[offset - 1] = 0xFF;
                    block[offset + n] = 0xFF;
                    Bytes range(n, 0);
                    if (mark < n) range[mark] = block[offset + mark] = 0x08;
                    ASSERT_EQ(set.kernels->firstNonZero(block.data() + offset, n), plainFirstNonZero(range))
                        << set.name << " " << offset << " " << n << " " << mark;
                    ASSERT_EQ(set.kernels->trimmedLength(block.data() + offset, n), plainTrimmedLength(range))
                        << set.name << " " << offset << " " << n << " " << mark;
                }
            }
        }
    }
}

// Buffers of every length up to 80 with one or two marks at every place.
TEST(ByteScan, EveryPlacementOfOneOrTwoMarksInShortBuffers) {
    for (const ScanSet &set : scanSets()) {
        SCOPED_TRACE(set.name);
        for (size_t n = 0; n <= 80; ++n) {
            for (size_t a = 0; a <= n; ++a) {
                // Starting b at a covers the single mark (a == b) as well as two; a == n leaves
                // the buffer unmarked.
                for (size_t b = a; b <= n; b += (n > 40 ? 7 : 1)) {
                    Bytes zeros(n, 0);
                    if (a < n) zeros[a] = 0x40;
                    if (b < n) zeros[b] = 0x01;
                    ASSERT_EQ(set.firstNonZero(zeros.data(), n), plainFirstNonZero(zeros)) << n << " " << a << " " << b;
                    ASSERT_EQ(set.trimmedLength(zeros.data(), n), plainTrimmedLength(zeros)) << n << " " << a << " " << b;
                    ASSERT_EQ(set.runLength(zeros.data(), n, 0), plainRunLength(zeros, 0)) << n << " " << a;

                    // Distinct bytes with an equal pair at a (and b).
                    Bytes distinct(n);
                    // The largest value is 79 * 2 + 1 = 159, so nothing wraps in a byte and the
                    // only equal neighbours are those made below.
                    for (size_t i = 0; i < n; ++i) distinct[i] = static_cast<uint8_t>(i * 2 + 1);
                    if (a + 1 < n) distinct[a + 1] = distinct[a];
                    // With b == a + 1 this copies the byte just duplicated, giving three equal
                    // bytes: a = 2, b = 3 starts 01 03 05 05 05, and the first pair is still at 2.
                    if (b + 1 < n) distinct[b + 1] = distinct[b];
                    ASSERT_EQ(set.firstPair(distinct.data(), n), plainFirstPair(distinct)) << n << " " << a << " " << b;
                }
            }
        }
    }
}

TEST(ByteScan, RandomBuffersOfEveryTexture) {
    encodeTest::LineMaker maker(7);
    for (const ScanSet &set : scanSets()) {
        SCOPED_TRACE(set.name);
        for (encodeTest::Texture texture : encodeTest::allTextures) {
            for (int round = 0; round < 300; ++round) {
                const Bytes b = maker.line(texture, static_cast<size_t>(maker.below(300)));
                ASSERT_EQ(set.firstNonZero(b.data(), b.size()), plainFirstNonZero(b));
                ASSERT_EQ(set.trimmedLength(b.data(), b.size()), plainTrimmedLength(b));
                ASSERT_EQ(set.firstPair(b.data(), b.size()), plainFirstPair(b));
                // The drawn length can be 0, and then there is no b[0] to take as the run's value.
                if (!b.empty()) {
                    // Using the buffer's own first byte makes the run at least 1 long and tries
                    // values other than the 0 used in the placement test.
                    ASSERT_EQ(set.runLength(b.data(), b.size(), b[0]), plainRunLength(b, b[0]));
                }
            }
        }
    }
}

} // namespace
