/*
 * Draws four synthetic RGB images by formula and measures how far a halftone departs from the ink
 * it was made from. An image goes through the separator into 8-bit ink planes stored one after
 * another, then a plane goes through one dither method, and the resulting levels are compared with
 * that same plane. Images are drawn in light (1 is white), while planes and levels count ink (more
 * is darker), and the separation is where the direction turns. Both sides are scaled to 0 .. 1
 * before they are compared, so results for different level counts share one scale.
 */
#include "quality.h"

#include <algorithm>
#include <cmath>

#include "halftone.h"
#include "separation.h"

namespace inkband::imaging::detail {
namespace {

// Rounds to nearest, so 0.5 gives 127.5 and then 128. The clamp is needed because callers
// overshoot: the last step of the gray ramp reaches 16/15, and the texture can push the dark side
// of the sphere below 0.
uint8_t byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// Pixels are three bytes each, row by row: in an image 4 wide, x = 2, y = 1 starts at (4 + 2) * 3
// = 18. There is no bounds check, so x and y must lie inside the image.
void put(TestImage &image, int x, int y, double r, double g, double b) {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 3;
    image.rgb[i] = byte(r);
    image.rgb[i + 1] = byte(g);
    image.rgb[i + 2] = byte(b);
}

TestImage blank(const std::string &name, int size) {
    TestImage image;
    image.name = name;
    image.width = image.height = size;
    image.rgb.assign(static_cast<size_t>(size) * static_cast<size_t>(size) * 3, 255);
    return image;
}

TestImage grayRamp(int size) {
    TestImage image = blank("gray-ramp", size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Dividing by size - 1 makes the last column exactly 1, so the ramp reaches full
            // white; size must be above 1.
            double v = static_cast<double>(x) / (size - 1);
            // In the bottom quarter, 16 equal bands map to 0/15 .. 15/15: v = 0.5 gives 8/15. Only
            // v = 1 gives 16/15, which byte() clamps to the white of the band beside it.
            if (y >= size * 3 / 4) v = std::floor(v * 16) / 15; // coarse steps
            put(image, x, y, v, v, v);
        }
    }
    return image;
}

// HSV to RGB, h in 0 .. 1.
void hsv(double h, double s, double v, double &r, double &g, double &b) {
    const double k[3] = {5, 3, 1};
    double out[3];
    for (int i = 0; i < 3; ++i) {
        // Each channel is the same trapezoid over the hue circle, shifted by k. For h = 0, t is 5,
        // 3 and 1; the clamped terms are 0, 1 and 1, so red keeps v and the other two drop to v -
        // v * s. The fmod makes h = 1 equal h = 0.
        const double t = std::fmod(k[i] + h * 6, 6);
        out[i] = v - v * s * std::clamp(std::min(t, 4 - t), 0.0, 1.0);
    }
    r = out[0];
    g = out[1];
    b = out[2];
}

TestImage colourWheel(int size) {
    TestImage image = blank("colour-wheel", size);
    // The centre lies between pixels when size is even, and radius 1 touches the middle of each
    // edge. The corners lie at about 1.41, where the value has fallen to about 0.3.
    const double c = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = x - c, dy = y - c, radius = std::sqrt(dx * dx + dy * dy) / c;
            const double hue = (std::atan2(dy, dx) + M_PI) / (2 * M_PI);
            double r, g, b;
            // Saturation grows outwards; outside the wheel value darkens.
            hsv(hue, std::min(radius, 1.0), radius <= 1 ? 1.0 : std::max(0.0, 2 - radius * 1.2), r, g, b);
            put(image, x, y, r, g, b);
        }
    }
    return image;
}

