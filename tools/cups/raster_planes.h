// From a CUPS raster page to the ink planes of a configuration, without
// CUPS: the fields of the page header that matter (RasterFormat), the plan
// for the page that they give (PagePlan: which configuration, which path),
// and the unpacking of one raster line, whatever its colour order, into
// packed plane lines (halftoned rasters) or into interleaved rows for the
// imaging library (8- and 16-bit rasters).  Pure functions over plain
// buffers: the filter, the unit tests and the fuzz target call them alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace inkband::cupsfilter {

// cupsColorSpace values this filter takes (the numbers of cups/raster.h).
enum RasterColorSpace : uint32_t {
    spaceW = 0,        // luminance, 0 = black
    spaceRgb = 1,      // red, green, blue: light
    spaceK = 3,        // black ink
    spaceCmy = 4,      // cyan, magenta, yellow ink
    spaceCmyk = 6,     // cyan, magenta, yellow, black ink
    spaceSw = 18,      // sRGB luminance
    spaceSrgb = 19,    // sRGB
    spaceAdobeRgb = 20 // Adobe RGB
};

enum RasterColorOrder : uint32_t { orderChunked = 0, orderBanded = 1, orderPlanar = 2 };

// The inks a page prints with; cupsInteger0 of the header (0: the colour
// space's own).
enum class Inks { byColorSpace = 0, black = 1, cmy = 3, cmyk = 4, sixPlanes = 6 };

// The halftoning of 8- and 16-bit rasters; cupsInteger1 of the header.
enum class Halftone { ordered = 0, blueNoise = 1, diffusion = 2 };

// The header fields the filter reads.
struct RasterFormat {
    uint32_t width = 0;        // cupsWidth
    uint32_t height = 0;       // cupsHeight
    uint32_t colorSpace = 0;   // cupsColorSpace
    uint32_t colorOrder = 0;   // cupsColorOrder
    uint32_t bitsPerColor = 0; // cupsBitsPerColor
    uint32_t bitsPerPixel = 0; // cupsBitsPerPixel
    uint32_t bytesPerLine = 0; // cupsBytesPerLine
    uint32_t resolution[2] = {0, 0}; // HWResolution
    uint32_t inks = 0;         // cupsInteger[0]
    uint32_t halftone = 0;     // cupsInteger[1]
    uint32_t inkBits = 0;      // cupsInteger[2]: 8- and 16-bit pages, 1 for one bit per ink, 0 the inks' full levels
};

// The input planes of the page's configuration, in plane order.
struct PlanePlan {
    char ink = 'K';
    int levels = 2;
    int bits = 1;
};

enum class SampleKind { gray, rgb, cmyk }; // the imaging library's row formats

// How a plane's raster values become its levels, on packed bits: as they
// are, inverted (light), three levels from two bits (0 1 1 2) before or
// after inverting, or through the byte table.
enum class LevelMap : uint8_t { same, inverted, threeLevels, threeLevelsInverted, table };

struct PagePlan {
    std::string configName;    // "S1", "T3", "F3", "X1", ...
    Inks inks = Inks::black;
    bool halftoned = false;    // 1, 2 and 4 bits: the raster values are levels
    uint32_t colorOrder = orderChunked;
    int colors = 1;            // colours of the raster: 1, 3 or 4
    int sampleBits = 1;        // bits per colour
    bool padded = false;       // chunked three colours below 8 bits: a pixel has four slots, the first unused
    bool light = false;        // W and RGB count light: ink = maximum - value
    size_t colorLineBytes = 0; // banded and planar: bytes of one colour's line
    size_t lineBytes = 0;      // bytes that cupsRasterReadPixels gives per line (per colour line when planar)
    std::vector<PlanePlan> planes;
    // Halftoned pages (a plane's bits are the raster's): the levels of
    // every raster value, and whole bytes at a time through tables: one
    // colour per line (K, banded, planar) byte by byte; chunked pixels of
    // four slots four bytes (one byte of each plane) at a time, each
    // byte's table giving the plane pixels it holds, in place.
    std::vector<std::array<uint8_t, 16>> levelOf;
    std::vector<std::array<uint8_t, 256>> byteLevels;
    std::vector<std::array<std::array<uint8_t, 256>, 4>> groupLevels;
    // The same scaling on packed values, per plane: how a word of packed
    // raster values becomes a word of packed levels.
    std::vector<LevelMap> levelMaps;
    // 8 and 16 bits: the rows handed to the imaging library.
    SampleKind sampleKind = SampleKind::gray;
    int sampleChannels = 1;    // of sampleKind
    bool invertSamples = false; // K and CMY rasters count ink, gray and RGB rows light
    Halftone halftone = Halftone::ordered;
};

// The widest line the output library takes.
inline constexpr uint32_t maxLineWidth = 32767;

// The plan for a page, or nothing with the reason in *error (a sentence a
// user can act on: what the header says and what the filter takes).
std::optional<PagePlan> planPage(const RasterFormat &format, std::string *error);

// One raster line: a pointer per colour to the bytes that hold it (chunked:
// all the same line; banded: the colour's part of the line; planar: the
// colour's own line).
struct RasterLine {
    const uint8_t *colors[4] = {nullptr, nullptr, nullptr, nullptr};
};
RasterLine chunkedOrBandedLine(const PagePlan &plan, const uint8_t *line);

// Halftoned pages: packs each input plane's levels at its bits, first pixel
// in the most significant bits, into planes[p] (resized to (width * bits +
// 7) / 8 bytes; bits past the width are 0).  Values are scaled to the
// plane's levels: round(value * (levels - 1) / (2^bits - 1)), after
// inverting light.  Returns, per plane, whether the line has ink.
void unpackHalftoned(const PagePlan &plan, uint32_t width, const RasterLine &line,
                     std::vector<std::vector<uint8_t>> &planes, bool inked[4]);

// The same into the caller's plane lines: planes[p] holds (width * bits +
// 7) / 8 bytes, all written when the plane has ink on the line (no fill
// needed before); a plane without ink may be left unwritten.  Eight raster
// bytes at a time by shifts and masks, blank stretches skipped 32 bytes at
// a time and written only when ink follows them.
void unpackHalftonedInto(const PagePlan &plan, uint32_t width, const RasterLine &line, uint8_t *const planes[4],
                         bool inked[4]);

// The plain unpacking, a table look-up per byte and pixel by pixel at the
// end: the reference that the fast one is compared with.
void unpackHalftonedPlain(const PagePlan &plan, uint32_t width, const RasterLine &line,
                          std::vector<std::vector<uint8_t>> &planes, bool inked[4]);

// 8- and 16-bit pages: the line as one interleaved row of sampleKind
// (sampleChannels samples per pixel, uint8_t or uint16_t in host order) into
// row, which must hold width * sampleChannels * sampleBits / 8 bytes.
void unpackContinuous(const PagePlan &plan, uint32_t width, const RasterLine &line, uint8_t *row);

// True when a row that unpackContinuous made (`bytes` long) is paper white:
// gray and RGB samples all at their maximum, CMYK all 0.
bool rowIsWhite(const PagePlan &plan, const uint8_t *row, size_t bytes);

// Chunked 8- and 16-bit rasters whose samples need no change: the raster
// line is the row as it stands.
bool rowIsRasterLine(const PagePlan &plan);

// "K", "CMY", "CMYK", "RGB", ... for messages.
const char *colorSpaceName(uint32_t colorSpace);
const char *colorOrderName(uint32_t colorOrder);

} // namespace inkband::cupsfilter
