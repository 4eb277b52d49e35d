/*
 * Decodes PNG, PNM (P1 to P6) and PAM (P7) input into rows of samples and encodes gray or RGB
 * samples as PNG. ImageReader pulls bytes through a ByteSource; next() parses a header and sets
 * rowsLeft, and readRows() must then bring that to zero before next() is called again.
 * PngRowWriter works the other way: construct it, pass rows to writeRows() until the height is
 * reached, then call finish(). libpng reports errors by longjmp, so its calls sit in small
 * functions returning false, with the text left in the thread's pngMessage for the caller to throw
 * as a Failure.
 */
#include "images.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <exception>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace inkband::frontend {
namespace {

// A bound on the area besides the bounds on the sides: 40,000 x 30,000 passes both side limits,
// but its 1,200,000,000 pixels exceed 1,073,741,824 and the image is refused.
constexpr int64_t maxPixels = int64_t{1} << 30;

// The sides are tested before the product is formed, so width * height is at most 10^12 and cannot
// overflow int64_t. Zero and negative sizes fail too, which is how a PAM header without WIDTH or
// HEIGHT (left at -1) is caught.
void checkSize(int64_t width, int64_t height, const std::string &source) {
    if (width <= 0 || height <= 0 || width > 1'000'000 || height > 1'000'000 || width * height > maxPixels) {
        throw Failure(source + ": unsupported image size " + std::to_string(width) + " x " + std::to_string(height));
    }
}

// ---- bytes in -----------------------------------------------------------------

// The bytes of an input: a file or standard input read in chunks, or bytes
// in memory.
class ByteSource {
public:
    // Keeps a pointer, not a copy, so the bytes must outlive the source.
    explicit ByteSource(const Bytes &bytes) : memory_(&bytes) {}
    explicit ByteSource(std::FILE *file) : file_(file), buffer_(1 << 20) {}

    // The next byte without consuming it, or -1 at the end of the input or after a read error;
    // failed() tells the two apart for a file.
    int peek() {
        if (!fill()) return -1;
        return current()[pos_];
    }
    int get() {
        const int c = peek();
        if (c >= 0) ++pos_;
        return c;
    }
    // Up to `count` bytes; fewer only at the end of the input.
    size_t read(uint8_t *out, size_t count) {
        size_t done = 0;
        while (done < count && fill()) {
            const size_t n = std::min(count - done, end() - pos_);
            std::memcpy(out + done, current() + pos_, n);
            pos_ += n;
            done += n;
        }
        return done;
    }
    // A read error looks like the end of the input to peek(), get() and read(), so callers ask
    // here afterwards to choose the message. Input in memory cannot fail.
    bool failed() const { return file_ != nullptr && std::ferror(file_); }

private:
    const uint8_t *current() const { return memory_ ? memory_->data() : buffer_.data(); }
    size_t end() const { return memory_ ? memory_->size() : filled_; }
    // Makes at least one unread byte available, or returns false. A file's buffer is refilled only
    // once it is used up, so pos_ can restart at 0 without losing bytes; memory input has nothing
    // to refill from.
    bool fill() {
        if (pos_ < end()) return true;
        if (memory_ || file_ == nullptr) return false;
        filled_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        pos_ = 0;
        return filled_ > 0;
    }

