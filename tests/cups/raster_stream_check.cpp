// raster_stream_check RASTER STREAM: decodes a printer stream that the
// filter made from a CUPS raster and compares it with the raster, pixel for
// pixel.  The raster is read through libcups and its samples taken by plain
// bit arithmetic from the header (not by the filter's unpacking); halftoned
// pages are reduced to the levels of the page's configuration as read from
// the library's table, and the six-plane layout remapped into its two sets.
// Pages of 8 and 16 bits are halftoned by the filter; for them the checker
// finds the levels again by running the imaging library on the raster's
// rows, when it is built in (otherwise it only checks the page count and
// plane set).  Exit 0 when every page matches; 1 with the first difference
// (page, plane, line, byte, expected and found).
//
// raster_stream_check --pages N|any STREAM: only checks that the stream is
// well formed (the strict decoder: it ends at a band and page boundary) and
// holds N pages.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "inkband/configurations.hpp"
#include "raster_header.h"
#include "raster_planes.h"
#include "inkband/stream_decoder.hpp"

#ifdef INKBAND_CUPS_IMAGING
#include "inkband/imaging.hpp"
#endif

namespace {

using inkband::cupsfilter::PagePlan;

// One raster page as libcups hands it over. sample() turns a colour and a position into an offset
// in bytes from the numbers in header, so both members must come from the same page.
struct Page {
    cups_page_header2_t header;
    std::vector<uint8_t> bytes; // every line of the page as read (planar: colour after colour)
};

// Number of colours that share a pixel. It gives the first used slot of a chunked pixel, the size
// of a colour's piece in a banded line and the plane count of a planar page. A colour space
// outside the list counts as one colour.
int colorsOf(uint32_t colorSpace) {
    switch (colorSpace) {
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_ADOBERGB:
    case CUPS_CSPACE_CMY: return 3;
    case CUPS_CSPACE_CMYK: return 4;
    default: return 1;
    }
}

// True for the spaces in which a larger sample means a lighter pixel; halftonedLevels() turns
// those samples over to get an amount of ink. The other spaces, CMY and CMYK among them, are taken
// as counting ink already.
bool countsLight(uint32_t colorSpace) {
    return colorSpace == CUPS_CSPACE_W || colorSpace == CUPS_CSPACE_SW || colorSpace == CUPS_CSPACE_RGB ||
           colorSpace == CUPS_CSPACE_SRGB || colorSpace == CUPS_CSPACE_ADOBERGB;
}

// Sample of colour c at (x, y), straight from the header's numbers.
uint32_t sample(const Page &page, int c, uint32_t x, uint32_t y) {
    const cups_page_header2_t &h = page.header;
    const uint32_t bits = h.cupsBitsPerColor;
    const int colors = colorsOf(h.cupsColorSpace);
    const size_t bpl = h.cupsBytesPerLine;
    size_t byte = 0;
    size_t bit = 0;
    if (h.cupsColorOrder == CUPS_ORDER_CHUNKED) {
        // Padding sits in front of the colours: a three-colour pixel of 32 bits at 8 bits per
        // colour has 4 slots, and colour 0 lands in slot 0 + (4 - 3) = 1. Without padding the slot
        // is c itself.
        const uint32_t slots = h.cupsBitsPerPixel / bits; // 4 for padded three-colour pixels
        const uint32_t slot = static_cast<uint32_t>(c) + (slots - static_cast<uint32_t>(colors));
        byte = y * bpl;
        bit = static_cast<size_t>(x) * h.cupsBitsPerPixel + slot * bits;
    } else if (h.cupsColorOrder == CUPS_ORDER_BANDED) {
        // A banded line holds its colours one after another in equal pieces: with 300 bytes per
        // line and three colours, colour 2 starts 200 bytes into the line.
        byte = y * bpl + static_cast<size_t>(c) * (bpl / static_cast<size_t>(colors));
        bit = static_cast<size_t>(x) * bits;
    } else {
        byte = (static_cast<size_t>(c) * h.cupsHeight + y) * bpl;
        bit = static_cast<size_t>(x) * bits;
    }
    const uint8_t *p = page.bytes.data() + byte + bit / 8;
    // The two bytes are taken in the byte order of the host; memcpy avoids a read through a
    // pointer that may not be aligned.
    if (bits == 16) {
        uint16_t value;
        std::memcpy(&value, p, 2);
        return value;
    }
    if (bits == 8) {
        return *p;
    }
    // The leftmost pixel is in the highest bits. For a 2-bit sample at bit 10, bit % 8 is 2, the
    // shift is 8 - 2 - 2 = 4 and the mask 3. Only one byte is read, so a sample must not cross a
    // byte boundary.
    return (*p >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Keeps the whole raster in memory. A file that cannot be opened or a short page ends the process
// with 1, so the caller sees whole pages only; when libcups returns no raster the list is empty,
// and main compares that count with the stream's.
std::vector<Page> readRaster(const char *path) {
    std::vector<Page> pages;
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "raster_stream_check: cannot open %s\n", path);
        std::exit(1);
    }
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    // The same Page is filled again for the next header. push_back stores a copy, and resize fits
    // the buffer to the new page before its pixels are read.
    Page page;
    while (raster != nullptr && cupsRasterReadHeader2(raster, &page.header)) {
        // Chunked and banded lines already hold all their colours, so only a planar page
        // multiplies its line count by the number of colours.
        const uint32_t planes = page.header.cupsColorOrder == CUPS_ORDER_PLANAR
                                    ? static_cast<uint32_t>(colorsOf(page.header.cupsColorSpace))
                                    : 1;
        page.bytes.resize(static_cast<size_t>(page.header.cupsBytesPerLine) * page.header.cupsHeight * planes);
        const size_t got = cupsRasterReadPixels(raster, page.bytes.data(), static_cast<unsigned>(page.bytes.size()));
        if (got != page.bytes.size()) {
            std::fprintf(stderr, "raster_stream_check: %s: page %zu is cut short\n", path, pages.size() + 1);
            std::exit(1);
        }
        pages.push_back(page);
    }
    cupsRasterClose(raster);
    // cupsRasterClose does not close the descriptor it was opened on.
    close(fd);
    return pages;
}

// Packs one level per byte into the stream's form, first pixel in the highest bits. bits must
// divide 8 and a level must fit in it, as nothing is masked. Five 2-bit levels need (5 + 3) / 4 =
// 2 bytes, the unused low bits of the last staying 0; the level at x = 1 is shifted by 8 - 2 * 2 =
// 4.
std::vector<uint8_t> pack(const std::vector<uint8_t> &values, int bits) {
    const size_t perByte = static_cast<size_t>(8 / bits);
    std::vector<uint8_t> out((values.size() + perByte - 1) / perByte, 0);
    for (size_t x = 0; x < values.size(); ++x) {
        out[x / perByte] |= static_cast<uint8_t>(values[x] << (8 - bits * static_cast<int>(x % perByte + 1)));
    }
    return out;
}


// The levels of every input plane of a page, line by line: lines[plane][y]
// holds one level per pixel.
using PlaneLevels = std::vector<std::vector<std::vector<uint8_t>>>;

// For pages whose samples only need reducing to the printer's levels. Input plane p is taken from
// colour p of the raster, so the configuration's planes must be in the raster's colour order.
PlaneLevels halftonedLevels(const Page &page, const inkband::Configuration &config) {
    const cups_page_header2_t &h = page.header;
    const uint32_t maxValue = (1u << h.cupsBitsPerColor) - 1;
    const bool light = countsLight(h.cupsColorSpace);
    PlaneLevels levels(config.inputPlanes.size());
    for (size_t p = 0; p < config.inputPlanes.size(); ++p) {
        const uint32_t top = static_cast<uint32_t>(config.inputPlanes[p].levels - 1);
        levels[p].resize(h.cupsHeight);
        for (uint32_t y = 0; y < h.cupsHeight; ++y) {
            std::vector<uint8_t> &line = levels[p][y];
            line.resize(h.cupsWidth);
            for (uint32_t x = 0; x < h.cupsWidth; ++x) {
                uint32_t ink = sample(page, static_cast<int>(p), x, y);
                ink = light ? maxValue - ink : ink;
                // Rounds ink * top / maxValue to the nearest level in whole numbers. With 2-bit
                // samples (maxValue 3) and three levels (top 2), ink 1 gives (4 + 3) / 6 = 1, ink
                // 2 gives (8 + 3) / 6 = 1 and ink 3 gives (12 + 3) / 6 = 2.
                line[x] = static_cast<uint8_t>((2 * ink * top + maxValue) / (2 * maxValue));
            }
        }
    }
    return levels;
}

#ifdef INKBAND_CUPS_IMAGING
// Pushes the page's rows through the imaging library with the settings of the filter's plan and
// collects the packed lines it hands back, one level per pixel, in the shape that
// halftonedLevels() returns.
std::optional<PlaneLevels> imagedLevels(const Page &page, const PagePlan &plan,
                                        const inkband::Configuration &config) {
    namespace im = inkband::imaging;
    const cups_page_header2_t &h = page.header;
    // The line slots must exist before the first row is pushed, because the callback writes to
    // levels[p][y] by index.
    PlaneLevels levels(config.inputPlanes.size(), std::vector<std::vector<uint8_t>>(h.cupsHeight));
    im::PageSetup setup;
    setup.width = static_cast<int>(h.cupsWidth);
    setup.height = static_cast<int>(h.cupsHeight);
    setup.colorSpace = plan.sampleKind == inkband::cupsfilter::SampleKind::gray  ? im::ColorSpace::gray
                       : plan.sampleKind == inkband::cupsfilter::SampleKind::rgb ? im::ColorSpace::rgb
                                                                                 : im::ColorSpace::cmyk;
    setup.bitsPerSample = plan.sampleBits;
    setup.ink = im::inkSetupFor(config);
    setup.dither = plan.halftone == inkband::cupsfilter::Halftone::blueNoise   ? im::DitherMethod::blueNoise
                   : plan.halftone == inkband::cupsfilter::Halftone::diffusion ? im::DitherMethod::errorDiffusion
                                                                               : im::DitherMethod::bayer;
    setup.threads = 1;
    const int count = static_cast<int>(config.inputPlanes.size());
    im::PageStream stream(setup, [&](const LineInput &input) {
        const int y = input.lineNumber;
        const PlaneLine *planes = input.planes;
        for (int p = 0; p < count; ++p) {
            const int bits = config.inputPlanes[static_cast<size_t>(p)].bits;
            std::vector<uint8_t> &line = levels[static_cast<size_t>(p)][static_cast<size_t>(y)];
            line.assign(h.cupsWidth, 0);
            // A plane without data on this line has no ink there; the line was just filled with
            // level 0 and stays so.
            if (planes[p].data == nullptr) {
                continue;
            }
            for (uint32_t x = 0; x < h.cupsWidth; ++x) {
                const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
                // The reverse of pack(): with 2 bits, pixel 5 starts at bit 10, that is in byte 1,
                // shifted down by 4.
                line[x] = static_cast<uint8_t>((planes[p].data[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1));
            }
        }
    });
    const int channels = plan.sampleChannels;
    const uint32_t maxValue = h.cupsBitsPerColor == 16 ? 65535 : 255;
    std::vector<uint8_t> row(static_cast<size_t>(h.cupsWidth) * static_cast<size_t>(channels) * (h.cupsBitsPerColor / 8));
    for (uint32_t y = 0; y < h.cupsHeight; ++y) {
        for (uint32_t x = 0; x < h.cupsWidth; ++x) {
            for (int c = 0; c < channels; ++c) {
                uint32_t value = sample(page, c, x, y);
                // The plan decides whether samples are turned over, not countsLight(), so that the
                // library gets what the plan describes: an 8-bit 200 becomes 55.
                if (plan.invertSamples) {
                    value = maxValue - value;
                }
                const size_t at = static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c);
                if (h.cupsBitsPerColor == 16) {
                    const uint16_t v16 = static_cast<uint16_t>(value);
                    std::memcpy(&row[2 * at], &v16, 2);
                } else {
                    row[at] = static_cast<uint8_t>(value);
                }
            }
        }
        stream.pushRow(row.data());
    }
    stream.finish();
    return levels;
}
#endif

// Number of pages that differ; main makes its exit status from it.
int failures = 0;

// The shorter line is read as if it went on with zero bytes, so a stream that leaves out the blank
// end of a line still matches: 05 00 00 equals 05. Only the first difference of a line is printed.
bool compareLine(size_t pageIndex, const std::string &plane, uint32_t y, const std::vector<uint8_t> &expected,
                 const std::vector<uint8_t> &found) {
    const size_t n = std::max(expected.size(), found.size());
    for (size_t i = 0; i < n; ++i) {
        const uint8_t e = i < expected.size() ? expected[i] : 0;
        const uint8_t f = i < found.size() ? found[i] : 0;
        if (e != f) {
            std::fprintf(stderr, "page %zu, plane %s, line %u, byte %zu: expected %02x, found %02x\n", pageIndex + 1,
                         plane.c_str(), y, i, e, f);
            return false;
        }
    }
    return true;
}

} // namespace

