// The documents the front ends read, made here with the libraries that
// write them: every format's faults named, pixels through the turns and the
// scaling, a PDF through Ghostscript, and documents that would be memory
// bombs read within a cap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef INKBAND_HAVE_CUPS_RASTER
#include <cups/raster.h>
#endif

#include "documents.h"
#include "placement.h"

namespace fs = std::filesystem;
using namespace inkband::frontend;

namespace {

class Documents : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("inkband-documents-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    // A PDF Ghostscript writes from the PostScript in SOURCE (a file, or
    // "-c" and the program), on A4.
    static bool makePdf(const std::string &pdf, std::vector<std::string> source) {
        std::vector<std::string> args{"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                      "-sPAPERSIZE=a4", "-sOutputFile=" + pdf};
        args.insert(args.end(), source.begin(), source.end());
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            execv("/usr/bin/gs", argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::string write(const std::string &name, const Bytes &bytes) const {
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }
    fs::path dir_;
};

Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- writers ---------------------------------------------------------------

// A JPEG of 8-bit samples (1, 3 or 4 components), quality 95, with an EXIF
// orientation when given; CMYK is stored as Adobe's programs store it
// (255 - ink), with the Adobe marker libjpeg writes.
Bytes writeJpeg(int width, int height, int components, const std::vector<uint8_t> &samples, int orientation = 0,
                bool progressive = false) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    if (orientation > 0) {
        const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                0, 0, 0, 1, 0, static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    std::vector<uint8_t> row(static_cast<size_t>(width * components));
    for (int y = 0; y < height; ++y) {
        std::memcpy(row.data(), &samples[static_cast<size_t>(y) * row.size()], row.size());
        if (components == 4) {
            for (uint8_t &v : row) v = static_cast<uint8_t>(255 - v);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

// An 8-bit TIFF (1, 3 or 4 samples: gray, RGB, CMYK) in strips of 3 rows or
// in 16 x 16 tiles.
void writeTiff(const std::string &path, int width, int height, int samples, const std::vector<uint8_t> &pixels,
               bool tiled) {
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 samples == 1 ? PHOTOMETRIC_MINISBLACK : samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_SEPARATED);
    const size_t rowBytes = static_cast<size_t>(width * samples);
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        std::vector<uint8_t> tile(16 * 16 * static_cast<size_t>(samples));
        for (int ty = 0; ty < height; ty += 16) {
            for (int tx = 0; tx < width; tx += 16) {
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = ty; y < std::min(height, ty + 16); ++y) {
                    for (int x = tx; x < std::min(width, tx + 16); ++x) {
                        std::memcpy(&tile[(static_cast<size_t>(y - ty) * 16 + static_cast<size_t>(x - tx)) * samples],
                                    &pixels[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x * samples)],
                                    static_cast<size_t>(samples));
                    }
                }
                TIFFWriteTile(tiff, tile.data(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), 0, 0);
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
        std::vector<uint8_t> row(rowBytes);
        for (int y = 0; y < height; ++y) {
            std::memcpy(row.data(), &pixels[static_cast<size_t>(y) * rowBytes], rowBytes);
            TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0);
        }
    }
    TIFFClose(tiff);
}

// The PNG with a pHYs chunk of `ppi` put after its header.
Bytes withResolution(const Bytes &png, double ppi) {
    const uint32_t perMetre = static_cast<uint32_t>(ppi / 0.0254 + 0.5);
    Bytes chunk = {0, 0, 0, 9, 'p', 'H', 'Y', 's'};
    for (int i = 0; i < 2; ++i) {
        for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<uint8_t>(perMetre >> shift));
    }
    chunk.push_back(1); // metres
    const uLong crc = crc32(0, &chunk[4], 13);
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<uint8_t>(crc >> shift));
    Bytes out(png.begin(), png.begin() + 33); // signature and IHDR
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

std::string ppm(int width, int height, const std::vector<uint8_t> &rgb) {
    std::string text = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    return text + std::string(rgb.begin(), rgb.end());
}

// RGB pixels, each different: x and y in red and green, a mark in blue.
std::vector<uint8_t> pattern(int width, int height) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 255 / std::max(1, width - 1)),
                                   static_cast<uint8_t>(y * 255 / std::max(1, height - 1)),
                                   static_cast<uint8_t>((x * 7 + y * 13) & 255)});
        }
    }
    return rgb;
}

// ---- reading ---------------------------------------------------------------

struct Page {
    ImageHeader header;
    Bytes samples; // 8-bit pages only
};

std::vector<Page> readPages(const std::string &path, const DocumentOptions &options = {},
                            const PageFrame *frame = nullptr, const PlacementOptions &placing = {}) {
    std::unique_ptr<DocumentReader> document = openDocument(path, path, options);
    std::vector<Page> pages;
    ImageHeader header;
    while (document->next(header)) {
        const RowSource rows = [&](int count, void *out) { document->readRows(count, out); };
        PagePlacer placer(header, rows, frame, placing, path);
        Page page{placer.header(), {}};
        page.samples.resize(static_cast<size_t>(page.header.width) * static_cast<size_t>(page.header.height) *
                            static_cast<size_t>(page.header.channels()));
        placer.readRows(page.header.height, page.samples.data());
        pages.push_back(std::move(page));
    }
    return pages;
}

