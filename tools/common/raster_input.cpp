#include "raster_input.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#ifdef INKBAND_HAVE_CUPS_RASTER
#include <cups/raster.h>
#endif

namespace inkband::frontend {

bool isRasterStream(const Bytes &bytes) {
    static const char *const syncWords[] = {"RaSt", "tSaR", "RaS2", "2SaR", "RaS3", "3SaR"};
    if (bytes.size() < 4) {
        return false;
    }
    for (const char *word : syncWords) {
        if (std::memcmp(bytes.data(), word, 4) == 0) {
            return true;
        }
    }
    return false;
}

bool fileIsRasterStream(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    Bytes head(4, 0);
    if (!file.read(reinterpret_cast<char *>(head.data()), 4)) {
        return false;
    }
    return isRasterStream(head);
}

#ifdef INKBAND_HAVE_CUPS_RASTER
namespace {

struct MemoryReader {
    const Bytes *bytes;
    size_t offset = 0;
};

ssize_t readMemory(void *context, unsigned char *buffer, size_t length) {
    MemoryReader &reader = *static_cast<MemoryReader *>(context);
    const size_t left = reader.bytes->size() - reader.offset;
    const size_t count = length < left ? length : left;
    std::memcpy(buffer, reader.bytes->data() + reader.offset, count);
    reader.offset += count;
    return static_cast<ssize_t>(count);
}

struct RasterCloser {
    void operator()(cups_raster_t *raster) const { cupsRasterClose(raster); }
};

} // namespace

std::vector<Image> readRasterImages(const Bytes &bytes, const std::string &source) {
    MemoryReader reader{&bytes};
    std::unique_ptr<cups_raster_t, RasterCloser> raster(cupsRasterOpenIO(readMemory, &reader, CUPS_RASTER_READ));
    if (!raster) {
        throw Failure(source + ": not a raster stream");
    }
    std::vector<Image> pages;
    cups_page_header2_t header;
    while (cupsRasterReadHeader2(raster.get(), &header)) {
        const std::string where = source + ", page " + std::to_string(pages.size() + 1);
        Image image;
        switch (header.cupsColorSpace) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW: image.color = ColorKind::gray; break;
        case CUPS_CSPACE_K:
            image.color = ColorKind::gray;
            image.inkValues = true;
            break;
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB: image.color = ColorKind::rgb; break;
        case CUPS_CSPACE_CMYK: image.color = ColorKind::cmyk; break;
        default:
            throw Failure(where + ": colour space " + std::to_string(header.cupsColorSpace) +
                          " is not read (gray, black, RGB and CMYK are)");
        }
        const unsigned bits = header.cupsBitsPerColor;
        const unsigned channels = static_cast<unsigned>(image.channels());
        if ((bits != 8 && bits != 16) || header.cupsColorOrder != CUPS_ORDER_CHUNKED ||
            header.cupsBitsPerPixel != bits * channels) {
            throw Failure(where + ": " + std::to_string(bits) + " bits per colour, " +
                          std::to_string(header.cupsBitsPerPixel) +
                          " per pixel; only chunked 8- and 16-bit rasters are read");
        }
        if (header.cupsWidth == 0 || header.cupsHeight == 0 || header.cupsWidth > 65535 ||
            header.cupsHeight > 1000000 || header.cupsBytesPerLine != header.cupsWidth * channels * bits / 8) {
            throw Failure(where + ": bad size " + std::to_string(header.cupsWidth) + " x " +
                          std::to_string(header.cupsHeight) + ", " + std::to_string(header.cupsBytesPerLine) +
                          " bytes per line");
        }
        image.width = static_cast<int>(header.cupsWidth);
        image.height = static_cast<int>(header.cupsHeight);
        image.maxval = bits == 8 ? 255 : 65535;
        const size_t samplesPerLine = static_cast<size_t>(header.cupsWidth) * channels;
        image.samples.resize(samplesPerLine * header.cupsHeight);
        std::vector<unsigned char> line(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster.get(), line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
                throw Failure(where + ": the stream ends at line " + std::to_string(y) + " of " +
                              std::to_string(header.cupsHeight));
            }
            uint16_t *out = &image.samples[samplesPerLine * y];
            if (bits == 8) {
                std::copy(line.begin(), line.end(), out);
            } else {
                // libcups hands 16-bit samples over in the machine's order.
                std::memcpy(out, line.data(), line.size());
            }
        }
        pages.push_back(std::move(image));
    }
    if (pages.empty()) {
        throw Failure(source + ": the raster stream holds no page");
    }
    return pages;
}
#else
std::vector<Image> readRasterImages(const Bytes &, const std::string &source) {
    throw Failure(source + ": a raster stream, but this inkband was built without libcups");
}
#endif

} // namespace inkband::frontend
