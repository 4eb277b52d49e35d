// The standard intake.
#include "encode/standard_intake.h"

#include <cstring>

#include "encode/byte_scan.h"
#include "encode/ternary_packing.h"

namespace inkband {

// Rewrites one plane's line within the caller's bytes, first zeroing those left of the ink because
// packTernary reads from byte 0, then restates width and left blank for the packed bytes.
PlaneLine packInPlace(const PlaneLine &given, int16_t shift) noexcept {
    const int32_t cleared = given.leftBlank >> shift;
    if (cleared > 0) std::memset(given.data, 0, static_cast<size_t>(cleared));
    // With shift 2, width 40 and no right blank, n is 10, packed is 8 and the new width is 32.
    const auto n = static_cast<int16_t>(((given.width - given.rightBlank - 1) >> shift) + 1);
    const uint16_t packed = packTernary(given.data, static_cast<uint16_t>(n));
    const size_t leading = byteScan::firstNonZero(given.data, packed);
    return PlaneLine{given.data, static_cast<int16_t>(packed << shift), static_cast<int16_t>(leading << shift), 0,
                     given.reserved};
}

} // namespace inkband
