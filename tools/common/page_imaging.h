// Pages of images through the imaging library: an image's setup, and its
// rows pushed band by band through a page stream into a job.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "images.h"
#include "inkband/configurations.hpp"
#include "inkband/imaging.hpp"
#include "job.h"

namespace inkband::frontend {

// The colour and halftoning choices of encode.
struct ImagingOptions {
    imaging::OutputProfile profile = imaging::OutputProfile::builtIn;
    std::vector<uint8_t> profileData; // with OutputProfile::data
    imaging::RenderingIntent intent = imaging::RenderingIntent::perceptual;
    imaging::DitherMethod dither = imaging::DitherMethod::bayer;
    std::vector<imaging::InkCurve> curves;
    int threads = 0;
};

// The setup of one image for a configuration.
imaging::PageSetup pageSetupFor(const ImageHeader &image, const Configuration &config, const ImagingOptions &options);

// Reads the next `count` rows of the image into the buffer (samples as
// ImageReader gives them).
using RowSource = std::function<void(int count, void *out)>;

// Pushes an image's rows through a page stream of `setup`, a band at a
// time, handing each finished line to `sink`.  Throws Failure naming
// `source` when the imaging library refuses the page.
void streamImage(const ImageHeader &image, const RowSource &rows, const imaging::PageSetup &setup,
                 const imaging::LineSink &sink, const std::string &source);

// The next page of `job`, in `config`: the image through a page stream
// into the job's lines.
void encodeImagePage(inkband::Job &job, const ImageHeader &image, const RowSource &rows, const Configuration &config,
                     const ImagingOptions &options, const std::string &source);

// The K-only configuration of a configuration's family: the same job words
// with one plane, or else the one-plane configuration of the same level
// choice (F1 and T1 give S1, F2, T2 and T4 S2, F3 and T3 S3); throws
// UsageError when there is none (X1).
Configuration monoConfigurationFor(const Configuration &config);

// The next page of `job`: pages that carry no colour (every pixel gray within `tolerance`, in 8-bit
// sample units) through `mono`, the others through `colour`.  The rows are
// spooled to a temporary file until the page shows colour or ends, so that
// no page is held in memory.  Returns whether the page went as mono.
bool encodeImagePageAutoMono(inkband::Job &job, const ImageHeader &image, const RowSource &rows,
                             const Configuration &colour, const Configuration &mono, int tolerance,
                             const ImagingOptions &options, const std::string &source);

// The rows of an image in memory.
RowSource rowsOf(const Image &image);

} // namespace inkband::frontend
