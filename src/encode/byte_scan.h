// The two scans of the library's lines as the encoders call them: through
// the fastest kernels the processor runs.  The scans themselves, portable
// and SSE2, are in encode/kernels/scans.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encode/kernels/line_kernels.h"
#include "encode/kernels/scans.h"

namespace inkband::byteScan {

INKBAND_KERNEL_CALLER inline size_t firstNonZero(const uint8_t *p, size_t n) noexcept {
    return lineKernels().firstNonZero(p, n);
}
INKBAND_KERNEL_CALLER inline size_t trimmedLength(const uint8_t *p, size_t n) noexcept {
    return lineKernels().trimmedLength(p, n);
}

} // namespace inkband::byteScan