// The box of samples that differ from white: left, top, right, bottom
// (exclusive).
std::array<int, 4> inkedBox(const Page &page) {
    const int c = page.header.channels();
    const uint8_t white = page.header.color == ColorKind::cmyk ? 0 : 255;
    std::array<int, 4> box = {page.header.width, page.header.height, 0, 0};
    for (int y = 0; y < page.header.height; ++y) {
        for (int x = 0; x < page.header.width; ++x) {
            for (int k = 0; k < c; ++k) {
                if (page.samples[(static_cast<size_t>(y) * static_cast<size_t>(page.header.width) + static_cast<size_t>(x)) * c + k] != white) {
                    box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1)};
                }
            }
        }
    }
    return box;
}

std::string failureOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const Failure &failure) {
        return failure.what();
    }
    return "(no failure)";
}

// ---- tests ----------------------------------------------------------------------

// Broken files of every format: the message names what was found.
TEST_F(Documents, BrokenFilesNameTheirFormat) {
    const std::vector<uint8_t> rgb = pattern(64, 48);
    const Bytes jpeg = writeJpeg(64, 48, 3, rgb);
    const Bytes png = writeRgbPng(64, 48, rgb);
    writeTiff(path("good.tif"), 64, 48, 3, rgb, false);
    const Bytes tiff = readFile(path("good.tif"));
    const std::string pnm = ppm(64, 48, rgb);
    Bytes corruptJpeg = jpeg;
    for (size_t i = 200; i < 260; ++i) corruptJpeg[i] = 0xFF; // markers where the scan was
    struct Case {
        const char *name;
        Bytes bytes;
        const char *message;
    };
    const Case cases[] = {
        {"cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)), "a JPEG image that ends early"},
        {"bad.jpg", corruptJpeg, "a JPEG image that"},
        {"cut.png", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)), "a PNG image that ends early"},
        {"cut.tif", Bytes(tiff.begin(), tiff.begin() + static_cast<long>(tiff.size() / 2)), "a TIFF image that"},
        {"cut.ppm", Bytes(pnm.begin(), pnm.begin() + 1000), "a PNM image that ends early"},
        {"bad.pdf", Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n', 'x', '\n'}, "a PDF that Ghostscript could not open"},
        {"empty", Bytes{}, "an empty file"},
        {"random.bin", Bytes{0x00, 0x13, 0xFE, 0x80, 0x01}, "binary data (beginning 00 13 fe 80 01 ..., a NUL byte at offset 0)"},
        {"latin1.txt", Bytes{'c', 'a', 'f', 0xE9, '\n'}, "bytes that are not UTF-8 at offset 3"},
        {"big.txt", Bytes(maxTextBytes + 1, 'x'), "more than is printed"},
        {"lines.txt", Bytes(70 * maxTextPages + 1, '\n'), "lines, more than the 2000 pages printed hold"},
#ifdef INKBAND_HAVE_CUPS_RASTER
        {"raster.pwg", Bytes{'R', 'a', 'S', '2', 'P', 'W', 'G'}, "a PWG, CUPS or Apple raster"},
#endif
    };
    for (const Case &c : cases) {
        const std::string file = write(c.name, c.bytes);
        const std::string message = failureOf([&] { readPages(file); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(message.rfind(file, 0), 0u) << c.name << ": " << message;
    }
}

// EXIF orientations 1 .. 8 read back as the upright image: the JPEG without
// the marker, turned here by what each orientation means.
TEST_F(Documents, ExifOrientationsTurnTheImageUpright) {
    const int w = 24, h = 16;
    const std::vector<uint8_t> rgb = pattern(w, h);
    const std::vector<Page> plain = readPages(write("plain.jpg", writeJpeg(w, h, 3, rgb)));
    ASSERT_EQ(plain.size(), 1u);
    const auto stored = [&](int x, int y, int c) { return plain[0].samples[(static_cast<size_t>(y) * w + x) * 3 + c]; };
    // Where the upright pixel (x, y) lies in the stored image, per
    // orientation (the 0th row and column's places, as EXIF defines them).
    const std::function<std::array<int, 2>(int, int)> where[] = {
        [&](int x, int y) { return std::array<int, 2>{x, y}; },
        [&](int x, int y) { return std::array<int, 2>{w - 1 - x, y}; },
        [&](int x, int y) { return std::array<int, 2>{w - 1 - x, h - 1 - y}; },
        [&](int x, int y) { return std::array<int, 2>{x, h - 1 - y}; },
        [&](int x, int y) { return std::array<int, 2>{y, x}; },
        [&](int x, int y) { return std::array<int, 2>{y, h - 1 - x}; },
        [&](int x, int y) { return std::array<int, 2>{w - 1 - y, h - 1 - x}; },
        [&](int x, int y) { return std::array<int, 2>{w - 1 - y, x}; },
    };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::string file = write("o" + std::to_string(orientation) + ".jpg", writeJpeg(w, h, 3, rgb, orientation));
        const std::vector<Page> pages = readPages(file);
        ASSERT_EQ(pages.size(), 1u);
        const Page &page = pages[0];
        const bool turned = orientation >= 5;
        ASSERT_EQ(page.header.width, turned ? h : w) << orientation;
        ASSERT_EQ(page.header.height, turned ? w : h) << orientation;
        int wrong = 0;
        for (int y = 0; y < page.header.height; ++y) {
            for (int x = 0; x < page.header.width; ++x) {
                const auto [sx, sy] = where[orientation - 1](x, y);
                for (int c = 0; c < 3; ++c) {
                    wrong += page.samples[(static_cast<size_t>(y) * page.header.width + x) * 3 + c] != stored(sx, sy, c);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "orientation " << orientation;
    }
}

// An orientation asked for on top of the image's own: landscape of an image
// is the image turned a quarter counter-clockwise, the same samples as that
// image stored turned.
TEST_F(Documents, RequestedOrientationEqualsTheImageStoredTurned) {
    const int w = 20, h = 12;
    const std::vector<uint8_t> rgb = pattern(w, h);
    std::vector<uint8_t> ccw, cw, half;
    for (int y = 0; y < w; ++y) {
        for (int x = 0; x < h; ++x) {
            const size_t from = (static_cast<size_t>(x) * w + static_cast<size_t>(w - 1 - y)) * 3;
            ccw.insert(ccw.end(), rgb.begin() + static_cast<long>(from), rgb.begin() + static_cast<long>(from) + 3);
            const size_t back = (static_cast<size_t>(h - 1 - x) * w + static_cast<size_t>(y)) * 3;
            cw.insert(cw.end(), rgb.begin() + static_cast<long>(back), rgb.begin() + static_cast<long>(back) + 3);
        }
    }
    for (size_t p = rgb.size() / 3; p-- > 0;) half.insert(half.end(), rgb.begin() + static_cast<long>(p * 3), rgb.begin() + static_cast<long>(p * 3) + 3);
    const std::string image = path("image.ppm");
    std::ofstream(image, std::ios::binary) << ppm(w, h, rgb);
    struct Case {
        Orientation orientation;
        int width, height;
        const std::vector<uint8_t> *expected;
    };
    const Case cases[] = {{Orientation::landscape, h, w, &ccw},
                          {Orientation::reverseLandscape, h, w, &cw},
                          {Orientation::reversePortrait, w, h, &half},
                          {Orientation::portrait, w, h, &rgb}};
    for (const Case &c : cases) {
        PlacementOptions placing;
        placing.orientation = c.orientation;
        const std::vector<Page> pages = readPages(image, {}, nullptr, placing);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].header.width, c.width);
        EXPECT_EQ(pages[0].header.height, c.height);
        EXPECT_EQ(pages[0].samples, Bytes(c.expected->begin(), c.expected->end())) << static_cast<int>(c.orientation);
    }
}

// Images placed on A4 and Letter at 300 dpi: the printable area inside
// 3 mm (35 px) and 5 mm (59 px) margins, an image's own resolution kept
// where it fits, fitted where it does not, turned onto portrait paper when
// it is landscape.  The box is where the page differs from white.
TEST_F(Documents, ImagesArePlacedOnTheMedia) {
    const std::vector<uint8_t> solid(100 * 150 * 3, 40);
    const std::string tall = write("tall.png", withResolution(writeRgbPng(100, 150, solid), 150));
    const std::string own = write("own.png", writeRgbPng(100, 150, solid)); // 72 ppi
    std::vector<uint8_t> wideSolid(150 * 100 * 3, 40);
    const std::string wide = write("wide.png", withResolution(writeRgbPng(150, 100, wideSolid), 150));
    std::vector<uint8_t> cmyk(80 * 40 * 4);
    for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = i % 4 == 0 ? 200 : 0; // cyan ink
    const std::string cmykJpeg = write("cmyk.jpg", writeJpeg(80, 40, 4, cmyk));
    writeTiff(path("photo.tif"), 100, 150, 3, solid, true);
    struct Case {
        std::string file;
        const char *media;
        Scaling scaling;
        Orientation orientation;
        std::array<int, 4> box;
    };
    const Case cases[] = {
        // 150 ppi (as pHYs holds it, 5906 per metre) at 300 dpi: twice its
        // pixels, centred in the area.
        {tall, "A4", Scaling::automatic, Orientation::automatic, {1140, 1604, 1340, 1903}},
        // fitted: 2410 x 3389 px of area, the height decides (22.59 px per
        // pixel); on Letter 2480 x 3182 px (21.21).
        {tall, "A4", Scaling::fit, Orientation::automatic, {110, 59, 2370, 3448}},
        {tall, "Letter", Scaling::fit, Orientation::automatic, {214, 59, 2336, 3241}},
        // 72 ppi: 416.7 x 625 px.
        {own, "A4", Scaling::none, Orientation::automatic, {1032, 1441, 1448, 2066}},
        // landscape turned onto the portrait sheet: 200 x 300 px.
        {wide, "A4", Scaling::automatic, Orientation::automatic, {1140, 1604, 1340, 1903}},
        {wide, "A4", Scaling::automatic, Orientation::portrait, {1090, 1654, 1390, 1853}},
        // fill covers the sheet.
        {tall, "Letter", Scaling::fill, Orientation::automatic, {0, 0, 2550, 3300}},
        // a CMYK JPEG (80 x 40, no resolution) turned and fitted: 42.36 px
        // per pixel.
        {cmykJpeg, "A4", Scaling::fit, Orientation::automatic, {393, 59, 2087, 3448}},
        {path("photo.tif"), "Letter", Scaling::fit, Orientation::automatic, {214, 59, 2336, 3241}},
    };
    for (const Case &c : cases) {
        const PageFrame frame = frameFor(parseMedia(c.media), 300);
        PlacementOptions placing;
        placing.scaling = c.scaling;
        placing.orientation = c.orientation;
        const std::vector<Page> pages = readPages(c.file, {}, &frame, placing);
        ASSERT_EQ(pages.size(), 1u) << c.file;
        EXPECT_EQ(pages[0].header.width, frame.width);
        EXPECT_EQ(pages[0].header.height, frame.height);
        const std::array<int, 4> box = inkedBox(pages[0]);
        EXPECT_EQ(box, c.box) << c.file << " on " << c.media << ": " << box[0] << " " << box[1] << " " << box[2] << " " << box[3];
    }
}

// Threads sharing the scaling give the rows one thread gives: shrinking a
// lot and a little, enlarging, turned, gray, RGB and CMYK, the rows asked
// for in uneven counts.
TEST_F(Documents, PlacementOnThreadsGivesTheRowsOfOne) {
    const auto writePpm = [&](const std::string &name, int width, int height) {
        const std::string text = ppm(width, height, pattern(width, height));
        return write(name, Bytes(text.begin(), text.end()));
    };
    const std::string big = writePpm("big.ppm", 1500, 1000);
    const std::string small = writePpm("small.ppm", 90, 130);
    std::vector<uint8_t> gray(700 * 500), cmyk(60 * 40 * 4);
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>(i * 7 % 251);
    for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = static_cast<uint8_t>(i * 13 % 253);
    const std::string grayJpeg = write("gray.jpg", writeJpeg(700, 500, 1, gray));
    const std::string cmykJpeg = write("cmyk4.jpg", writeJpeg(60, 40, 4, cmyk));
    struct Case {
        std::string file;
        int dpi;
        Scaling scaling;
        Orientation orientation;
    };
    const Case cases[] = {
        {big, 100, Scaling::fit, Orientation::automatic},      // to a quarter, turned
        {big, 300, Scaling::fill, Orientation::portrait},      // a little larger
        {small, 150, Scaling::fit, Orientation::automatic},    // 9 times
        {grayJpeg, 150, Scaling::fit, Orientation::reverseLandscape},
        {cmykJpeg, 100, Scaling::fill, Orientation::automatic},
    };
    for (const Case &c : cases) {
        const PageFrame frame = frameFor(parseMedia("A4"), c.dpi);
        Bytes placed[2];
        for (int threads : {1, 3}) {
            PlacementOptions placing;
            placing.scaling = c.scaling;
            placing.orientation = c.orientation;
            placing.threads = threads;
            std::unique_ptr<DocumentReader> document = openDocument(c.file, c.file, {});
            ImageHeader header;
            ASSERT_TRUE(document->next(header));
            PagePlacer placer(header, [&](int count, void *out) { document->readRows(count, out); }, &frame, placing,
                              c.file);
            const ImageHeader &page = placer.header();
            const size_t rowBytes = static_cast<size_t>(page.width) * static_cast<size_t>(page.channels());
            Bytes &rows = placed[threads == 1 ? 0 : 1];
            rows.resize(rowBytes * static_cast<size_t>(page.height));
            for (int y = 0, step = 1; y < page.height; step = (step * 3 + 2) % 1000) {
                const int count = std::min(step % 150 + 1, page.height - y);
                placer.readRows(count, rows.data() + static_cast<size_t>(y) * rowBytes);
                y += count;
            }
        }
        EXPECT_TRUE(placed[0] == placed[1]) << c.file << " at " << c.dpi << " dpi";
    }
}

// The placed bytes of the resampler pinned: each case's page hashed as the
// plain per-tap loops (an int32 row of sums, then the clamp) placed it,
// shrinking a little and a lot, enlarging, cropped by fill, at scale 1,
// gray, RGB and CMYK, odd widths, in strips on threads.  Any reordering of
// the integer sums must keep every byte.
TEST_F(Documents, PlacedBytesStayAsTheFilterPlacedThem) {
    struct Case {
        int width, height, channels;
        int frameWidth, frameHeight;
        Scaling scaling;
        int threads;
        uint64_t hash;
    };
    const Case cases[] = {
        {301, 211, 3, 280, 400, Scaling::fit, 1, 9890525784068577234u},   // 0.93: a triangle of 2-3 taps
        {301, 211, 3, 280, 400, Scaling::fit, 4, 9890525784068577234u},   // the same in strips
        {257, 129, 1, 128, 300, Scaling::fit, 1, 13754301478307061679u},   // a half
        {513, 77, 4, 160, 160, Scaling::fit, 2, 10594042936795988645u},    // 0.31: 7 taps
        {97, 61, 4, 301, 300, Scaling::fit, 3, 12121783553856423929u},     // 3.1 times: Catmull-Rom, clamped overshoot
        {65, 65, 1, 111, 111, Scaling::fit, 1, 14859028555966004589u},     // 1.7 times
        {199, 150, 3, 640, 301, Scaling::fill, 4, 16977558553844491983u},  // 3.2 times, cropped above and below
        {333, 333, 3, 333, 333, Scaling::fit, 1, 10916227913260754333u},   // scale 1
        {1001, 3, 3, 997, 200, Scaling::fit, 1, 4919559954243286755u},    // few source rows, many columns
        {5, 400, 4, 130, 397, Scaling::fit, 2, 17298267087929374796u},     // few source columns
        {1207, 1100, 3, 130, 100, Scaling::fit, 2, 7518202923100371439u}, // a tenth: each pixel's own taps
    };
    for (const Case &c : cases) {
        ImageHeader header;
        header.width = c.width;
        header.height = c.height;
        header.color = c.channels == 1 ? ColorKind::gray : c.channels == 3 ? ColorKind::rgb : ColorKind::cmyk;
        header.inkValues = c.channels == 4;
        int row = 0;
        const RowSource rows = [&](int count, void *out) {
            auto *to = static_cast<uint8_t *>(out);
            for (int y = row; y < row + count; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    for (int k = 0; k < c.channels; ++k) {
                        // Hard edges (overshoot to clamp) beside smooth ramps.
                        *to++ = static_cast<uint8_t>((x / 5 + y / 7) % 3 == 0 ? (x + y) % 2 * 255
                                                                                : (x * 31 + y * 17 + k * 90) & 255);
                    }
                }
            }
            row += count;
        };
        const PageFrame frame = frameOf(c.frameWidth, c.frameHeight, 600, 0, 0, 0, 0);
        PlacementOptions placing;
        placing.scaling = c.scaling;
        placing.orientation = Orientation::portrait;
        placing.threads = c.threads;
        PagePlacer placer(header, rows, &frame, placing, "pinned");
        const ImageHeader &page = placer.header();
        ASSERT_EQ(page.width, c.frameWidth);
        Bytes placed(static_cast<size_t>(page.width) * static_cast<size_t>(page.height) * static_cast<size_t>(c.channels));
        const size_t rowBytes = static_cast<size_t>(page.width) * static_cast<size_t>(c.channels);
        for (int y = 0, step = 1; y < page.height; step = step * 5 % 97) {
            const int count = std::min(step, page.height - y);
            placer.readRows(count, placed.data() + static_cast<size_t>(y) * rowBytes);
            y += count;
        }
        uint64_t hash = 0xcbf29ce484222325ULL; // FNV-1a
        for (uint8_t b : placed) hash = (hash ^ b) * 0x100000001b3ULL;
        EXPECT_EQ(hash, c.hash) << c.width << "x" << c.height << " (" << c.channels << " channels) onto "
                                << c.frameWidth << "x" << c.frameHeight << " on " << c.threads << " threads";
    }
}

// Margins as wide as the page or wider (a client's media-col may ask for
// them) leave an area of a pixel, which may lie beside the page: the page
// is placed all the same, every source row read, and an image beside it
// leaves it white.
TEST_F(Documents, MarginsWiderThanThePageStillPlaceAPage) {
    struct Case {
        int left, right, top, bottom; // hundredths of a millimetre, at 600 dpi on 100 x 80 pixels
        bool beside;                  // the image starts past the page's right or bottom edge
    };
    const Case cases[] = {{65535, 0, 0, 0, true},  {0, 65535, 0, 0, false}, {0, 0, 65535, 0, true},
                          {0, 0, 0, 65535, false}, {65535, 65535, 65535, 65535, true}};
    for (const Case &c : cases) {
        for (const Scaling scaling : {Scaling::automatic, Scaling::fit, Scaling::none}) {
            ImageHeader header;
            header.width = 30;
            header.height = 20;
            header.color = ColorKind::rgb;
            int delivered = 0;
            const RowSource rows = [&](int count, void *out) {
                std::memset(out, 0, static_cast<size_t>(count) * 30 * 3); // black
                delivered += count;
            };
            const PageFrame frame = frameOf(100, 80, 600, c.left, c.right, c.top, c.bottom);
            PlacementOptions placing;
            placing.scaling = scaling;
            PagePlacer placer(header, rows, &frame, placing, "margins");
            ASSERT_EQ(placer.header().width, 100);
            std::vector<uint8_t> page(100 * 80 * 3);
            placer.readRows(80, page.data());
            EXPECT_EQ(delivered, 20);
            if (c.beside) {
                EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](uint8_t v) { return v == 255; }))
                    << c.left << " " << c.right << " " << c.top << " " << c.bottom;
            }
        }
    }
}

