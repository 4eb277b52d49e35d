/*
 * Computes the ink of each plane from page samples by plain arithmetic, without a colour profile.
 * Every page is first brought to C, M, Y, K amounts, which are then recombined for the wanted
 * separation. FormulaSeparator runs this pixel by pixel over a row and rounds the amounts to 8-bit
 * ink.
 */
#include "separation.h"

#include <algorithm>
#include <cmath>

namespace inkband::imaging::detail {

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
        k = 1.0f - std::max({r, g, b});
        // Pure black has k = 1 and would divide by zero; its c, m and yellow stay 0. RGB 0.8, 0.4,
        // 0.2 gives k = 0.2 and c, m, yellow = 0, 0.5, 0.75.
        if (k < 1.0f) {
            c = (1.0f - r - k) / (1.0f - k);
            m = (1.0f - g - k) / (1.0f - k);
            yellow = (1.0f - b - k) / (1.0f - k);
        }
    }
    switch (separation) {
    case Separation::kOnly: {
        // Goes back to RGB, then inks the complement of its luma. The weights add up to 1, so a
        // gray sample v gives ink 1 - v.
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
        // Folds black back into each ink: the example above gives 0.2, 0.6, 0.8.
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

// Must match the number of values formulaAmounts writes for the separation, as separate() copies
// that many.
int planesOf(Separation separation) {
    return separation == Separation::kOnly ? 1 : separation == Separation::cmy ? 3 : 4;
}

class FormulaSeparator final : public Separator {
public:
    explicit FormulaSeparator(const PageSetup &setup)
        : colorSpace_(setup.colorSpace), separation_(setup.ink.separation), bits_(setup.bitsPerSample),
          scale_(1.0f / static_cast<float>(setup.maxValue)) {}
    void separate(const void *samples, int width, uint8_t *const *inkRows) override {
        const RowView row{samples, bits_, channelsOf(colorSpace_), scale_};
        const int planes = planesOf(separation_);
        float amounts[4];
        for (int x = 0; x < width; ++x) {
            formulaAmounts(row, colorSpace_, separation_, x, amounts);
            for (int p = 0; p < planes; ++p) {
                // The clamp keeps samples above maxValue from overflowing the byte.
                inkRows[p][x] = static_cast<uint8_t>(std::lround(std::clamp(amounts[p], 0.0f, 1.0f) * 255.0f));
            }
        }
    }

private:
    ColorSpace colorSpace_;
    Separation separation_;
    int bits_;
    float scale_;
};

} // namespace

std::unique_ptr<Separator> makeSeparator(const PageSetup &setup) {
    return std::make_unique<FormulaSeparator>(setup);
}

} // namespace inkband::imaging::detail
