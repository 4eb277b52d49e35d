/*
 * Paints the page from top to bottom on a white canvas of float colours and turns it into 8-bit
 * samples only at the end. A running y holds the top of the next block, and each block moves it
 * down by its own height, so the order of the blocks is the layout. Lettering and patches scale
 * with the width, the gradient bars with the height, and the fine lines take whatever height is
 * left. Whatever falls outside the canvas is clipped, so a small page loses content but keeps its
 * size.
 */
#include "testpage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace inkband::frontend {
namespace {

// Light, not ink: 0 is none and 1 is full, so {0, 1, 1} is cyan and {1, 1, 1} bare paper.
struct Rgb {
    float r, g, b;
};

class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, {1, 1, 1}) {}

    // Points outside the canvas are dropped, so callers need not check their coordinates.
    void set(int x, int y, Rgb color) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_) {
            pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = color;
        }
    }
    // x1 and y1 are exclusive: a line one pixel wide is x to x + 1, and an empty or reversed
    // rectangle draws nothing.
    void fill(int x0, int y0, int x1, int y1, Rgb color) {
        for (int y = std::max(0, y0); y < std::min(height_, y1); ++y) {
            for (int x = std::max(0, x0); x < std::min(width_, x1); ++x) {
                set(x, y, color);
            }
        }
    }
    Image image() const {
        Image out;
        out.width = width_;
        out.height = height_;
        out.color = ColorKind::rgb;
        out.maxval = 255;
        out.samples.reserve(pixels_.size() * 3);
        for (const Rgb &p : pixels_) {
            for (float v : {p.r, p.g, p.b}) {
                // Rounds to the nearest step, halves upward: 0.5 gives 127.5 and so 128.
                out.samples.push_back(static_cast<uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)));
            }
        }
        return out;
    }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    // Row by row from the top, width_ entries to a row.
    std::vector<Rgb> pixels_;
};

// A 5 x 7 font: seven rows of five bits per glyph.
struct Glyph {
    char c;
    // Top row first, with bit 4 as the leftmost dot: 0x10 is the left dot alone, 0x1F all five.
    uint8_t rows[7];
};
constexpr Glyph font[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
};

// Draws text with its top left at (x, y), each font dot `scale` pixels.
void text(Canvas &canvas, int x, int y, int scale, const char *string, Rgb color) {
    // A cell is six dots wide, five for the glyph and one of space. A character the font lacks,
    // such as the blank or a lower-case letter, draws nothing but still takes its cell.
    for (const char *c = string; *c; ++c, x += 6 * scale) {
        for (const Glyph &glyph : font) {
            if (glyph.c != *c) {
                continue;
            }
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    if (glyph.rows[row] & (0x10 >> col)) {
                        canvas.fill(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale,
                                    color);
                    }
                }
            }
        }
    }
}

// Fully saturated colour for h from 0 to 1, each channel a clamped ramp around the circle. 0 gives
// red, 1/3 green and 2/3 blue; 1/12 gives {1, 0.5, 0}, an orange.
Rgb hue(float h) {
    const float r = std::clamp(std::fabs(h * 6 - 3) - 1, 0.0f, 1.0f);
    const float g = std::clamp(2 - std::fabs(h * 6 - 2), 0.0f, 1.0f);
    const float b = std::clamp(2 - std::fabs(h * 6 - 4), 0.0f, 1.0f);
    return {r, g, b};
}

} // namespace