// A CMYK JPEG as Adobe's programs write it (inverted) reads back as ink;
// the stripped and the tiled TIFF of the same pixels read the same.
TEST_F(Documents, CmykJpegAndTiledTiffReadAsStored) {
    std::vector<uint8_t> cmyk(32 * 16 * 4);
    for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = static_cast<uint8_t>(i % 4 == 1 ? 220 : i % 4 == 3 ? 30 : 0);
    const std::vector<Page> jpeg = readPages(write("cmyk.jpg", writeJpeg(32, 16, 4, cmyk)));
    ASSERT_EQ(jpeg.size(), 1u);
    EXPECT_EQ(jpeg[0].header.color, ColorKind::cmyk);
    int far = 0;
    for (size_t i = 0; i < cmyk.size(); ++i) far += std::abs(jpeg[0].samples[i] - cmyk[i]) > 4;
    EXPECT_EQ(far, 0);

    const std::vector<uint8_t> rgb = pattern(37, 21); // tiles that overhang
    writeTiff(path("strips.tif"), 37, 21, 3, rgb, false);
    writeTiff(path("tiles.tif"), 37, 21, 3, rgb, true);
    const std::vector<Page> strips = readPages(path("strips.tif")), tiles = readPages(path("tiles.tif"));
    ASSERT_EQ(strips.size(), 1u);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(strips[0].samples, Bytes(rgb.begin(), rgb.end()));
    EXPECT_EQ(tiles[0].samples, strips[0].samples);
}

