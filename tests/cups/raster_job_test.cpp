// The filter's job in-process on rasters written through libcups: the same
// printer stream whatever the thread count (the reading thread beside the
// imaging), planar pages held in memory or spooled to disk alike, and the
// planar budgets refusing what they cannot hold.
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "raster_job.h"

namespace inkband::cupsfilter {
namespace {

struct PageSpec {
    cups_cspace_t space;
    unsigned bits, order, width, height;
    unsigned inks = 0, halftone = 0;
};

unsigned colorsOf(cups_cspace_t space) {
    return space == CUPS_CSPACE_CMYK ? 4 : space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB || space == CUPS_CSPACE_CMY ? 3 : 1;
}

// A raster of the pages: rows of random ink with paper-white runs of
// several lengths between them (the rows the filter passes by), and
// `lines` of each page written (all of them when -1).
std::vector<uint8_t> makeRaster(const std::vector<PageSpec> &pages, long lines = -1) {
    std::vector<uint8_t> bytes;
    cups_raster_t *raster = cupsRasterOpenIO(
        [](void *context, unsigned char *data, size_t length) -> ssize_t {
            auto &out = *static_cast<std::vector<uint8_t> *>(context);
            out.insert(out.end(), data, data + length);
            return static_cast<ssize_t>(length);
        },
        &bytes, CUPS_RASTER_WRITE_COMPRESSED);
    std::mt19937 random(5);
    for (const PageSpec &spec : pages) {
        cups_page_header2_t header{};
        const unsigned colors = colorsOf(spec.space);
        header.cupsWidth = spec.width;
        header.cupsHeight = spec.height;
        header.cupsColorSpace = spec.space;
        header.cupsColorOrder = static_cast<cups_order_t>(spec.order);
        header.cupsBitsPerColor = spec.bits;
        const unsigned slots = colors == 3 && spec.bits < 8 ? 4 : colors;
        header.cupsBitsPerPixel = spec.order == CUPS_ORDER_CHUNKED ? slots * spec.bits : spec.bits;
        const unsigned colorBytes = (spec.width * spec.bits + 7) / 8;
        header.cupsBytesPerLine = spec.order == CUPS_ORDER_CHUNKED ? (spec.width * header.cupsBitsPerPixel + 7) / 8
                                  : spec.order == CUPS_ORDER_BANDED ? colorBytes * colors
                                                                    : colorBytes;
        header.HWResolution[0] = header.HWResolution[1] = 300;
        header.cupsInteger[0] = spec.inks;
        header.cupsInteger[1] = spec.halftone;
        EXPECT_TRUE(cupsRasterWriteHeader2(raster, &header));
        const bool light = spec.space == CUPS_CSPACE_RGB || spec.space == CUPS_CSPACE_SRGB || spec.space == CUPS_CSPACE_W;
        const unsigned rasterLines = spec.order == CUPS_ORDER_PLANAR ? spec.height * colors : spec.height;
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        for (unsigned y = 0; y < rasterLines && (lines < 0 || y < static_cast<unsigned long>(lines)); ++y) {
            // Bands of 40 rows: white, ink, white for 7, ink, ... so that
            // both short and long white runs occur.
            const unsigned band = (y % spec.height) / 40;
            const bool white = band % 2 == 0 && (band % 4 == 0 || (y % 40) < 7);
            for (uint8_t &b : line) {
                b = white ? (light ? 0xFF : 0x00) : static_cast<uint8_t>(random() & random());
            }
            EXPECT_EQ(cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine), header.cupsBytesPerLine);
        }
    }
    cupsRasterClose(raster);
    return bytes;
}

struct JobRun {
    FilterResult result;
    std::vector<uint8_t> stream;
    std::string messages;
};

JobRun runJob(const std::vector<uint8_t> &raster, int threads, uint64_t memoryBudget = 0, uint64_t spoolBudget = 0) {
    JobRun run;
    size_t offset = 0;
    FilterIo io;
    io.read = [&](uint8_t *buffer, size_t length) -> long {
        const size_t n = std::min(length, raster.size() - offset);
        std::memcpy(buffer, raster.data() + offset, n);
        offset += n;
        return static_cast<long>(n);
    };
    io.write = [&](const uint8_t *data, size_t length) {
        run.stream.insert(run.stream.end(), data, data + length);
        return true;
    };
    io.message = [&](const std::string &line) { run.messages += line + "\n"; };
    io.imagingThreads = threads;
    if (memoryBudget != 0) {
        io.planarMemoryBudget = memoryBudget;
    }
    if (spoolBudget != 0) {
        io.planarSpoolBudget = spoolBudget;
    }
    io.spoolDirectory = ::testing::TempDir();
    if (!io.spoolDirectory.empty() && io.spoolDirectory.back() == '/') {
        io.spoolDirectory.pop_back();
    }
    run.result = runRasterJob(io);
    return run;
}

TEST(RasterJob, TheStreamIsTheSameAtEveryThreadCount) {
    const std::vector<PageSpec> pages = {
        {CUPS_CSPACE_RGB, 8, CUPS_ORDER_CHUNKED, 301, 300},                  // ordered dither, white passed by
        {CUPS_CSPACE_SRGB, 8, CUPS_ORDER_CHUNKED, 130, 200, 3, 1},           // blue noise
        {CUPS_CSPACE_CMYK, 16, CUPS_ORDER_CHUNKED, 77, 150, 0, 2},           // error diffusion
        {CUPS_CSPACE_K, 8, CUPS_ORDER_PLANAR, 90, 170},                      // inverted samples
        {CUPS_CSPACE_CMY, 8, CUPS_ORDER_BANDED, 64, 130, 6},                 // six planes
        {CUPS_CSPACE_CMYK, 1, CUPS_ORDER_CHUNKED, 1000, 260},                // halftoned
        {CUPS_CSPACE_CMYK, 2, CUPS_ORDER_PLANAR, 333, 140},                  // halftoned, held colours
        {CUPS_CSPACE_RGB, 1, CUPS_ORDER_CHUNKED, 517, 90},                   // padded slots, light
    };
    const std::vector<uint8_t> raster = makeRaster(pages);
    const JobRun one = runJob(raster, 1);
    ASSERT_EQ(one.result.exitStatus, 0) << one.messages;
    ASSERT_EQ(one.result.pages, static_cast<int>(pages.size()));
    for (int threads : {2, 3, 8}) {
        const JobRun many = runJob(raster, threads);
        EXPECT_EQ(many.result.exitStatus, 0) << many.messages;
        EXPECT_TRUE(many.stream == one.stream) << threads << " threads";
    }
    // A raster cut inside a page ends the same way on one thread and on many.
    const std::vector<uint8_t> cut(raster.begin(), raster.begin() + static_cast<long>(raster.size() * 3 / 5));
    const JobRun cutOne = runJob(cut, 1), cutMany = runJob(cut, 4);
    EXPECT_EQ(cutOne.result.exitStatus, 1);
    EXPECT_EQ(cutMany.result.exitStatus, 1);
    EXPECT_EQ(cutOne.messages, cutMany.messages);
    EXPECT_TRUE(cutOne.stream == cutMany.stream);
}

TEST(RasterJob, PlanarPagesSpooledToDiskPrintAsHeldInMemory) {
    const std::vector<PageSpec> pages = {{CUPS_CSPACE_CMYK, 8, CUPS_ORDER_PLANAR, 200, 300},
                                         {CUPS_CSPACE_RGB, 2, CUPS_ORDER_PLANAR, 450, 120}};
    const std::vector<uint8_t> raster = makeRaster(pages);
    const JobRun memory = runJob(raster, 2);
    ASSERT_EQ(memory.result.exitStatus, 0) << memory.messages;
    for (uint64_t budget : {uint64_t{1}, uint64_t{200 * 37 + 5}}) { // no line in memory; some
        const JobRun spooled = runJob(raster, 2, budget);
        EXPECT_EQ(spooled.result.exitStatus, 0) << spooled.messages;
        EXPECT_TRUE(spooled.stream == memory.stream) << "memory budget " << budget;
    }
}

TEST(RasterJob, PlanarBudgetsRefuseWhatTheyCannotHold) {
    struct Case {
        PageSpec page;
        long lines;
        uint64_t memory, spool; // 0: the defaults
        bool upFront;           // refused before a line is read
        const char *reason;
    };
    const Case cases[] = {
        // Declared beyond both budgets.
        {{CUPS_CSPACE_CMYK, 8, CUPS_ORDER_PLANAR, 32767, 100000}, 10, 0, 0, true, "page 1 is planar and holds 9374 MB"},
        {{CUPS_CSPACE_CMYK, 1, CUPS_ORDER_PLANAR, 32767, 100000}, 10, 1 << 20, 1 << 22, true, "holds 1171 MB"},
        // Within them: a 1200 dpi A3 page of 16-bit CMYK under the defaults,
        // and what is held is what came, past 1 MB on disk (libcups keeps
        // the last line of a page it does not end).
        {{CUPS_CSPACE_CMYK, 16, CUPS_ORDER_PLANAR, 14032, 19843}, 10, 0, 0, false,
         "the raster ends inside page 1 at line"},
        {{CUPS_CSPACE_CMYK, 1, CUPS_ORDER_PLANAR, 32767, 100000}, 2000, 1 << 20, uint64_t{2} << 30, false,
         "the raster ends inside page 1 at line 1999 of 100000"},
    };
    for (const Case &c : cases) {
        const JobRun run = runJob(makeRaster({c.page}, c.lines), 2, c.memory, c.spool);
        EXPECT_EQ(run.result.exitStatus, 1);
        EXPECT_EQ(run.messages.find("INFO: Printing") == std::string::npos, c.upFront) << run.messages;
        EXPECT_NE(run.messages.find(std::string("ERROR: ")), std::string::npos) << run.messages;
        EXPECT_NE(run.messages.find(c.reason), std::string::npos) << run.messages;
    }
}

} // namespace
} // namespace inkband::cupsfilter
