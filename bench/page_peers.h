// What the page benchmarks measure the library against, on the same bytes:
//
// - the physical floor: for each plane line a vector scan for its first and
//   last non-zero byte and a copy of the bytes between into a band buffer
//   (the least any coder must do: read every byte once, write the ink once),
//   in AVX-512 or AVX2 where the processor has them; for the six-plane
//   split also its own floor, which writes both remaps of the bytes between;
// - libtiff's PackBits encoder through its public API: a TIFF written to a
//   sink that only counts bytes, one plane per sample (planar), eight rows
//   to a strip, each strip handed over with TIFFWriteEncodedStrip straight
//   from the page's own bytes.  libtiff codes every plane line as a row of
//   its own, so this is PackBits on each plane line with the least API
//   overhead libtiff offers (no scanline buffering, no copy of the input).
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encode/six_plane_split.h"
#include "synthetic_pages.h"

namespace inkband::bench {

// ---------------------------------------------------------------------------
// The floor.

#if defined(__SSE2__)
inline unsigned nonZeroMask(__m128i v) {
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFFFFu;
}
inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
#endif

// Index of the first non-zero byte of p[0, n), or n.
inline size_t floorFirstNonZero(const uint8_t *p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= n; i += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(load16(p + i), load16(p + i + 16)),
                                         _mm_or_si128(load16(p + i + 32), load16(p + i + 48)));
        if (nonZeroMask(any) != 0) break;
    }
    for (; i + 16 <= n; i += 16) {
        const unsigned m = nonZeroMask(load16(p + i));
        if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
    }
#endif
    for (; i < n; ++i) {
        if (p[i] != 0) return i;
    }
    return n;
}

// One past the last non-zero byte of p[0, n), or 0.
inline size_t floorTrimmedLength(const uint8_t *p, size_t n) {
    size_t end = n;
#if defined(__SSE2__)
    for (; end >= 64; end -= 64) {
        const uint8_t *q = p + end - 64;
        const __m128i any = _mm_or_si128(_mm_or_si128(load16(q), load16(q + 16)), _mm_or_si128(load16(q + 32), load16(q + 48)));
        if (nonZeroMask(any) != 0) break;
    }
    for (; end >= 16; end -= 16) {
        const unsigned m = nonZeroMask(load16(p + end - 16));
        if (m != 0) return end - 16 + (32 - static_cast<size_t>(__builtin_clz(m)));
    }
#endif
    for (; end > 0; --end) {
        if (p[end - 1] != 0) return end;
    }
    return 0;
}

// The floor's scans and copy in the widest vectors the processor offers: one
// function per instruction set, each compiled for it on its own (function
// target attributes) and holding the whole loop, so that nothing in it is a
// call but memcpy.  The per-line work is the same in all: the first and the
// last non-zero byte, then a copy of the bytes between into the band slot
// (or, for the six-plane split's floor, both remaps of them into two slots).

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define INKBAND_FLOOR_VECTORS 1
#include <immintrin.h>
#else
#define INKBAND_FLOOR_VECTORS 0
#endif

// The rows of the page that the floor reads: row y of `lines` is page row
// y mod page.lines; each plane's line goes into band slot (plane * 8 + y mod 8)
// (two slots, plane * 16 + 2 * (y mod 8) and the one after, with `split`).
struct FloorJob {
    const uint8_t *const *planes; // first byte of each input plane
    size_t lineBytes;
    int planeCount;
    int pageLines;
    int lines;
    uint8_t *band;
    const uint8_t *nibbles; // split: first-set low, first-set high, second-set low, second-set high (16 each)
};

// Both remaps of line bytes [from, end), a byte at a time.
inline void remapBytes(const uint8_t *nibbles, const uint8_t *line, size_t from, size_t end, uint8_t *one, uint8_t *two) {
    for (size_t i = from; i < end; ++i) {
        const unsigned high = line[i] >> 4, low = line[i] & 15u;
        one[i] = static_cast<uint8_t>(nibbles[16 + high] | nibbles[low]);
        two[i] = static_cast<uint8_t>(nibbles[48 + high] | nibbles[32 + low]);
    }
}

inline size_t floorPagePortable(const FloorJob &job, bool split) {
    const size_t n = job.lineBytes;
    size_t moved = 0;
    for (int y = 0; y < job.lines; ++y) {
        for (int p = 0; p < job.planeCount; ++p) {
            const uint8_t *line = job.planes[p] + static_cast<size_t>(y % job.pageLines) * n;
            const size_t first = floorFirstNonZero(line, n);
            if (first == n) continue;
            const size_t end = first + floorTrimmedLength(line + first, n - first);
            if (split) {
                uint8_t *one = job.band + (static_cast<size_t>(p) * 16 + static_cast<size_t>(y % 8) * 2) * n;
                uint8_t *two = one + n;
                remapBytes(job.nibbles, line, first, end, one, two);
            } else {
                uint8_t *slot = job.band + (static_cast<size_t>(p) * 8 + static_cast<size_t>(y % 8)) * n;
                std::memcpy(slot + first, line + first, end - first);
            }
            moved += end - first;
        }
    }
    return moved;
}

