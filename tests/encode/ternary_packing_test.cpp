// Ternary packing: the worked cases and the grouped fast loop against the
// plain byte-pair walk, in place.
#include <gtest/gtest.h>

#include "encode/ternary_packing.h"
#include "plain_encoding.h"
#include "test_lines.h"

using namespace inkband;
using encodeTest::Bytes;
using encodeTest::hexBytes;

namespace {

// Five pixels make one byte, read as a base-3 number with the first pixel highest: five ones give
// 81 + 27 + 9 + 3 + 1 = 121 = 79. A short last group is filled up with zeros: the six-byte case
// ends in pixels 1 0 2 1, which give 81 + 18 + 3 = 102 = 66.
TEST(PackTernary, WorkedCases) {
    const struct {
        const char *in;
        const char *packed;
    } cases[] = {
        {"55 55 55 55 55", "79 79 79 79"},
        {"AA AA AA AA AA", "F2 F2 F2 F2"},
        {"16 95 80 21 00", "2C 7B 06 51"},
        {"24 92 49 24 92 49", "41 66 C4 41 66"},
        {"1B", "00"},     // a pixel of value 3 clears its group
        {"FF 00", "00 00"},
        {"00 16 95 80 21", "00 85 7E 13"},
    };
    for (const auto &c : cases) {
        Bytes line = hexBytes(c.in);
        const Bytes packed = hexBytes(c.packed);
        ASSERT_EQ(packTernary(line.data(), static_cast<uint16_t>(line.size())), packed.size()) << c.in;
        EXPECT_TRUE(encodeTest::sameBytes(line.data(), packed)) << c.in;
    }
    uint8_t untouched = 0x5A;
    EXPECT_EQ(packTernary(&untouched, 0), 0);
    EXPECT_EQ(untouched, 0x5A);
}

TEST(PackTernary, AgreesWithThePlainWalkInPlace) {
    encodeTest::LineMaker maker(5);
    for (int round = 0; round < 2000; ++round) {
        const size_t n = static_cast<size_t>(maker.below(round < 1000 ? 24 : 700));
        Bytes line(n);
        // Mostly the values 0 to 2, sometimes a 3.
        for (auto &b : line) {
            for (int p = 0; p < 4; ++p) {
                const unsigned v = maker.below(50) == 0 ? 3u : static_cast<unsigned>(maker.below(3));
                // The first pixel of a byte sits in its top two bits. The line starts zeroed, so
                // the values can be or-ed in.
                b = static_cast<uint8_t>(b | (v << (6 - 2 * p)));
            }
        }
        Bytes expected = line;
        const uint16_t m = plain::packTernary(expected.data(), static_cast<uint16_t>(n));
        ASSERT_EQ(packTernary(line.data(), static_cast<uint16_t>(n)), m);
        // 4 * n pixels in groups of five, rounded up: 6 bytes hold 24 pixels and give 5 packed
        // bytes.
        ASSERT_EQ(m, (4 * n + 4) / 5);
        // The whole line is compared, so the bytes left behind the packed ones must agree as well.
        ASSERT_TRUE(encodeTest::sameBytes(line, expected)) << "n " << n;
    }
}

} // namespace
