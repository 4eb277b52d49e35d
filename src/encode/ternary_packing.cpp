// Ternary packing, five input bytes (twenty pixels) to four packed bytes per
// step.  The five bytes are read before the four are written, so packing in
// place is safe.
#include "encode/ternary_packing.h"

namespace inkband {

uint16_t packTernary(uint8_t *line, uint16_t n) noexcept {
    uint32_t read = 0;
    uint32_t written = 0;
    // Whole groups of five bytes: forty bits, four table look-ups.
    for (; read + 5 <= n; read += 5, written += 4) {
        const uint64_t bits = (uint64_t{line[read]} << 32) | (uint64_t{line[read + 1]} << 24) |
                              (uint64_t{line[read + 2]} << 16) | (uint64_t{line[read + 3]} << 8) |
                              uint64_t{line[read + 4]};
        line[written] = ternaryTable[(bits >> 30) & 0x3FF];
        line[written + 1] = ternaryTable[(bits >> 20) & 0x3FF];
        line[written + 2] = ternaryTable[(bits >> 10) & 0x3FF];
        line[written + 3] = ternaryTable[bits & 0x3FF];
    }
    // The last one to four bytes: pixels behind byte n - 1 read as 0.
    int shift = 6;
    while (read < n) {
        uint32_t pair = uint32_t{line[read]} << 8;
        if (read + 1 < n) pair |= line[read + 1];
        line[written++] = ternaryTable[(pair >> shift) & 0x3FF];
        if (shift == 0) {
            shift = 6;
            read += 2;
        } else {
            shift -= 2;
            read += 1;
        }
    }
    return static_cast<uint16_t>(written);
}

} // namespace inkband
