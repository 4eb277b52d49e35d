#include "placement_rows.h"

#include "placement_rows_avx2.h"

namespace inkband::frontend::detail {

namespace portable {
#include "placement_rows.inc"
} // namespace portable

void filterAcross(const uint8_t *from, size_t channels, const int32_t *first, const int32_t *weights, int taps,
                  size_t count, int32_t *out) {
    if (avx2Runs()) {
        avx2::filterAcross(from, channels, first, weights, taps, count, out);
        return;
    }
    portable::filterAcrossRow(from, channels, first, weights, taps, count, out);
}

void filterAcrossVarying(const uint8_t *from, size_t channels, const int32_t *first, const int32_t *lengths,
                         const int32_t *weights, size_t stride, size_t count, int32_t *out) {
    if (avx2Runs()) {
        avx2::filterAcrossVarying(from, channels, first, lengths, weights, stride, count, out);
        return;
    }
    portable::filterAcrossVaryingRow(from, channels, first, lengths, weights, stride, count, out);
}

void sumDown(const int32_t *const *rows, const int32_t *weights, int taps, size_t n, uint8_t *to) {
    if (avx2Runs()) {
        avx2::sumDown(rows, weights, taps, n, to);
        return;
    }
    portable::sumDownRow(rows, weights, taps, n, to);
}

} // namespace inkband::frontend::detail
