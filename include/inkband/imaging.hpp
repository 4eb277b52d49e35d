// inkband imaging: the stage between a rendered page and the ink planes that
// the output library takes.
//
// A page is described once (size, input colour space and depth, the
// configuration's input planes, colour and halftoning options), then its rows
// go in from top to bottom and the finished plane lines come out in line
// order, packed at each plane's bits (first pixel in the most significant
// bits) as a ready LineInput for OutputProduceThree (or inkband::Job):
//
//     inkband::imaging::PageSetup setup;
//     setup.width = 4960; setup.height = 7016;
//     setup.colorSpace = inkband::imaging::ColorSpace::rgb;
//     setup.ink = inkband::imaging::inkSetupFor(*inkband::configurationNamed("F3"));
//     inkband::imaging::PageStream page(setup, [&](const LineInput &line) { job.addLine(line); });
//     for each band of rows: page.pushRows(rows, rowCount, stride);
//     page.finish();
//
// The stream holds a ring of bands of 64 rows whatever the page's height
// (two with one thread, twice the worker threads up to eight): while worker
// threads (PageSetup::threads) separate and halftone the bands queued, the
// caller fills the next and the sink gets the lines of those done.  The
// sink is always called on the caller's thread, from the push and skip
// calls or finish (or, when a page is destroyed before its end, from the
// destructor: the lines of every band but the last one completed and the
// rows after it), in line order, and the lines are the same for any thread
// count and any way of batching the rows.
//
// Every fault (a bad setup, a broken ICC profile, too many rows, finish
// before the last row) throws ImagingError with a message for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "inkband/configurations.hpp"
#include "inkband/inkband.h"