#if INKBAND_FLOOR_VECTORS
__attribute__((target("avx2"))) inline size_t floorPageAvx2(const FloorJob &job, bool split) {
    const size_t n = job.lineBytes;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lowBits = _mm256_set1_epi8(0x0F);
    __m256i tables[4] = {zero, zero, zero, zero};
    for (int t = 0; t < 4 && split; ++t) {
        tables[t] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(job.nibbles + 16 * t)));
    }
    size_t moved = 0;
    for (int y = 0; y < job.lines; ++y) {
        for (int p = 0; p < job.planeCount; ++p) {
            const uint8_t *line = job.planes[p] + static_cast<size_t>(y % job.pageLines) * n;
            // First non-zero byte: 128 bytes a step, then 32.
            size_t first = 0;
            for (; first + 128 <= n; first += 128) {
                const __m256i any = _mm256_or_si256(
                    _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + first)),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + first + 32))),
                    _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + first + 64)),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + first + 96))));
                if (!_mm256_testz_si256(any, any)) break;
            }
            for (; first + 32 <= n; first += 32) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + first));
                const unsigned m = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero)));
                if (m != 0) {
                    first += static_cast<size_t>(__builtin_ctz(m));
                    goto foundFirst;
                }
            }
            while (first < n && line[first] == 0) ++first;
        foundFirst:
            if (first == n) continue;
            {
                // One past the last non-zero byte, from the end: 128 bytes a step, then 32.
                size_t end = n;
                for (; end - first >= 128; end -= 128) {
                    const uint8_t *q = line + end - 128;
                    const __m256i any = _mm256_or_si256(
                        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(q)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 32))),
                        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 64)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 96))));
                    if (!_mm256_testz_si256(any, any)) break;
                }
                for (; end - first >= 32; end -= 32) {
                    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + end - 32));
                    const unsigned m = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero)));
                    if (m != 0) {
                        end -= static_cast<size_t>(__builtin_clz(m));
                        goto foundEnd;
                    }
                }
                while (end > first && line[end - 1] == 0) --end;
            foundEnd:
                if (split) {
                    uint8_t *one = job.band + (static_cast<size_t>(p) * 16 + static_cast<size_t>(y % 8) * 2) * n;
                    uint8_t *two = one + n;
                    size_t i = first;
                    for (; i + 32 <= end; i += 32) {
                        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + i));
                        const __m256i low = _mm256_and_si256(x, lowBits);
                        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), lowBits);
                        _mm256_storeu_si256(reinterpret_cast<__m256i *>(one + i),
                                            _mm256_or_si256(_mm256_shuffle_epi8(tables[1], high), _mm256_shuffle_epi8(tables[0], low)));
                        _mm256_storeu_si256(reinterpret_cast<__m256i *>(two + i),
                                            _mm256_or_si256(_mm256_shuffle_epi8(tables[3], high), _mm256_shuffle_epi8(tables[2], low)));
                    }
                    remapBytes(job.nibbles, line, i, end, one, two);
                } else {
                    uint8_t *slot = job.band + (static_cast<size_t>(p) * 8 + static_cast<size_t>(y % 8)) * n;
                    std::memcpy(slot + first, line + first, end - first);
                }
                moved += end - first;
            }
        }
    }
    return moved;
}