// A PDF made by Ghostscript from PostScript, read back through it: its pages
// at the resolution, fitted to the media, a range of them.
TEST_F(Documents, PdfPagesThroughGhostscript) {
    const std::string pdf = path("three.pdf");
    const std::string ps = path("three.ps");
    std::ofstream(ps) << "%!PS\n/Helvetica findfont 24 scalefont setfont\n"
                         "1 1 3 { /n exch def 72 700 moveto (page) show 0.3 setgray 72 72 n 100 mul 100 rectfill "
                         "0 setgray showpage } for\n";
    ASSERT_TRUE(makePdf(pdf, {ps})) << "Ghostscript could not make the PDF";

    DocumentOptions options;
    options.resolution = 100;
    const std::vector<Page> own = readPages(pdf, options);
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(own[0].header.width, 826); // A4 at 100 dpi, as Ghostscript sizes it
    EXPECT_EQ(own[0].header.height, 1169);
    EXPECT_FALSE(own[0].header.placed);
    // The third page's bar is three times the first's.
    const std::array<int, 4> first = inkedBox(own[0]), third = inkedBox(own[2]);
    EXPECT_GT(third[2] - third[0], 2 * (first[2] - first[0]));

    options.firstPage = options.lastPage = 2;
    const Media letter = parseMedia("Letter");
    renderOnto(options, letter.widthPoints(), letter.heightPoints());
    const PageFrame frame = frameFor(letter, 100);
    const std::vector<Page> second = readPages(pdf, options, &frame);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(second[0].header.placed);
    EXPECT_EQ(second[0].header.width, 850);
    EXPECT_EQ(second[0].header.height, 1100);

    // Ghostscript has fitted the page: a landscape request leaves it as it
    // is (never turned a second time), a reverse one turns it half round.
    const auto placedAs = [&](Orientation orientation) {
        PlacementOptions placing;
        placing.orientation = orientation;
        const std::vector<Page> pages = readPages(pdf, options, &frame, placing);
        EXPECT_EQ(pages.size(), 1u);
        return pages.empty() ? Page{} : pages[0];
    };
    const Page landscape = placedAs(Orientation::landscape), reversed = placedAs(Orientation::reverseLandscape);
    EXPECT_EQ(landscape.samples, second[0].samples);
    ASSERT_EQ(reversed.header.width, second[0].header.width);
    ASSERT_EQ(reversed.header.height, second[0].header.height);
    const size_t channels = static_cast<size_t>(second[0].header.channels());
    const size_t count = second[0].samples.size() / channels;
    bool halfTurn = true;
    for (size_t i = 0; i < count && halfTurn; ++i) {
        halfTurn = std::equal(reversed.samples.begin() + static_cast<std::ptrdiff_t>(i * channels),
                              reversed.samples.begin() + static_cast<std::ptrdiff_t>((i + 1) * channels),
                              second[0].samples.begin() + static_cast<std::ptrdiff_t>((count - 1 - i) * channels));
    }
    EXPECT_TRUE(halfTurn) << "reverse-landscape is not a half turn of the fitted page";
}