namespace inkband::imaging {

class ImagingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The samples of the pushed rows.  Gray and RGB count light (0 = black),
// CMYK counts ink (0 = no ink).
enum class ColorSpace { gray, rgb, cmyk };

// How the page's colour becomes the configuration's inks:
//  - kOnly: one K plane, 1 - luminance;
//  - cmy: three planes, the black part printed with C, M and Y
//    (C' = 1 - (1 - C)(1 - K)); also the three inputs of six-plane layouts;
//  - cmyk: four planes.
enum class Separation { kOnly, cmy, cmyk };

enum class DitherMethod {
    bayer,         // 8 x 8 ordered dither (the default)
    blueNoise,     // 64 x 64 void-and-cluster threshold mask, offset per plane
    errorDiffusion // multi-level, serpentine, integer error
};

enum class RenderingIntent { perceptual, relativeColorimetric };

// Where the CMYK ink amounts come from (docs/imaging.md):
//  - builtIn: the page's colours as sRGB (through Little CMS from
//    PageSetup::inputProfile when there is one), then the fixed formula
//    below; neutrals print with K alone;
//  - none: the plain formula path, the fixed formula without colour
//    management (full black generation: K = 1 - max(R, G, B),
//    C = (1 - R - K) / (1 - K), ...), per pixel in float; with bayer and
//    identity curves it gives the per-pixel reference separation's lines
//    bit for bit;
//  - data: Little CMS from the page's profile (or sRGB) to the CMYK ICC
//    profile in outputProfileData, with the rendering intent.
// CMYK pages are the inks as they stand, unless both the page and the output
// (data) have a profile.
enum class OutputProfile { builtIn, none, data };

// One input plane of the configuration, in its plane order.
struct PlaneSpec {
    char ink = 'K';  // 'C', 'M', 'Y' or 'K'
    int levels = 2;  // 2 .. 16 pixel values, 0 .. levels - 1
    int bits = 1;    // 1, 2 or 4 per pixel; levels <= 1 << bits
};

// The configuration's inks: its separation family and input planes.
struct InkSetup {
    Separation separation = Separation::kOnly;
    std::vector<PlaneSpec> planes;
};

// The inks of a configuration (inkband/configurations.hpp); throws
// ImagingError for one without planes.
InkSetup inkSetupFor(const Configuration &config);

// A 1-D ink curve: ink in 0 .. 1 to ink in 0 .. 1, as `points` values
// (0 .. 65535) at evenly spaced inputs, linearly interpolated; at least two
// points.  Empty is the identity.  It limits or linearises one ink.
struct InkCurve {
    std::vector<uint16_t> points;
};

// A curve from text: whitespace-separated numbers in 0 .. 1, at evenly spaced
// inputs from 0 to 1, '#' starts a comment to the end of the line.  Throws
// ImagingError naming `source` when the text is no such curve.
InkCurve parseInkCurve(const std::string &text, const std::string &source);

struct PageSetup {
    int width = 0;  // pixels, 1 .. 32767
    int height = 0; // rows, at least 1
    ColorSpace colorSpace = ColorSpace::rgb;
    int bitsPerSample = 8;  // 8 (uint8_t samples) or 16 (uint16_t in host order)
    int maxValue = 0;       // largest sample value; 0 is 255 or 65535
    std::vector<uint8_t> inputProfile; // ICC profile of the samples; empty: sRGB
                                        // (gray: sRGB's tone curve; CMYK: the inks)
    OutputProfile outputProfile = OutputProfile::builtIn;
    std::vector<uint8_t> outputProfileData; // the CMYK ICC profile with OutputProfile::data
    RenderingIntent intent = RenderingIntent::perceptual;
    InkSetup ink;
    DitherMethod dither = DitherMethod::bayer;
    std::vector<InkCurve> curves; // per plane, in plane order; missing or empty: identity
    int threads = 0;              // worker threads; 0: the machine's cores
};

// The lines of one page, called once per row in row order from 0 with the
// line as OutputProduceThree takes it: its lineNumber, and one PlaneLine per
// plane in ink.planes order (the entries behind them zero).  A plane
// without ink has data == nullptr and leftBlank == width; otherwise
// leftBlank and rightBlank count the blank pixels at the two ends.  The
// bytes are writable and stay valid until the sink returns.  An exception
// from the sink leaves pushRows or finish and the stream can take no more
// rows.
using LineSink = std::function<void(const LineInput &line)>;

class PageStream {
public:
    // Checks the setup (and the profiles) and throws ImagingError when it
    // cannot be used.
    PageStream(const PageSetup &setup, LineSink sink);
    ~PageStream();
    PageStream(const PageStream &) = delete;
    PageStream &operator=(const PageStream &) = delete;

    // `count` rows, each `stride` bytes after the one before, samples of a
    // pixel interleaved (channels of ColorSpace, no alpha), uint8_t or
    // uint16_t per bitsPerSample.  Lines reach the sink before this returns
    // or, for rows held back by the halftoning, at a later call.
    void pushRows(const void *rows, int count, size_t stride);
    void pushRow(const void *row) { pushRows(row, 1, 0); }
    // The same for rows that stay where they are, unchanged, until finish()
    // returns or the stream is destroyed (a mapped page): read in place,
    // not copied, where a band's rows lie one stride apart.
    void pushLastingRows(const void *rows, int count, size_t stride);

    // Passes over `count` rows that the caller hands on as blank lines
    // itself (paper white, which ordered dithers print as no ink): no lines
    // reach the sink for them, the lines of the rows before them still do,
    // and the rows after them keep their numbers and dither phase.  Error
    // diffusion carries error across rows: there it throws ImagingError.
    void skipRows(int count);

    // Hands out the lines still held; throws ImagingError unless all
    // `height` rows were pushed.
    void finish();

    int rowsPushed() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// True when every pixel of the rows is gray within `tolerance` (sample
// units of 8 bits: |R - G|, |G - B|, |R - B| <= tolerance; CMYK: C, M and Y
// equal within it).  Gray samples are always gray.
bool rowsAreGray(const void *rows, int width, int count, size_t stride, ColorSpace colorSpace, int bitsPerSample,
                 int tolerance);

} // namespace inkband::imaging