    const Bytes *memory_ = nullptr;
    std::FILE *file_ = nullptr;
    std::vector<uint8_t> buffer_;
    size_t filled_ = 0;
    size_t pos_ = 0;
};

// ---- PNG rows ------------------------------------------------------------------

thread_local char pngMessage[256];

// libpng requires that an error handler not return, so the text is saved and control jumps to the
// setjmp of the function that made the failing call. The copy is cut to 255 characters. It is kept
// per thread and overwritten by the next error there, so it must be used before libpng is called
// again.
void pngError(png_structp png, png_const_charp message) {
    std::snprintf(pngMessage, sizeof pngMessage, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped: libpng carries on after them, and without a handler of its own it would
// print them to stderr.
void pngWarning(png_structp, png_const_charp) {}

// libpng has no notion of a short read here: it expects exactly `count` bytes or an error. The
// text is compared word for word in failPng(), so the two must change together.
void readFromSource(png_structp png, png_bytep out, png_size_t count) {
    auto *source = static_cast<ByteSource *>(png_get_io_ptr(png));
    if (source->read(out, count) != count) {
        png_error(png, "PNG data cut short");
    }
}

// A PNG being read: the calls that may jump are kept in functions free of
// objects with destructors.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0, height = 0;
    int colorType = 0, depth = 0, channels = 0, interlace = 0;
    // Bytes of one row after the transformations set in pngOpen, not as packed in the file.
    size_t rowBytes = 0;
    // Points into memory that belongs to the info struct; openPng copies it before pngClose can
    // free it.
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    double ppiX = 0, ppiY = 0; // pHYs in pixels per metre, as per inch
};

// Opens the stream up to the first row. The size, color type and depth are taken as the file
// states them, then the transformations are requested, and channels and rowBytes are read after
// png_read_update_info because the transformations change them. A palette image 10 pixels wide
// with tRNS thus ends with 4 channels and 40 bytes a row. On false the structs may still exist;
// pngClose releases them.
bool pngOpen(PngState &state, ByteSource &source) {
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (state.png == nullptr) {
        std::snprintf(pngMessage, sizeof pngMessage, "out of memory");
        return false;
    }
    state.info = png_create_info_struct(state.png);
    // The jump target is valid only while this function runs, so each later function that calls
    // libpng sets its own before doing so.
    if (state.info == nullptr || setjmp(png_jmpbuf(state.png))) {
        return false;
    }
    png_set_read_fn(state.png, &source, readFromSource);
    // The same side limits as checkSize, applied by libpng itself while it reads the header.
    png_set_user_limits(state.png, 1'000'000, 1'000'000);
    png_read_info(state.png, state.info);
    state.width = png_get_image_width(state.png, state.info);
    state.height = png_get_image_height(state.png, state.info);
    state.colorType = png_get_color_type(state.png, state.info);
    state.depth = png_get_bit_depth(state.png, state.info);
    state.interlace = png_get_interlace_type(state.png, state.info);
    // Checked before png_read_update_info, which is where libpng sets up its row buffers. The cast
    // comes first so that the product is formed in 64 bits.
    if (static_cast<int64_t>(state.width) * state.height > maxPixels) {
        png_error(state.png, "image too large");
    }
    if (png_get_valid(state.png, state.info, PNG_INFO_iCCP)) {
        png_charp name = nullptr;
        int compression = 0;
        png_get_iCCP(state.png, state.info, &name, &compression, &state.profile, &state.profileLength);
    }
    png_uint_32 perMetreX = 0, perMetreY = 0;
    int unit = 0;
    // pHYs can also give a bare aspect ratio with no unit; then the resolution stays 0. An inch is
    // 0.0254 m, so 11811 pixels per metre become 299.9994 per inch.
    if (png_get_pHYs(state.png, state.info, &perMetreX, &perMetreY, &unit) && unit == PNG_RESOLUTION_METER) {
        state.ppiX = perMetreX * 0.0254;
        state.ppiY = perMetreY * 0.0254;
    }
    if (state.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(state.png);
    }
    if (png_get_valid(state.png, state.info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(state.png);
    }
    if (state.depth < 8) {
        png_set_packing(state.png); // one pixel per byte, values unscaled
    }
    if (state.interlace != PNG_INTERLACE_NONE) {
        png_set_interlace_handling(state.png);
    }
    png_read_update_info(state.png, state.info);
    state.channels = png_get_channels(state.png, state.info);
    state.rowBytes = png_get_rowbytes(state.png, state.info);
    return true;
}

// Reads the next `count` rows in file order, for images without interlacing. `out` must hold count
// * rowBytes bytes.
bool pngReadRows(PngState &state, uint8_t *out, int count) {
    if (setjmp(png_jmpbuf(state.png))) {
        return false;
    }
    for (int y = 0; y < count; ++y) {
        png_read_row(state.png, out + static_cast<size_t>(y) * state.rowBytes, nullptr);
    }
    return true;
}

// An interlaced PNG comes in passes over the whole image.
bool pngReadWhole(PngState &state, uint8_t *out, png_bytep *rows) {
    if (setjmp(png_jmpbuf(state.png))) {
        return false;
    }
    for (png_uint_32 y = 0; y < state.height; ++y) {
        rows[y] = out + y * state.rowBytes;
    }
    png_read_image(state.png, rows);
    return true;
}

// Reads what follows the pixel data up to the end chunk, so a file cut off after its last row is
// still reported. May be called only once all rows are read.
bool pngFinish(PngState &state) {
    if (setjmp(png_jmpbuf(state.png))) {
        return false;
    }
    png_read_end(state.png, nullptr);
    return true;
}

// Can be called for a reader that never met a PNG, and again after a close, since the state is
// reset to null pointers.
void pngClose(PngState &state) {
    if (state.png != nullptr) {
        png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr, nullptr);
    }
    state = PngState{};
}

} // namespace

// ---- the reader ----------------------------------------------------------------

struct ImageReader::State {
    std::FILE *file = nullptr;
    // True only for a file opened by path; stdin and a FILE passed in are left open.
    bool ownsFile = false;
    std::unique_ptr<ByteSource> bytes;
    std::string source;
    ImageHeader header;
    // How rows() gets its samples: plain is decimal text, bitmap is packed bits, raw is binary
    // samples, png goes through libpng.
    enum class Kind { none, plain, bitmap, raw, png } kind = Kind::none;
    char pnmKind = 0;
    int depth = 0;       // channels in the data (with alpha)
    bool alpha = false;
    int sampleBytes = 1; // in the data
    // Rows of the current image not yet delivered. next() refuses to go on while any are left,
    // because the following header starts right after them.
    int rowsLeft = 0;
    // Separates an empty input, which is an error, from the normal end after at least one image.
    bool started = false;
    bool isPng = false;
    PngState png;
    std::vector<uint8_t> raw;   // one band of rows as stored
    std::vector<uint8_t> whole; // an interlaced PNG
    // The next row to hand out from `whole`.
    size_t wholeRow = 0;
    size_t budget = defaultMemoryBudget;

