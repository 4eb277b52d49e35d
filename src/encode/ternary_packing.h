// Ternary packing: a line of 2-bit pixels that take only the values 0, 1 and
// 2 packed five pixels to a byte, in base 3, the first pixel as the most
// significant digit.  No configuration of the table selects it (every
// record's packing rule leaves it off); it is kept with the table's rules.
#pragma once

#include <array>
#include <cstdint>

namespace inkband {

namespace detail {

// Entry for ten bits holding five 2-bit pixels, the first in the top bits:
// their base-3 value (at most 242), or 0 when a pixel has the value 3.
constexpr std::array<uint8_t, 1024> makeTernaryTable() noexcept {
    std::array<uint8_t, 1024> table{};
    for (unsigned bits = 0; bits < 1024; ++bits) {
        unsigned value = 0;
        bool valid = true;
        for (int pixel = 0; pixel < 5; ++pixel) {
            const unsigned digit = (bits >> (8 - 2 * pixel)) & 3u;
            valid = valid && digit != 3;
            value = value * 3 + digit;
        }
        table[bits] = valid ? static_cast<uint8_t>(value) : uint8_t{0};
    }
    return table;
}

} // namespace detail

// Five 2-bit pixels (ten bits, the first pixel in the top bits) to one packed
// byte.  Constant: contexts on different threads share it.
inline constexpr std::array<uint8_t, 1024> ternaryTable = detail::makeTernaryTable();

static_assert(ternaryTable[0b0101010101] == 0x79 && ternaryTable[0b1010101010] == 0xF2);
static_assert(ternaryTable[0b1100000000] == 0 && ternaryTable[0b0000000011] == 0);

// Packs bytes 0 to n - 1 of a 2-bit line in place: packed byte g holds pixels
// 5g to 5g + 4, pixels behind byte n - 1 read as 0, and a group with a pixel
// of value 3 packs to 0.  Returns the number of packed bytes, ceil(4n / 5).
// The write position never passes the read position.
uint16_t packTernary(uint8_t *line, uint16_t n) noexcept;

} // namespace inkband
