// Fuzz target: what a client asks of a page's placement, as the printer
// application and the tool take it.  The input's lines are option words
// (media, print-scaling, orientation-requested): each is taken or refused
// with a UsageError, and a medium taken must make a sane page frame at every
// resolution the printers have.  Its first 16 bytes also make a job as the
// printer application places it: the frame of the job's raster with the
// client's media margins, its scaling and orientation, and an image of a
// size, colour and EXIF orientation of its own, every row of the placed
// page read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "placement.h"

namespace {

using namespace inkband::frontend;

[[noreturn]] void fail(const char *what, int line) {
    std::fprintf(stderr, "option_fuzzer: check failed at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) fail(#condition, __LINE__);                                                                  \
    } while (0)

void word(const std::string &text) {
    try {
        const Media media = parseMedia(text);
        CHECK(media.width >= 1000 && media.height >= 1000 && media.width <= 200000 && media.height <= 200000);
        for (const int resolution : {300, 600, 1200}) {
            const PageFrame frame = frameFor(media, resolution);
            CHECK(frame.width > 0 && frame.height > 0);
            CHECK(frame.left >= 0 && frame.right >= 0 && frame.top >= 0 && frame.bottom >= 0);
            CHECK(frame.left + frame.right <= frame.width && frame.top + frame.bottom <= frame.height);
        }
    } catch (const UsageError &) {
    }
    try {
        parseScaling(text);
    } catch (const UsageError &) {
    }
    try {
        parseOrientation(text);
    } catch (const UsageError &) {
    }
}

// A page placed on a frame from 16 bytes of the input.
void place(const uint8_t *p) {
    const auto u16 = [p](int at) { return static_cast<int>(p[at] | (p[at + 1] << 8)); };
    const int resolutions[] = {300, 600, 1200};
    const int resolution = resolutions[p[0] % 3];
    // The raster the job asks for (kept small), margins as IPP's media-col
    // gives them (hundredths of a millimetre, 0 and up).
    const int frameWidth = 1 + u16(1) % 400, frameHeight = 1 + u16(3) % 400;
    const PageFrame frame = frameOf(frameWidth, frameHeight, resolution, u16(5), u16(7), u16(9), u16(11));
    PlacementOptions options;
    options.scaling = static_cast<Scaling>(p[13] % 5);
    options.orientation = static_cast<Orientation>((p[13] / 5) % 5);
    options.budget = size_t{64} << 20;
    ImageHeader image;
    image.width = 1 + p[14] % 200;
    image.height = 1 + (p[14] / 2 + p[15]) % 200;
    image.color = static_cast<ColorKind>(p[15] % 3);
    image.orientation = 1 + (p[15] / 3) % 8;
    image.placed = (p[0] & 0x80) != 0 && image.width == frameWidth;
    int delivered = 0;
    const size_t rowSamples = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels());
    const RowSource rows = [&](int count, void *out) {
        CHECK(count >= 0 && delivered + count <= image.height);
        auto *bytes = static_cast<uint8_t *>(out);
        for (size_t i = 0; i < rowSamples * static_cast<size_t>(count); ++i) {
            bytes[i] = static_cast<uint8_t>(i * 37 + static_cast<size_t>(delivered));
        }
        delivered += count;
    };
    PagePlacer placer(image, rows, (p[0] & 0x40) ? nullptr : &frame, options, "fuzz");
    const ImageHeader &placed = placer.header();
    CHECK(placed.width > 0 && placed.height > 0 && placed.width <= 4096 && placed.height <= 4096);
    std::vector<uint8_t> band(static_cast<size_t>(placed.width) * static_cast<size_t>(placed.channels()) * 16);
    for (int y = 0; y < placed.height; y += 16) {
        placer.readRows(std::min(16, placed.height - y), band.data());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 16) {
        try {
            place(data);
        } catch (const Failure &) {
            // A placement refused within its budget.
        }
    }
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t from = 0;
    while (from <= input.size()) {
        size_t end = input.find('\n', from);
        if (end == std::string::npos) {
            end = input.size();
        }
        word(input.substr(from, end - from));
        from = end + 1;
    }
    return 0;
}
