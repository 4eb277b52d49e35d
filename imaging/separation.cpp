/*
 * Turns rows of gray, RGB or CMYK samples into rows of 8-bit ink amounts, one plane per ink of the
 * separation. makeSeparators gives each worker thread its own separator: the plain formula when
 * there is no output profile, else a colour transform to CMYK whose planes are folded to CMY or K
 * where needed. An 8-bit gray page under a profile goes through that chain once, for the 256
 * sample values, and its rows are then table lookups. Ink curves can be folded into that table,
 * which has to happen before the first row is separated. formulaAmounts also serves the page
 * stream directly, where its amounts stay unrounded floats.
 */
#include "separation.h"

#include <algorithm>
#include <cmath>

#include "colour.h"

namespace inkband::imaging::detail {

// Brings each pixel to C, M, Y and K amounts first, then combines them for the separation. Only as
// many entries of out are written as the separation has inks, and nothing is clamped here: a
// sample above the largest value gives amounts outside 0 to 1.
void formulaAmounts(const RowView &row, ColorSpace colorSpace, Separation separation, int x, float *out) {
    const float scale = row.scale;
    float c = 0, m = 0, yellow = 0, k = 0;
    if (colorSpace == ColorSpace::cmyk) {
        c = row.at(x, 0) * scale;
        m = row.at(x, 1) * scale;
        yellow = row.at(x, 2) * scale;
        k = row.at(x, 3) * scale;
    } else {
        float r, g, b;
        if (colorSpace == ColorSpace::gray) {
            r = g = b = row.at(x, 0) * scale;
        } else {
            r = row.at(x, 0) * scale;
            g = row.at(x, 1) * scale;
            b = row.at(x, 2) * scale;
        }
        // Black takes all that the three inks share. For r, g, b of 0.5, 0.25, 0 this gives k 0.5,
        // then c 0, m 0.5 and yellow 1.
        k = 1.0f - std::max({r, g, b});
        // A fully black pixel would divide zero by zero below; its colour inks stay 0 instead.
        if (k < 1.0f) {
            c = (1.0f - r - k) / (1.0f - k);
            m = (1.0f - g - k) / (1.0f - k);
            yellow = (1.0f - b - k) / (1.0f - k);
        }
    }
    switch (separation) {
    case Separation::kOnly: {
        // The light each ink pair lets through is multiplied, then weighted into one brightness;
        // full cyan alone gives 0.299 of black.
        const float r = (1 - c) * (1 - k), g = (1 - m) * (1 - k), b = (1 - yellow) * (1 - k);
        out[0] = 1.0f - (0.299f * r + 0.587f * g + 0.114f * b);
        break;
    }
    case Separation::cmyk:
        out[0] = c;
        out[1] = m;
        out[2] = yellow;
        out[3] = k;
        break;
    case Separation::cmy:
        // Black is spread into each colour ink as overlapping coverage, so the sum cannot pass
        // full ink: 0.5 and 0.5 give 0.75.
        out[0] = 1 - (1 - c) * (1 - k);
        out[1] = 1 - (1 - m) * (1 - k);
        out[2] = 1 - (1 - yellow) * (1 - k);
        break;
    }
}

namespace {

int channelsOf(ColorSpace colorSpace) {
    return colorSpace == ColorSpace::gray ? 1 : colorSpace == ColorSpace::rgb ? 3 : 4;
}

int planesOf(Separation separation) {
    return separation == Separation::kOnly ? 1 : separation == Separation::cmy ? 3 : 4;
}

class FormulaSeparator final : public Separator {
public:
    explicit FormulaSeparator(const PageSetup &setup)
        : colorSpace_(setup.colorSpace), separation_(setup.ink.separation), bits_(setup.bitsPerSample),
          scale_(1.0f / static_cast<float>(setup.maxValue)) {}
    void separate(const void *samples, int width, uint8_t *inkRows, size_t planeStride) override {
        const RowView row{samples, bits_, channelsOf(colorSpace_), scale_};
        const int planes = planesOf(separation_);
        float amounts[4];
        for (int x = 0; x < width; ++x) {
            formulaAmounts(row, colorSpace_, separation_, x, amounts);
            for (int p = 0; p < planes; ++p) {
                // The clamp has to come before the narrowing: an amount of 2 would become 510 and
                // wrap to 254. Halves round up, so 0.5 gives 128.
                inkRows[static_cast<size_t>(p) * planeStride + static_cast<size_t>(x)] = static_cast<uint8_t>(std::lround(std::clamp(amounts[p], 0.0f, 1.0f) * 255.0f));
            }
        }
    }

private:
    ColorSpace colorSpace_;
    Separation separation_;
    int bits_;
    float scale_;
};

// 255 - round((255 - a)(255 - b) / 255)
inline uint8_t inkUnion(uint8_t a, uint8_t b) {
    // Adding t >> 8 before the last shift divides by 255 with rounding and without a division. For
    // 128 and 128 the product 16129 becomes 63, so the union is 192; with either ink 0 the other
    // comes back unchanged.
    const uint32_t t = (255u - a) * (255u - b) + 128u;
    return static_cast<uint8_t>(255u - ((t + (t >> 8)) >> 8));
}

// Samples of a partial range (maxValue below the depth's top) stretched to
// the full range for the colour transform.
void stretch(const void *samples, size_t count, int bits, int maxValue, std::vector<uint8_t> &scratch) {
    if (bits == 8) {
        scratch.resize(count);
        const auto *in = static_cast<const uint8_t *>(samples);
        for (size_t i = 0; i < count; ++i) {
            // Samples above maxValue count as maxValue, and half the divisor is added to round: 50
            // of 100 becomes 128. maxValue must be at least 1, which the page stream checks.
            scratch[i] = static_cast<uint8_t>((std::min<uint32_t>(in[i], static_cast<uint32_t>(maxValue)) * 255u +
                                               static_cast<uint32_t>(maxValue) / 2) / static_cast<uint32_t>(maxValue));
        }
    } else {
        scratch.resize(count * 2);
        const auto *in = static_cast<const uint16_t *>(samples);
        auto *out = reinterpret_cast<uint16_t *>(scratch.data());
        for (size_t i = 0; i < count; ++i) {
            out[i] = static_cast<uint16_t>((std::min<uint64_t>(in[i], static_cast<uint64_t>(maxValue)) * 65535u +
                                            static_cast<uint64_t>(maxValue) / 2) / static_cast<uint64_t>(maxValue));
        }
    }
}

// Separates through the output profile. The transform is const and shared between threads, while
// the row buffers and the gray table belong to one separator, so a separator must not serve two
// threads at once.
class ColourSeparator final : public Separator {
public:
    ColourSeparator(const PageSetup &setup, std::shared_ptr<const ColourTransform> transform)
        : transform_(std::move(transform)), separation_(setup.ink.separation), bits_(setup.bitsPerSample),
          maxValue_(setup.maxValue), channels_(channelsOf(setup.colorSpace)) {
        // At least 256 pixels, even for a narrower page, because the constructor separates all
        // gray values as one row. A CMYK separation writes straight to the caller's planes and
        // needs no buffer.
        if (separation_ != Separation::cmyk) cmyk_.resize(std::max<size_t>(static_cast<size_t>(setup.width), 256) * 4);
        if (setup.colorSpace == ColorSpace::gray && bits_ == 8) {
            // An 8-bit gray page's inks depend on the sample value alone:
            // the whole separation (and its fold) once for each of the 256.
            uint8_t values[256];
            for (int v = 0; v < 256; ++v) values[v] = static_cast<uint8_t>(v);
            std::vector<uint8_t> table(4 * 256);
            // Calls separateRow rather than separate, as the table is not there yet. Stretching is
            // included, so the table is indexed by the raw sample.
            separateRow(values, 256, table.data(), 256);
            grayTable_ = std::move(table);
            planes_ = planesOf(separation_);
        }
    }
    void separate(const void *samples, int width, uint8_t *inkRows, size_t planeStride) override {
        if (!grayTable_.empty()) {
            const auto *in = static_cast<const uint8_t *>(samples);
            for (int p = 0; p < planes_; ++p) {
                const uint8_t *table = &grayTable_[static_cast<size_t>(p) * 256];
                uint8_t *out = inkRows + static_cast<size_t>(p) * planeStride;
                for (int x = 0; x < width; ++x) out[x] = table[in[x]];
            }
            return;
        }
        separateRow(samples, width, inkRows, planeStride);
    }

