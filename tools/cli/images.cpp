/*
 * Decodes PNG, PNM and PAM bytes into images and encodes pixel values as PNG, all in memory.
 * readImages tells the formats apart by the leading signature: a PNG gives one image, while
 * anything else goes to PnmReader, which reads images one after another until only whitespace and
 * comments are left. Pixels with alpha are blended onto full-scale white, so no alpha channel
 * reaches the caller. libpng reports errors by jumping, so decodePng and encodePng turn them into
 * a false result plus text in the shared pngMessage, and their callers throw Failure from that.
 */
#include "images.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstring>

namespace inkband::cli {
namespace {

// 2^30 pixels: 32768 x 32768 just passes, 40000 x 30000 does not.
constexpr int64_t maxPixels = int64_t{1} << 30;

// Each side is bounded before the product is formed, so the product is at most 10^12 and cannot
// overflow. A PAM width or height that was never given arrives as -1 and is refused here.
void checkSize(int64_t width, int64_t height, const std::string &source) {
    if (width <= 0 || height <= 0 || width > 1'000'000 || height > 1'000'000 || width * height > maxPixels) {
        throw Failure(source + ": unsupported image size " + std::to_string(width) + " x " + std::to_string(height));
    }
}

// ---- PNM and PAM -------------------------------------------------------------

class PnmReader {
public:
    // Both arguments are kept as references, so they must outlive the reader.
    PnmReader(const Bytes &bytes, const std::string &source) : bytes_(bytes), source_(source) {}

    // Also moves past whitespace and comments to the next image. next() expects its 'P' at the
    // current position and skips nothing before it, so this has to be called before each image.
    bool atEnd() {
        skipSpace();
        return pos_ >= bytes_.size();
    }

    // Reads one image and leaves the position just after its data, where another image may follow.
    Image next() {
        if (pos_ + 2 > bytes_.size() || bytes_[pos_] != 'P') {
            fail("not a PNM or PAM image");
        }
        const char kind = static_cast<char>(bytes_[pos_ + 1]);
        pos_ += 2;
        if (kind == '7') {
            return readPam();
        }
        if (kind < '1' || kind > '6') {
            fail(std::string("unknown PNM kind P") + kind);
        }
        Image image;
        const int64_t width = number();
        const int64_t height = number();
        checkSize(width, height, source_);
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
        const bool bitmap = kind == '1' || kind == '4';
        // Bitmap headers carry no maxval; reading a number here would swallow the first pixels.
        image.maxval = bitmap ? 1 : static_cast<int>(number());
        if (image.maxval < 1 || image.maxval > 65535) {
            fail("maxval out of range");
        }
        // In P1 and P4 a 1 is black, that is ink, where in the gray and color kinds a larger value
        // is lighter.
        image.inkValues = bitmap;
        image.color = (kind == '3' || kind == '6') ? ColorKind::rgb : ColorKind::gray;
        // channels() goes by the color kind, so that has to be set first.
        const size_t count = static_cast<size_t>(width * height * image.channels());
        image.samples.resize(count);
        // Kinds 1 to 3 hold their samples as text, kinds 4 to 6 as raw bytes.
        if (kind <= '3') {
            for (size_t i = 0; i < count; ++i) {
                // Bitmap digits need no space between them, so they are taken one at a time;
                // number() would read "0110" as a single value.
                if (kind == '1') {
                    skipSpace();
                    if (pos_ >= bytes_.size() || (bytes_[pos_] != '0' && bytes_[pos_] != '1')) {
                        fail("bitmap data cut short or not 0/1");
                    }
                    image.samples[i] = bytes_[pos_++] == '1';
                } else {
                    image.samples[i] = sample(number(), image.maxval);
                }
            }
            return image;
        }
        // May step past the end when the header is the last thing in the input; need() allows for
        // that.
        ++pos_; // the single whitespace byte after the header
        if (kind == '4') {
            // Each row is padded to whole bytes, so a width of 10 takes 2 bytes per row.
            const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
            need(rowBytes * static_cast<size_t>(height));
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x) {
                    const uint8_t byte = bytes_[pos_ + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8)];
                    // The leftmost pixel is the highest bit: x = 10 is bit 5 of the row's second
                    // byte.
                    image.samples[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                        (byte >> (7 - x % 8)) & 1;
                }
            }
            pos_ += rowBytes * static_cast<size_t>(height);
            return image;
        }
        readRaw(image, count);
        return image;
    }

private:
    [[noreturn]] void fail(const std::string &what) { throw Failure(source_ + ": " + what); }