TestImage photo(int size) {
    TestImage image = blank("photo", size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double u = static_cast<double>(x) / size, v = static_cast<double>(y) / size;
            // Sky to ground.
            double r = 0.55 + 0.35 * v, g = 0.7 + 0.1 * std::sin(3 * u), b = 0.95 - 0.6 * v;
            // A soft warm blob.
            const double bx = u - 0.3, by = v - 0.35, blob = std::exp(-(bx * bx + by * by) * 30);
            r += 0.3 * blob;
            g -= 0.2 * blob;
            b -= 0.4 * blob;
            // A shaded sphere.
            const double sx = (u - 0.68) / 0.22, sy = (v - 0.62) / 0.22, d = sx * sx + sy * sy;
            // Inside the unit disc the sphere replaces sky and blob instead of mixing with them.
            // nz is the height of the surface normal, and the light comes from the upper left, as
            // y grows downwards. At the centre nz = 1, so light = 0.2 + 0.8 * 0.8 = 0.84.
            if (d < 1) {
                const double nz = std::sqrt(1 - d), light = std::clamp(0.2 + 0.8 * (nz * 0.8 - sx * 0.35 - sy * 0.45), 0.0, 1.0);
                r = 0.25 * light;
                g = 0.45 * light;
                b = 0.8 * light;
            }
            // Gentle texture.
            const double t = 0.03 * std::sin(u * 90 + 5 * std::sin(v * 20)) * std::cos(v * 70);
            put(image, x, y, r + t, g + t, b + t);
        }
    }
    return image;
}

// A 5 x 7 pixel font for the letters of the text image.
const char *glyph(char c) {
    switch (c) {
    case 'a': return "00000" "00000" "01110" "00001" "01111" "10001" "01111";
    case 'b': return "10000" "10000" "10110" "11001" "10001" "10001" "11110";
    case 'd': return "00001" "00001" "01101" "10011" "10001" "10001" "01111";
    case 'e': return "00000" "00000" "01110" "10001" "11111" "10000" "01110";
    case 'i': return "00100" "00000" "01100" "00100" "00100" "00100" "01110";
    case 'k': return "10000" "10000" "10010" "10100" "11000" "10100" "10010";
    case 'n': return "00000" "00000" "10110" "11001" "10001" "10001" "10001";
    case 'p': return "00000" "00000" "11110" "10001" "11110" "10000" "10000";
    case 'r': return "00000" "00000" "10110" "11001" "10000" "10000" "10000";
    case 't': return "01000" "01000" "11100" "01000" "01000" "01001" "00110";
    default: return "00000" "00000" "00000" "00000" "00000" "00000" "00000";
    }
}

TestImage fineText(int size) {
    TestImage image = blank("fine-text", size);
    // Anti-aliased: each pixel is the ink share of 4 x 4 samples.
    const std::string line = "inkband prints daintier text ";
    // Coverage is summed here before any pixel is written, because at fractional scales
    // neighbouring font squares share a pixel and each adds its part.
    std::vector<double> ink(static_cast<size_t>(size) * static_cast<size_t>(size), 0);
    const int scales[] = {1, 1, 2, 2, 3};
    int y0 = 2;
    for (int row = 0; y0 + 8 * scales[row % 5] < size; ++row) {
        // Scales 1, 2 and 3 become 1, 1.75 and 2.5, so the larger letters have edges between
        // pixels. The loop condition tests 8 times the whole-number scale, which is more than the
        // 7 * scale a letter needs in height.
        const double scale = scales[row % 5] * 0.75 + 0.25;
        const double gray = 1.0;
        int x = 2;
        for (size_t i = 0; x + 6 * scale < size; ++i) {
            const char *g = glyph(line[i % line.size()]);
            for (int gy = 0; gy < 7; ++gy) {
                for (int gx = 0; gx < 5; ++gx) {
                    if (g[gy * 5 + gx] != '1') continue;
                    // A filled square of side `scale` at sub-pixel position.
                    for (int sy = 0; sy < 4 * scale; ++sy) {
                        for (int sx = 0; sx < 4 * scale; ++sx) {
                            const int px = x + static_cast<int>((gx * scale * 4 + sx) / 4);
                            const int py = y0 + static_cast<int>((gy * scale * 4 + sy) / 4);
                            if (px < size && py < size) ink[static_cast<size_t>(py * size + px)] += gray / 16;
                        }
                    }
                }
            }
            x += static_cast<int>(std::ceil(6 * scale));
        }
        y0 += static_cast<int>(std::ceil(9 * scale));
    }
    // Hairlines at the bottom.
    for (int y = size - 12; y < size; y += 3) {
        for (int x = 0; x < size; ++x) ink[static_cast<size_t>(y * size + x)] = 1;
    }
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double v = 1 - std::min(1.0, ink[static_cast<size_t>(y * size + x)]);
            put(image, x, y, v, v, v);
        }
    }
    return image;
}