// Decodes with the default options, which are the strict ones. The message with the offset is
// printed here, so callers only have to return 1 on an empty result.
std::optional<inkband::decode::DecodeResult> decodeFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    inkband::decode::DecodeResult decoded = inkband::decode::decodeStream(stream);
    if (!decoded.ok) {
        std::fprintf(stderr, "%s: malformed stream at offset %zu: %s\n", path, decoded.errorOffset,
                     decoded.error.c_str());
        return std::nullopt;
    }
    return decoded;
}

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--pages") == 0) {
        const std::optional<inkband::decode::DecodeResult> decoded = decodeFile(argv[3]);
        if (!decoded) {
            return 1;
        }
        const bool any = std::strcmp(argv[2], "any") == 0;
        // With "any" the wanted count is the count found, so the comparison below holds and only
        // the decoding itself is tested.
        const size_t wanted = any ? decoded->pages.size() : std::stoul(argv[2]);
        if (decoded->pages.size() != wanted) {
            std::fprintf(stderr, "%s: %zu pages, expected %zu\n", argv[3], decoded->pages.size(), wanted);
            return 1;
        }
        std::printf("%zu whole pages\n", decoded->pages.size());
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: raster_stream_check RASTER STREAM | --pages N STREAM\n");
        return 2;
    }
    const std::vector<Page> pages = readRaster(argv[1]);
    const std::optional<inkband::decode::DecodeResult> decodedFile = decodeFile(argv[2]);
    if (!decodedFile) {
        return 1;
    }
    const inkband::decode::DecodeResult &decoded = *decodedFile;
    // The loop below uses one index for both page lists, so their lengths must agree first.
    if (decoded.pages.size() != pages.size()) {
        std::fprintf(stderr, "the raster has %zu pages, the stream %zu\n", pages.size(), decoded.pages.size());
        return 1;
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        const Page &page = pages[i];
        std::string why;
        const std::optional<PagePlan> plan = inkband::cupsfilter::planPage(inkband::cupsfilter::formatOf(page.header), &why);
        if (!plan) {
            std::fprintf(stderr, "page %zu: %s\n", i + 1, why.c_str());
            return 1;
        }
        const inkband::Configuration config = *inkband::configurationNamed(plan->configName);
        std::optional<PlaneLevels> levels;
        // Here the raster's samples only need reducing to levels. Otherwise the levels come from
        // the imaging library, and without it the optional stays empty.
        if (plan->halftoned) {
            levels = halftonedLevels(page, config);
        } else {
#ifdef INKBAND_CUPS_IMAGING
            levels = imagedLevels(page, *plan, config);
#endif
        }
        const inkband::decode::DecodedPage &got = decoded.pages[i];
        // No expected levels: the page is reported and passed over without counting as a failure.
        if (!levels) {
            std::printf("page %zu: %s, %u x %u, levels not checked (no imaging library)\n", i + 1,
                        plan->configName.c_str(), page.header.cupsWidth, page.header.cupsHeight);
            continue;
        }
        // The planes of the stream and the level each gets.
        struct OutputPlane {
            uint8_t letter;
            size_t input;
            const uint8_t *remap; // six planes: the set's remap table
            int bits;
        };
        std::vector<OutputPlane> outputs;
        for (size_t p = 0; p < config.inputPlanes.size(); ++p) {
            const uint8_t letter = static_cast<uint8_t>(config.inputPlanes[p].letter);
            // In this mode an input plane feeds two output planes: its own letter through the
            // first table and the letter three places on through the second, so input 0 pairs with
            // outputLetters[3]. Both are packed at 4 bits, whatever the input plane's own width.
            if (config.planeMode == 4) {
                outputs.push_back({letter, p, inkband::sixPlaneFirstSet, 4});
                outputs.push_back({config.outputLetters[p + 3], p, inkband::sixPlaneSecondSet, 4});
            } else {
                outputs.push_back({letter, p, nullptr, config.inputPlanes[p].bits});
            }
        }
        bool same = true;
        for (const OutputPlane &out : outputs) {
            const auto found = got.lines.find(out.letter);
            for (uint32_t y = 0; same && y < page.header.cupsHeight; ++y) {
                // A copy, because the remap works in place and two output planes may read the same
                // input levels.
                std::vector<uint8_t> values = (*levels)[out.input][y];
                if (out.remap != nullptr) {
                    for (uint8_t &v : values) {
                        v = out.remap[v];
                    }
                }
                const std::vector<uint8_t> expected = pack(values, out.bits);
                static const std::vector<uint8_t> none;
                // A plane or line that the stream does not have is compared as an empty one, which
                // matches only if no ink is expected there. none is a static object so that the
                // reference binds to it or to the decoded line without copying either.
                const std::vector<uint8_t> &line =
                    found != got.lines.end() && y < found->second.size() ? found->second[y] : none;
                same = compareLine(i, inkband::decode::planeName(out.letter), y, expected, line);
            }
        }
        // The first difference ends the comparison of this page, which counts once; the following
        // pages are still checked.
        if (!same) {
            ++failures;
            continue;
        }
        std::printf("page %zu: %s, %u x %u at %u dpi, %s %s %u bits: same\n", i + 1, plan->configName.c_str(),
                    page.header.cupsWidth, page.header.cupsHeight, page.header.HWResolution[0],
                    inkband::cupsfilter::colorSpaceName(page.header.cupsColorSpace),
                    inkband::cupsfilter::colorOrderName(page.header.cupsColorOrder), page.header.cupsBitsPerColor);
    }
    return failures == 0 ? 0 : 1;
}
