// The resampling rows compiled for AVX2 (placement_rows_avx2.cpp): the
// loops of the portable unit, vectorised 8 samples wide.  Where the build
// does not target x86-64 the unit holds only avx2Runs(), which says no.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inkband::frontend::detail {

// Whether this build has the AVX2 rows and the processor runs them.
bool avx2Runs();

namespace avx2 {
void filterAcross(const uint8_t *from, size_t channels, const int32_t *first, const int32_t *weights, int taps,
                  size_t count, int32_t *out);
void filterAcrossVarying(const uint8_t *from, size_t channels, const int32_t *first, const int32_t *lengths,
                         const int32_t *weights, size_t stride, size_t count, int32_t *out);
void sumDown(const int32_t *const *rows, const int32_t *weights, int taps, size_t n, uint8_t *to);
} // namespace avx2

} // namespace inkband::frontend::detail
