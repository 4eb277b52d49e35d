// Pages of images through the imaging library: an image's setup, and its
// rows pushed through a page stream into a job.
#pragma once

#include <string>
#include <vector>

#include "configs.h"
#include "images.h"
#include "inkband/imaging.h"
#include "job.h"

namespace inkband::cli {

// The colour and halftoning choices of encode.
struct ImagingOptions {
    imaging::OutputProfile profile = imaging::OutputProfile::builtIn;
    std::vector<uint8_t> profileData; // with OutputProfile::data
    imaging::RenderingIntent intent = imaging::RenderingIntent::perceptual;
    imaging::DitherMethod dither = imaging::DitherMethod::bayer;
    std::vector<imaging::InkCurve> curves;
    int threads = 0;
};

// The inks of a configuration for the imaging library.
imaging::InkSetup inkSetupFor(const Configuration &config);

// The setup of one image for a configuration.
imaging::PageSetup pageSetupFor(const Image &image, const Configuration &config, const ImagingOptions &options);

// Pushes the image's rows through a page stream of `setup`, handing each
// finished line to `sink`.  Throws Failure naming `source` when the imaging
// library refuses the page.
void streamImage(const Image &image, const imaging::PageSetup &setup, const imaging::LineSink &sink,
                 const std::string &source);

// One page of `job`: the image through a page stream into the job's lines.
void encodeImagePage(JobEncoder &job, const Image &image, const Configuration &config, const ImagingOptions &options,
                     const std::string &source);

} // namespace inkband::cli
