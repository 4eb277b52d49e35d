// What the page benchmarks measure the library against, on the same bytes:
//
// - the physical floor: for each plane line a vector scan for its first and
//   last non-zero byte and a copy of the bytes between into a band buffer
//   (the least any coder must do: read every byte once, write the ink once);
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

// Scans and copies `lines` raster lines of the page (line i reads page row
// i mod page.lines) into `band`, which holds planes * 8 lines; returns the
// bytes copied.
inline size_t floorPage(const Page &page, int lines, std::vector<uint8_t> &band) {
    const size_t n = page.lineBytes;
    band.resize(n * 8 * static_cast<size_t>(page.format.planes));
    size_t copied = 0;
    for (int y = 0; y < lines; ++y) {
        for (int p = 0; p < page.format.planes; ++p) {
            const uint8_t *line = page.line(p, y % page.lines);
            const size_t first = floorFirstNonZero(line, n);
            if (first == n) continue;
            const size_t end = first + floorTrimmedLength(line + first, n - first);
            uint8_t *slot = band.data() + (static_cast<size_t>(p) * 8 + static_cast<size_t>(y % 8)) * n;
            std::memcpy(slot + first, line + first, end - first);
            copied += end - first;
        }
    }
    return copied;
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
