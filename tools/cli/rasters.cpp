/*
 * Turns images into planes of ink levels and planes into packed raster lines. separate computes
 * ink amounts for each pixel with inkAmounts and rounds them to levels by ordered dither, while
 * planesFromImages takes samples that are levels already. Both yield one PlaneRaster per plane
 * with a byte per pixel, which encodeJob packs through packLine and hands to the library row by
 * row.
 */
#include "rasters.h"

#include <algorithm>
#include <cmath>

namespace inkband::cli {

// Every colour kind is first brought to c, m, yellow and k in 0..1, then recast for `planeMode`.
// `out` needs room for one value in mode 2, four in mode 3 and three otherwise, and the
// configuration's plane count has to match, since separate reads one amount per plane.
void inkAmounts(const Image &image, int x, int y, int planeMode, float *out) {
    const float scale = 1.0f / static_cast<float>(image.maxval);
    float c = 0, m = 0, yellow = 0, k = 0;
    if (image.color == ColorKind::cmyk) {
        c = image.at(x, y, 0) * scale;
        m = image.at(x, y, 1) * scale;
        yellow = image.at(x, y, 2) * scale;
        k = image.at(x, y, 3) * scale;
    } else {
        float r, g, b;
        if (image.color == ColorKind::gray) {
            r = g = b = image.inkValues ? 1.0f - image.at(x, y, 0) * scale : image.at(x, y, 0) * scale;
        } else {
            r = image.at(x, y, 0) * scale;
            g = image.at(x, y, 1) * scale;
            b = image.at(x, y, 2) * scale;
        }
        // The grey part shared by all three inks moves wholly into k. For r, g, b of 0.8, 0.4,
        // 0.2, k is 0.2 and c, m, yellow are 0, 0.5, 0.75.
        k = 1.0f - std::max({r, g, b});
        // Pure black has k = 1 and would divide by zero; its colour inks stay 0.
        if (k < 1.0f) {
            c = (1.0f - r - k) / (1.0f - k);
            m = (1.0f - g - k) / (1.0f - k);
            yellow = (1.0f - b - k) / (1.0f - k);
        }
    }
    switch (planeMode) {
    case 2: {
        // One plane carries darkness: the light left after colour and black ink is weighted into
        // luma and inverted. The pixel above gets back 0.8, 0.4, 0.2 and ends at about 0.503.
        const float r = (1 - c) * (1 - k), g = (1 - m) * (1 - k), b = (1 - yellow) * (1 - k);
        out[0] = 1.0f - (0.299f * r + 0.587f * g + 0.114f * b);
        break;
    }
    case 3:
        out[0] = c;
        out[1] = m;
        out[2] = yellow;
        out[3] = k;
        break;
    default:
        // No black plane here, so k is folded back into each colour. The pixel above gives 0.2,
        // 0.6 and 0.8, which is one minus its r, g and b.
        out[0] = 1 - (1 - c) * (1 - k);
        out[1] = 1 - (1 - m) * (1 - k);
        out[2] = 1 - (1 - yellow) * (1 - k);
        break;
    }
}

float bayerThreshold(int x, int y) {
    static const uint8_t bayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
    // The mask repeats the table every 8 pixels in both directions. The added half keeps
    // thresholds strictly between 0 and 1: an entry of 0 gives about 0.008 and one of 63 about
    // 0.992.
    return (bayer[y & 7][x & 7] + 0.5f) / 64.0f;
}

// The threshold decides whether a fraction rounds up. An amount of 0.4 with 4 levels scales to
// 1.2, giving level 2 for thresholds from 0.8 up and level 1 below. As thresholds stay under 1, no
// ink remains level 0 and full ink reaches levels - 1.
uint8_t ditherLevel(float amount, int levels, float threshold) {
    const float clamped = std::clamp(amount, 0.0f, 1.0f);
    const int level = static_cast<int>(std::floor(clamped * static_cast<float>(levels - 1) + threshold));
    return static_cast<uint8_t>(std::clamp(level, 0, levels - 1));
}

PagePlanes separate(const Image &image, const Configuration &config) {
    PagePlanes planes(config.inputPlanes.size());
    for (PlaneRaster &plane : planes) {
        plane.width = image.width;
        plane.height = image.height;
        plane.values.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height), 0);
    }
    float amounts[4];
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            inkAmounts(image, x, y, config.planeMode, amounts);
            const float threshold = bayerThreshold(x, y);
            // All planes share the pixel's threshold but scale by their own level count.
            for (size_t p = 0; p < planes.size(); ++p) {
                planes[p].at(x, y) = ditherLevel(amounts[p], config.inputPlanes[p].levels, threshold);
            }
        }
    }
    return planes;
}