    [[noreturn]] void fail(const std::string &what) const {
        if (kind == Kind::png) failPng();
        const char *format = pnmKind == '7' ? "PAM" : "PNM";
        // The words "cut short" in `what` select the "ends early" message, so rewording a caller's
        // text can change which message the user sees.
        if (what.find("cut short") != std::string::npos) {
            throw Failure(source + ": a " + format + " image that ends early");
        }
        throw Failure(source + ": a " + format + " image with a fault: " + what);
    }
    [[noreturn]] void failPng() const {
        if (std::strcmp(pngMessage, "PNG data cut short") == 0) throw Failure(source + ": a PNG image that ends early");
        throw Failure(source + ": a PNG image that libpng could not read: " + pngMessage);
    }

    // Skips whitespace and '#' comments. A comment is consumed up to its newline, which the outer
    // loop then takes as whitespace, so several comment lines in a row are handled.
    void skipSpace() {
        for (int c = bytes->peek(); c >= 0; c = bytes->peek()) {
            if (c == '#') {
                while (c >= 0 && c != '\n') {
                    bytes->get();
                    c = bytes->peek();
                }
            } else if (std::isspace(c)) {
                bytes->get();
            } else {
                break;
            }
        }
    }

    // Reads an unsigned decimal number and leaves the byte after it unread, which readPnmHeader
    // relies on to step over exactly one separator. A sign is refused, as it is not a digit. The
    // limit is tested after every digit, so value stays near 10^9 at most and cannot overflow
    // however long the digits run.
    int64_t number() {
        skipSpace();
        int c = bytes->peek();
        if (c < 0 || !std::isdigit(c)) {
            fail(c < 0 ? "image data cut short" : "a number was expected in the header or data");
        }
        int64_t value = 0;
        while (c >= 0 && std::isdigit(c)) {
            value = value * 10 + (bytes->get() - '0');
            if (value > 100'000'000) {
                fail("number too large");
            }
            c = bytes->peek();
        }
        return value;
    }

    // Skips blanks but not newlines, so a TUPLTYPE line with no value gives an empty string
    // instead of swallowing the key on the next line. It is also empty at the end of the input.
    std::string word() {
        while (bytes->peek() == ' ' || bytes->peek() == '\t') {
            bytes->get();
        }
        std::string text;
        for (int c = bytes->peek(); c >= 0 && !std::isspace(c); c = bytes->peek()) {
            text += static_cast<char>(bytes->get());
        }
        return text;
    }

