#include "raster_planes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace inkband::cupsfilter {
namespace {

// The configurations the filter prints with and their input planes (the
// levels and bits of the output library's table; a unit test compares them).
struct NamedPlanes {
    const char *name;
    std::vector<PlanePlan> planes;
};

const NamedPlanes &configPlanes(const char *name) {
    static const NamedPlanes table[] = {
        {"S1", {{'K', 2, 1}}},
        {"S3", {{'K', 3, 2}}},
        {"T1", {{'C', 2, 1}, {'M', 2, 1}, {'Y', 2, 1}}},
        {"T3", {{'C', 4, 2}, {'M', 4, 2}, {'Y', 4, 2}}},
        {"F1", {{'C', 2, 1}, {'M', 2, 1}, {'Y', 2, 1}, {'K', 2, 1}}},
        {"F3", {{'C', 4, 2}, {'M', 4, 2}, {'Y', 3, 2}, {'K', 3, 2}}},
        {"X1", {{'C', 8, 4}, {'M', 8, 4}, {'Y', 8, 4}}},
    };
    for (const NamedPlanes &entry : table) {
        if (std::strcmp(entry.name, name) == 0) {
            return entry;
        }
    }
    return table[0]; // not reached: every caller names one of the above
}

// The inks of a colour space, and the number of its colours; 0 when the
// filter does not take it.
struct SpaceInfo {
    int colors;
    Inks inks;
    bool light;
    SampleKind kind;
};

std::optional<SpaceInfo> spaceInfo(uint32_t colorSpace) {
    switch (colorSpace) {
    case spaceW:
    case spaceSw: return SpaceInfo{1, Inks::black, true, SampleKind::gray};
    case spaceK: return SpaceInfo{1, Inks::black, false, SampleKind::gray};
    case spaceRgb:
    case spaceSrgb:
    case spaceAdobeRgb: return SpaceInfo{3, Inks::cmy, true, SampleKind::rgb};
    case spaceCmy: return SpaceInfo{3, Inks::cmy, false, SampleKind::rgb};
    case spaceCmyk: return SpaceInfo{4, Inks::cmyk, false, SampleKind::cmyk};
    default: return std::nullopt;
    }
}

const char *inksName(Inks inks) {
    switch (inks) {
    case Inks::black: return "black";
    case Inks::cmy: return "three inks (CMY)";
    case Inks::cmyk: return "four inks (CMYK)";
    case Inks::sixPlanes: return "six planes";
    case Inks::byColorSpace: break;
    }
    return "the colour space's inks";
}

std::string number(uint64_t value) { return std::to_string(value); }

// The configuration of a halftoned page, or nullptr.
const char *halftonedConfig(Inks inks, uint32_t bits) {
    switch (inks) {
    case Inks::black: return bits == 1 ? "S1" : bits == 2 ? "S3" : nullptr;
    case Inks::cmy: return bits == 1 ? "T1" : bits == 2 ? "T3" : nullptr;
    case Inks::cmyk: return bits == 1 ? "F1" : bits == 2 ? "F3" : nullptr;
    case Inks::sixPlanes: return bits == 4 ? "X1" : nullptr;
    case Inks::byColorSpace: break;
    }
    return nullptr;
}

// The configuration of an 8- or 16-bit page: the inks at their full levels,
// or at one bit each (nullptr for six planes, which have no such layout).
const char *continuousConfig(Inks inks, bool oneBit) {
    if (oneBit) {
        return inks == Inks::sixPlanes ? nullptr : halftonedConfig(inks, 1);
    }
    switch (inks) {
    case Inks::black: return "S3";
    case Inks::cmy: return "T3";
    case Inks::cmyk: return "F3";
    case Inks::sixPlanes: return "X1";
    case Inks::byColorSpace: break;
    }
    return "F3";
}

// Sample x of colour c of a line, in [0, 2^bits).
inline uint32_t sampleAt(const PagePlan &plan, const RasterLine &line, int c, uint32_t x) {
    const int bits = plan.sampleBits;
    size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
    if (plan.colorOrder == orderChunked) {
        const int slots = plan.padded ? 4 : plan.colors;
        const int slot = plan.padded ? c + 1 : c;
        bit = (static_cast<size_t>(x) * static_cast<size_t>(slots) + static_cast<size_t>(slot)) *
              static_cast<size_t>(bits);
    }
    const uint8_t *p = line.colors[c] + bit / 8;
    if (bits == 16) {
        uint16_t value;
        std::memcpy(&value, p, 2);
        return value;
    }
    if (bits == 8) {
        return *p;
    }
    return (*p >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

bool oneColorLines(const PagePlan &plan) { return plan.colorOrder != orderChunked || plan.colors == 1; }

// The level tables of a halftoned page (every plane has the raster's bits).
void buildTables(PagePlan &plan) {
    const int bits = plan.sampleBits;
    const uint32_t maxValue = (1u << bits) - 1;
    const int perByte = 8 / bits;
    const size_t planeCount = plan.planes.size();
    plan.levelOf.assign(planeCount, {});
    for (size_t p = 0; p < planeCount; ++p) {
        const uint32_t top = static_cast<uint32_t>(plan.planes[p].levels - 1);
        for (uint32_t v = 0; v <= maxValue; ++v) {
            const uint32_t ink = plan.light ? maxValue - v : v;
            plan.levelOf[p][v] = static_cast<uint8_t>((2 * ink * top + maxValue) / (2 * maxValue));
        }
    }
    // The scaling on packed words where it has a form of shifts and masks.
    plan.levelMaps.assign(planeCount, LevelMap::table);
    for (size_t p = 0; p < planeCount; ++p) {
        bool same = true, inverted = true, three = bits == 2, threeInverted = bits == 2;
        for (uint32_t v = 0; v <= maxValue; ++v) {
            const uint32_t level = plan.levelOf[p][v];
            same = same && level == v;
            inverted = inverted && level == maxValue - v;
            static constexpr uint32_t threeOf[4] = {0, 1, 1, 2}; // round(v * 2 / 3)
            three = three && level == threeOf[v];
            threeInverted = threeInverted && level == threeOf[maxValue - v];
        }
        plan.levelMaps[p] = same            ? LevelMap::same
                            : inverted      ? LevelMap::inverted
                            : three         ? LevelMap::threeLevels
                            : threeInverted ? LevelMap::threeLevelsInverted
                                            : LevelMap::table;
    }
    // The byte tables: whole bytes of one colour, and any packed levels
    // through LevelMap::table.
    plan.byteLevels.assign(planeCount, {});
    for (size_t p = 0; p < planeCount; ++p) {
        for (uint32_t byte = 0; byte < 256; ++byte) {
            uint32_t out = 0;
            for (int i = 0; i < perByte; ++i) {
                const int shift = 8 - bits * (i + 1);
                out |= uint32_t{plan.levelOf[p][(byte >> shift) & maxValue]} << shift;
            }
            plan.byteLevels[p][byte] = static_cast<uint8_t>(out);
        }
    }
    if (oneColorLines(plan)) {
        return;
    }
    const bool fourSlots = plan.padded || plan.colors == 4;
    if (!fourSlots) {
        return; // three unpadded colours: pixel by pixel
    }
    // Four slots of `bits` per pixel: one output byte (perByte pixels) takes
    // 4 * bits * perByte = 32 bits, four input bytes.
    plan.groupLevels.assign(planeCount, {});
    for (size_t p = 0; p < planeCount; ++p) {
        const int slot = static_cast<int>(p) + (plan.padded ? 1 : 0);
        for (int i = 0; i < perByte; ++i) {
            const int bit = i * 4 * bits + slot * bits; // of the sample, within the four bytes
            const int k = bit / 8;
            const int shiftIn = 8 - bits - bit % 8;
            const int shiftOut = 8 - bits * (i + 1);
            for (uint32_t byte = 0; byte < 256; ++byte) {
                plan.groupLevels[p][static_cast<size_t>(k)][byte] |=
                    static_cast<uint8_t>(plan.levelOf[p][(byte >> shiftIn) & maxValue] << shiftOut);
            }
        }
    }
}

} // namespace

const char *colorSpaceName(uint32_t colorSpace) {
    switch (colorSpace) {
    case spaceW: return "W (gray)";
    case spaceRgb: return "RGB";
    case 2: return "RGBA";
    case spaceK: return "K";
    case spaceCmy: return "CMY";
    case 5: return "YMC";
    case spaceCmyk: return "CMYK";
    case 7: return "YMCK";
    case 8: return "KCMY";
    case spaceSw: return "SW (sRGB gray)";
    case spaceSrgb: return "sRGB";
    case spaceAdobeRgb: return "Adobe RGB";
    default: return "an unknown colour space";
    }
}

const char *colorOrderName(uint32_t colorOrder) {
    switch (colorOrder) {
    case orderChunked: return "chunked";
    case orderBanded: return "banded";
    case orderPlanar: return "planar";
    default: return "an unknown colour order";
    }
}

std::optional<PagePlan> planPage(const RasterFormat &format, std::string *error) {
    auto fail = [&](std::string text) -> std::optional<PagePlan> {
        *error = std::move(text);
        return std::nullopt;
    };
    if (format.width == 0 || format.height == 0) {
        return fail("the page has no pixels (" + number(format.width) + " x " + number(format.height) + ")");
    }
    if (format.width > maxLineWidth) {
        return fail("the page is " + number(format.width) + " pixels wide; the printer takes lines of at most " +
                    number(maxLineWidth) + " pixels (lower the resolution or the page size)");
    }
    if (format.height > 0x7FFFFFFFu) {
        return fail("the page is " + number(format.height) + " lines long; at most 2147483647 are possible");
    }
    const std::optional<SpaceInfo> space = spaceInfo(format.colorSpace);
    if (!space) {
        return fail(std::string("the raster's colour space is ") + colorSpaceName(format.colorSpace) + " (" +
                    number(format.colorSpace) + "); the filter takes K, W, SW, CMY, RGB, sRGB, Adobe RGB and CMYK");
    }
    const uint32_t bits = format.bitsPerColor;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        return fail("the raster has " + number(bits) + " bits per colour; the filter takes 1, 2, 4, 8 and 16");
    }
    if (format.colorOrder > orderPlanar) {
        return fail("the raster's colour order is " + number(format.colorOrder) +
                    "; the filter takes chunked (0), banded (1) and planar (2)");
    }
    const uint32_t inksWord = format.inks;
    if (inksWord != 0 && inksWord != 1 && inksWord != 3 && inksWord != 4 && inksWord != 6) {
        return fail("the colour mode asks for inks " + number(inksWord) +
                    " (cupsInteger0); the printer has 1 (black), 3 (CMY), 4 (CMYK) and 6 (six planes)");
    }
    if (format.halftone > 3) {
        return fail("the halftoning is " + number(format.halftone) +
                    " (cupsInteger1); the filter has 0 (ordered), 1 (blue noise), 2 (error diffusion) and 3 "
                    "(automatic)");
    }
    if (format.inkBits > 1) {
        return fail("the page asks for " + number(format.inkBits) +
                    " bits per ink (cupsInteger2); the filter halftones to 1 bit (1) or to the inks' full levels (0)");
    }

    PagePlan plan;
    plan.colors = space->colors;
    plan.sampleBits = static_cast<int>(bits);
    plan.light = space->light;
    plan.halftoned = bits <= 4;
    plan.halftone = format.halftone == 3 ? Halftone::ordered : static_cast<Halftone>(format.halftone);
    plan.colorOrder = format.colorOrder;
    const Inks asked = static_cast<Inks>(inksWord);
    const char *config = nullptr;
    if (plan.halftoned) {
        Inks inks = asked == Inks::byColorSpace ? space->inks : asked;
        if (asked == Inks::byColorSpace && space->inks == Inks::cmy && bits == 4) {
            inks = Inks::sixPlanes;
        }
        const bool fits = inks == space->inks || (inks == Inks::sixPlanes && space->inks == Inks::cmy);
        config = fits ? halftonedConfig(inks, bits) : nullptr;
        if (config == nullptr) {
            return fail(std::string("a halftoned ") + colorSpaceName(format.colorSpace) + " raster at " +
                        number(bits) + " bit(s) cannot print with " + inksName(inks) +
                        "; halftoned rasters print K, CMY, RGB and CMYK at 1 or 2 bits, and CMY or RGB "
                        "at 4 bits with six planes");
        }
        plan.inks = inks;
    } else {
        plan.inks = asked == Inks::byColorSpace ? (space->inks == Inks::cmy ? Inks::cmyk : space->inks) : asked;
        config = continuousConfig(plan.inks, format.inkBits == 1);
        if (config == nullptr) {
            return fail("six planes have no layout at 1 bit per ink (cupsInteger2 1)");
        }
        plan.sampleKind = space->kind;
        plan.sampleChannels = space->colors;
        plan.invertSamples = !space->light && space->kind != SampleKind::cmyk;
    }
    // Automatic halftoning: the ordered dither, but for four inks at one bit,
    // where its one matrix for every plane puts black and the colours on the
    // same dots; blue noise offsets its mask per plane.
    if (format.halftone == 3 && !plan.halftoned && std::string_view(config) == "F1") {
        plan.halftone = Halftone::blueNoise;
    }
    plan.configName = config;
    plan.planes = configPlanes(config).planes;

    // Pixel layout and the bytes of a line.
    const uint64_t width = format.width;
    const uint64_t colorBytes = (width * bits + 7) / 8;
    uint64_t pixelBits = bits;
    uint64_t lineBytes = colorBytes;
    if (format.colorOrder == orderChunked) {
        pixelBits = bits * static_cast<uint64_t>(plan.colors);
        if (plan.colors == 3 && bits < 8 && format.bitsPerPixel == 4 * bits) {
            plan.padded = true;
            pixelBits = 4 * bits;
        }
        lineBytes = (width * pixelBits + 7) / 8;
    } else if (format.colorOrder == orderBanded) {
        lineBytes = colorBytes * static_cast<uint64_t>(plan.colors);
    }
    if (format.bitsPerPixel != pixelBits) {
        return fail("the header says " + number(format.bitsPerPixel) + " bits per pixel; a " +
                    colorOrderName(format.colorOrder) + " " + colorSpaceName(format.colorSpace) + " raster at " +
                    number(bits) + " bits per colour has " + number(pixelBits));
    }
    if (format.bytesPerLine != lineBytes) {
        return fail("the header says " + number(format.bytesPerLine) + " bytes per line; " + number(width) +
                    " pixels of a " + colorOrderName(format.colorOrder) + " " + colorSpaceName(format.colorSpace) +
                    " raster at " + number(pixelBits) + " bits per pixel take " + number(lineBytes));
    }
    plan.colorLineBytes = static_cast<size_t>(colorBytes);
    plan.lineBytes = static_cast<size_t>(lineBytes);
    if (plan.halftoned) {
        buildTables(plan);
    }
    return plan;
}

RasterLine chunkedOrBandedLine(const PagePlan &plan, const uint8_t *line) {
    RasterLine result;
    // Chunked: every colour in the same bytes; banded: each colour's line
    // after the one before.
    const size_t step = plan.colorOrder == orderBanded ? plan.colorLineBytes : 0;
    for (int c = 0; c < plan.colors; ++c) {
        result.colors[c] = line + static_cast<size_t>(c) * step;
    }
    return result;
}

namespace {

// The bytes of a word in the other order.
inline uint64_t swapBytes(uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(word);
#else
    word = (word & 0x00FF00FF00FF00FFu) << 8 | ((word >> 8) & 0x00FF00FF00FF00FFu);
    word = (word & 0x0000FFFF0000FFFFu) << 16 | ((word >> 16) & 0x0000FFFF0000FFFFu);
    return word << 32 | word >> 32;
#endif
}

// Eight bytes as a word, the first in the most significant bits.
inline uint64_t loadBig(const uint8_t *p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return std::endian::native == std::endian::little ? swapBytes(word) : word;
}

inline void storeBig(uint8_t *p, uint64_t word) {
    if (std::endian::native == std::endian::little) {
        word = swapBytes(word);
    }
    std::memcpy(p, &word, 8);
}

constexpr uint64_t everyOtherBit = 0x5555555555555555u;

// Two-bit values 0 1 2 3 to the levels 0 1 1 2, every field of a word at once.
inline uint64_t threeLevels(uint64_t word) {
    const uint64_t hi = (word >> 1) & everyOtherBit, lo = word & everyOtherBit;
    return (hi & lo) << 1 | (hi ^ lo);
}

// Packed raster values to packed levels.
inline uint64_t mapLevels(uint64_t word, LevelMap map, const std::array<uint8_t, 256> &table) {
    switch (map) {
    case LevelMap::same: return word;
    case LevelMap::inverted: return ~word;
    case LevelMap::threeLevels: return threeLevels(word);
    case LevelMap::threeLevelsInverted: return threeLevels(~word);
    case LevelMap::table: break;
    }
    uint64_t out = 0;
    for (int shift = 56; shift >= 0; shift -= 8) {
        out = out << 8 | table[(word >> shift) & 0xFF];
    }
    return out;
}

// The values of slot `slot` of 16 / bits pixels of four slots, gathered
// from a word (first pixel highest) into its low 16 bits in pixel order.
inline uint64_t gatherSlot(uint64_t word, int bits, int slot) {
    uint64_t x;
    if (bits == 1) {
        x = (word >> (3 - slot)) & 0x1111111111111111u;
        x = (x | x >> 3) & 0x0303030303030303u;
        x = (x | x >> 6) & 0x000F000F000F000Fu;
    } else if (bits == 2) {
        x = (word >> (6 - 2 * slot)) & 0x0303030303030303u;
        x = (x | x >> 6) & 0x000F000F000F000Fu;
    } else {
        x = (word >> (12 - 4 * slot)) & 0x000F000F000F000Fu;
    }
    x = (x | x >> 12) & 0x000000FF000000FFu;
    return (x | x >> 24) & 0xFFFFu;
}

// The bits of the given slots in a word of four-slot pixels.
uint64_t slotMask(int bits, int firstSlot, int slots) {
    const uint64_t firstSlotBits = bits == 1 ? 0x8888888888888888u : bits == 2 ? 0xC0C0C0C0C0C0C0C0u : 0xF000F000F000F000u;
    uint64_t mask = 0;
    for (int slot = firstSlot; slot < firstSlot + slots; ++slot) {
        mask |= firstSlotBits >> (slot * bits);
    }
    return mask;
}

// The bits of 32 bytes that differ from `white` (a word of all 0 or all 1
// bits), ORed into a word.  Word by word: a copy of the block into an array
// is compiled as a store and loads from it.
inline uint64_t bitsOtherThan(uint64_t white, const uint8_t *at) {
    auto word = [at, white](size_t k) {
        uint64_t w;
        std::memcpy(&w, at + 8 * k, 8);
        return w ^ white;
    };
    return word(0) | word(1) | word(2) | word(3);
}

// How many of the `blocks` 32-byte blocks from `in` on are paper: no bit
// of `used` differs from `white`.  A cache line at a time, the words as
// they are loaded (`used` in that byte order).
inline size_t paperBlocks(const uint8_t *in, size_t blocks, uint64_t white, uint64_t used) {
    auto differs = [white](const uint8_t *at) { return bitsOtherThan(white, at); };
    size_t n = 0;
    while (n + 2 <= blocks && ((differs(in + 32 * n) | differs(in + 32 * n + 32)) & used) == 0) {
        n += 2;
    }
    if (n < blocks && (differs(in + 32 * n) & used) == 0) {
        ++n;
    }
    return n;
}

// Pixels x0 .. width - 1 of plane p one by one into its line, whose bytes
// from x0's on are cleared first.
void unpackPixels(const PagePlan &plan, uint32_t x0, uint32_t width, const RasterLine &line, size_t p, uint8_t *out,
                  size_t outBytes, uint8_t &any) {
    const int bits = plan.sampleBits;
    const uint32_t perByte = static_cast<uint32_t>(8 / bits);
    if (x0 >= width) {
        return;
    }
    std::memset(out + x0 / perByte, 0, outBytes - x0 / perByte);
    for (uint32_t x = x0; x < width; ++x) {
        const uint8_t level = plan.levelOf[p][sampleAt(plan, line, static_cast<int>(p), x)];
        any |= level;
        out[x / perByte] |= static_cast<uint8_t>(level << (8 - bits * (static_cast<int>(x % perByte) + 1)));
    }
}

// A plane line written as its levels come: blank stretches stay unwritten
// until ink follows them (or the line ends with ink), so that a plane with
// no ink on the line costs no stores.
struct LazyLine {
    uint8_t *out;
    size_t written = 0; // bytes from the start that hold their levels
    uint64_t any = 0;

