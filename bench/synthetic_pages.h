// Deterministic synthetic A4 pages for the page benchmarks: blank, text-like,
// photo-like halftone and graphics, at 600 and 1200 dpi, in the pixel
// formats of the configurations the benchmarks drive.  A page is one byte
// array per input plane, line after line, every line the same width; the
// same seed always gives the same bytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inkband/configurations.hpp"
#include "output/command_stream.h"

namespace inkband::bench {

enum class PageKind { blank, text, photo, graphics };

inline const char *kindName(PageKind kind) {
    switch (kind) {
    case PageKind::blank: return "blank";
    case PageKind::text: return "text";
    case PageKind::photo: return "photo";
    case PageKind::graphics: return "graphics";
    }
    return "?";
}

// A configuration as the caller sees it: its input planes and their format.
struct PageFormat {
    const char *label;  // configuration label (job_harness.h)
    int bits;           // bits per pixel of every input plane
    int planes;         // input planes per line
    int levels;         // pixel values in use: 0 .. levels - 1
    int blackPlane;     // the plane that carries black text, -1: all planes
};

// The page format of a named configuration whose input planes share one
// format, from the configuration table; black text goes into the layout's
// black plane.
inline PageFormat formatOf(const char *label) {
    const Configuration *named = configurationNamed(label);
    return PageFormat{named->name.c_str(), named->inputPlanes[0].bits, static_cast<int>(named->inputPlanes.size()),
                      named->inputPlanes[0].levels, blackPlaneOf(static_cast<int16_t>(named->planeMode))};
}

// One configuration per plane mode and bit depth: one plane (S1, S3), three
// planes (T3), four planes (F1) and the six-plane split (X1).
inline const PageFormat pageFormats[] = {
    formatOf("S1"), formatOf("F1"), formatOf("S3"), formatOf("T3"), formatOf("X1"),
};

// A4 at 600 dpi; 1200 dpi doubles both.
inline constexpr int a4Width600 = 4960;
inline constexpr int a4Lines600 = 7016;

struct Page {
    PageFormat format{};
    PageKind kind = PageKind::blank;
    int dpi = 600;
    int width = 0;        // pixels per line
    int lines = 0;        // raster lines
    size_t lineBytes = 0; // bytes per plane line
    double inkShare = 0;  // share of non-zero pixels, filled in by the benchmark
    std::vector<std::vector<uint8_t>> planes; // planes[p][line * lineBytes + i]