    // Must run before any raw read. The position is compared first because the subtraction would
    // wrap around if it lay past the end, and comparing with what is left avoids an overflow in
    // pos_ + count.
    void need(size_t count) {
        if (pos_ > bytes_.size() || count > bytes_.size() - pos_) {
            fail("image data cut short");
        }
    }

    // A comment runs up to its newline, which the next round then skips as whitespace.
    void skipSpace() {
        while (pos_ < bytes_.size()) {
            if (bytes_[pos_] == '#') {
                while (pos_ < bytes_.size() && bytes_[pos_] != '\n') {
                    ++pos_;
                }
            } else if (std::isspace(bytes_[pos_])) {
                ++pos_;
            } else {
                break;
            }
        }
    }

    // Stops on the byte after the last digit, without skipping it; raw data depends on this, since
    // exactly one byte separates it from the header. The limit is tested after each digit, so the
    // value cannot overflow however many digits follow.
    int64_t number() {
        skipSpace();
        if (pos_ >= bytes_.size() || !std::isdigit(bytes_[pos_])) {
            fail("a number was expected in the header or data");
        }
        int64_t value = 0;
        while (pos_ < bytes_.size() && std::isdigit(bytes_[pos_])) {
            value = value * 10 + (bytes_[pos_++] - '0');
            if (value > 100'000'000) {
                fail("number too large");
            }
        }
        return value;
    }

    // Keeps every stored sample within maxval, which the alpha blend below needs to stay in 32
    // bits.
    uint16_t sample(int64_t value, int maxval) {
        if (value > maxval) {
            fail("sample above maxval");
        }
        return static_cast<uint16_t>(value);
    }