// Separable Gaussian blur of a float image, edges repeated.
std::vector<double> blur(const std::vector<double> &in, int width, int height, double sigma) {
    // Three deviations hold nearly all of the weight: sigma 1.5 gives radius 5 and 11 taps. Sigma
    // must be above zero, as the exponent divides by it.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(static_cast<size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += kernel[static_cast<size_t>(i + radius)] = std::exp(-i * i / (2 * sigma * sigma));
    // With weights summing to 1 a flat area keeps its value, so the blur adds no tone error of its
    // own.
    for (double &k : kernel) k /= sum;
    std::vector<double> tmp(in.size()), out(in.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double v = 0;
            for (int i = -radius; i <= radius; ++i) {
                v += kernel[static_cast<size_t>(i + radius)] * in[static_cast<size_t>(y * width + std::clamp(x + i, 0, width - 1))];
            }
            tmp[static_cast<size_t>(y * width + x)] = v;
        }
    }
    // The vertical pass reads neighbouring rows of the finished horizontal pass, which is why it
    // needs tmp complete and a separate output.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double v = 0;
            for (int i = -radius; i <= radius; ++i) {
                v += kernel[static_cast<size_t>(i + radius)] * tmp[static_cast<size_t>(std::clamp(y + i, 0, height - 1) * width + x)];
            }
            out[static_cast<size_t>(y * width + x)] = v;
        }
    }
    return out;
}

} // namespace

std::vector<TestImage> testImages(int size) { return {grayRamp(size), colourWheel(size), photo(size), fineText(size)}; }

double blurredError(const uint8_t *ink, const uint8_t *levels, int levelCount, int width, int height, double sigma) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<double> continuous(n), halftone(n);
    for (size_t i = 0; i < n; ++i) {
        continuous[i] = ink[i] / 255.0;
        // Levels run from 0 to levelCount - 1, so level 1 of 4 equals ink 85: both are 1/3.
        // levelCount must be at least 2.
        halftone[i] = static_cast<double>(levels[i]) / (levelCount - 1);
    }
    const std::vector<double> a = blur(continuous, width, height, sigma), b = blur(halftone, width, height, sigma);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum / static_cast<double>(n);
}

double meanLevel(const uint8_t *levels, size_t count, int levelCount) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += levels[i];
    return sum / static_cast<double>(count) / (levelCount - 1);
}

std::vector<uint8_t> halftonePlane(Method method, const uint8_t *ink, int width, int height, int levels, int plane) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
    // The offsets are looked up for errorDiffusion as well, although its rows never use this
    // object, so `plane` must be a valid index of maskOffsets for every method but bayer.
    const OrderedDither ordered(method == Method::bayer ? bayerMask() : blueNoiseMask(), levels,
                                method == Method::bayer ? 0 : maskOffsets[plane][0],
                                method == Method::bayer ? 0 : maskOffsets[plane][1]);
    // One object serves the whole plane, with rows passed from the top down, because error
    // diffusion hands error on to the rows below.
    ErrorDiffusion diffusion(levels, width);
    for (int y = 0; y < height; ++y) {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width);
        if (method == Method::errorDiffusion) {
            diffusion.row(ink + at, &out[at], width, y);
        } else {
            ordered.row(ink + at, &out[at], width, y);
        }
    }
    return out;
}