    uint8_t *line(int plane, int row) { return planes[static_cast<size_t>(plane)].data() + static_cast<size_t>(row) * lineBytes; }
    const uint8_t *line(int plane, int row) const {
        return planes[static_cast<size_t>(plane)].data() + static_cast<size_t>(row) * lineBytes;
    }
    // The caller's raster bytes of the whole page.
    size_t rasterBytes() const { return lineBytes * static_cast<size_t>(lines) * static_cast<size_t>(format.planes); }
    std::string name() const { return std::string(format.label) + "/" + std::to_string(dpi) + "/" + kindName(kind); }
};

// Share of non-zero pixels of the page, over all planes.
inline double inkShare(const Page &page) {
    const int ppb = 8 / page.format.bits;
    const unsigned mask = (1u << page.format.bits) - 1;
    uint64_t inked = 0;
    for (const auto &plane : page.planes) {
        for (uint8_t byte : plane) {
            for (int k = 0; k < ppb; ++k) inked += ((byte >> (k * page.format.bits)) & mask) != 0;
        }
    }
    return static_cast<double>(inked) / (static_cast<double>(page.width) * page.lines * page.format.planes);
}

namespace detail {

// splitmix64: small, fast and fully determined by its seed.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
};

// Sets pixels [x0, x1) of a line to value v (whole bytes at a time inside).
inline void fillRun(uint8_t *line, int bits, int x0, int x1, unsigned v) {
    if (x0 >= x1) return;
    const int ppb = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    v &= mask;
    auto setPixel = [&](int x) {
        const int shift = 8 - bits * (x % ppb + 1);
        line[x / ppb] = static_cast<uint8_t>((line[x / ppb] & ~(mask << shift)) | (v << shift));
    };
    int x = x0;
    for (; x < x1 && x % ppb != 0; ++x) setPixel(x);
    uint8_t pattern = 0;
    for (int k = 0; k < ppb; ++k) pattern = static_cast<uint8_t>(pattern | (v << (k * bits)));
    const int wholeEnd = x1 / ppb * ppb;
    if (x < wholeEnd) {
        std::fill(line + x / ppb, line + wholeEnd / ppb, pattern);
        x = wholeEnd;
    }
    for (; x < x1; ++x) setPixel(x);
}

// Text: rows of glyphs made of short vertical stems and horizontal bars,
// ragged right, paragraphs apart, inside margins of half an inch (sides)
// and 0.6 inch (top and bottom).  About 5 % of the pixels carry ink.
inline void drawText(Page &page, Random &random) {
    const int s = page.dpi / 600;
    const int marginX = 300 * s, marginY = 360 * s;
    const int pitch = 100 * s, body = 56 * s, cell = 36 * s, stem = 4 * s, bar = 4 * s;
    const unsigned ink = static_cast<unsigned>(page.format.levels - 1);
    struct Span { int x0, x1, y0, y1; };
    int row = 0;
    for (int top = marginY; top + pitch <= page.lines - marginY; top += pitch, ++row) {
        if (row % 9 == 8) continue; // paragraph gap
        const int right = row % 9 == 7 ? page.width / 2 : page.width - marginX - random.below(4) * cell;
        std::vector<Span> spans;
        int x = marginX;
        while (x + cell <= right) {
            const int glyphs = random.between(2, 9);
            for (int g = 0; g < glyphs && x + cell <= right; ++g, x += cell) {
                const int y0 = top + 20 * s, y1 = y0 + body;
                const int stems = random.chance(0.3) ? 2 : 1;
                for (int k = 0; k < stems; ++k) {
                    const int sx = x + 4 * s + (k == 0 ? random.below(6 * s) : 18 * s + random.below(6 * s));
                    int sy0 = y0, sy1 = y1;
                    if (random.chance(0.2)) sy0 -= 18 * s; // ascender
                    else if (random.chance(0.1)) sy1 += 18 * s; // descender
                    spans.push_back({sx, sx + stem, sy0, sy1});
                }
                if (random.chance(0.6)) {
                    const int by = y0 + bar * random.below(body / bar);
                    const int bx = x + 2 * s + random.below(6 * s);
                    spans.push_back({bx, bx + random.between(16 * s, 28 * s), by, by + bar});
                }
            }
            x += cell; // space between words
        }
        for (int p = 0; p < page.format.planes; ++p) {
            if (page.format.blackPlane >= 0 && p != page.format.blackPlane) continue;
            for (const Span &span : spans) {
                for (int y = span.y0; y < span.y1; ++y) fillRun(page.line(p, y), page.format.bits, span.x0, span.x1, ink);
            }
        }
    }
}

// Photo: a random-threshold halftone of a smooth tone field per plane, inside
// margins of a quarter inch: dense, noisy, few runs.
inline void drawPhoto(Page &page, Random &random) {
    const int s = page.dpi / 600;
    const int margin = 150 * s;
    const int bits = page.format.bits, ppb = 8 / bits, levels = page.format.levels;
    std::vector<double> toneX(static_cast<size_t>(page.width));
    for (int p = 0; p < page.format.planes; ++p) {
        const double phase = 1.7 * p + 0.3;
        for (int x = 0; x < page.width; ++x) {
            toneX[static_cast<size_t>(x)] = 0.25 * std::sin(x / (700.0 * s) + phase) + 0.08 * std::sin(x / (97.0 * s) + 2 * phase);
        }
        for (int y = margin; y < page.lines - margin; ++y) {
            const double toneY = 0.45 + 0.2 * std::sin(y / (900.0 * s) + 3 * phase);
            uint8_t *line = page.line(p, y);
            for (int byte = margin / ppb; byte < (page.width - margin) / ppb; ++byte) {
                uint64_t noise = random.next();
                unsigned value = 0;
                for (int k = 0; k < ppb; ++k) {
                    const double tone = std::clamp(toneX[static_cast<size_t>(byte * ppb + k)] + toneY, 0.02, 0.98);
                    const double u = static_cast<double>(noise & 0xFF) / 256.0;
                    noise >>= 8;
                    unsigned level;
                    if (levels == 2) {
                        level = u < tone ? 1 : 0;
                    } else {
                        level = static_cast<unsigned>(std::min(tone * (levels - 1) + u, levels - 1.0));
                    }
                    value = (value << bits) | level;
                }
                line[byte] = static_cast<uint8_t>(value);
            }
        }
    }
}

// Graphics: solid rectangles of flat colour (charts, boxes, bars) and rules
// across the page: long solid runs, edges off the byte grid.
inline void drawGraphics(Page &page, Random &random) {
    const int s = page.dpi / 600;
    const int margin = 240 * s;
    const int planes = page.format.planes;
    struct Box { int x0, x1, y0, y1; unsigned value[4]; };
    std::vector<Box> boxes;
    for (int k = 0; k < 28; ++k) {
        Box box{};
        const int w = random.between(page.width / 10, page.width * 6 / 10);
        const int h = random.between(page.lines / 40, page.lines / 6);
        box.x0 = random.between(margin, page.width - margin - w);
        box.x1 = box.x0 + w;
        box.y0 = random.between(margin, page.lines - margin - h);
        box.y1 = box.y0 + h;
        for (int p = 0; p < planes; ++p) {
            box.value[p] = random.chance(0.55) ? static_cast<unsigned>(random.between(1, page.format.levels - 1)) : 0;
        }
        boxes.push_back(box);
    }
    for (int k = 0; k < 40; ++k) { // rules, full width or nearly
        Box rule{};
        rule.x0 = margin + random.below(8 * s);
        rule.x1 = page.width - margin - random.below(400 * s);
        rule.y0 = random.between(margin, page.lines - margin - 16 * s);
        rule.y1 = rule.y0 + random.between(2 * s, 10 * s);
        const int p = page.format.blackPlane >= 0 ? page.format.blackPlane : random.below(planes);
        rule.value[p] = static_cast<unsigned>(page.format.levels - 1);
        boxes.push_back(rule);
    }
    for (int p = 0; p < planes; ++p) {
        for (const Box &box : boxes) {
            if (box.value[p] == 0) continue;
            for (int y = box.y0; y < box.y1; ++y) fillRun(page.line(p, y), page.format.bits, box.x0, box.x1, box.value[p]);
        }
    }
}

} // namespace detail

// The page of a format and kind at 600 or 1200 dpi.
inline Page makePage(const PageFormat &format, PageKind kind, int dpi) {
    Page page;
    page.format = format;
    page.kind = kind;
    page.dpi = dpi;
    page.width = a4Width600 * dpi / 600;
    page.lines = a4Lines600 * dpi / 600;
    page.lineBytes = static_cast<size_t>((page.width * format.bits + 7) / 8);
    page.planes.assign(static_cast<size_t>(format.planes), std::vector<uint8_t>(page.lineBytes * static_cast<size_t>(page.lines)));
    detail::Random random{0x1BADB002u ^ (static_cast<uint64_t>(kind) << 32) ^ (static_cast<uint64_t>(dpi) << 8) ^
                          static_cast<uint64_t>(format.bits * 16 + format.planes)};
    switch (kind) {
    case PageKind::blank: break;
    case PageKind::text: detail::drawText(page, random); break;
    case PageKind::photo: detail::drawPhoto(page, random); break;
    case PageKind::graphics: detail::drawGraphics(page, random); break;
    }
    return page;
}

} // namespace inkband::bench