    void fillTo(size_t at) {
        if (written < at) {
            std::memset(out + written, 0, at - written);
        }
    }
    void word(size_t at, uint64_t levels) {
        if (levels != 0) {
            fillTo(at);
            storeBig(out + at, levels);
            written = at + 8;
            any |= levels;
        }
    }
    void byte(size_t at, uint8_t levels) {
        if (levels != 0) {
            fillTo(at);
            out[at] = levels;
            written = at + 1;
            any |= levels;
        }
    }
    // The pixels from whole byte `done` on, one by one; whether the line
    // has ink, all of it then written.
    bool finish(const PagePlan &plan, uint32_t width, const RasterLine &line, size_t p, size_t done,
                size_t outBytes) {
        uint8_t tail = 0;
        if (done < outBytes) {
            unpackPixels(plan, static_cast<uint32_t>(done * static_cast<size_t>(8 / plan.sampleBits)), width, line,
                         p, out, outBytes, tail);
        }
        if ((any | tail) == 0) {
            return false;
        }
        fillTo(done);
        return true;
    }
};

} // namespace

void unpackHalftonedInto(const PagePlan &plan, uint32_t width, const RasterLine &line, uint8_t *const planes[4],
                         bool inked[4]) {
    const int bits = plan.sampleBits;
    const size_t perByte = static_cast<size_t>(8 / bits);
    const size_t wholeBytes = static_cast<size_t>(width) / perByte;
    const size_t outBytes = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
    const size_t planeCount = plan.planes.size();
    // The raster word that prints nothing: all values 0, or all at the
    // maximum for light.
    const uint64_t white = plan.light ? ~uint64_t{0} : 0;
    if (oneColorLines(plan)) {
        for (size_t p = 0; p < planeCount; ++p) {
            const uint8_t *in = line.colors[p];
            LazyLine out{planes[p]};
            const LevelMap map = plan.levelMaps[p];
            const std::array<uint8_t, 256> &table = plan.byteLevels[p];
            size_t done = 0;
            for (; done + 32 <= wholeBytes; done += 32) {
                const uint64_t w[4] = {loadBig(in + done), loadBig(in + done + 8), loadBig(in + done + 16),
                                       loadBig(in + done + 24)};
                if (((w[0] ^ white) | (w[1] ^ white) | (w[2] ^ white) | (w[3] ^ white)) == 0) {
                    continue;
                }
                for (size_t k = 0; k < 4; ++k) {
                    out.word(done + 8 * k, mapLevels(w[k], map, table));
                }
            }
            for (; done + 8 <= wholeBytes; done += 8) {
                out.word(done, mapLevels(loadBig(in + done), map, table));
            }
            for (; done < wholeBytes; ++done) {
                out.byte(done, table[in[done]]);
            }
            if (done < outBytes) {
                // The last byte, partly past the width: its first bits.
                const size_t keep = static_cast<size_t>(width) * static_cast<size_t>(bits) - done * 8;
                out.byte(done, static_cast<uint8_t>(table[in[done]] & (0xFF00u >> keep)));
                ++done;
            }
            inked[p] = out.finish(plan, width, line, p, done, outBytes);
        }
        return;
    }
    if (plan.groupLevels.empty()) {
        // Three colours without a padding slot: pixel by pixel.
        for (size_t p = 0; p < planeCount; ++p) {
            LazyLine out{planes[p]};
            inked[p] = out.finish(plan, width, line, p, 0, outBytes);
        }
        return;
    }
    // Four slots a pixel: a raster word of 64 / (4 * bits) pixels gives
    // two bytes of each plane; four words eight.
    const int firstSlot = plan.padded ? 1 : 0;
    uint64_t planeMask[4] = {0, 0, 0, 0};
    uint64_t used = 0;
    for (size_t p = 0; p < planeCount; ++p) {
        planeMask[p] = slotMask(bits, firstSlot + static_cast<int>(p), 1);
        used |= planeMask[p];
    }
    // The same bits in the raster's byte order, to find paper before
    // reordering the words.
    const uint64_t usedAsLoaded = std::endian::native == std::endian::little ? swapBytes(used) : used;
    const uint8_t *const first = line.colors[0];
    LazyLine out[4] = {{planes[0]}, {planes[1]}, {planes[2]}, {planes[3]}};
    const size_t blocks = wholeBytes / 8;
    for (size_t b = 0; b < blocks; ++b) {
        b += paperBlocks(first + 32 * b, blocks - b, white, usedAsLoaded);
        if (b == blocks) {
            break;
        }
        const uint8_t *const in = first + 32 * b;
        const size_t done = 8 * b;
        const uint64_t w[4] = {loadBig(in), loadBig(in + 8), loadBig(in + 16), loadBig(in + 24)};
        // The bits that differ from paper anywhere in the block.
        const uint64_t differs = ((w[0] ^ white) | (w[1] ^ white) | (w[2] ^ white) | (w[3] ^ white)) & used;
        for (size_t p = 0; p < planeCount; ++p) {
            if ((differs & planeMask[p]) == 0) {
                continue; // no ink of this plane in the block (text of black ink alone)
            }
            const int slot = firstSlot + static_cast<int>(p);
            const uint64_t values = gatherSlot(w[0], bits, slot) << 48 | gatherSlot(w[1], bits, slot) << 32 |
                                    gatherSlot(w[2], bits, slot) << 16 | gatherSlot(w[3], bits, slot);
            out[p].word(done, mapLevels(values, plan.levelMaps[p], plan.byteLevels[p]));
        }
    }
    const uint8_t *const in = first + 32 * blocks;
    size_t done = 8 * blocks;
    if (done < outBytes) {
        // Less than a block left: its raster bytes copied into a block (the
        // rest of it any value) and unpacked as one, the levels past the
        // width dropped.
        // Four slots of `bits` a pixel; counted from the width, not the
        // line's bytes, so that at most one block is copied.
        const size_t rasterLeft = (static_cast<size_t>(width) * 4 * static_cast<size_t>(bits) + 7) / 8 - done * 4;
        uint8_t block[32] = {};
        std::memcpy(block, in, rasterLeft);
        const uint64_t w[4] = {loadBig(block), loadBig(block + 8), loadBig(block + 16), loadBig(block + 24)};
        const size_t keep = static_cast<size_t>(width) * static_cast<size_t>(bits) - done * 8; // 1 to 64
        const uint64_t kept = ~uint64_t{0} << (64 - keep);
        for (size_t p = 0; p < planeCount; ++p) {
            const int slot = firstSlot + static_cast<int>(p);
            const uint64_t values = gatherSlot(w[0], bits, slot) << 48 | gatherSlot(w[1], bits, slot) << 32 |
                                    gatherSlot(w[2], bits, slot) << 16 | gatherSlot(w[3], bits, slot);
            const uint64_t levels = mapLevels(values, plan.levelMaps[p], plan.byteLevels[p]) & kept;
            for (size_t k = done; k < outBytes; ++k) {
                out[p].byte(k, static_cast<uint8_t>(levels >> (56 - 8 * (k - done))));
            }
        }
        done = outBytes;
    }
    for (size_t p = 0; p < planeCount; ++p) {
        inked[p] = out[p].finish(plan, width, line, p, done, outBytes);
    }
}

void unpackHalftoned(const PagePlan &plan, uint32_t width, const RasterLine &line,
                     std::vector<std::vector<uint8_t>> &planes, bool inked[4]) {
    const size_t outBytes = (static_cast<size_t>(width) * static_cast<size_t>(plan.sampleBits) + 7) / 8;
    planes.resize(plan.planes.size());
    uint8_t *out[4] = {nullptr, nullptr, nullptr, nullptr};
    for (size_t p = 0; p < planes.size(); ++p) {
        planes[p].resize(outBytes);
        out[p] = planes[p].data();
    }
    unpackHalftonedInto(plan, width, line, out, inked);
    for (size_t p = 0; p < planes.size(); ++p) {
        if (!inked[p]) {
            std::fill(planes[p].begin(), planes[p].end(), uint8_t{0});
        }
    }
}

void unpackHalftonedPlain(const PagePlan &plan, uint32_t width, const RasterLine &line,
                     std::vector<std::vector<uint8_t>> &planes, bool inked[4]) {
    const int bits = plan.sampleBits;
    const int perByte = 8 / bits;
    const size_t wholeBytes = static_cast<size_t>(width) / static_cast<size_t>(perByte);
    planes.resize(plan.planes.size());
    for (size_t p = 0; p < plan.planes.size(); ++p) {
        std::vector<uint8_t> &out = planes[p];
        out.assign((static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8, 0);
        uint8_t any = 0;
        // Whole output bytes through the tables.
        size_t done = 0;
        if (oneColorLines(plan)) {
            const uint8_t *in = line.colors[p];
            const std::array<uint8_t, 256> &table = plan.byteLevels[p];
            for (; done < wholeBytes; ++done) {
                out[done] = table[in[done]];
                any |= out[done];
            }
        } else if (!plan.groupLevels.empty()) {
            const uint8_t *in = line.colors[0];
            const auto &tables = plan.groupLevels[p];
            for (; done < wholeBytes; ++done, in += 4) {
                out[done] = static_cast<uint8_t>(tables[0][in[0]] | tables[1][in[1]] | tables[2][in[2]] |
                                                 tables[3][in[3]]);
                any |= out[done];
            }
        }
        // The pixels left, one by one.
        for (uint32_t x = static_cast<uint32_t>(done) * static_cast<uint32_t>(perByte); x < width; ++x) {
            const uint8_t level = plan.levelOf[p][sampleAt(plan, line, static_cast<int>(p), x)];
            any |= level;
            out[x / static_cast<uint32_t>(perByte)] |=
                static_cast<uint8_t>(level << (8 - bits * (static_cast<int>(x % perByte) + 1)));
        }
        inked[p] = any != 0;
    }
}

void unpackContinuous(const PagePlan &plan, uint32_t width, const RasterLine &line, uint8_t *row) {
    const size_t channels = static_cast<size_t>(plan.sampleChannels);
    const size_t samples = static_cast<size_t>(width) * channels;
    const bool invert = plan.invertSamples;
    if (plan.sampleBits == 8) {
        if (plan.colorOrder == orderChunked) {
            const uint8_t *in = line.colors[0];
            for (size_t i = 0; i < samples; ++i) {
                row[i] = invert ? static_cast<uint8_t>(255 - in[i]) : in[i];
            }
            return;
        }
        for (size_t c = 0; c < channels; ++c) {
            const uint8_t *in = line.colors[c];
            for (size_t x = 0; x < width; ++x) {
                row[x * channels + c] = invert ? static_cast<uint8_t>(255 - in[x]) : in[x];
            }
        }
        return;
    }
    // 16 bits, host order.
    for (size_t c = 0; c < channels; ++c) {
        const bool chunked = plan.colorOrder == orderChunked;
        const uint8_t *in = chunked ? line.colors[0] + 2 * c : line.colors[c];
        const size_t step = chunked ? 2 * channels : 2;
        for (size_t x = 0; x < width; ++x) {
            uint16_t sample;
            std::memcpy(&sample, in + x * step, 2);
            if (invert) {
                sample = static_cast<uint16_t>(65535 - sample);
            }
            std::memcpy(row + 2 * (x * channels + c), &sample, 2);
        }
    }
}

bool rowIsRasterLine(const PagePlan &plan) {
    return !plan.halftoned && !plan.invertSamples && (plan.colorOrder == orderChunked || plan.colors == 1);
}

bool rowIsWhite(const PagePlan &plan, const uint8_t *row, size_t bytes) {
    const uint64_t white = plan.sampleKind == SampleKind::cmyk ? 0 : ~uint64_t{0};
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        if ((bitsOtherThan(white, row + i) | bitsOtherThan(white, row + i + 32)) != 0) {
            return false;
        }
    }
    for (; i + 32 <= bytes; i += 32) {
        if (bitsOtherThan(white, row + i) != 0) {
            return false;
        }
    }
    for (; i < bytes; ++i) {
        if (row[i] != static_cast<uint8_t>(white)) {
            return false;
        }
    }
    return true;
}

} // namespace inkband::cupsfilter