Image drawTestPage(int width, int height) {
    Canvas canvas(width, height);
    const int margin = std::max(4, width / 40);
    const Rgb black{0, 0, 0};
    const int inner = width - 2 * margin;

    // Frame.
    canvas.fill(margin / 2, margin / 2, width - margin / 2, margin / 2 + 1, black);
    // One row high, and with the exclusive end it leaves margin / 2 rows below it, as many as the
    // top line leaves above.
    canvas.fill(margin / 2, height - margin / 2 - 1, width - margin / 2, height - margin / 2, black);
    canvas.fill(margin / 2, margin / 2, margin / 2 + 1, height - margin / 2, black);
    canvas.fill(width - margin / 2 - 1, margin / 2, width - margin / 2, height - margin / 2, black);

    // Text-like strokes: a title and lines of small text.
    const int big = std::max(1, inner / (6 * 20));
    int y = margin;
    text(canvas, margin, y, big, "INKBAND TEST PAGE", black);
    // Seven rows of dots and two of spacing, in the scale of the line just drawn.
    y += 9 * big;
    // A third of the title's scale lets the 54 characters below fit: 54 x 6 / 3 = 108 of the 120
    // title dots. Once big is under 3 the scale stays at 1, and a narrow page clips the line.
    const int small = std::max(1, big / 3);
    text(canvas, margin, y, small, "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789", black);
    y += 9 * small;
    text(canvas, margin, y, small, "CYAN MAGENTA YELLOW BLACK - RED GREEN BLUE", {0.8f, 0.1f, 0.1f});
    y += 9 * small;
    text(canvas, margin, y, 1, "FINE TEXT: 5 X 7 DOTS AT ONE PIXEL PER DOT. 100% BLACK - THEN 50% GRAY:", black);
    // The black text is 71 cells long at one pixel per dot, so starting at cell 72 leaves one
    // blank between them.
    text(canvas, margin + 6 * 72, y, 1, "GRAY TEXT", {0.5f, 0.5f, 0.5f});
    y += 9 + margin / 2;

    // Gradients: ink from 0 to 100 % across the page.
    const Rgb gradientInks[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    const int barHeight = std::max(4, height / 24);
    for (const Rgb &full : gradientInks) {
        for (int x = 0; x < inner; ++x) {
            // Runs from 0 in the first column to exactly 1 in the last, hence inner - 1; the lower
            // bound keeps a single column from dividing by zero.
            const float t = static_cast<float>(x) / static_cast<float>(std::max(1, inner - 1));
            // Moves from paper white to the full ink: cyan {0, 1, 1} at t = 0.5 is {0.5, 1, 1}.
            const Rgb color{1 - t * (1 - full.r), 1 - t * (1 - full.g), 1 - t * (1 - full.b)};
            // Two rows of each bar's height stay white, to part it from the next.
            canvas.fill(margin + x, y, margin + x + 1, y + barHeight - 2, color);
        }
        y += barHeight;
    }
    y += margin / 2;

    // Colour patches: a hue circle, then gray steps.
    const int patch = inner / 12;
    for (int i = 0; i < 12; ++i) {
        canvas.fill(margin + i * patch, y, margin + (i + 1) * patch - 2, y + patch, hue(static_cast<float>(i) / 12));
    }
    y += patch + 2;
    for (int i = 0; i < 11; ++i) {
        // Eleven steps from white to black in tenths, under the first eleven hues; the first
        // equals the paper and does not show.
        const float v = 1.0f - static_cast<float>(i) / 10.0f;
        canvas.fill(margin + i * patch, y, margin + (i + 1) * patch - 2, y + patch / 2, {v, v, v});
    }
    y += patch / 2 + margin / 2;

    // Fine lines: gratings of one and two pixels, a fan and rings.
    const int bottom = height - margin;
    const int third = inner / 3;
    for (int x = 0; x < third - margin; ++x) {
        // Splits the width into three equal bands, 0 to 2. The loop condition keeps the divisor
        // above zero.
        const int band = x * 3 / (third - margin);
        // Band 0 is one pixel on and one off, band 1 one on and two off, band 2 two on and two
        // off.
        const bool on = band == 0 ? x % 2 == 0 : band == 1 ? x % 3 == 0 : x % 4 < 2;
        if (on) {
            canvas.fill(margin + x, y, margin + x + 1, bottom, black);
        }
    }
    for (int row = y; row < bottom; ++row) {
        // The same three patterns turned to horizontal lines, with the bands stacked down the
        // height.
        const int band = (row - y) * 3 / std::max(1, bottom - y);
        const bool on = band == 0 ? row % 2 == 0 : band == 1 ? row % 3 == 0 : row % 4 < 2;
        if (on) {
            canvas.fill(margin + third, row, margin + 2 * third - margin, row + 1, {0, 0.4f, 0.9f});
        }
    }
    const int cx = margin + 2 * third + third / 2, cy = (y + bottom) / 2;
    // The disc fits the smaller of the column's width and the height left. A negative radius
    // leaves the loops below empty.
    const int radius = std::min(third / 2, (bottom - y) / 2) - 1;
    for (int py = cy - radius; py <= cy + radius; ++py) {
        for (int px = cx - radius; px <= cx + radius; ++px) {
            const float dx = static_cast<float>(px - cx), dy = static_cast<float>(py - cy);
            const float r = std::sqrt(dx * dx + dy * dy);
            if (r > static_cast<float>(radius)) {
                continue;
            }
            const float angle = std::atan2(dy, dx);
            // Rings one pixel wide, four apart: r from 4 up to 5, from 8 up to 9, and the centre
            // itself.
            const bool ring = static_cast<int>(r) % 4 == 0;
            // Measures the angle in 24ths of a turn and takes the distance to the nearest whole
            // one. Multiplying by r narrows the allowed angle outwards, so a spoke keeps its width
            // instead of spreading like a wedge: at r = 10 the offset must be under 0.05 of a 15
            // degree step.
            const bool spoke = std::fabs(std::remainder(angle * 24 / 6.2831853f, 1.0f)) * r < 0.5f;
            // Tested first, so a ring stays unbroken where spokes cross it.
            if (ring) {
                canvas.set(px, py, {0.9f, 0, 0.3f});
            } else if (spoke) {
                canvas.set(px, py, black);
            }
        }
    }
    return canvas.image();
}

} // namespace inkband::frontend