namespace {

// The image's ink planes through the built-in separation, plane after plane.
std::vector<uint8_t> separatedPlanes(const TestImage &image, const InkSetup &ink, int family) {
    PageSetup setup;
    setup.width = image.width;
    setup.height = image.height;
    setup.colorSpace = ColorSpace::rgb;
    setup.maxValue = 255;
    setup.ink = ink;
    auto separators = makeSeparators(setup, 1);
    const size_t w = static_cast<size_t>(image.width), plane = w * static_cast<size_t>(image.height);
    // The row buffer has room for four planes of w bytes whatever the family; only the first
    // `family` of them are copied, each to its own plane in the result.
    std::vector<uint8_t> inks(plane * static_cast<size_t>(family)), row(w * 4);
    for (int y = 0; y < image.height; ++y) {
        separators[0]->separate(&image.rgb[static_cast<size_t>(y) * w * 3], image.width, row.data(), w);
        for (int p = 0; p < family; ++p) {
            std::copy_n(&row[static_cast<size_t>(p) * w], w, &inks[static_cast<size_t>(p) * plane + static_cast<size_t>(y) * w]);
        }
    }
    return inks;
}

} // namespace

MethodErrors methodErrors(const TestImage &image, const InkSetup &ink) {
    const int family = ink.separation == Separation::kOnly ? 1 : ink.separation == Separation::cmy ? 3 : 4;
    const size_t plane = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const std::vector<uint8_t> inks = separatedPlanes(image, ink, family);
    MethodErrors errors;
    // Stops at the shorter of the separated planes and the configured ones, so inks past the
    // fourth add nothing to the error. Plane p takes its level count from ink.planes[p], so both
    // must be in the same order.
    for (int p = 0; p < family && p < static_cast<int>(ink.planes.size()); ++p) {
        const int levels = ink.planes[static_cast<size_t>(p)].levels;
        const uint8_t *in = &inks[static_cast<size_t>(p) * plane];
        for (int m = 0; m < 3; ++m) {
            const std::vector<uint8_t> out = halftonePlane(static_cast<Method>(m), in, image.width, image.height, levels, p);
            errors.of[m] += blurredError(in, out.data(), levels, image.width, image.height, 1.5);
        }
    }
    return errors;
}

double toneBias(Method method, const TestImage &image, int levels) {
    InkSetup ink;
    ink.separation = Separation::kOnly;
    ink.planes = {PlaneSpec{'K', levels, levels <= 2 ? 1 : levels <= 4 ? 2 : 4}};
    const std::vector<uint8_t> gray = separatedPlanes(image, ink, 1);
    const std::vector<uint8_t> out = halftonePlane(method, gray.data(), image.width, image.height, levels, 0);
    double inkSum = 0;
    for (const uint8_t v : gray) inkSum += v;
    // The halftone is compared with the separated ink, not with the image's own gray, so a tone
    // change made by the separation does not count as bias.
    return meanLevel(out.data(), out.size(), levels) - inkSum / static_cast<double>(gray.size()) / 255.0;
}

double worstToneError(Method method, int levels) {
    const int side = 128;
    std::vector<uint8_t> ink(static_cast<size_t>(side) * side);
    double worst = 0;
    for (int v = 0; v < 256; ++v) {
        std::fill(ink.begin(), ink.end(), static_cast<uint8_t>(v));
        // At two levels, one pixel of the 16384 in a patch moves the mean by 1/16384, far finer
        // than the 1/255 between inks, so patch size hardly limits the result.
        const std::vector<uint8_t> out = halftonePlane(method, ink.data(), side, side, levels, 1);
        worst = std::max(worst, std::abs(meanLevel(out.data(), out.size(), levels) - v / 255.0));
    }
    return worst;
}

} // namespace inkband::imaging::detail
