#include "placement_rows_avx2.h"

namespace inkband::frontend::detail {

#if defined(__AVX2__)

// Asked once, when the first page is placed (long after the static
// constructors, so no explicit initialisation of the features is needed).
bool avx2Runs() {
    static const bool runs = __builtin_cpu_supports("avx2") != 0;
    return runs;
}

namespace avx2 {

namespace {
#include "placement_rows.inc"
} // namespace

void filterAcross(const uint8_t *from, size_t channels, const int32_t *first, const int32_t *weights, int taps,
                  size_t count, int32_t *out) {
    filterAcrossRow(from, channels, first, weights, taps, count, out);
}

void filterAcrossVarying(const uint8_t *from, size_t channels, const int32_t *first, const int32_t *lengths,
                         const int32_t *weights, size_t stride, size_t count, int32_t *out) {
    filterAcrossVaryingRow(from, channels, first, lengths, weights, stride, count, out);
}

void sumDown(const int32_t *const *rows, const int32_t *weights, int taps, size_t n, uint8_t *to) {
    sumDownRow(rows, weights, taps, n, to);
}

} // namespace avx2

#else

bool avx2Runs() { return false; }

namespace avx2 {
void filterAcross(const uint8_t *, size_t, const int32_t *, const int32_t *, int, size_t, int32_t *) {}
void filterAcrossVarying(const uint8_t *, size_t, const int32_t *, const int32_t *, const int32_t *, size_t, size_t,
                         int32_t *) {}
void sumDown(const int32_t *const *, const int32_t *, int, size_t, uint8_t *) {}
} // namespace avx2

#endif

} // namespace inkband::frontend::detail