__attribute__((target("avx512f,avx512bw"))) inline size_t floorPageAvx512(const FloorJob &job, bool split) {
    const size_t n = job.lineBytes;
    const __m512i lowBits = _mm512_set1_epi8(0x0F);
    __m512i tables[4] = {lowBits, lowBits, lowBits, lowBits};
    for (int t = 0; t < 4 && split; ++t) {
        tables[t] = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i *>(job.nibbles + 16 * t)));
    }
    size_t moved = 0;
    for (int y = 0; y < job.lines; ++y) {
        for (int p = 0; p < job.planeCount; ++p) {
            const uint8_t *line = job.planes[p] + static_cast<size_t>(y % job.pageLines) * n;
            // First non-zero byte: 256 bytes a step, then 64, then a masked load.
            size_t first = 0;
            for (; first + 256 <= n; first += 256) {
                const __m512i any = _mm512_or_si512(_mm512_or_si512(_mm512_loadu_si512(line + first), _mm512_loadu_si512(line + first + 64)),
                                                    _mm512_or_si512(_mm512_loadu_si512(line + first + 128), _mm512_loadu_si512(line + first + 192)));
                if (_mm512_test_epi8_mask(any, any) != 0) break;
            }
            uint64_t bits = 0;
            for (; first + 64 <= n; first += 64) {
                const __m512i v = _mm512_loadu_si512(line + first);
                bits = _mm512_test_epi8_mask(v, v);
                if (bits != 0) break;
            }
            if (bits == 0 && first < n) {
                const __mmask64 rest = (uint64_t{1} << (n - first)) - 1;
                const __m512i v = _mm512_maskz_loadu_epi8(rest, line + first);
                bits = _mm512_test_epi8_mask(v, v);
            }
            if (bits == 0) continue;
            first += static_cast<size_t>(__builtin_ctzll(bits));
            // One past the last non-zero byte, from the end.
            size_t end = n;
            for (; end - first >= 256; end -= 256) {
                const uint8_t *q = line + end - 256;
                const __m512i any = _mm512_or_si512(_mm512_or_si512(_mm512_loadu_si512(q), _mm512_loadu_si512(q + 64)),
                                                    _mm512_or_si512(_mm512_loadu_si512(q + 128), _mm512_loadu_si512(q + 192)));
                if (_mm512_test_epi8_mask(any, any) != 0) break;
            }
            bits = 0;
            for (; end - first >= 64; end -= 64) {
                const __m512i v = _mm512_loadu_si512(line + end - 64);
                bits = _mm512_test_epi8_mask(v, v);
                if (bits != 0) break;
            }
            if (bits != 0) {
                end -= static_cast<size_t>(__builtin_clzll(bits));
            } else { // fewer than 64 bytes from first, which is not 0
                const __m512i v = _mm512_maskz_loadu_epi8((uint64_t{1} << (end - first)) - 1, line + first);
                end = first + 64 - static_cast<size_t>(__builtin_clzll(_mm512_test_epi8_mask(v, v)));
            }
            if (split) {
                uint8_t *one = job.band + (static_cast<size_t>(p) * 16 + static_cast<size_t>(y % 8) * 2) * n;
                uint8_t *two = one + n;
                for (size_t i = first; i < end; i += 64) {
                    const __mmask64 take = end - i >= 64 ? ~__mmask64{0} : (__mmask64{1} << (end - i)) - 1;
                    const __m512i x = _mm512_maskz_loadu_epi8(take, line + i);
                    const __m512i low = _mm512_and_si512(x, lowBits);
                    const __m512i high = _mm512_and_si512(_mm512_srli_epi16(x, 4), lowBits);
                    _mm512_mask_storeu_epi8(one + i, take, _mm512_or_si512(_mm512_shuffle_epi8(tables[1], high), _mm512_shuffle_epi8(tables[0], low)));
                    _mm512_mask_storeu_epi8(two + i, take, _mm512_or_si512(_mm512_shuffle_epi8(tables[3], high), _mm512_shuffle_epi8(tables[2], low)));
                }
            } else {
                uint8_t *slot = job.band + (static_cast<size_t>(p) * 8 + static_cast<size_t>(y % 8)) * n;
                std::memcpy(slot + first, line + first, end - first);
            }
            moved += end - first;
        }
    }
    return moved;
}
#endif

// Which floor the processor runs best; its name for the report.
enum class FloorVectors { portable, avx2, avx512 };

inline FloorVectors floorVectors() {
#if INKBAND_FLOOR_VECTORS
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return FloorVectors::avx512;
    if (__builtin_cpu_supports("avx2")) return FloorVectors::avx2;
#endif
    return FloorVectors::portable;
}

inline const char *floorVectorsName() {
    switch (floorVectors()) {
    case FloorVectors::avx512: return "AVX-512";
    case FloorVectors::avx2: return "AVX2";
    default: return "SSE2";
    }
}

inline size_t floorPageWith(const Page &page, int lines, std::vector<uint8_t> &band, const uint8_t *nibbles) {
    const bool split = nibbles != nullptr;
    band.resize(page.lineBytes * (split ? 16 : 8) * static_cast<size_t>(page.format.planes));
    const uint8_t *planes[4] = {};
    for (int p = 0; p < page.format.planes && p < 4; ++p) planes[p] = page.line(p, 0);
    const FloorJob job{planes, page.lineBytes, page.format.planes, page.lines, lines, band.data(), nibbles};
    switch (floorVectors()) {
#if INKBAND_FLOOR_VECTORS
    case FloorVectors::avx512: return floorPageAvx512(job, split);
    case FloorVectors::avx2: return floorPageAvx2(job, split);
#endif
    default: return floorPagePortable(job, split);
    }
}