    // A maxval above 255 means two bytes per sample, the high one first: 0x01 0x2C is 300. The
    // full length is checked before the first sample is read.
    void readRaw(Image &image, size_t count) {
        const size_t width = image.maxval > 255 ? 2 : 1;
        need(count * width);
        image.samples.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const size_t at = pos_ + i * width;
            const int value = width == 2 ? (bytes_[at] << 8) | bytes_[at + 1] : bytes_[at];
            image.samples[i] = sample(value, image.maxval);
        }
        pos_ += count * width;
    }

    // Skips blanks but not newlines, so a TUPLTYPE line without a value gives an empty string
    // instead of taking the next header line for its value.
    std::string word() {
        while (pos_ < bytes_.size() && (bytes_[pos_] == ' ' || bytes_[pos_] == '\t')) {
            ++pos_;
        }
        std::string text;
        while (pos_ < bytes_.size() && !std::isspace(bytes_[pos_])) {
            text += static_cast<char>(bytes_[pos_++]);
        }
        return text;
    }

    // Header lines may come in any order, and a repeated one keeps its last value. The -1 defaults
    // stand for lines not given and fail the checks that follow, so no separate test for missing
    // lines is needed.
    Image readPam() {
        int64_t width = -1, height = -1, depth = -1, maxval = -1;
        std::string tupleType;
        for (;;) {
            skipSpace();
            const std::string key = word();
            if (key.empty()) {
                fail("PAM header cut short");
            }
            if (key == "ENDHDR") {
                break;
            }
            if (key == "TUPLTYPE") {
                tupleType = word();
            } else if (key == "WIDTH") {
                width = number();
            } else if (key == "HEIGHT") {
                height = number();
            } else if (key == "DEPTH") {
                depth = number();
            } else if (key == "MAXVAL") {
                maxval = number();
            } else {
                fail("unknown PAM header line " + key);
            }
        }
        // The data begins right after the newline that ends the ENDHDR line. Whitespace must not
        // be skipped beyond it, since a raw sample may have the value of a space.
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n') {
            ++pos_;
        }
        ++pos_;
        checkSize(width, height, source_);
        if (maxval < 1 || maxval > 65535) {
            fail("PAM maxval out of range");
        }
        Image image;
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
        image.maxval = static_cast<int>(maxval);
        bool alpha = false;
        // Without a tuple type the depth decides: 1 is gray, 3 is RGB and 4 is CMYK. An alpha
        // channel is recognized only by its tuple type.
        if (tupleType == "GRAYSCALE" || tupleType == "BLACKANDWHITE" || (tupleType.empty() && depth == 1)) {
            image.color = ColorKind::gray;
        } else if (tupleType == "GRAYSCALE_ALPHA" || tupleType == "BLACKANDWHITE_ALPHA") {
            image.color = ColorKind::gray;
            alpha = true;
        } else if (tupleType == "RGB" || (tupleType.empty() && depth == 3)) {
            image.color = ColorKind::rgb;
        } else if (tupleType == "RGB_ALPHA") {
            image.color = ColorKind::rgb;
            alpha = true;
        } else if (tupleType == "CMYK" || (tupleType.empty() && depth == 4)) {
            image.color = ColorKind::cmyk;
            image.inkValues = true;
        } else {
            fail("unsupported PAM tuple type '" + tupleType + "'");
        }
        if (depth != image.channels() + (alpha ? 1 : 0)) {
            fail("PAM depth " + std::to_string(depth) + " does not fit tuple type " + tupleType);
        }
        // raw takes the same header but holds depth samples per pixel, alpha included. Without
        // alpha it is already the result.
        Image raw = image;
        const size_t pixels = static_cast<size_t>(width * height);
        readRaw(raw, pixels * static_cast<size_t>(depth));
        if (!alpha) {
            return raw;
        }
        const size_t channels = static_cast<size_t>(image.channels());
        image.samples.resize(pixels * channels);
        for (size_t p = 0; p < pixels; ++p) {
            // Alpha comes last in each pixel, after its color samples.
            const uint32_t a = raw.samples[p * (channels + 1) + channels];
            for (size_t c = 0; c < channels; ++c) {
                const uint32_t v = raw.samples[p * (channels + 1) + c];
                // Blends onto maxval, rounding to nearest: with maxval 255, a black sample at
                // alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127. Samples do not exceed maxval,
                // so the sum is at most 65535 * 65535 + 32767, which still fits in 32 bits.
                image.samples[p * channels + c] =
                    static_cast<uint16_t>((v * a + static_cast<uint32_t>(image.maxval) * (image.maxval - a) +
                                           image.maxval / 2) / image.maxval);
            }
        }
        return image;
    }

    const Bytes &bytes_;
    const std::string &source_;
    size_t pos_ = 0;
};

// ---- PNG ---------------------------------------------------------------------

struct MemoryReader {
    const Bytes *bytes;
    // Never passes the size of bytes, so the subtraction in readFromMemory cannot wrap around.
    size_t pos;
};

// libpng expects exactly count bytes or an error. png_error does not return, so the copy runs only
// when enough bytes are left.
void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto *reader = static_cast<MemoryReader *>(png_get_io_ptr(png));
    if (count > reader->bytes->size() - reader->pos) {
        png_error(png, "PNG data cut short");
    }
    std::memcpy(out, reader->bytes->data() + reader->pos, count);
    reader->pos += count;
}