    void readPnmHeader(char pnm) {
        const int64_t width = number();
        const int64_t height = number();
        checkSize(width, height, source);
        header = ImageHeader{};
        header.width = static_cast<int>(width);
        header.height = static_cast<int>(height);
        const bool bitmap = pnm == '1' || pnm == '4';
        // P1 and P4 have no maxval field; reading one would eat into their pixel data.
        header.maxval = bitmap ? 1 : static_cast<int>(number());
        if (header.maxval < 1 || header.maxval > 65535) {
            fail("maxval out of range");
        }
        // PBM stores 1 for black, the reverse of the other PNM kinds, where the largest value is
        // the brightest.
        header.inkValues = bitmap;
        header.color = (pnm == '3' || pnm == '6') ? ColorKind::rgb : ColorKind::gray;
        depth = header.channels();
        alpha = false;
        if (pnm <= '3') {
            kind = Kind::plain;
        } else {
            // Exactly one byte is dropped. skipSpace() would be wrong here, since the first binary
            // samples may have the value of a space, a newline or '#'.
            bytes->get(); // the single whitespace byte after the header
            kind = pnm == '4' ? Kind::bitmap : Kind::raw;
        }
        pnmKind = pnm;
    }

    // The lines may come in any order, and a repeated one replaces the earlier value. Fields start
    // at -1 so that a missing one fails the checks after the loop instead of passing as zero or
    // leftover data from the previous image.
    void readPamHeader() {
        int64_t width = -1, height = -1, channels = -1, maxval = -1;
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
                channels = number();
            } else if (key == "MAXVAL") {
                maxval = number();
            } else {
                fail("unknown PAM header line " + key);
            }
        }
        // Drops the rest of the ENDHDR line with its newline; the binary samples start at the very
        // next byte.
        for (int c = bytes->get(); c >= 0 && c != '\n'; c = bytes->get()) {
        }
        checkSize(width, height, source);
        if (maxval < 1 || maxval > 65535) {
            fail("PAM maxval out of range");
        }
        header = ImageHeader{};
        header.width = static_cast<int>(width);
        header.height = static_cast<int>(height);
        header.maxval = static_cast<int>(maxval);
        alpha = false;
        // Without a tuple type the depth decides: 1 is gray, 3 is RGB, 4 is CMYK. Four channels
        // are therefore taken as RGB with alpha only when the file says RGB_ALPHA.
        if (tupleType == "GRAYSCALE" || tupleType == "BLACKANDWHITE" || (tupleType.empty() && channels == 1)) {
            header.color = ColorKind::gray;
        } else if (tupleType == "GRAYSCALE_ALPHA" || tupleType == "BLACKANDWHITE_ALPHA") {
            header.color = ColorKind::gray;
            alpha = true;
        } else if (tupleType == "RGB" || (tupleType.empty() && channels == 3)) {
            header.color = ColorKind::rgb;
        } else if (tupleType == "RGB_ALPHA") {
            header.color = ColorKind::rgb;
            alpha = true;
        } else if (tupleType == "CMYK" || (tupleType.empty() && channels == 4)) {
            header.color = ColorKind::cmyk;
            header.inkValues = true;
        } else {
            fail("unsupported PAM tuple type '" + tupleType + "'");
        }
        // The stored depth must match the color model plus alpha exactly, for example 2 for
        // GRAYSCALE_ALPHA, because convert() steps through the data by depth.
        if (channels != header.channels() + (alpha ? 1 : 0)) {
            fail("PAM depth " + std::to_string(channels) + " does not fit tuple type " + tupleType);
        }
        depth = static_cast<int>(channels);
        kind = Kind::raw;
        pnmKind = '7';
    }

    // Fills the header from what pngOpen found. An interlaced image is decoded completely here,
    // since its rows are not finished until the last pass; other images are read band by band in
    // rows().
    void openPng() {
        kind = Kind::png;
        if (!pngOpen(png, *bytes)) {
            failPng();
        }
        checkSize(png.width, png.height, source);
        header = ImageHeader{};
        header.width = static_cast<int>(png.width);
        header.height = static_cast<int>(png.height);
        const bool gray = (png.colorType & PNG_COLOR_MASK_COLOR) == 0;
        header.color = gray ? ColorKind::gray : ColorKind::rgb;
        // Packing spreads pixels out to a byte without scaling them, so 2-bit gray reports maxval
        // 3. A palette image has the color bit set and reports 255, whatever its index depth,
        // because it is expanded to 8-bit RGB.
        header.maxval = png.depth == 16 ? 65535 : gray && png.depth < 8 ? (1 << png.depth) - 1 : 255;
        if (png.profile != nullptr) {
            header.iccProfile.assign(png.profile, png.profile + png.profileLength);
        }
        depth = png.channels;
        // One channel more than the color model needs means alpha, whether stored in the file or
        // made from tRNS.
        alpha = depth == header.channels() + 1;
        header.resolutionX = png.ppiX;
        header.resolutionY = png.ppiY;
        sampleBytes = png.depth == 16 ? 2 : 1;
        kind = Kind::png;
        if (png.interlace != PNG_INTERLACE_NONE) {
            // Tested before the allocation; the product is formed as a double so that it cannot
            // wrap around.
            checkBudget(static_cast<double>(png.rowBytes) * png.height, budget, source, "an interlaced PNG image held whole");
            whole.resize(png.rowBytes * png.height);
            std::vector<png_bytep> rows(png.height);
            if (!pngReadWhole(png, whole.data(), rows.data())) {
                failPng();
            }
            wholeRow = 0;
        }
    }

    // Value of sample i of a stored row.
    uint32_t stored(const uint8_t *row, size_t i) const {
        // PNG and binary PNM and PAM store 16-bit samples with the high byte first, so bytes 0x12
        // 0x34 give 0x1234 on any host.
        return sampleBytes == 2 ? (uint32_t{row[2 * i]} << 8) | row[2 * i + 1] : row[i];
    }

    // Stored rows to samples: host order, alpha composited on white, values
    // checked against maxval.
    void convert(const uint8_t *in, int count, void *out) {
        const size_t colors = static_cast<size_t>(header.channels());
        const size_t pixels = static_cast<size_t>(header.width) * static_cast<size_t>(count);
        const uint32_t full = static_cast<uint32_t>(header.maxval);
        const bool wide = header.maxval > 255;
        // A maxval of 255 or 65535 fills its storage, so no stored sample can exceed it and the
        // test is skipped.
        const bool check = kind != Kind::png && full != 255 && full != 65535;
        auto *out8 = static_cast<uint8_t *>(out);
        auto *out16 = static_cast<uint16_t *>(out);
        // Stored and output bytes are identical in this case, so the band is copied in one go.
        if (!alpha && !check && !wide) {
            std::memcpy(out8, in, pixels * colors);
            return;
        }
        const size_t d = static_cast<size_t>(depth);
        for (size_t p = 0; p < pixels; ++p) {
            const uint32_t a = alpha ? stored(in, p * d + colors) : full;
            if (check && a > full) fail("sample above maxval");
            for (size_t c = 0; c < colors; ++c) {
                uint32_t v = stored(in, p * d + c);
                if (check && v > full) fail("sample above maxval");
                // Blends with white, which is `full`, and rounds to nearest by adding full / 2.
                // With full 255, black at alpha 128 gives (0 * 128 + 255 * 127 + 127) / 255 = 127.
                if (alpha) v = static_cast<uint32_t>((uint64_t{v} * a + uint64_t{full} * (full - a) + full / 2) / full);
                if (wide) {
                    out16[p * colors + c] = static_cast<uint16_t>(v);
                } else {
                    out8[p * colors + c] = static_cast<uint8_t>(v);
                }
            }
        }
    }

    // Delivers the next `count` rows; the caller has checked count against rowsLeft. If anything
    // throws, rowsLeft is not reduced, although part of `out` may be written and input consumed.
    void rows(int count, void *out) {
        const size_t samples = static_cast<size_t>(header.width) * static_cast<size_t>(header.channels());
        const bool wide = header.maxval > 255;
        switch (kind) {
        case Kind::plain: {
            for (size_t i = 0; i < samples * static_cast<size_t>(count); ++i) {
                uint32_t v;
                // P1 digits need no space between them: "0110" is four pixels, which number()
                // would read as 110. So they are taken one character at a time.
                if (pnmKind == '1') {
                    skipSpace();
                    const int c = bytes->get();
                    if (c != '0' && c != '1') fail("bitmap data cut short or not 0/1");
                    v = c == '1';
                } else {
                    const int64_t n = number();
                    if (n > header.maxval) fail("sample above maxval");
                    v = static_cast<uint32_t>(n);
                }
                if (wide) {
                    static_cast<uint16_t *>(out)[i] = static_cast<uint16_t>(v);
                } else {
                    static_cast<uint8_t *>(out)[i] = static_cast<uint8_t>(v);
                }
            }
            break;
        }
        case Kind::bitmap: {
            // Each row starts on a byte boundary, and the unused low bits of its last byte are
            // ignored. A row of 10 pixels takes 2 bytes, and pixel 9 is bit 6 of the second.
            const size_t rowBytes = (static_cast<size_t>(header.width) + 7) / 8;
            raw.resize(rowBytes);
            auto *out8 = static_cast<uint8_t *>(out);
            for (int y = 0; y < count; ++y) {
                if (bytes->read(raw.data(), rowBytes) != rowBytes) fail("image data cut short");
                for (int x = 0; x < header.width; ++x) {
                    out8[static_cast<size_t>(y) * static_cast<size_t>(header.width) + static_cast<size_t>(x)] =
                        (raw[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
                }
            }
            break;
        }
        case Kind::raw: {
            const size_t stored = static_cast<size_t>(header.width) * static_cast<size_t>(depth) *
                                  static_cast<size_t>(sampleBytes) * static_cast<size_t>(count);
            raw.resize(stored);
            if (bytes->read(raw.data(), stored) != stored) fail(bytes->failed() ? "read error" : "image data cut short");
            convert(raw.data(), count, out);
            break;
        }
        case Kind::png: {
            const size_t stored = png.rowBytes * static_cast<size_t>(count);
            // Only an interlaced image fills `whole`; its rows are already decoded, so this just
            // moves the cursor on.
            if (!whole.empty()) {
                convert(&whole[wholeRow * png.rowBytes], count, out);
                wholeRow += static_cast<size_t>(count);
                break;
            }
            raw.resize(stored);
            if (!pngReadRows(png, raw.data(), count)) failPng();
            convert(raw.data(), count, out);
            break;
        }
        case Kind::none: break;
        }
        rowsLeft -= count;
        // The end of the file is checked along with the last band, so the final readRows call can
        // throw even though its samples are already in `out`.
        if (rowsLeft == 0 && kind == Kind::png) {
            if (!pngFinish(png)) failPng();
        }
    }
};

ImageReader::ImageReader(const std::string &path, const std::string &source) : state_(std::make_unique<State>()) {
    state_->source = source;
    if (path == "-") {
        state_->file = stdin;
    } else {
        state_->file = std::fopen(path.c_str(), "rb");
        if (state_->file == nullptr) {
            throw Failure("cannot open " + path + ": " + std::strerror(errno));
        }
        state_->ownsFile = true;
    }
    state_->bytes = std::make_unique<ByteSource>(state_->file);
}

// The caller keeps ownership of `file` and must leave it open while the reader is in use.
ImageReader::ImageReader(std::FILE *file, const std::string &source) : state_(std::make_unique<State>()) {
    state_->source = source;
    state_->file = file;
    state_->bytes = std::make_unique<ByteSource>(file);
}

// `bytes` is not copied and must outlive the reader.
ImageReader::ImageReader(const Bytes &bytes, const std::string &source) : state_(std::make_unique<State>()) {
    state_->source = source;
    state_->bytes = std::make_unique<ByteSource>(bytes);
}

// libpng is closed first, while the ByteSource it was given still exists.
ImageReader::~ImageReader() {
    pngClose(state_->png);
    if (state_->ownsFile) std::fclose(state_->file);
}

// Moves to the next image; PNM and PAM inputs may hold several in a row. False means the input
// ended cleanly after an image, or that the one image of a PNG has been read. Whitespace and
// comments are allowed before every PNM or PAM header.
bool ImageReader::next(ImageHeader &header) {
    State &s = *state_;
    if (s.rowsLeft > 0) {
        s.fail("the rows of an image were not all read");
    }
    if (s.isPng) {
        return false; // a PNG holds one image
    }
    static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!s.started) {
        s.started = true;
        // One byte is enough to choose, as no PNM or PAM starts with 0x89. It is peeked, not
        // taken, because libpng reads and verifies the whole signature itself.
        if (s.bytes->peek() == pngSignature[0]) {
            s.isPng = true;
            s.openPng();
            s.rowsLeft = s.header.height;
            header = s.header;
            return true;
        }
        s.skipSpace();
        if (s.bytes->peek() < 0) {
            s.fail(s.bytes->failed() ? "read error" : "empty input");
        }
    } else {
        s.skipSpace();
        if (s.bytes->peek() < 0) {
            return false;
        }
    }
    if (s.bytes->get() != 'P') {
        s.fail("not a PNM or PAM image");
    }
    const int kind = s.bytes->get();
    if (kind == '7') {
        s.readPamHeader();
    } else if (kind >= '1' && kind <= '6') {
        s.readPnmHeader(static_cast<char>(kind));
    } else {
        s.fail(std::string("unknown PNM kind P") + static_cast<char>(kind < 0 ? '?' : kind));
    }
    // Binary samples take two bytes once maxval passes 255: 255 still gives one, 256 gives two.
    // openPng sets this itself from the file's depth.
    s.sampleBytes = s.header.maxval > 255 ? 2 : 1;
    s.rowsLeft = s.header.height;
    header = s.header;
    return true;
}

