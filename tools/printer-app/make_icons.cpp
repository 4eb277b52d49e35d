// make_icons: draws the printer application's icons at build time and writes
// them as a C++ source of PNG bytes (icons.h).
//
//   make_icons OUTPUT.cpp INKS...      e.g. make_icons icons.cpp K CMY CMYK
//
// Each INKS is a set of ink letters (K, C, M, Y); it gets a printer
// silhouette whose front band and printed sheet show those inks, at the three
// sizes PAPPL shows (48, 128 and 512 pixels square), RGBA with transparent
// corners.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
};

Rgba inkColour(char letter) {
    switch (letter) {
    case 'C': return {0.0f, 0.66f, 0.92f, 1};
    case 'M': return {0.91f, 0.0f, 0.55f, 1};
    case 'Y': return {1.0f, 0.87f, 0.0f, 1};
    default: return {0.1f, 0.1f, 0.1f, 1};
    }
}

// Inside a rectangle with rounded corners, in unit coordinates.
bool inRounded(float x, float y, float x0, float y0, float x1, float y1, float radius) {
    if (x < x0 || x > x1 || y < y0 || y > y1) {
        return false;
    }
    const float cx = std::clamp(x, x0 + radius, x1 - radius);
    const float cy = std::clamp(y, y0 + radius, y1 - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// The colour of the silhouette at (x, y) of the unit square: the sheet going
// in at the top, the body with its band of inks, the slot, and the printed
// sheet coming out with a line of each ink.
Rgba sample(float x, float y, const std::string &inks) {
    const Rgba paper{0.98f, 0.98f, 0.98f, 1}, edge{0.55f, 0.57f, 0.6f, 1};
    const Rgba body{0.27f, 0.31f, 0.37f, 1}, rim{0.62f, 0.66f, 0.72f, 1}, slot{0.08f, 0.08f, 0.1f, 1};
    const size_t n = std::max<size_t>(1, inks.size());
    // The printed sheet, in front of everything.
    if (inRounded(x, y, 0.22f, 0.64f, 0.78f, 0.95f, 0.02f)) {
        if (!inRounded(x, y, 0.235f, 0.655f, 0.765f, 0.935f, 0.01f)) {
            return edge;
        }
        for (size_t i = 0; i < inks.size(); ++i) {
            const float top = 0.72f + 0.05f * static_cast<float>(i) * 4 / static_cast<float>(n);
            if (y >= top && y < top + 0.03f && x > 0.29f && x < 0.71f) {
                return inkColour(inks[i]);
            }
        }
        return paper;
    }
    if (x >= 0.2f && x <= 0.8f && y >= 0.62f && y <= 0.665f) {
        return slot;
    }
    // The body: a rim, then the face with the band of inks.
    if (inRounded(x, y, 0.06f, 0.3f, 0.94f, 0.72f, 0.09f)) {
        if (!inRounded(x, y, 0.085f, 0.325f, 0.915f, 0.695f, 0.07f)) {
            return rim;
        }
        if (y >= 0.42f && y <= 0.54f && x >= 0.16f && x <= 0.84f) {
            const size_t i = std::min(n - 1, static_cast<size_t>((x - 0.16f) / 0.68f * static_cast<float>(n)));
            return inks.empty() ? body : inkColour(inks[i]);
        }
        return body;
    }
    // The sheet going in, behind the body.
    if (inRounded(x, y, 0.26f, 0.05f, 0.74f, 0.4f, 0.02f)) {
        return inRounded(x, y, 0.275f, 0.065f, 0.725f, 0.4f, 0.01f) ? paper : edge;
    }
    return {};
}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<unsigned char> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void pngFlush(png_structp) {}

// One icon of `size` pixels square, 4 x 4 samples a pixel, as PNG bytes.
std::vector<unsigned char> drawIcon(int size, const std::string &inks) {
    constexpr int ss = 4;
    std::vector<unsigned char> rgba(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            Rgba sum;
            for (int sy = 0; sy < ss; ++sy) {
                for (int sx = 0; sx < ss; ++sx) {
                    const float x = (static_cast<float>(px * ss + sx) + 0.5f) / static_cast<float>(size * ss);
                    const float y = (static_cast<float>(py * ss + sy) + 0.5f) / static_cast<float>(size * ss);
                    const Rgba c = sample(x, y, inks);
                    sum.r += c.r * c.a;
                    sum.g += c.g * c.a;
                    sum.b += c.b * c.a;
                    sum.a += c.a;
                }
            }
            const size_t at = static_cast<size_t>(py) * static_cast<size_t>(size) + static_cast<size_t>(px);
            unsigned char *out = &rgba[at * 4];
            const float a = sum.a / (ss * ss);
            const auto byte = [](float v) {
                return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
            };
            out[0] = byte(sum.a > 0 ? sum.r / sum.a : 0);
            out[1] = byte(sum.a > 0 ? sum.g / sum.a : 0);
            out[2] = byte(sum.a > 0 ? sum.b / sum.a : 0);
            out[3] = byte(a);
        }
    }
    std::vector<unsigned char> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "make_icons: libpng failed\n");
        std::exit(1);
    }
    png_set_write_fn(png, &bytes, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) {
        png_write_row(png, &rgba[static_cast<size_t>(y) * static_cast<size_t>(size) * 4]);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_icons OUTPUT.cpp INKS...\n");
        return 2;
    }
    std::string source = "// Made by make_icons at build time: the printer application's icons.\n"
                         "#include \"icons.h\"\n\nnamespace inkband::printer {\nnamespace {\n\n";
    std::string table;
    const int sizes[] = {48, 128, 512};
    for (int i = 2; i < argc; ++i) {
        const std::string inks = argv[i];
        table += "    {\"" + inks + "\"";
        for (int size : sizes) {
            const std::vector<unsigned char> png = drawIcon(size, inks);
            const std::string name = "icon_" + inks + "_" + std::to_string(size);
            source += "const unsigned char " + name + "[] = {";
            for (size_t b = 0; b < png.size(); ++b) {
                source += (b % 24 == 0 ? "\n    " : "") + std::to_string(png[b]) + ",";
            }
            source += "\n};\n";
            table += ", {" + name + ", sizeof " + name + ", " + std::to_string(size) + "}";
        }
        table += "},\n";
    }
    source += "const IconSet iconSets[] = {\n" + table + "};\n\n} // namespace\n\n"
              "const IconSet *findIcons(const std::string &inks) {\n"
              "    for (const IconSet &set : iconSets) {\n"
              "        if (inks == set.inks) {\n"
              "            return &set;\n"
              "        }\n"
              "    }\n"
              "    return nullptr;\n"
              "}\n\n} // namespace inkband::printer\n";
    FILE *out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(source.data(), 1, source.size(), out) != source.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