// Scans and copies `lines` raster lines of the page (line i reads page row
// i mod page.lines) into `band`, which holds planes * 8 lines; returns the
// bytes copied.
inline size_t floorPage(const Page &page, int lines, std::vector<uint8_t> &band) {
    return floorPageWith(page, lines, band, nullptr);
}

// The six-plane split's remap as the split floor's nibble tables: first-set
// low and high nibble, second-set low and high.
inline const uint8_t (&splitNibbles())[64] {
    static uint8_t tables[64];
    for (unsigned v = 0; v < 16; ++v) {
        const unsigned first = v < splitLevelLimit ? firstSetRemap[v] & 0x0Fu : 0u;
        const unsigned second = v < splitLevelLimit ? secondSetRemap[v] & 0x0Fu : 0u;
        tables[v] = static_cast<uint8_t>(first);
        tables[16 + v] = static_cast<uint8_t>(first << 4);
        tables[32 + v] = static_cast<uint8_t>(second);
        tables[48 + v] = static_cast<uint8_t>(second << 4);
    }
    return tables;
}

// The six-plane split's own floor: per input plane line the same scans, and
// both remaps of the bytes between (nibble look-ups, the fastest conversion
// the processor has) into two output lines: the three input planes read once,
// the six output lines written once.  `nibbles` holds the four tables.
inline size_t splitFloorPage(const Page &page, int lines, std::vector<uint8_t> &band, const uint8_t (&nibbles)[64]) {
    return floorPageWith(page, lines, band, nibbles);
}

// ---------------------------------------------------------------------------
// libtiff PackBits.

// A write-only TIFF sink: counts bytes and follows seeks, keeps nothing.
struct CountingSink {
    uint64_t position = 0;
    uint64_t size = 0;
    uint64_t written = 0;

    static tmsize_t read(thandle_t, void *, tmsize_t) { return 0; }
    static tmsize_t write(thandle_t h, void *, tmsize_t n) {
        auto *sink = static_cast<CountingSink *>(h);
        sink->position += static_cast<uint64_t>(n);
        sink->written += static_cast<uint64_t>(n);
        if (sink->position > sink->size) sink->size = sink->position;
        return n;
    }
    static toff_t seek(thandle_t h, toff_t offset, int whence) {
        auto *sink = static_cast<CountingSink *>(h);
        switch (whence) {
        case SEEK_SET: sink->position = offset; break;
        case SEEK_CUR: sink->position += offset; break;
        case SEEK_END: sink->position = sink->size + offset; break;
        default: break;
        }
        return sink->position;
    }
    static int close(thandle_t) { return 0; }
    static toff_t sizeOf(thandle_t h) { return static_cast<CountingSink *>(h)->size; }
    static int map(thandle_t, void **, toff_t *) { return 0; }
    static void unmap(thandle_t, void *, toff_t) {}
};

inline constexpr int peerRowsPerStrip = 8;

// Writes the page (its first `lines` rows; lines <= page.lines) as a PackBits
// TIFF into a counting sink; returns the TIFF's bytes, or 0 on a failure.
inline uint64_t packBitsPage(const Page &page, int lines) {
    CountingSink sink;
    TIFF *tif = TIFFClientOpen("packbits-peer", "w", &sink, CountingSink::read, CountingSink::write, CountingSink::seek,
                               CountingSink::close, CountingSink::sizeOf, CountingSink::map, CountingSink::unmap);
    if (tif == nullptr) return 0;
    const int planes = page.format.planes;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(lines));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(page.format.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(planes));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(planes > 1 ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(planes > 1 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_MINISWHITE));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(COMPRESSION_PACKBITS));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(peerRowsPerStrip));
    const uint32_t stripsPerPlane = static_cast<uint32_t>((lines + peerRowsPerStrip - 1) / peerRowsPerStrip);
    bool ok = true;
    for (uint32_t strip = 0; strip < stripsPerPlane && ok; ++strip) {
        const int row = static_cast<int>(strip) * peerRowsPerStrip;
        const int rows = lines - row < peerRowsPerStrip ? lines - row : peerRowsPerStrip;
        for (int p = 0; p < planes && ok; ++p) {
            // TIFFWriteEncodedStrip takes a non-const buffer; PackBits only reads it.
            auto *data = const_cast<uint8_t *>(page.line(p, row));
            ok = TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(p) * stripsPerPlane + strip, data,
                                       static_cast<tmsize_t>(page.lineBytes * static_cast<size_t>(rows))) >= 0;
        }
    }
    TIFFClose(tif);
    return ok ? sink.size : 0;
}

} // namespace inkband::bench
