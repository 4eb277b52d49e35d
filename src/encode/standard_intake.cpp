// The standard intake.
#include "encode/standard_intake.h"

#include <cstring>

#include "encode/byte_scan.h"
#include "encode/pixel_extent.h"
#include "encode/ternary_packing.h"

namespace inkband {
namespace {

// Packs the pixel range of a 2-bit line five pixels to a byte, in the
// caller's bytes, and describes the packed line.
PlaneLine packInPlace(const PlaneLine &given, int16_t shift) noexcept {
    const int32_t cleared = given.leftBlank >> shift;
    if (cleared > 0) std::memset(given.data, 0, static_cast<size_t>(cleared));
    const auto n = static_cast<int16_t>(((given.width - given.rightBlank - 1) >> shift) + 1);
    const uint16_t packed = packTernary(given.data, static_cast<uint16_t>(n));
    const size_t leading = byteScan::firstNonZero(given.data, packed);
    return PlaneLine{given.data, static_cast<int16_t>(packed << shift), static_cast<int16_t>(leading << shift), 0,
                     given.reserved};
}

} // namespace

TakenLine takeStandardLine(const PlaneLine &given, int16_t pixelShift, bool ternaryPack) noexcept {
    TakenLine taken{given, LineExtent{}};
    if (given.data == nullptr || given.leftBlank == given.width) {
        return taken;
    }
    if (ternaryPack) {
        taken.line = packInPlace(given, pixelShift);
    }
    taken.extent.blank = measureLine(taken.line, pixelShift, taken.extent.firstByte, taken.extent.lastByte);
    return taken;
}

} // namespace inkband