void writeToMemory(png_structp png, png_bytep data, png_size_t count) {
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

// Memory needs no flushing, but libpng would put its own stdio flush in place of a null callback
// and treat the output buffer as a FILE.
void flushMemory(png_structp) {}

// A plain static buffer, since the text has to survive the jump out of libpng. The next error
// overwrites it, so callers use it at once.
char pngMessage[256];

// libpng requires that its error callback does not return. The jump lands at the setjmp in
// decodePng or encodePng; a message longer than the buffer is cut short.
void pngError(png_structp png, png_const_charp message) {
    std::snprintf(pngMessage, sizeof pngMessage, "%s", message);
    png_longjmp(png, 1);
}

// Replaces libpng's default, which prints warnings to standard error; decoding goes on.
void pngWarning(png_structp, png_const_charp) {}

// Fills `image` or returns false with pngMessage set.  Kept free of objects
// with destructors between setjmp and the calls that may jump.
bool decodePng(const Bytes &bytes, Image &image, std::vector<uint8_t> &pixels, int &channels, int &sampleBytes) {
    MemoryReader reader{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr) {
        std::snprintf(pngMessage, sizeof pngMessage, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Held by a plain pointer so that the error branch below can delete it. The pointer is set
    // before setjmp and not changed later, so its value is still defined after a jump.
    std::vector<png_bytep> *rows = new std::vector<png_bytep>();
    // Reached directly when info could not be created, and by a jump for any libpng error after
    // this point. Either way everything is released here, so the calls below need no error checks.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        delete rows;
        return false;
    }
    png_set_read_fn(png, &reader, readFromMemory);
    png_set_user_limits(png, 1'000'000, 1'000'000);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // Has to come before the pixels are allocated, so that a small file claiming a huge image is
    // refused first. png_error jumps to the branch above.
    if (static_cast<int64_t>(width) * height > maxPixels) {
        png_error(png, "image too large");
    }
    // Palette indices become 8-bit RGB, so readPng handles only gray and RGB samples.
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    if (depth < 8) {
        png_set_packing(png); // one pixel per byte, values unscaled
    }
    // The transformations take effect in the info only with this call; the channel count and row
    // size read before it would describe the file's own layout and make the buffer wrong.
    png_read_update_info(png, info);
    channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    pixels.resize(rowBytes * height);
    rows->resize(height);
    // The row pointers point into pixels, so its size must be final by now.
    for (png_uint_32 y = 0; y < height; ++y) {
        (*rows)[y] = pixels.data() + y * rowBytes;
    }
    // The whole image is read in one call because an interlaced PNG fills its rows over several
    // passes.
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    // The color type is the one from the file, read before the transformations. Palette images
    // have the color bit set and so count as RGB, which is what they were expanded to.
    const bool gray = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    image.color = gray ? ColorKind::gray : ColorKind::rgb;
    image.maxval = depth == 16 ? 65535 : gray && depth < 8 ? (1 << depth) - 1 : 255;
    sampleBytes = depth == 16 ? 2 : 1;
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    return true;
}

// Owns the image and the pixel buffer outside decodePng, so a jump inside libpng cannot skip their
// destructors. It then drops the alpha channel and widens the samples to 16 bits.
Image readPng(const Bytes &bytes, const std::string &source) {
    Image image;
    std::vector<uint8_t> pixels;
    int channels = 0;
    int sampleBytes = 1;
    if (!decodePng(bytes, image, pixels, channels, sampleBytes)) {
        throw Failure(source + ": " + pngMessage);
    }
    checkSize(image.width, image.height, source);
    const int colors = image.channels();
    // One channel more than the color kind needs is alpha, whether the file had it or it came from
    // a transparency chunk.
    const bool alpha = channels == colors + 1;
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    image.samples.resize(count * static_cast<size_t>(colors));
    const uint32_t full = static_cast<uint32_t>(image.maxval == 65535 ? 65535 : 255);
    // Sample c of pixel p; 16-bit samples are big-endian.
    const auto sample = [&](size_t p, int c) -> uint32_t {
        // Byte offset of the sample: in 16-bit RGBA, sample 2 of pixel 1 starts at (1 * 4 + 2) * 2
        // = 12.
        const size_t at = (p * static_cast<size_t>(channels) + static_cast<size_t>(c)) * static_cast<size_t>(sampleBytes);
        return sampleBytes == 2 ? (uint32_t{pixels[at]} << 8) | pixels[at + 1] : pixels[at];
    };
    for (size_t p = 0; p < count; ++p) {
        for (int c = 0; c < colors; ++c) {
            uint32_t v = sample(p, c);
            if (alpha) {
                const uint64_t a = sample(p, colors);
                // Blends onto full, rounding to nearest, in 64 bits because a is: in 8-bit RGBA, a
                // sample of 100 at alpha 51 gives (5100 + 52020 + 127) / 255 = 224.
                v = static_cast<uint32_t>((v * a + full * (full - a) + full / 2) / full);
            }
            image.samples[p * static_cast<size_t>(colors) + static_cast<size_t>(c)] = static_cast<uint16_t>(v);
        }
    }
    return image;
}

// Expects rows already in PNG layout: packed from the high bit down, rowBytes apart. After a
// failure out may hold part of a file, so callers must not use it. As in decodePng, no object with
// a destructor may live here, since the jump would skip it.
bool encodePng(Bytes &out, int width, int height, int bits, int colorType, const uint8_t *packed, size_t rowBytes) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, writeToMemory, flushMemory);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, packed + static_cast<size_t>(y) * rowBytes);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::vector<Image> readImages(const Bytes &bytes, const std::string &source) {
    static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), pngSignature, 8) == 0) {
        return {readPng(bytes, source)};
    }
    PnmReader reader(bytes, source);
    std::vector<Image> images;
    // Input of nothing but whitespace and comments counts as empty too.
    if (reader.atEnd()) {
        throw Failure(source + ": empty input");
    }
    // atEnd() moves over the gap between images, so trailing newlines after the last one do not
    // start another.
    while (!reader.atEnd()) {
        images.push_back(reader.next());
    }
    return images;
}

