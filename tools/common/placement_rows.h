// The page placement's resampling rows (placement.cpp): the pass across a
// source row and the pass down the filtered rows, as loops the compiler
// vectorises, in a portable unit and, on x86-64, an AVX2 one chosen at run
// time.  Both give the bytes of the plain per-tap loops: the sums are of
// integers that never overflow, so their order does not change them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inkband::frontend::detail {

// The most taps a pixel of the pass across may have to take the kernels of
// a fixed tap count; wider axes (shrinking to less than about a quarter)
// take the loop over each pixel's own count.
inline constexpr int fixedTapsMost = 8;
inline constexpr size_t rowSlack = 16;

// The rows of one instruction set.
struct RowKernels {
    // Output pixels 0 .. count - 1 of one source row of `channels` (1, 3, 4)
    // 8-bit samples a pixel through `taps` taps each: pixel k reads the
    // source pixels first[k] .. first[k] + taps - 1 (all inside the row)
    // with the weights weights[k * taps ..], and stores (sum + 64) >> 7 per
    // channel.  The weights fit 16 bits.  The kernels may read up to
    // `rowSlack` bytes past the start of each pixel's window and
    // `fixedTapsMost` weights past the last pixel's: the caller's buffers
    // hold that much more.
    void (*filterAcross)(const uint8_t *from, size_t channels, const int32_t *first, const int32_t *weights, int taps,
                         size_t count, int32_t *out);
    // The same with each pixel's own count of taps: lengths[k] of them, its
    // weights at weights[k * stride ..].
    void (*filterAcrossVarying)(const uint8_t *from, size_t channels, const int32_t *first, const int32_t *lengths,
                                const int32_t *weights, size_t stride, size_t count, int32_t *out);
    // One output row: element i of n is the clamp to 0 .. 255 of
    // (2^20 + sum over t of weights[t] * rows[t][i]) >> 21.
    void (*sumDown)(const int32_t *const *rows, const int32_t *weights, int taps, size_t n, uint8_t *to);
};

// The rows without the AVX2 unit, whatever the processor: what a build for
// another processor runs, and the other side of a test's check.
extern const RowKernels portableRows;

// The rows this processor runs: AVX2's where the build has them and the
// processor runs them, else the portable ones.
const RowKernels &rowKernels();

} // namespace inkband::frontend::detail