// What is text: UTF-8 in its shortest forms, without NULs.
TEST(PlainText, IsValidUtf8WithoutNuls) {
    const struct {
        const char *bytes;
        bool text;
    } cases[] = {
        {"", true},
        {"plain\tascii\r\n", true},
        {"cr\xC3\xA8me \xE2\x82\xAC \xF0\x9F\x98\x80", true}, // two, three and four bytes
        {"\xEF\xBB\xBFwith a byte order mark", true},
        {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
        {"\xC0\xAF", false},               // overlong '/'
        {"\xE0\x80\xAF", false},          // overlong, three bytes
        {"\xED\xA0\x80", false},          // a surrogate
        {"\xF4\x90\x80\x80", false},     // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"cut \xE2\x82", false},
        {"lone \x80", false},
        {"caf\xE9", false},                 // Latin-1
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isPlainText(reinterpret_cast<const uint8_t *>(c.bytes), std::strlen(c.bytes)), c.text) << c.bytes;
    }
    const uint8_t nul[] = {'a', 0, 'b'};
    EXPECT_FALSE(isPlainText(nul, sizeof nul));
}

// Text through paps and Ghostscript: accented letters are one character
// each (as wide as plain ones, accents above them), long text runs onto
// pages of the media, and PostScript renders as PDF does.
TEST_F(Documents, TextAndPostScriptThroughPapsAndGhostscript) {
    if (access("/usr/bin/paps", X_OK) != 0) GTEST_SKIP() << "paps is not installed";
    DocumentOptions options;
    options.resolution = 100;
    options.gray = true;
    const auto firstPage = [&](const std::string &name, const std::string &text) {
        const std::vector<Page> pages = readPages(write(name, Bytes(text.begin(), text.end())), options);
        EXPECT_EQ(pages.size(), 1u) << name;
        return pages.empty() ? Page{} : pages[0];
    };
    const Page plain = firstPage("plain.txt", "eeeeee\n");
    const Page accented = firstPage("accented.txt", "\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xC3\xA9\xC3\xA8\n");
    EXPECT_TRUE(accented.header.placed);
    EXPECT_NEAR(accented.header.width, 827, 1); // A4 without media
    EXPECT_NEAR(accented.header.height, 1169, 1);
    const std::array<int, 4> e = inkedBox(plain), accents = inkedBox(accented);
    EXPECT_LT(e[0], 100); // in the top left corner, within the margins
    EXPECT_LT(e[1], 100);
    EXPECT_NEAR(accents[0], e[0], 2);
    EXPECT_NEAR(accents[2], e[2], 8) << "the accented letters are not one cell each";
    EXPECT_NEAR(accents[3], e[3], 1);  // the same baseline
    EXPECT_LT(accents[1], e[1] - 2);    // accents above the letters

    std::string lines;
    for (int i = 1; i <= 150; ++i) lines += "line " + std::to_string(i) + "\n";
    const Media letter = parseMedia("Letter");
    renderOnto(options, letter.widthPoints(), letter.heightPoints());
    const PageFrame frame = frameFor(letter, 100);
    const std::vector<Page> pages = readPages(write("lines.txt", Bytes(lines.begin(), lines.end())), options, &frame);
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages[0].header.width, 850);
    EXPECT_EQ(pages[0].header.height, 1100);

    const std::string ps = "%!PS\n0 setgray 72 72 144 144 rectfill showpage\n";
    const std::vector<Page> square = readPages(write("square.ps", Bytes(ps.begin(), ps.end())), options, &frame);
    ASSERT_EQ(square.size(), 1u);
    const std::array<int, 4> box = inkedBox(square[0]);
    EXPECT_NEAR(box[2] - box[0], 200, 2);
    EXPECT_NEAR(box[3], 1000, 2);
}