// values holds one pixel per byte, row by row. Each must fit in bits, because nothing is masked
// and a larger value would spill into the pixel to its left. bits has to divide 8, or the pixels
// per byte come out wrong.
Bytes writeGrayPng(int width, int height, int bits, const std::vector<uint8_t> &values) {
    // Rows are rounded up to whole bytes: 10 pixels at 2 bits take 3.
    const size_t rowBytes = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
    std::vector<uint8_t> packed(rowBytes * static_cast<size_t>(height));
    const int perByte = 8 / bits;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t v = values[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            // The first pixel goes into the highest bits: at 2 bits, x = 5 is the second pixel of
            // byte 1 and is shifted by 8 - 2 * 2 = 4. The buffer starts zeroed, so OR-ing the
            // pixels in is enough.
            const int shift = 8 - bits * (x % perByte + 1);
            packed[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / perByte)] |=
                static_cast<uint8_t>(v << shift);
        }
    }
    Bytes out;
    if (!encodePng(out, width, height, bits, PNG_COLOR_TYPE_GRAY, packed.data(), rowBytes)) {
        throw Failure(std::string("cannot write PNG: ") + pngMessage);
    }
    return out;
}

// 8-bit RGB is already in PNG row layout, so the data goes straight through; rgb must hold width *
// height * 3 bytes, without padding between rows.
Bytes writeRgbPng(int width, int height, const std::vector<uint8_t> &rgb) {
    Bytes out;
    if (!encodePng(out, width, height, 8, PNG_COLOR_TYPE_RGB, rgb.data(), static_cast<size_t>(width) * 3)) {
        throw Failure(std::string("cannot write PNG: ") + pngMessage);
    }
    return out;
}

} // namespace inkband::cli
