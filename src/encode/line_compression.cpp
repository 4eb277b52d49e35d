// Line compression.
//
// The run coder is one of the line kernels (encode/kernels/run_coder.h),
// the fastest the processor runs; the same coder, with writing switched off,
// sizes a record.
#include "encode/line_compression.h"

#include "encode/kernels/line_kernels.h"

namespace inkband {

namespace {

constexpr uint32_t repeatLimit = 128; // bytes one repeat stands for

template <bool write>
uint32_t codeLeadingBlank(uint8_t *out, int16_t n) noexcept {
    uint32_t o = 0;
    int32_t left = n;
    for (; left > static_cast<int32_t>(repeatLimit); left -= static_cast<int32_t>(repeatLimit)) {
        if constexpr (write) {
            out[o] = 0x81;
            out[o + 1] = 0x00;
        }
        o += 2;
    }
    if constexpr (write) {
        out[o] = static_cast<uint8_t>(1 - left);
        out[o + 1] = 0x00;
    }
    return o + 2;
}

// With `room` (the bytes writable at out) above the line's record bound by
// the coder's spill, the spilling coder writes the runs.
template <bool write>
INKBAND_KERNEL_CALLER uint32_t codeRecord(const LineState &state, uint8_t *out, const uint8_t *lineBytes,
                                          int64_t room = 0) noexcept {
    if (state.blank == lineBlank) {
        if constexpr (write) out[0] = lineRecordEnd;
        return 1;
    }
    uint32_t leading = 0;
    if (state.firstByte != 0) leading = codeLeadingBlank<write>(out, static_cast<int16_t>(state.firstByte));
    const auto n = static_cast<uint16_t>(state.lastByte - state.firstByte + 1);
    const LineKernels &kernels = lineKernels();
    uint32_t runs = 0;
    if constexpr (write) {
        const bool spill = room >= int64_t{lineRecordBound(state.lastByte + 1)} + runSpill;
        runs = (spill ? kernels.encodeRunsSpilling : kernels.encodeRuns)(out + leading, lineBytes + state.firstByte, n);
    } else { // no pointer arithmetic on the sizing pass's null output
        runs = kernels.sizeRuns(lineBytes + state.firstByte, n);
    }
    const auto coded = static_cast<uint16_t>(leading + runs);
    if constexpr (write) out[coded] = lineRecordEnd;
    return uint32_t{coded} + 1;
}

} // namespace

uint16_t encodeLeadingBlank(uint8_t *out, int16_t n) noexcept {
    return static_cast<uint16_t>(codeLeadingBlank<true>(out, n));
}

INKBAND_KERNEL_CALLER uint16_t encodeRuns(uint8_t *out, const uint8_t *in, uint16_t n) noexcept {
    return static_cast<uint16_t>(lineKernels().encodeRuns(out, in, n));
}

INKBAND_KERNEL_CALLER uint16_t encodeRunsPortable(uint8_t *out, const uint8_t *in, uint16_t n) noexcept {
    return static_cast<uint16_t>(portableKernels.encodeRuns(out, in, n));
}

int32_t lineRecordSize(const LineState &state, const uint8_t *lineBytes) noexcept {
    return static_cast<int32_t>(codeRecord<false>(state, nullptr, lineBytes));
}

int32_t writeLineRecord(const LineState &state, const uint8_t *lineBytes, uint8_t *out) noexcept {
    return static_cast<int32_t>(codeRecord<true>(state, out, lineBytes));
}

int32_t writeLineRecord(const LineState &state, const uint8_t *lineBytes, uint8_t *out, int64_t room) noexcept {
    return static_cast<int32_t>(codeRecord<true>(state, out, lineBytes, room));
}

} // namespace inkband
