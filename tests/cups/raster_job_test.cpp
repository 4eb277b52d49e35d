// The filter's job in-process on rasters written through libcups: the same
// printer stream whatever the thread count (the reading thread beside the
// imaging) and whichever way the raster comes (compressed, or plain lines
// read or mapped, in either byte order), planar pages held in memory or
// spooled to disk alike, and the planar budgets refusing what they cannot
// hold.
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "raster_job.h"

namespace inkband::cupsfilter {
namespace {

struct PageShape {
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
std::vector<uint8_t> makeRaster(const std::vector<PageShape> &pages, long lines = -1,
                                cups_mode_t mode = CUPS_RASTER_WRITE_COMPRESSED) {
    std::vector<uint8_t> bytes;
    cups_raster_t *raster = cupsRasterOpenIO(
        [](void *context, unsigned char *data, size_t length) -> ssize_t {
            auto &out = *static_cast<std::vector<uint8_t> *>(context);
            out.insert(out.end(), data, data + length);
            return static_cast<ssize_t>(length);
        },
        &bytes, mode);
    std::mt19937 random(5);
    for (const PageShape &page : pages) {
        cups_page_header2_t header{};
        const unsigned colors = colorsOf(page.space);
        header.cupsWidth = page.width;
        header.cupsHeight = page.height;
        header.cupsColorSpace = page.space;
        header.cupsColorOrder = static_cast<cups_order_t>(page.order);
        header.cupsBitsPerColor = page.bits;
        const unsigned slots = colors == 3 && page.bits < 8 ? 4 : colors;
        header.cupsBitsPerPixel = page.order == CUPS_ORDER_CHUNKED ? slots * page.bits : page.bits;
        const unsigned colorBytes = (page.width * page.bits + 7) / 8;
        header.cupsBytesPerLine = page.order == CUPS_ORDER_CHUNKED ? (page.width * header.cupsBitsPerPixel + 7) / 8
                                  : page.order == CUPS_ORDER_BANDED ? colorBytes * colors
                                                                    : colorBytes;
        header.HWResolution[0] = header.HWResolution[1] = 300;
        header.cupsInteger[0] = page.inks;
        header.cupsInteger[1] = page.halftone;
        EXPECT_TRUE(cupsRasterWriteHeader2(raster, &header));
        const bool light = page.space == CUPS_CSPACE_RGB || page.space == CUPS_CSPACE_SRGB || page.space == CUPS_CSPACE_W;
        const unsigned rasterLines = page.order == CUPS_ORDER_PLANAR ? page.height * colors : page.height;
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        for (unsigned y = 0; y < rasterLines && (lines < 0 || y < static_cast<unsigned long>(lines)); ++y) {
            // Bands of 40 rows: white, ink, white for 7, ink, ... so that
            // both short and long white runs occur.
            const unsigned band = (y % page.height) / 40;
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

// How the job gets the raster: read in pieces of at most `piece` bytes (0:
// as much as asked for), or handed over whole as mapped input.
struct Feed {
    size_t piece = 0;
    bool mapped = false;
};

JobRun runJob(const std::vector<uint8_t> &raster, int threads, uint64_t memoryBudget = 0, uint64_t spoolBudget = 0,
              Feed feed = {}) {
    JobRun run;
    size_t offset = 0;
    FilterIo io;
    if (feed.mapped) {
        io.input = raster.data();
        io.inputSize = raster.size();
    }
    io.read = [&](uint8_t *buffer, size_t length) -> long {
        EXPECT_FALSE(feed.mapped) << "a mapped raster is read";
        const size_t n = std::min({length, raster.size() - offset, feed.piece != 0 ? feed.piece : length});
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
    const std::vector<PageShape> pages = {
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

// The raster as a machine of the other byte order writes it: the header's
// words (between its strings) and 16-bit samples turned around.
std::vector<uint8_t> otherByteOrder(std::vector<uint8_t> bytes, const std::vector<PageShape> &pages) {
    constexpr size_t headerSize = 1796, wordsFrom = 256, wordsTo = 580;
    auto swapRun = [&](size_t from, size_t to, size_t width) {
        for (size_t at = from; at + width <= to; at += width) {
            std::reverse(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + width));
        }
    };
    std::reverse(bytes.begin(), bytes.begin() + 4); // the sync word
    size_t at = 4;
    for (const PageShape &page : pages) {
        uint32_t lineBytes = 0, bitsPerPixel = 0;
        std::memcpy(&lineBytes, bytes.data() + at + 392, 4);
        std::memcpy(&bitsPerPixel, bytes.data() + at + 388, 4);
        swapRun(at + wordsFrom, at + wordsTo, 4);
        at += headerSize;
        const size_t pixels = size_t{lineBytes} * page.height * (page.order == CUPS_ORDER_PLANAR ? colorsOf(page.space) : 1);
        if (page.bits == 16 || bitsPerPixel == 16) {
            swapRun(at, at + pixels, 2);
        }
        at += pixels;
    }
    EXPECT_EQ(at, bytes.size());
    return bytes;
}

TEST(RasterJob, PlainLinesPrintAsCompressedOnes) {
    // Every kind of page, and samples that libcups turns around when the
    // byte order differs: 16-bit colours, four 4-bit slots.
    const std::vector<PageShape> pages = {
        {CUPS_CSPACE_RGB, 8, CUPS_ORDER_CHUNKED, 301, 300},
        {CUPS_CSPACE_CMYK, 16, CUPS_ORDER_CHUNKED, 77, 150, 0, 2},
        {CUPS_CSPACE_K, 8, CUPS_ORDER_PLANAR, 90, 170},
        {CUPS_CSPACE_CMY, 8, CUPS_ORDER_BANDED, 64, 130, 6},
        {CUPS_CSPACE_CMYK, 1, CUPS_ORDER_CHUNKED, 1000, 260},
        {CUPS_CSPACE_CMYK, 2, CUPS_ORDER_PLANAR, 333, 140},
        {CUPS_CSPACE_RGB, 1, CUPS_ORDER_CHUNKED, 517, 90},
        {CUPS_CSPACE_CMY, 4, CUPS_ORDER_CHUNKED, 203, 80, 6},
    };
    const JobRun compressed = runJob(makeRaster(pages), 1);
    ASSERT_EQ(compressed.result.exitStatus, 0) << compressed.messages;
    const std::vector<uint8_t> plain = makeRaster(pages, -1, CUPS_RASTER_WRITE);
    const std::vector<uint8_t> swapped = otherByteOrder(plain, pages);
    ASSERT_NE(plain, swapped);
    struct Case {
        const char *name;
        const std::vector<uint8_t> &raster;
        Feed feed;
    };
    const Case cases[] = {
        {"read", plain, {}},
        {"read in pieces across lines", plain, {1000, false}},
        {"mapped", plain, {0, true}},
        {"other byte order, mapped", swapped, {0, true}},
        {"other byte order, read in pieces", swapped, {777, false}},
    };
    for (const Case &c : cases) {
        for (int threads : {1, 3}) {
            const JobRun run = runJob(c.raster, threads, 0, 0, c.feed);
            EXPECT_EQ(run.result.exitStatus, 0) << c.name << ": " << run.messages;
            EXPECT_TRUE(run.stream == compressed.stream) << c.name << ", " << threads << " threads";
        }
        // Cut inside a page (and inside a line): the pages before it whole,
        // the same error, read or mapped.
        const std::vector<uint8_t> cut(c.raster.begin(), c.raster.begin() + static_cast<long>(c.raster.size() * 3 / 5));
        const JobRun cutRead = runJob(cut, 2), cutHere = runJob(cut, 2, 0, 0, c.feed);
        EXPECT_EQ(cutHere.result.exitStatus, 1) << c.name;
        EXPECT_NE(cutHere.messages.find("the raster ends inside page"), std::string::npos) << cutHere.messages;
        EXPECT_EQ(cutHere.messages, cutRead.messages) << c.name;
        EXPECT_TRUE(cutHere.stream == cutRead.stream) << c.name;
    }
}

TEST(RasterJob, PlanarPagesSpooledToDiskPrintAsHeldInMemory) {
    const std::vector<PageShape> pages = {{CUPS_CSPACE_CMYK, 8, CUPS_ORDER_PLANAR, 200, 300},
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
        PageShape page;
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
