// Images in and out: PNM (PBM, PGM, PPM, plain and raw) and PAM read by hand,
// PNG read and written through libpng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace inkband::frontend {

enum class ColorKind { gray, rgb, cmyk };

// What a reader knows of an image before its rows.
struct ImageHeader {
    int width = 0;
    int height = 0;
    ColorKind color = ColorKind::gray;
    int maxval = 255;               // largest sample value
    bool inkValues = false;         // samples count ink, not light (PBM: 1 is black)
    std::vector<uint8_t> iccProfile; // the image's own colour profile (PNG iCCP), or empty
    double resolutionX = 0;         // pixels per inch the image gives (PNG pHYs, JFIF, TIFF), 0: none
    double resolutionY = 0;
    int orientation = 1;            // EXIF orientation 1 .. 8 of the stored rows (1: as stored)
    bool placed = false;            // already a whole page at the device's resolution (a rendered PDF)

    int channels() const { return color == ColorKind::gray ? 1 : color == ColorKind::rgb ? 3 : 4; }
};

// A whole image in memory.
struct Image : ImageHeader {
    std::vector<uint16_t> samples; // row by row, channels interleaved

    uint16_t at(int x, int y, int channel) const {
        return samples[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                           static_cast<size_t>(channels()) +
                       static_cast<size_t>(channel)];
    }
};

// The images of an input read a band of rows at a time, so that a page is
// never held whole (an interlaced PNG is, as it comes in passes).  Samples
// are uint8_t when maxval <= 255, else uint16_t in host order, colours
// interleaved, alpha composited on white; PBM keeps 1 = ink (inkValues).
// Faults throw Failure naming `source`.
class ImageReader {
public:
    ImageReader(const std::string &path, const std::string &source); // "-": standard input
    ImageReader(const Bytes &bytes, const std::string &source);
    ImageReader(std::FILE *file, const std::string &source); // read from where it stands, not closed
    ~ImageReader();
    ImageReader(const ImageReader &) = delete;
    ImageReader &operator=(const ImageReader &) = delete;

    // The next image's header, or false at the end (an empty input fails).
    // All rows of the image before must have been read.
    bool next(ImageHeader &header);
    // The next `count` rows of the current image into `out`.
    void readRows(int count, void *out);
    // The memory an interlaced PNG may hold whole (defaultMemoryBudget).
    void setMemoryBudget(size_t bytes);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Every image of a file: a PNG holds one, a PNM or PAM stream one or more.
// An alpha channel is composited on white.  `source` names the input in
// messages.
std::vector<Image> readImages(const Bytes &bytes, const std::string &source);

// A gray PNG of 1, 2, 4 or 8 bits per pixel, values as given (they must fit
// the depth), one byte per pixel in `values`.
Bytes writeGrayPng(int width, int height, int bits, const std::vector<uint8_t> &values);
// An 8-bit RGB PNG, three bytes per pixel, with an iCCP chunk when a
// profile is given.
Bytes writeRgbPng(int width, int height, const std::vector<uint8_t> &rgb, const Bytes &iccProfile = {});

// A PNG written a band of rows at a time, byte for byte the file that
// writeGrayPng() or writeRgbPng() (without a profile) writes of the whole
// image: gray at 1, 2, 4 or 8 bits (`bits`; one byte per pixel, values as
// given) or, with bits 0, 8-bit RGB (three bytes per pixel).  The file goes
// to `out` in pieces as it is made.  Throws Failure when libpng fails or
// `out` throws.
class PngRowWriter {
public:
    PngRowWriter(int width, int height, int bits, std::function<void(const uint8_t *, size_t)> out);
    ~PngRowWriter();
    PngRowWriter(const PngRowWriter &) = delete;
    PngRowWriter &operator=(const PngRowWriter &) = delete;

    // The next `count` rows, `width` pixels each.
    void writeRows(const uint8_t *values, int count);
    // After the last row: the end of the file.
    void finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace inkband::frontend