// ---- the children's limits ----------------------------------------------------------

// Whether this process has no child left (every one was reaped: none runs).
bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// Documents that would keep Ghostscript or paps going for good, each held
// to a small bound: the reading fails naming the bound, and Ghostscript is
// gone with the reader.
TEST_F(Documents, ChildrenAreHeldToTheirLimits) {
    struct Case {
        const char *name;
        std::string document;
        std::function<void(ChildLimits &)> bound;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"loop.ps", "%!PS\n{} loop\n", [](ChildLimits &l) { l.cpuSeconds = 2; }, "its limit of 2 s of CPU time"},
        {"recursion.ps", "%!PS\n/f {f} def f\n", [](ChildLimits &l) { l.cpuSeconds = 2; }, "its limit of 2 s of CPU time"},
        {"silent.ps", "%!PS\n{} loop\n", [](ChildLimits &l) { l.idleSeconds = 1; }, "rendered nothing of for 1 s"},
        {"memory.ps", "%!PS\n/l [] def { /l [l 1000000 array] def } loop\n",
         [](ChildLimits &l) { l.memoryBytes = size_t{256} << 20; }, "out of memory at its limit of 256 MiB"},
        {"flood.ps", "%!PS\n{ showpage } loop\n", [](ChildLimits &l) { l.pages = 20; }, "of more than 20 pages"},
        {"output.ps", "%!PS\n{ showpage } loop\n", [](ChildLimits &l) { l.outputBytes = 2 << 20; },
         "more than 2 MiB of raster"},
        {"form-feeds.txt", std::string(3000, '\f'), [](ChildLimits &) {}, "a text of more than 2000 pages"},
    };
    for (const Case &c : cases) {
        if (std::string(c.name).ends_with(".txt") && access("/usr/bin/paps", X_OK) != 0) continue;
        DocumentOptions options;
        options.resolution = 20;
        options.gray = true;
        c.bound(options.limits);
        const std::string message = failureOf([&] { readPages(write(c.name, Bytes(c.document.begin(), c.document.end())), options); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        EXPECT_TRUE(noChildLeft()) << c.name << ": a child is left running";
    }
}

// A cancelled job stops Ghostscript whatever it is doing: a reader waiting
// for a page that never comes (Ghostscript loops after the first) gives up
// within a second or so.
TEST_F(Documents, CancelStopsGhostscriptAtOnce) {
    const std::string loop = "%!PS\nshowpage {} loop\n";
    const std::string file = write("loop.ps", Bytes(loop.begin(), loop.end()));
    DocumentOptions options;
    options.resolution = 20;
    std::atomic<bool> cancel{false};
    options.cancelled = [&] { return cancel.load(); };
    std::unique_ptr<DocumentReader> document = openDocument(file, file, options);
    ImageHeader header;
    ASSERT_TRUE(document->next(header));
    std::vector<uint8_t> rows(static_cast<size_t>(header.width) * static_cast<size_t>(header.height) *
                              static_cast<size_t>(header.channels()));
    document->readRows(header.height, rows.data());
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true; // as papplJobIsCanceled turns: read by the reader's polls
    });
    EXPECT_FALSE(document->next(header));
    canceller.join();
    EXPECT_TRUE(document->wasCancelled());
    document.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the cancel did not end the reading";
    EXPECT_TRUE(noChildLeft()) << "Ghostscript is left running";
}