// `images` and `names` run parallel to config.inputPlanes, so there may be no more images than
// input planes. Samples are taken as levels directly, without scaling by maxval, and the first
// image sets the size the others must match.
PagePlanes planesFromImages(const std::vector<const Image *> &images, const Configuration &config,
                            const std::vector<std::string> &names) {
    PagePlanes planes;
    for (size_t p = 0; p < images.size(); ++p) {
        const Image &image = *images[p];
        const PlaneInfo &info = config.inputPlanes[p];
        if (image.color != ColorKind::gray) {
            throw Failure(names[p] + ": plane " + std::string(1, info.letter) + " must be a grayscale image of levels");
        }
        if (image.width != images[0]->width || image.height != images[0]->height) {
            throw Failure(names[p] + ": plane " + std::string(1, info.letter) + " is " + std::to_string(image.width) + " x " +
                          std::to_string(image.height) + ", plane " + std::string(1, config.inputPlanes[0].letter) + " is " +
                          std::to_string(images[0]->width) + " x " + std::to_string(images[0]->height));
        }
        PlaneRaster plane;
        plane.width = image.width;
        plane.height = image.height;
        plane.values.resize(image.samples.size());
        for (size_t i = 0; i < image.samples.size(); ++i) {
            if (image.samples[i] >= info.levels) {
                // Gray images have one sample per pixel, so the index splits into a position:
                // sample 25 at width 10 is pixel (5, 2).
                const size_t x = i % static_cast<size_t>(image.width), y = i / static_cast<size_t>(image.width);
                throw Failure(names[p] + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") of plane " +
                              std::string(1, info.letter) + " has value " + std::to_string(image.samples[i]) + ", but the plane has " +
                              std::to_string(info.levels) + " levels (0 .. " + std::to_string(info.levels - 1) + ")");
            }
            plane.values[i] = static_cast<uint8_t>(image.samples[i]);
        }
        planes.push_back(std::move(plane));
    }
    return planes;
}

// Packs pixels from the high bits down, with `bits` dividing 8 evenly. At 2 bits, the values 3, 0,
// 1, 2, 1 become 0xC6 and 0x40, the unused low bits staying zero. A value must fit in `bits`, or
// its upper bits would run into the pixel before it.
std::vector<uint8_t> packLine(const uint8_t *values, int width, int bits) {
    const int perByte = 8 / bits;
    std::vector<uint8_t> packed((static_cast<size_t>(width) + static_cast<size_t>(perByte) - 1) /
                                static_cast<size_t>(perByte));
    for (int x = 0; x < width; ++x) {
        packed[static_cast<size_t>(x / perByte)] |= static_cast<uint8_t>(values[x] << (8 - bits * (x % perByte + 1)));
    }
    return packed;
}


Bytes encodeJob(const Configuration &config, const std::vector<PagePlanes> &pages, const ProgressFunction &progress) {
    for (size_t p = 0; p < pages.size(); ++p) {
        checkWidth(static_cast<int>(p + 1), pages[p].at(0).width);
    }
    // Declared before the job because the job's callback appends to it by reference.
    Bytes stream;
    inkband::Job job(pageParams(config, 1, pages.empty() ? 0 : pages[0].at(0).width),
                     [&](const uint8_t *data, size_t length) { stream.insert(stream.end(), data, data + length); });
    const int pageCount = static_cast<int>(pages.size());
    const size_t planeCount = config.inputPlanes.size();
    std::vector<std::vector<uint8_t>> packed(planeCount);
    for (int p = 0; p < pageCount; ++p) {
        const PagePlanes &planes = pages[static_cast<size_t>(p)];
        const int width = planes[0].width;
        const int height = planes[0].height;
        startPage(job, config, width);
        for (int y = 0; y < height; ++y) {
            if (progress && (y % 256 == 0)) {
                progress(p + 1, pageCount, y, height);
            }
            // Zeroed for each row, so planes past planeCount stay empty.
            LineInput line{};
            line.lineNumber = y;
            for (size_t i = 0; i < planeCount; ++i) {
                packed[i] = packLine(&planes[i].values[static_cast<size_t>(y) * static_cast<size_t>(width)], width,
                                     config.inputPlanes[i].bits);
                // Padding bits are zero, so a nonzero byte means ink; a blank row is passed as
                // null.
                bool inked = false;
                for (uint8_t byte : packed[i]) {
                    inked = inked || byte != 0;
                }
                line.planes[i].data = inked ? packed[i].data() : nullptr;
                line.planes[i].width = static_cast<int16_t>(width);
            }
            job.addLine(line);
        }
        job.endPage();
        if (progress) {
            progress(p + 1, pageCount, height, height);
        }
    }
    return stream;
}

} // namespace inkband::cli
