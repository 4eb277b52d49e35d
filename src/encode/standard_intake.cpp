// The standard intake.
#include "encode/standard_intake.h"

#include <cstring>

#include "encode/byte_scan.h"
#include "encode/pixel_extent.h"
#include "encode/ternary_packing.h"

namespace inkband {

void standardIntake(OutputContext &context, const LineInput &line) noexcept {
    const int planeCount = context.inputPlaneCount < maxInputPlanes ? context.inputPlaneCount : maxInputPlanes;
    for (int i = 0; i < planeCount; ++i) {
        const PlaneLine &given = line.planes[i];
        PlaneState &plane = context.planes[i];
        PlaneLine &taken = context.planeLines[i];
        taken.data = given.data;
        taken.width = given.width;
        taken.leftBlank = given.leftBlank;
        taken.rightBlank = given.rightBlank;

        if (given.data != nullptr && given.leftBlank != given.width) {
            if (plane.ternaryPack != 0) {
                const int shift = plane.pixelShift;
                const int32_t cleared = given.leftBlank >> shift;
                if (cleared > 0) std::memset(given.data, 0, static_cast<size_t>(cleared));
                const auto n = static_cast<int16_t>(((given.width - given.rightBlank - 1) >> shift) + 1);
                const uint16_t packed = packTernary(given.data, static_cast<uint16_t>(n));
                const size_t leading = byteScan::firstNonZero(given.data, packed);
                taken.width = static_cast<int16_t>(packed << shift);
                taken.leftBlank = static_cast<int16_t>(leading << shift);
                taken.rightBlank = 0;
            }
            plane.cur.blank = measureLine(taken, plane.pixelShift, plane.cur.firstByte, plane.cur.lastByte);
        } else {
            plane.cur.blank = 1;
            plane.cur.firstByte = 0;
            plane.cur.lastByte = 0;
        }
        placeLine(plane.cur, line.lineNumber, context.bandHeight);
    }
}

} // namespace inkband