// A page range beyond a document names its pages (Ghostscript renders
// nothing of it and says nothing).
TEST_F(Documents, PageRangeBeyondTheDocumentNamesItsPages) {
    const std::string pdf = path("pages.pdf");
    ASSERT_TRUE(makePdf(pdf, {"-c", "1 1 3 { pop showpage } for"})) << "Ghostscript could not make the PDF";
    DocumentOptions options;
    options.resolution = 20;
    options.firstPage = 5;
    options.lastPage = 6;
    EXPECT_EQ(failureOf([&] { readPages(pdf, options); }),
              pdf + ": pages 5-6 asked for, beyond the end of a PDF of 3 pages");
    options.firstPage = 3;
    EXPECT_EQ(readPages(pdf, options).size(), 1u);
    if (access("/usr/bin/paps", X_OK) != 0) return;
    const std::string text = "one\ftwo\n";
    options.firstPage = 4;
    options.lastPage = 0;
    const std::string file = write("two.txt", Bytes(text.begin(), text.end()));
    EXPECT_EQ(failureOf([&] { readPages(file, options); }), file + ": pages 4 to the end asked for, beyond the end of a text of 2 pages");
}

// ---- memory bombs ------------------------------------------------------------------

// A gray PNG of 30000 x 30000 zeros (a few megabytes).
Bytes bombPng() {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, [](png_structp p, png_bytep data, png_size_t n) {
        auto *bytes = static_cast<Bytes *>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + n);
    }, [](png_structp) {});
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, 30000, 30000, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(30000, 0);
    for (int y = 0; y < 30000; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The start of an interlaced gray PNG of 30000 x 30000: its header and a
// first block of data.  The budget must refuse it from the header.
Bytes interlacedBombStart() {
    const auto chunk = [](Bytes &out, const char *type, const Bytes &data) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(data.size() >> shift));
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(crc >> shift));
    };
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    chunk(out, "IHDR", {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 0, 0, 0, 1});
    const Bytes zeros(3751 * 20, 0);
    Bytes packed(compressBound(static_cast<uLong>(zeros.size())));
    uLongf length = static_cast<uLongf>(packed.size());
    compress(packed.data(), &length, zeros.data(), static_cast<uLong>(zeros.size()));
    packed.resize(length);
    chunk(out, "IDAT", packed);
    return out;
}