// Takes effect only if called before the first next(), which is where an interlaced PNG is decoded
// and the budget consulted.
void ImageReader::setMemoryBudget(size_t bytes) { state_->budget = bytes; }

// Asking for zero rows does nothing. Before the first next() no rows are left, so any other count
// fails.
void ImageReader::readRows(int count, void *out) {
    if (count < 0 || count > state_->rowsLeft) {
        state_->fail("more rows asked for than the image has");
    }
    if (count > 0) state_->rows(count, out);
}

namespace {

void writeToMemory(png_structp png, png_bytep data, png_size_t count) {
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

// There is nothing to flush, but libpng must be given a function: with a null one it falls back to
// its default, which treats the io pointer as a FILE.
void flushMemory(png_structp) {}

// Encodes a whole image from rows already packed as PNG stores them. On false, `out` may hold a
// partial file and pngMessage has the reason. No local object here has a destructor a jump could
// skip, and png and info are set before setjmp, so they still hold their values after a jump.
bool encodePng(Bytes &out, int width, int height, int bits, int colorType, const uint8_t *packed, size_t rowBytes,
               const Bytes *profile = nullptr) {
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
    if (profile != nullptr && !profile->empty()) {
        png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, profile->data(), static_cast<png_uint_32>(profile->size()));
    }
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, packed + static_cast<size_t>(y) * rowBytes);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

// Reads every image of the input whole, so it suits small inputs.
std::vector<Image> readImages(const Bytes &bytes, const std::string &source) {
    ImageReader reader(bytes, source);
    std::vector<Image> images;
    ImageHeader header;
    while (reader.next(header)) {
        Image image;
        static_cast<ImageHeader &>(image) = header;
        const size_t count = static_cast<size_t>(header.width) * static_cast<size_t>(header.height) *
                             static_cast<size_t>(header.channels());
        image.samples.resize(count);
        if (header.maxval > 255) {
            reader.readRows(header.height, image.samples.data());
        } else {
            // readRows writes bytes when maxval is at most 255, so those samples go through a byte
            // buffer and are widened one by one; reading straight into image.samples would put two
            // samples into each element.
            std::vector<uint8_t> narrow(count);
            reader.readRows(header.height, narrow.data());
            std::copy(narrow.begin(), narrow.end(), image.samples.begin());
        }
        images.push_back(std::move(image));
    }
    return images;
}

// Takes one value per byte and packs them to `bits` each, first pixel in the highest bits. `bits`
// must be 1, 2, 4 or 8, and each value must fit in it, or it would spill into its neighbours.
Bytes writeGrayPng(int width, int height, int bits, const std::vector<uint8_t> &values) {
    const size_t rowBytes = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
    std::vector<uint8_t> packed(rowBytes * static_cast<size_t>(height));
    const int perByte = 8 / bits;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t v = values[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            // With 2 bits there are 4 pixels a byte, and x = 1 gives shift 8 - 2 * 2 = 4, so the
            // value lands in bits 5 and 4. The OR below relies on `packed` starting out as zeros.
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

// `rgb` holds three bytes a pixel with no padding between rows. An empty profile leaves the iCCP
// chunk out.
Bytes writeRgbPng(int width, int height, const std::vector<uint8_t> &rgb, const Bytes &iccProfile) {
    Bytes out;
    if (!encodePng(out, width, height, 8, PNG_COLOR_TYPE_RGB, rgb.data(), static_cast<size_t>(width) * 3, &iccProfile)) {
        throw Failure(std::string("cannot write PNG: ") + pngMessage);
    }
    return out;
}

struct PngRowWriter::State {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // bits 0 stands for 8-bit RGB; any other value is the depth of a gray image.
    int width = 0, height = 0, bits = 0;
    int rowsLeft = 0;
    std::function<void(const uint8_t *, size_t)> out;
    std::exception_ptr outFailed; // what `out` threw: libpng is left by its jump, not by the exception
    std::vector<uint8_t> row;     // one packed row
};

namespace {

// An exception must not pass through libpng's C frames, so it is kept here and thrown again by the
// PngRowWriter method once libpng has returned. Later output is discarded in the meantime, so the
// sink is not called again after it has failed.
void writeToSink(png_structp png, png_bytep data, png_size_t count) {
    auto *state = static_cast<PngRowWriter::State *>(png_get_io_ptr(png));
    if (state->outFailed) {
        return;
    }
    try {
        state->out(data, count);
    } catch (...) {
        state->outFailed = std::current_exception();
    }
}

// The calls that may jump live in functions without objects to destroy.
bool pngStart(PngRowWriter::State &s) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_write_fn(s.png, &s, writeToSink, flushMemory);
    png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height),
                 s.bits == 0 ? 8 : s.bits, s.bits == 0 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s.png, s.info);
    return true;
}

// Writes the one row prepared in s.row; libpng may hold back compressed data, so the sink is not
// necessarily called for every row.
bool pngRow(PngRowWriter::State &s) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_write_row(s.png, s.row.data());
    return true;
}