    // An 8-bit gray page's table takes the curves in: one lookup per plane
    // and pixel for the separation, the fold and the curve together.
    bool foldCurves(const uint8_t *const curves[4], const int inkOf[4], int planes) override {
        // The caller then has to apply the curves to each ink row itself. Separators built from
        // one setup all answer alike, so curves are not folded in for some threads only.
        if (grayTable_.empty()) return false;
        for (int p = 0; p < planes; ++p) {
            // Tables lie in the family's ink order, not plane order, hence inkOf. Each plane must
            // name a different ink, and a second call would apply the curves twice.
            uint8_t *table = &grayTable_[static_cast<size_t>(inkOf[p]) * 256];
            for (int v = 0; v < 256; ++v) table[v] = curves[p][table[v]];
        }
        return true;
    }

private:
    void separateRow(const void *samples, int width, uint8_t *inkRows, size_t planeStride) {
        const int full = bits_ == 8 ? 255 : 65535;
        if (maxValue_ != full) {
            stretch(samples, static_cast<size_t>(width) * static_cast<size_t>(channels_), bits_, maxValue_, stretched_);
            samples = stretched_.data();
        }
        if (separation_ == Separation::cmyk) {
            transform_->toCmyk(samples, width, inkRows, planeStride);
            return;
        }
        const size_t w = static_cast<size_t>(width);
        // The four planes are packed width apart here, whatever stride the caller uses for its ink
        // rows.
        transform_->toCmyk(samples, width, cmyk_.data(), w);
        if (separation_ == Separation::cmy) {
            foldToCmy(cmyk_.data(), w, width, inkRows, planeStride);
        } else {
            foldToK(cmyk_.data(), w, width, inkRows);
        }
    }