struct Outcome {
    int status = -1;
    std::string err;
};

// The tool under a cap of `megabytes` of address space (none under the
// sanitizers, which reserve far more).
Outcome runCapped(const std::vector<std::string> &args, long megabytes, const std::string &errFile) {
    const pid_t child = fork();
    if (child == 0) {
#ifndef INKBAND_NO_MEMORY_CAP
        const rlimit cap{static_cast<rlim_t>(megabytes) << 20, static_cast<rlim_t>(megabytes) << 20};
        setrlimit(RLIMIT_AS, &cap);
#else
        (void)megabytes;
#endif
        std::FILE *err = std::freopen(errFile.c_str(), "w", stderr);
        (void)err;
        std::vector<char *> argv;
        std::vector<std::string> copy = args;
        copy.insert(copy.begin(), INKBAND_CLI);
        for (std::string &arg : copy) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(INKBAND_CLI, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Outcome run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(errFile);
    run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

// Documents that declare far more pixels than they hold: printed a band at a
// time within a cap of 700 MB, or refused by the budget before their pixels
// are read; never gigabytes.
TEST_F(Documents, MemoryBombsPrintWithinTheBudgetOrAreRefused) {
    const std::string flat = write("bomb.png", bombPng());
    const std::string interlaced = write("bomb-interlaced.png", interlacedBombStart());
    EXPECT_LT(fs::file_size(flat), 5'000'000u); // 900 MB of pixels
    const Outcome printed = runCapped({"encode", "-q", "-c", "S3", "--media", "A4", flat, "-o", path("flat.prn")}, 700,
                                  path("flat.err"));
    EXPECT_EQ(printed.status, 0) << printed.err;
    const Outcome refused = runCapped({"encode", "-q", "-c", "S3", "--media", "A4", "--memory-limit", "256", interlaced,
                                   "-o", path("interlaced.prn")},
                                  700, path("interlaced.err"));
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("memory budget"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(path("interlaced.prn")));
    // A progressive JPEG keeps every coefficient until its last scan.
    const std::vector<uint8_t> gray(4000 * 3000, 128);
    const std::string progressive = write("progressive.jpg", writeJpeg(4000, 3000, 1, gray, 0, true));
    const Outcome jpeg = runCapped({"encode", "-q", "-c", "S3", "--memory-limit", "16", progressive, "-o", path("p.prn")},
                               700, path("progressive.err"));
    EXPECT_EQ(jpeg.status, 1) << jpeg.err;
    EXPECT_NE(jpeg.err.find("memory budget"), std::string::npos) << jpeg.err;

#ifdef INKBAND_HAVE_CUPS_RASTER
    // A PWG raster header of 32767 x 100000 16-bit RGB pixels and one line.
    cups_page_header2_t header;
    std::memset(&header, 0, sizeof header);
    cupsRasterInitPWGHeader(&header, pwgMediaForPWG("iso_a4_210x297mm"), "srgb_16", 300, 300, "one-sided", nullptr);
    header.cupsWidth = 32767;
    header.cupsHeight = 100000;
    header.cupsBytesPerLine = 32767 * 6;
    const std::string raster = path("lying.pwg");
    {
        const int fd = ::open(raster.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        cups_raster_t *out = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
        cupsRasterWriteHeader2(out, &header);
        std::vector<unsigned char> line(header.cupsBytesPerLine, 0x80);
        cupsRasterWritePixels(out, line.data(), header.cupsBytesPerLine);
        cupsRasterClose(out);
        ::close(fd);
    }
    EXPECT_LT(fs::file_size(raster), 10'000u);
    const Outcome lying = runCapped({"encode", "-q", "-c", "F3", raster, "-o", path("lying.prn")}, 700, path("lying.err"));
    EXPECT_EQ(lying.status, 1) << lying.err;
    EXPECT_NE(lying.err.find("a PWG, CUPS or Apple raster that ends early (at line"), std::string::npos) << lying.err;
#endif
}

} // namespace