bool pngEnd(PngRowWriter::State &s) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_write_end(s.png, nullptr);
    return true;
}

} // namespace

// The signature and header chunks go to `out` during construction, so an error of the sink can
// already surface here.
PngRowWriter::PngRowWriter(int width, int height, int bits, std::function<void(const uint8_t *, size_t)> out)
    : state_(std::make_unique<State>()) {
    State &s = *state_;
    s.width = width;
    s.height = height;
    s.bits = bits;
    s.rowsLeft = height;
    s.out = std::move(out);
    s.row.resize(bits == 0 ? static_cast<size_t>(width) * 3 : (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8);
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    s.info = s.png != nullptr ? png_create_info_struct(s.png) : nullptr;
    if (s.info == nullptr) {
        // A constructor that throws gets no destructor call, so the libpng structs are released by
        // hand on both failure paths.
        png_destroy_write_struct(&s.png, &s.info);
        throw Failure("cannot write PNG: out of memory");
    }
    if (!pngStart(s) || s.outFailed) {
        png_destroy_write_struct(&s.png, &s.info);
        if (s.outFailed) std::rethrow_exception(s.outFailed);
        throw Failure(std::string("cannot write PNG: ") + pngMessage);
    }
}

// Frees libpng's memory without completing the image; the end chunk is written by finish() alone.
PngRowWriter::~PngRowWriter() {
    if (state_->png != nullptr) png_destroy_write_struct(&state_->png, &state_->info);
}

// `values` holds three bytes a pixel for RGB and one for gray, whatever the gray depth. Too many
// rows are refused before any is written. If a row fails, rowsLeft keeps its old count, so
// finish() cannot succeed afterwards.
void PngRowWriter::writeRows(const uint8_t *values, int count) {
    State &s = *state_;
    if (count > s.rowsLeft) throw Failure("cannot write PNG: more rows than the image has");
    const size_t width = static_cast<size_t>(s.width);
    for (int y = 0; y < count; ++y) {
        if (s.bits == 0) {
            std::copy(values + static_cast<size_t>(y) * width * 3, values + static_cast<size_t>(y + 1) * width * 3,
                      s.row.begin());
        } else {
            // Packed as writeGrayPng packs its rows.
            std::fill(s.row.begin(), s.row.end(), 0);
            const int perByte = 8 / s.bits;
            const uint8_t *line = values + static_cast<size_t>(y) * width;
            for (size_t x = 0; x < width; ++x) {
                const int shift = 8 - s.bits * (static_cast<int>(x % static_cast<size_t>(perByte)) + 1);
                s.row[x / static_cast<size_t>(perByte)] |= static_cast<uint8_t>(line[x] << shift);
            }
        }
        if (!pngRow(s)) throw Failure(std::string("cannot write PNG: ") + pngMessage);
        if (s.outFailed) std::rethrow_exception(s.outFailed);
    }
    s.rowsLeft -= count;
}

// Must be called after the last row, since the end chunk is written here. It refuses while rows
// are missing, and it reports a sink failure that happens during these last bytes.
void PngRowWriter::finish() {
    State &s = *state_;
    if (s.rowsLeft != 0) throw Failure("cannot write PNG: rows missing");
    if (!pngEnd(s)) throw Failure(std::string("cannot write PNG: ") + pngMessage);
    if (s.outFailed) std::rethrow_exception(s.outFailed);
}

} // namespace inkband::frontend