    std::shared_ptr<const ColourTransform> transform_;
    Separation separation_;
    int bits_, maxValue_, channels_;
    // Set only together with grayTable_, and read only when that is filled.
    int planes_ = 0;
    std::vector<uint8_t> cmyk_, stretched_;
    std::vector<uint8_t> grayTable_; // 8-bit gray pages: 256 inks per plane
};

} // namespace

void foldToCmy(const uint8_t *cmyk, size_t planeStride, int width, uint8_t *out, size_t outStride) {
    const uint8_t *k = cmyk + 3 * planeStride;
    for (size_t p = 0; p < 3; ++p) {
        const uint8_t *in = cmyk + p * planeStride;
        uint8_t *o = out + p * outStride;
        for (int x = 0; x < width; ++x) o[x] = inkUnion(in[x], k[x]);
    }
}

void foldToK(const uint8_t *cmyk, size_t planeStride, int width, uint8_t *out) {
    const uint8_t *c = cmyk, *m = cmyk + planeStride, *y = cmyk + 2 * planeStride, *k = cmyk + 3 * planeStride;
    for (int x = 0; x < width; ++x) {
        // Light left by each ink pair, weighted 0.299, 0.587, 0.114 (of 256).
        const uint32_t r = 255u - inkUnion(c[x], k[x]), g = 255u - inkUnion(m[x], k[x]), b = 255u - inkUnion(y[x], k[x]);
        // The weights 77, 150 and 29 add up to 256, so bare paper gives exactly 0 and full black
        // 255. Full cyan alone gives 77.
        out[x] = static_cast<uint8_t>(255u - ((77u * r + 150u * g + 29u * b + 128u) >> 8));
    }
}

std::vector<std::unique_ptr<Separator>> makeSeparators(const PageSetup &setup, int threads) {
    std::vector<std::unique_ptr<Separator>> separators;
    std::shared_ptr<const ColourTransform> transform;
    // Built once and shared, however many threads there are.
    if (setup.outputProfile != OutputProfile::none) transform = std::make_shared<const ColourTransform>(setup);
    for (int t = 0; t < threads; ++t) {
        if (transform) {
            separators.push_back(std::make_unique<ColourSeparator>(setup, transform));
        } else {
            separators.push_back(std::make_unique<FormulaSeparator>(setup));
        }
    }
    return separators;
}

} // namespace inkband::imaging::detail
