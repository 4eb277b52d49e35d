/*
 * Turns a file or standard input into pages of pixel rows behind one interface: openDocument
 * recognises the format by its first bytes and returns a reader, whose next() gives a page's
 * header and whose readRows() then fills rows from the top down. JPEG, TIFF and raster are decoded
 * here with their libraries, while PNG and PNM are passed to ImageReader. PDF and PostScript run
 * through a Ghostscript child whose raster is read from a pipe; plain text is first laid out by
 * paps. Readers own their file and children, and errors come out as exceptions.
 */
#include "documents.h"

#include "raster_input.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <vector>

#ifdef INKBAND_HAVE_CUPS_RASTER
#include <cups/raster.h>
#endif

#ifndef INKBAND_GHOSTSCRIPT
// Child starts it with execv, which does not search PATH, so a build that sets another value has
// to give a path and not a bare name.
#define INKBAND_GHOSTSCRIPT "/usr/bin/gs"
#endif

namespace inkband::frontend {

// The names are worded to follow "a " in messages. There is no default label, so that a compiler
// can warn about an enumerator without a case; `unknown` leaves the switch for the general phrase.
const char *formatName(DocumentFormat format) {
    switch (format) {
    case DocumentFormat::pdf: return "PDF";
    case DocumentFormat::postscript: return "PostScript";
    case DocumentFormat::text: return "plain text";
    case DocumentFormat::jpeg: return "JPEG image";
    case DocumentFormat::png: return "PNG image";
    case DocumentFormat::tiff: return "TIFF image";
    case DocumentFormat::pnm: return "PNM or PAM image";
    case DocumentFormat::raster: return "PWG, CUPS or Apple raster";
    case DocumentFormat::unknown: break;
    }
    return "document of unknown format";
}

// Looks at signatures only and does not return `text`: plain text has none, so it comes back as
// `unknown` and openDocument has isText look through the file. Each test checks the length first,
// so a short or empty head matches nothing it cannot hold.
DocumentFormat sniffFormat(const uint8_t *head, size_t length) {
    const auto starts = [&](const char *bytes, size_t n) { return length >= n && std::memcmp(head, bytes, n) == 0; };
    if (starts("%PDF-", 5)) return DocumentFormat::pdf;
    if (starts("%!", 2)) return DocumentFormat::postscript;
    if (starts("\xFF\xD8\xFF", 3)) return DocumentFormat::jpeg;
    if (starts("\x89PNG\r\n\x1A\n", 8)) return DocumentFormat::png;
    // The lengths are given by hand because these signatures contain a NUL, at which a string
    // function would stop.
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return DocumentFormat::tiff;
    for (const char *sync : {"RaSt", "tSaR", "RaS2", "2SaR", "RaS3", "3SaR"}) {
        if (starts(sync, 4)) return DocumentFormat::raster;
    }
    // The eighth byte compared is the literal's own terminating NUL, which belongs to the
    // signature.
    if (starts("UNIRAST", 8)) return DocumentFormat::raster; // Apple raster, which libcups reads too
    if (length >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return DocumentFormat::pnm;
    return DocumentFormat::unknown;
}

namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The length of the valid UTF-8 without NULs that `bytes` start with.
size_t plainTextPrefix(const uint8_t *bytes, size_t length) {
    size_t i = 0;
    while (i < length) {
        const uint8_t c = bytes[i];
        if (c < 0x80) {
            if (c == 0) return i;
            ++i;
            continue;
        }
        // The sequence's length and the range of its second byte (which
        // rules out overlong forms, surrogates and code points past U+10FFFF).
        size_t n = 0;
        uint8_t low = 0x80, high = 0xBF;
        // Starts at C2 because C0 and C1 could only begin overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            // E0 80 80 would spell NUL in three bytes, and ED A0 80 is the surrogate U+D800.
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            // F0 8F BF BF would be U+FFFF in four bytes; F4 90 80 80 would be U+110000, one past
            // the end.
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return i;
        }
        // The length is tested first, so that the second byte is read only when the whole sequence
        // lies inside the buffer; a sequence cut off by the end stops the prefix at its lead byte.
        if (i + n > length || bytes[i + 1] < low || bytes[i + 1] > high) return i;
        for (size_t k = 2; k < n; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return i;
        }
        i += n;
    }
    return length;
}

const char *const formatsRead = "PDF, PostScript, UTF-8 text, JPEG, PNG, TIFF, PNM/PAM, PWG and CUPS raster are";

// What a document that is no format read here was found to be: its first
// bytes and where it stops being text.
std::string unknownFormat(const uint8_t *bytes, size_t length, size_t textLength, uint8_t stop) {
    if (length == 0) return "an empty file";
    std::string head;
    for (size_t i = 0; i < std::min<size_t>(length, 8); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
        head += hex;
    }
    // `stop` is the byte at textLength. Text can end either at a NUL or at a malformed sequence,
    // whose lead byte is not 0, so the value tells the two apart.
    const std::string why = stop == 0 ? "a NUL byte" : "bytes that are not UTF-8";
    return "binary data (beginning " + head + "..., " + why + " at offset " + std::to_string(textLength) +
           "), which is no document read here (" + formatsRead + ")";
}

} // namespace

// An empty buffer counts as text here, unlike in isText, which answers false for an empty file.
bool isPlainText(const uint8_t *bytes, size_t length) { return plainTextPrefix(bytes, length) == length; }

namespace {

// ---- PNG, PNM and PAM ----------------------------------------------------------

class ImageDocument : public DocumentReader {
public:
    // reader_ takes the raw FILE, so file_ has to be declared before it: members are built in that
    // order and destroyed in reverse, which keeps the file open as long as the reader.
    ImageDocument(FilePtr file, const std::string &source, DocumentFormat format, size_t budget)
        : file_(std::move(file)), reader_(file_.get(), source) {
        format_ = format;
        reader_.setMemoryBudget(budget);
    }
    bool next(ImageHeader &header) override { return reader_.next(header); }
    void readRows(int count, void *out) override { reader_.readRows(count, out); }

private:
    FilePtr file_;
    ImageReader reader_;
};

// ---- JPEG ----------------------------------------------------------------------

struct JpegError {
    // Has to stay the first member: libjpeg knows only the jpeg_error_mgr, and the callbacks cast
    // its address back to the whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
    bool endsEarly = false;
};

// Takes the place of libjpeg's own handler, which would end the process. It must not return, so it
// keeps the message and jumps to the last setjmp; each wrapper below therefore sets its own jump
// point before it calls libjpeg.
void jpegExit(j_common_ptr info) {
    auto *error = reinterpret_cast<JpegError *>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

// Negative levels are warnings. Only the one for data that ran out is noted, as libjpeg goes on
// after it with made-up data and the call still succeeds; other warnings and traces are dropped.
void jpegMessage(j_common_ptr info, int level) {
    auto *error = reinterpret_cast<JpegError *>(info->err);
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) error->endsEarly = true;
}

// The EXIF orientation (1 .. 8) of an APP1 marker, 1 when it has none.
int exifOrientation(const jpeg_saved_marker_ptr markers) {
    for (jpeg_saved_marker_ptr m = markers; m != nullptr; m = m->next) {
        // The 14 bytes are the 6 of the "Exif" mark and the 8 of the TIFF header, so the header
        // can be read without a further check. A marker that does not match is passed over, as
        // APP1 also carries other data, such as XMP.
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
        const uint8_t *tiff = m->data + 6;
        const size_t size = m->data_length - 6;
        const bool little = tiff[0] == 'I';
        const auto u16 = [&](size_t at) -> unsigned {
            // An offset beyond the marker reads as 0, so damaged offsets or entry counts match no
            // tag instead of reaching past the data.
            return at + 2 > size ? 0 : little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
        };
        const auto u32 = [&](size_t at) -> size_t { return little ? u16(at) | size_t{u16(at + 2)} << 16 : size_t{u16(at)} << 16 | u16(at + 2); };
        const size_t ifd = u32(4);
        const unsigned entries = u16(ifd);
        for (unsigned i = 0; i < entries; ++i) {
            // A directory is a 2-byte count and then 12-byte entries: with the directory at 8,
            // entry 1 starts at 8 + 2 + 12 = 22.
            const size_t entry = ifd + 2 + 12 * size_t{i};
            if (u16(entry) == 0x0112) {
                // The value follows the tag (2 bytes), type (2) and count (4), hence offset 8. A
                // value outside 1 to 8 is taken as 1.
                const unsigned value = u16(entry + 8);
                return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
            }
        }
    }
    return 1;
}

struct JpegState {
    jpeg_decompress_struct info{};
    JpegError error;
    // Tells the destructor whether there is a decompressor to destroy: an error inside
    // jpeg_create_decompress jumps out before this is set.
    bool created = false;
    size_t budget = 0;
};

// The calls that may jump live in functions without objects to destroy.
bool jpegOpen(JpegState &s, std::FILE *file) {
    s.info.err = jpeg_std_error(&s.error.manager);
    s.error.manager.error_exit = jpegExit;
    s.error.manager.emit_message = jpegMessage;
    if (setjmp(s.error.jump)) return false;
    jpeg_create_decompress(&s.info);
    s.created = true;
    // The field is a long, which may have 32 bits, so a larger budget is cut to 2^31 - 1.
    s.info.mem->max_memory_to_use = static_cast<long>(std::min<size_t>(s.budget, 0x7fffffff));
    jpeg_stdio_src(&s.info, file);
    // Markers are kept only when asked for before the header is read: APP1 holds the EXIF
    // orientation, APP2 the ICC profile.
    jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&s.info, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(&s.info, TRUE);
    return true;
}

// The profile comes from malloc and goes to the caller, who frees it also when this returns false,
// since the start may fail after the profile was read.
bool jpegStart(JpegState &s, bool *profile, JOCTET **profileData, unsigned *profileLength) {
    if (setjmp(s.error.jump)) return false;
    *profile = jpeg_read_icc_profile(&s.info, profileData, profileLength);
    // libjpeg turns YCCK into CMYK but does not turn CMYK into RGB, so four-colour images stay
    // CMYK. The choice has to be made between the header and the start.
    switch (s.info.jpeg_color_space) {
    case JCS_GRAYSCALE: s.info.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: s.info.out_color_space = JCS_CMYK; break;
    default: s.info.out_color_space = JCS_RGB; break;
    }
    jpeg_start_decompress(&s.info);
    return true;
}

bool jpegRows(JpegState &s, uint8_t *out, int count, size_t rowBytes) {
    if (setjmp(s.error.jump)) return false;
    for (int y = 0; y < count;) {
        JSAMPROW row = out + static_cast<size_t>(y) * rowBytes;
        y += static_cast<int>(jpeg_read_scanlines(&s.info, &row, 1));
    }
    return true;
}

bool jpegFinish(JpegState &s) {
    if (setjmp(s.error.jump)) return false;
    jpeg_finish_decompress(&s.info);
    return true;
}

class JpegDocument : public DocumentReader {
public:
    JpegDocument(FilePtr file, const std::string &source, size_t budget) : file_(std::move(file)), source_(source) {
        format_ = DocumentFormat::jpeg;
        state_.budget = budget;
    }
    ~JpegDocument() override {
        if (state_.created) jpeg_destroy_decompress(&state_.info);
    }

    bool next(ImageHeader &header) override {
        if (started_) return false;
        started_ = true;
        if (!jpegOpen(state_, file_.get())) fail();
        const jpeg_decompress_struct &info = state_.info;
        // Two bytes for each coefficient: 4000 x 3000 pixels of three components need 72,000,000.
        // The leading 2.0 makes the product a double, so large sizes cannot wrap around.
        if (info.progressive_mode) {
            // The whole image's coefficients are held until the last scan.
            checkBudget(2.0 * info.image_width * info.image_height * info.num_components, state_.budget, source_,
                        "a progressive JPEG image");
        }
        bool hasProfile = false;
        JOCTET *profile = nullptr;
        unsigned profileLength = 0;
        if (!jpegStart(state_, &hasProfile, &profile, &profileLength)) {
            std::free(profile); // read before libjpeg refused the start
            fail();
        }
        header_ = ImageHeader{};
        header_.width = static_cast<int>(info.output_width);
        header_.height = static_cast<int>(info.output_height);
        header_.color = info.out_color_space == JCS_GRAYSCALE ? ColorKind::gray
                        : info.out_color_space == JCS_CMYK    ? ColorKind::cmyk
                                                              : ColorKind::rgb;
        header_.inkValues = header_.color == ColorKind::cmyk;
        if (hasProfile && profile != nullptr) {
            header_.iccProfile.assign(profile, profile + profileLength);
        }
        std::free(profile);
        // Without a unit the densities only give the pixels' proportions, so no resolution is set.
        // Unit 2 is per centimetre: 118 becomes 118 * 2.54 = 299.72 per inch.
        if (info.saw_JFIF_marker && info.X_density > 0 && info.Y_density > 0 && info.density_unit != 0) {
            const double perInch = info.density_unit == 2 ? 2.54 : 1.0;
            header_.resolutionX = info.X_density * perInch;
            header_.resolutionY = info.Y_density * perInch;
        }
        header_.orientation = exifOrientation(info.marker_list);
        // Adobe's CMYK JPEGs store 255 - ink.
        inverted_ = header_.color == ColorKind::cmyk && info.saw_Adobe_marker;
        rowsLeft_ = header_.height;
        header = header_;
        return true;
    }

    void readRows(int count, void *out) override {
        if (count > rowsLeft_) throw Failure(source_ + ": more rows asked for than the JPEG image has");
        const size_t rowBytes = static_cast<size_t>(header_.width) * static_cast<size_t>(header_.channels());
        auto *bytes = static_cast<uint8_t *>(out);
        if (!jpegRows(state_, bytes, count, rowBytes)) fail();
        // libjpeg fills in the rows missing from a cut file and reports success, so the flag from
        // jpegMessage has to be looked at after each read.
        if (state_.error.endsEarly) throw Failure(source_ + ": a JPEG image that ends early");
        if (inverted_) {
            for (size_t i = 0; i < rowBytes * static_cast<size_t>(count); ++i) bytes[i] = static_cast<uint8_t>(255 - bytes[i]);
        }
        rowsLeft_ -= count;
        if (rowsLeft_ == 0 && !jpegFinish(state_)) fail();
    }

private:
    [[noreturn]] void fail() const {
        if (state_.error.endsEarly) throw Failure(source_ + ": a JPEG image that ends early");
        throw Failure(source_ + ": a JPEG image that libjpeg could not read: " + state_.error.message);
    }

    FilePtr file_;
    std::string source_;
    JpegState state_;
    ImageHeader header_;
    bool started_ = false;
    bool inverted_ = false;
    int rowsLeft_ = 0;
};

// ---- TIFF ----------------------------------------------------------------------

int tiffError(TIFF *, void *data, const char *module, const char *format, va_list args) {
    // `data` is the message_ of the TiffDocument. Only the first message is kept and later ones
    // are dropped; the return value 1 tells libtiff that the error is dealt with, so its global
    // handler prints nothing.
    auto *message = static_cast<std::string *>(data);
    if (message->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        *message = std::string(module ? module : "libtiff") + ": " + text;
    }
    return 1;
}

int tiffWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

class TiffDocument : public DocumentReader {
public:
    TiffDocument(FilePtr file, const std::string &source, size_t budget)
        : file_(std::move(file)), source_(source), budget_(budget) {
        format_ = DocumentFormat::tiff;
        TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
        // libtiff keeps the address of message_, so the object must not move while the file is
        // open.
        TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &message_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(budget));
        // TIFFClose closes the descriptor it was given and fclose closes the one of file_; the
        // duplicate gives each its own. Both share one file position, which is set to the start
        // first.
        const int fd = dup(fileno(file_.get()));
        lseek(fd, 0, SEEK_SET);
        // The "m" turns memory mapping off, so a file that shrinks while it is read gives a read
        // error and not a signal.
        tiff_ = TIFFFdOpenExt(fd, source.c_str(), "rm", options);
        TIFFOpenOptionsFree(options);
        if (tiff_ == nullptr) {
            // A failed open leaves the duplicate to the caller. The destructor does not run for an
            // object whose constructor throws, so it is closed here.
            close(fd);
            fail("could not open");
        }
    }
    ~TiffDocument() override {
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }

    bool next(ImageHeader &header) override {
        // Opening has already read the first directory, so only later calls move on; each
        // directory is a page.
        if (started_ && !TIFFReadDirectory(tiff_)) return false;
        started_ = true;
        uint32_t width = 0, height = 0;
        // TIFFGetField leaves a variable alone when the tag is absent, so these values stand for
        // missing tags; a missing width or height stays 0 and is refused below.
        uint16_t samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
        uint16_t orientation = ORIENTATION_TOPLEFT, unit = RESUNIT_INCH, extraCount = 0;
        uint16_t *extra = nullptr;
        float resX = 0, resY = 0;
        TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ORIENTATION, &orientation);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        header_ = ImageHeader{};
        if (photometric == PHOTOMETRIC_YCBCR) {
            // Makes libtiff convert JPEG-compressed YCbCr to RGB while decoding. It comes before
            // the row and tile sizes are asked for, as they depend on it.
            TIFFSetField(tiff_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            photometric = PHOTOMETRIC_RGB;
        }
        switch (photometric) {
        case PHOTOMETRIC_MINISWHITE: header_.inkValues = true; [[fallthrough]];
        case PHOTOMETRIC_MINISBLACK: header_.color = ColorKind::gray; break;
        case PHOTOMETRIC_RGB: header_.color = ColorKind::rgb; break;
        case PHOTOMETRIC_SEPARATED: header_.color = ColorKind::cmyk; header_.inkValues = true; break;
        default: fail("photometric interpretation " + std::to_string(photometric) + " is not read (gray, RGB and CMYK are)");
        }
        const int colors = header_.channels();
        if (width == 0 || height == 0 || width > 1'000'000 || height > 1'000'000) {
            fail("bad size " + std::to_string(width) + " x " + std::to_string(height));
        }
        // One sample beyond the colours is allowed and taken as alpha; bilevel images have exactly
        // one sample. readRows has a branch for each of the three depths let through here.
        if (planar != PLANARCONFIG_CONTIG || samples < colors || samples > colors + 1 ||
            !(bits == 8 || bits == 16 || (bits == 1 && samples == 1))) {
            fail(std::to_string(samples) + " samples of " + std::to_string(bits) +
                 " bits per pixel, planar " + std::to_string(planar) + "; only interleaved 8- and 16-bit samples and bilevel images are read");
        }
        header_.width = static_cast<int>(width);
        header_.height = static_cast<int>(height);
        header_.maxval = bits == 16 ? 65535 : bits == 8 ? 255 : 1;
        alpha_ = samples == colors + 1;
        bits_ = bits;
        samples_ = samples;
        if (TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &resX) && TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &resY)) {
            TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
            // A centimetre unit turns 118.11 into about 300 per inch; a file that declares no unit
            // gives 0.
            const double perInch = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
            header_.resolutionX = resX * perInch;
            header_.resolutionY = resY * perInch;
        }
        header_.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
        uint32_t profileLength = 0;
        void *profile = nullptr;
        if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &profileLength, &profile) && profile != nullptr) {
            header_.iccProfile.assign(static_cast<uint8_t *>(profile), static_cast<uint8_t *>(profile) + profileLength);
        }
        tiled_ = TIFFIsTiled(tiff_);
        // One row as the file stores it, with any alpha. Its size is also the distance between
        // rows in tileRow_.
        stored_.assign(static_cast<size_t>(TIFFScanlineSize(tiff_)), 0);
        if (tiled_) {
            uint32_t tileWidth = 0, tileHeight = 0;
            TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
            TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileHeight);
            if (tileWidth == 0 || tileHeight == 0) fail("bad tile size");
            tileWidth_ = tileWidth;
            tileHeight_ = tileHeight;
            // Tiles at the right edge are counted whole: 1000 pixels in tiles of 256 take 4 tiles,
            // or 1024 columns, so 256 rows of 3 one-byte samples need 786,432 bytes. This is
            // checked before the buffers are made.
            const double band = static_cast<double>(tileHeight) * ((width + tileWidth - 1) / tileWidth) * tileWidth *
                                samples * std::max<int>(1, bits / 8);
            checkBudget(band, budget_, source_, "a row of TIFF tiles");
            tileRow_.assign(static_cast<size_t>(TIFFScanlineSize(tiff_)) * tileHeight, 0);
            tile_.assign(static_cast<size_t>(TIFFTileSize(tiff_)), 0);
            // A page after the first would otherwise find the previous page's tiles under the same
            // row number.
            bandTop_ = -1;
        }
        row_ = 0;
        header = header_;
        return true;
    }

    void readRows(int count, void *out) override {
        const size_t colors = static_cast<size_t>(header_.channels());
        const size_t width = static_cast<size_t>(header_.width);
        // row_ carries on from call to call, so a page can be read in pieces. Rows are written
        // without gaps and without alpha, the sample size being two bytes only for 16-bit images.
        for (int y = 0; y < count; ++y, ++row_) {
            if (row_ >= header_.height) throw Failure(source_ + ": more rows asked for than the TIFF image has");
            const uint8_t *line = storedRow(static_cast<uint32_t>(row_));
            if (bits_ == 16) {
                auto *to = static_cast<uint16_t *>(out) + static_cast<size_t>(y) * width * colors;
                const auto *from = reinterpret_cast<const uint16_t *>(line);
                for (size_t x = 0; x < width; ++x) {
                    // The alpha sample stands after the colours; without one the pixel is opaque.
                    const uint32_t a = alpha_ ? from[x * samples_ + colors] : 65535;
                    for (size_t c = 0; c < colors; ++c) {
                        to[x * colors + c] = alphaOnWhite(from[x * samples_ + c], a, 65535);
                    }
                }
            } else if (bits_ == 8) {
                auto *to = static_cast<uint8_t *>(out) + static_cast<size_t>(y) * width * colors;
                for (size_t x = 0; x < width; ++x) {
                    const uint32_t a = alpha_ ? line[x * samples_ + colors] : 255;
                    for (size_t c = 0; c < colors; ++c) to[x * colors + c] = static_cast<uint8_t>(alphaOnWhite(line[x * samples_ + c], a, 255));
                }
            } else {
                auto *to = static_cast<uint8_t *>(out) + static_cast<size_t>(y) * width;
                // Eight pixels a byte, the leftmost in the highest bit: x = 10 is byte 1 shifted
                // right by 5.
                for (size_t x = 0; x < width; ++x) to[x] = (line[x / 8] >> (7 - x % 8)) & 1;
            }
        }
    }

private:
    // A sample over white: a colour that counts ink loses it where the
    // pixel is transparent.
    uint16_t alphaOnWhite(uint32_t v, uint32_t a, uint32_t full) const {
        if (a == full) return static_cast<uint16_t>(v);
        const uint32_t white = header_.inkValues ? 0 : full;
        // Half of `full` is added to round to nearest. A value of 100 at alpha 128 of 255 becomes
        // (12800 + 32385 + 127) / 255 = 177 on white, and as ink (12800 + 127) / 255 = 50.
        return static_cast<uint16_t>((uint64_t{v} * a + uint64_t{white} * (full - a) + full / 2) / full);
    }

    const uint8_t *storedRow(uint32_t y) {
        if (!tiled_) {
            // TIFFReadScanline needs rising row numbers with compressed data, which row_ gives
            // within a page.
            if (TIFFReadScanline(tiff_, stored_.data(), y, 0) < 0) fail(message_.empty() ? "a row could not be read" : message_);
            return stored_.data();
        }
        // The first row of the tiles that hold y: at tile height 256, row 300 gives 256. A row of
        // tiles is decoded once and then serves all the image rows in it.
        const uint32_t top = y - y % tileHeight_;
        if (static_cast<int64_t>(top) != bandTop_) {
            const size_t lineBytes = stored_.size();
            const size_t pixelBytes = static_cast<size_t>(samples_) * static_cast<size_t>(bits_ / 8);
            for (uint32_t x = 0; x < static_cast<uint32_t>(header_.width); x += tileWidth_) {
                if (TIFFReadTile(tiff_, tile_.data(), x, top, 0, 0) < 0) fail(message_.empty() ? "a tile could not be read" : message_);
                // The last tile may reach past the right edge and is cut there: at width 1000 the
                // tile at 768 gives 232 columns.
                const size_t columns = std::min<size_t>(tileWidth_, static_cast<size_t>(header_.width) - x);
                for (uint32_t r = 0; r < tileHeight_; ++r) {
                    std::memcpy(&tileRow_[r * lineBytes + x * pixelBytes], &tile_[r * tileWidth_ * pixelBytes], columns * pixelBytes);
                }
            }
            bandTop_ = top;
        }
        return &tileRow_[(y - top) * stored_.size()];
    }

    [[noreturn]] void fail(const std::string &what) const {
        // storedRow passes libtiff's own message in `what`, so a truncated file can be told from a
        // damaged one by these phrases of libtiff.
        if (what.find("end of file") != std::string::npos || what.find("Read error") != std::string::npos) {
            throw Failure(source_ + ": a TIFF image that ends early (" + what + ")");
        }
        throw Failure(source_ + ": a TIFF image that libtiff could not read: " + (message_.empty() ? what : what + " (" + message_ + ")"));
    }

    FilePtr file_;
    std::string source_;
    size_t budget_;
    std::string message_;
    TIFF *tiff_ = nullptr;
    ImageHeader header_;
    bool started_ = false, alpha_ = false, tiled_ = false;
    int bits_ = 8, samples_ = 1, row_ = 0;
    uint32_t tileWidth_ = 0, tileHeight_ = 0;
    int64_t bandTop_ = -1;
    std::vector<uint8_t> stored_, tileRow_, tile_;
};

// ---- PWG and CUPS raster ---------------------------------------------------------

#ifdef INKBAND_HAVE_CUPS_RASTER

// Where a raster's bytes come from: a file, or the pipe of a child that may
// stay silent (polled, with the job's cancellation) and is held to a number
// of bytes.
struct RasterInput {
    // Set for a file, which is read directly; the fields from fd on serve only the pipe of a
    // child.
    std::FILE *file = nullptr;
    int fd = -1;
    std::function<bool()> cancelled;
    int idleSeconds = 120;
    unsigned long long byteLimit = 0; // 0: any number
    unsigned long long bytesRead = 0;
    // libcups sees the same -1 for each of these, so the flags carry the reason for the stop to
    // the reader's owner.
    bool wasCancelled = false;
    bool timedOut = false;
    bool overflowed = false;
};

ssize_t readRasterInput(void *context, unsigned char *buffer, size_t length) {
    auto &input = *static_cast<RasterInput *>(context);
    if (input.file != nullptr) return static_cast<ssize_t>(std::fread(buffer, 1, length, input.file));
    // `idle` starts at 0 with each call, so the limit is on one silence and not on the whole
    // reading.
    for (int idle = 0;;) {
        if (input.cancelled && input.cancelled()) {
            input.wasCancelled = true;
            return -1;
        }
        pollfd poller{input.fd, POLLIN, 0};
        // Waits at most a quarter of a second, so that a cancellation is noticed while the child
        // is silent.
        const int ready = poll(&poller, 1, 250);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // Four polls make a second: 120 s of silence are 480 empty polls.
            if (++idle >= input.idleSeconds * 4) {
                input.timedOut = true;
                return -1;
            }
            continue;
        }
        const ssize_t got = read(input.fd, buffer, length);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) {
            input.bytesRead += static_cast<unsigned long long>(got);
            if (input.byteLimit > 0 && input.bytesRead > input.byteLimit) {
                input.overflowed = true;
                return -1;
            }
        }
        return got;
    }
}

struct RasterCloser {
    void operator()(cups_raster_t *raster) const { cupsRasterClose(raster); }
};

// The pages of a raster stream, a line at a time.
class RasterPages {
public:
    RasterPages(RasterInput &input, const std::string &source) : source_(source) {
        // libcups keeps the address of `input`, which must outlive this object, and reads the sync
        // word at once, so for a child this waits for its first output.
        raster_.reset(cupsRasterOpenIO(readRasterInput, &input, CUPS_RASTER_READ));
    }

    bool opened() const { return raster_ != nullptr; }

    bool next(ImageHeader &image, const std::string &format) {
        // False both at the end of the stream and on a header that cannot be read; the owner has
        // to find out which from the page count or the child.
        if (!raster_ || !cupsRasterReadHeader2(raster_.get(), &header_)) return false;
        ++page_;
        const std::string where = source_ + ", page " + std::to_string(page_);
        image = ImageHeader{};
        // The colour space as the number the file holds: a value outside
        // the enumeration is refused, not loaded as one of it.
        unsigned colorSpace = 0;
        static_assert(sizeof colorSpace == sizeof header_.cupsColorSpace);
        std::memcpy(&colorSpace, &header_.cupsColorSpace, sizeof colorSpace);
        switch (colorSpace) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW: image.color = ColorKind::gray; break;
        case CUPS_CSPACE_K:
            image.color = ColorKind::gray;
            // Black counts ink, so 0 is paper, the reverse of the two gray spaces above.
            image.inkValues = true;
            break;
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB: image.color = ColorKind::rgb; break;
        case CUPS_CSPACE_CMYK: image.color = ColorKind::cmyk; break;
        default:
            throw Failure(where + ": a " + format + " in colour space " + std::to_string(colorSpace) +
                          ", which is not read (gray, black, RGB and CMYK are)");
        }
        const unsigned bits = header_.cupsBitsPerColor;
        const unsigned channels = static_cast<unsigned>(image.channels());
        // Chunked means that the channels of a pixel lie side by side, the order that readRows
        // passes on as it is.
        if ((bits != 8 && bits != 16) || header_.cupsColorOrder != CUPS_ORDER_CHUNKED ||
            header_.cupsBitsPerPixel != bits * channels) {
            throw Failure(where + ": a " + format + " of " + std::to_string(bits) + " bits per colour, " +
                          std::to_string(header_.cupsBitsPerPixel) +
                          " per pixel; only chunked 8- and 16-bit rasters are read");
        }
        // readRows uses cupsBytesPerLine as the step through the caller's buffer, so it must be
        // exactly a packed row: 2480 RGB pixels of 8 bits are 7440 bytes. The bound on the width
        // comes first and keeps the product within an unsigned int.
        if (header_.cupsWidth == 0 || header_.cupsHeight == 0 || header_.cupsWidth > 65535 ||
            header_.cupsHeight > 1000000 || header_.cupsBytesPerLine != header_.cupsWidth * channels * bits / 8) {
            throw Failure(where + ": a " + format + " of bad size " + std::to_string(header_.cupsWidth) + " x " +
                          std::to_string(header_.cupsHeight) + ", " + std::to_string(header_.cupsBytesPerLine) +
                          " bytes per line");
        }
        image.width = static_cast<int>(header_.cupsWidth);
        image.height = static_cast<int>(header_.cupsHeight);
        image.maxval = bits == 8 ? 255 : 65535;
        image.resolutionX = header_.HWResolution[0];
        image.resolutionY = header_.HWResolution[1];
        row_ = 0;
        return true;
    }

    void readRows(int count, void *out, const std::string &format) {
        const unsigned length = header_.cupsBytesPerLine;
        for (int y = 0; y < count; ++y, ++row_) {
            // libcups hands 16-bit samples over in the machine's order.
            if (row_ >= header_.cupsHeight ||
                cupsRasterReadPixels(raster_.get(), static_cast<unsigned char *>(out) + static_cast<size_t>(y) * length, length) != length) {
                throw Failure(source_ + ", page " + std::to_string(page_) + ": a " + format + " that ends early (at line " +
                              std::to_string(row_) + " of " + std::to_string(header_.cupsHeight) + ")");
            }
        }
    }

    int pages() const { return page_; }

private:
    std::string source_;
    std::unique_ptr<cups_raster_t, RasterCloser> raster_;
    cups_page_header2_t header_{};
    int page_ = 0;
    unsigned row_ = 0;
};

class RasterDocument : public DocumentReader {
public:
    // Members are built in the order of declaration, so input() can fill input_ before pages_
    // opens the raster on it; pages_ has to stay behind file_ and input_.
    RasterDocument(FilePtr file, const std::string &source) : file_(std::move(file)), source_(source), pages_(input(), source) {
        format_ = DocumentFormat::raster;
        if (!pages_.opened()) throw Failure(source + ": a PWG, CUPS or Apple raster that libcups could not open");
    }
    bool next(ImageHeader &header) override {
        if (pages_.next(header, formatName(format_))) return true;
        if (pages_.pages() == 0) throw Failure(source_ + ": a PWG, CUPS or Apple raster that holds no page");
        return false;
    }
    void readRows(int count, void *out) override { pages_.readRows(count, out, formatName(format_)); }

private:
    RasterInput &input() {
        input_.file = file_.get();
        return input_;
    }

    FilePtr file_;
    std::string source_;
    RasterInput input_;
    RasterPages pages_;
};

// ---- PDF through Ghostscript ------------------------------------------------------

std::string points(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// An unlinked temporary file (gone with its descriptor, whatever becomes of
// this process), or -1.
int temporaryFile(const char *prefix) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkostemp writes the name it found over the X's, so it needs a writable buffer that ends in
    // NUL.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) unlink(path.data());
    return fd;
}

// In the child, before exec: no capability (a server run as root has them
// all; the printer application's service has given up its own at start)
// and no way to gain one.  The child keeps the server's groups: the service
// has dropped shadow from them at start and keeps lp alone.
void dropPrivileges() {
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the call takes two structures, for the lower and the upper 32 capabilities;
    // zeros drop the effective, permitted and inheritable sets.
    __user_cap_data_struct none[2]{};
    syscall(SYS_capset, &header, none);
    // Keeps set-user-ID programs and file capabilities from giving any back at a later exec.
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

// A program run as a child: descriptors 0 .. 3 as given (-1: /dev/null on
// 0, nothing on 3), its messages in an unlinked temporary file on 2.  It
// has a process group of its own, dies with its parent, takes SIGPIPE as a
// plain program does, runs without capabilities and with no new
// privileges, and is held to the limits given (0: none):
// CPU time (SIGXCPU at the limit, SIGKILL a second later), address space,
// the size of a file it writes.
class Child {
public:
    struct Limits {
        rlim_t cpuSeconds = 0;
        rlim_t addressSpace = 0;
        rlim_t fileSize = 0;
    };

    Child(const char *program, std::vector<std::string> args, int in, int out, int third, const Limits &limits,
          const std::string &source)
        : program_(program), limits_(limits) {
        // Built before the fork: in a process with other threads the child should not allocate
        // memory before exec. The pointers lead into `args`, which this constructor holds by
        // value.
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        messages_ = temporaryFile("inkband-child");
        if (messages_ < 0) throw Failure(source + ": no temporary file for the messages of " + program + ": " + std::strerror(errno));
        // Remembered for the check in the child: if the parent dies before the death signal is
        // set, the child finds another parent and leaves.
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Only system calls from here to exec.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            // Ignored signals and the signal mask are inherited through exec, so what this process
            // has set is undone for the child.
            struct sigaction action {};
            action.sa_handler = SIG_DFL;
            for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGXFSZ, SIGXCPU}) sigaction(signal, &action, nullptr);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const rlimit cpu{limits.cpuSeconds, limits.cpuSeconds + 1};
            if (limits.cpuSeconds > 0) setrlimit(RLIMIT_CPU, &cpu);
            const rlimit space{limits.addressSpace, limits.addressSpace};
            if (limits.addressSpace > 0) setrlimit(RLIMIT_AS, &space);
            const rlimit size{limits.fileSize, limits.fileSize};
            if (limits.fileSize > 0) setrlimit(RLIMIT_FSIZE, &size);
            dropPrivileges();
            dup2(in >= 0 ? in : open("/dev/null", O_RDONLY), 0);
            dup2(out, 1);
            dup2(messages_, 2);
            if (third == 3) {
                fcntl(3, F_SETFD, 0); // dup2 onto itself would leave it closed on exec
            } else if (third >= 0) {
                dup2(third, 3);
            }
            // Whatever else this process has open, marked close-on-exec or not, stays out of the
            // child.
            close_range(third >= 0 ? 4 : 3, ~0u, 0);
            execv(program, argv.data());
            _exit(127);
        }
        if (pid_ < 0) {
            // The destructor does not run when the constructor throws, so the descriptor is closed
            // here.
            close(messages_);
            throw Failure(source + ": " + program + " could not be started: " + std::strerror(errno));
        }
        setpgid(pid_, pid_); // as the child does, so that a kill of the group cannot miss it
    }

    ~Child() { finish(true); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Whether the child has ended (then finish() does not wait).
    bool ended() {
        if (pid_ <= 0) return true;
        int status = 0;
        rusage usage{};
        // wait4 gives 0 while the child is still running. Once it has been reaped, pid_ is -1 and
        // the method answers true without asking again.
        if (wait4(pid_, &status, WNOHANG, &usage) != pid_) return false;
        cpuUsed_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        reaped(status);
        return true;
    }

    // Waits for the child (its process group killed first when `stop`);
    // whether it ended well.
    bool finish(bool stop) {
        // May be called again: once reaped, pid_ is -1 and messages_ is -1, so a later call, the
        // destructor's too, only returns the stored result.
        if (pid_ > 0) {
            if (stop) {
                // The negative number addresses the group, so programs the child has started go
                // with it.
                kill(-pid_, SIGKILL);
                killed_ = true;
            }
            int status = 0;
            rusage usage{};
            while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
            }
            cpuUsed_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            reaped(status);
        }
        if (messages_ >= 0) {
            char text[2048];
            // Reads from offset 0 whatever the file position, which the child's writing has moved
            // on. At most 2047 bytes are kept; a failed read leaves an empty text.
            const ssize_t got = pread(messages_, text, sizeof text - 1, 0);
            text[std::max<ssize_t>(got, 0)] = '\0';
            messageText_ = text;
            close(messages_);
            messages_ = -1;
        }
        return ok_;
    }

    // The limit the child ran into, or empty.
    std::string limitReached() const {
        // SIGXCPU comes at the soft limit only; SIGKILL not sent here, at the hard one a second later.
        const bool cpu = signal_ == SIGXCPU ||
                         (signal_ == SIGKILL && !killed_ && cpuUsed_ >= static_cast<double>(limits_.cpuSeconds) - 0.5);
        // With a limit of 60 s, a SIGKILL that finish() did not send is put down to the limit from
        // 59.5 s of use on.
        if (cpu && limits_.cpuSeconds > 0) {
            return "killed at its limit of " + std::to_string(limits_.cpuSeconds) + " s of CPU time";
        }
        if (signal_ == SIGXFSZ && limits_.fileSize > 0) {
            return "stopped at its limit of " + std::to_string(limits_.fileSize >> 20) + " MiB of output";
        }
        // Running out of address space raises no signal of its own; allocations fail in the child,
        // which leaves only its messages to go by.
        if (limits_.addressSpace > 0 && (messageText_.find("VMerror") != std::string::npos ||
                                         messageText_.find("out of memory") != std::string::npos ||
                                         messageText_.find("Out of memory") != std::string::npos)) {
            return "out of memory at its limit of " + std::to_string(limits_.addressSpace >> 20) + " MiB";
        }
        return "";
    }

    // The first line the child wrote about a fault (else its last line);
    // a limit it ran into is named first.
    std::string firstMessage() const {
        if (notRun_ && messageText_.empty()) return program_ + " could not be run";
        if (const std::string limit = limitReached(); !limit.empty()) return limit;
        std::string last = signal_ != 0 ? std::string("killed by signal ") + std::to_string(signal_) : "no message";
        size_t start = 0;
        while (start < messageText_.size()) {
            // find gives npos for a last line without a newline; the minimum then ends the line at
            // the end of the text.
            const size_t end = std::min(messageText_.find('\n', start), messageText_.size());
            std::string line = messageText_.substr(start, end - start);
            start = end + 1;
            // Ghostscript puts stars before its messages: "   **** Error: x" is returned as
            // "Error: x".
            const size_t first = line.find_first_not_of(" *");
            if (first == std::string::npos) continue;
            line = line.substr(first);
            if (line.find("rror") != std::string::npos) return line;
            last = line;
        }
        return last;
    }

private:
    void reaped(int status) {
        ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        notRun_ = WIFEXITED(status) && WEXITSTATUS(status) == 127;
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        // Marks the child as gone, so that no signal is sent to a number the system may have given
        // to another process.
        pid_ = -1;
    }

    std::string program_;
    Limits limits_;
    pid_t pid_ = -1;
    int messages_ = -1;
    double cpuUsed_ = 0;
    bool killed_ = false; // by finish(true)
    bool ok_ = false;
    bool notRun_ = false; // exec failed
    int signal_ = 0;
    std::string messageText_;
};

// Ghostscript's arguments: the document on descriptor 3, PWG raster on
// standard output.
std::vector<std::string> ghostscriptArguments(const DocumentOptions &options) {
    // -sstdout=%stderr moves what a PostScript program prints away from standard output, which
    // carries the raster. The colour spaces 18 and 19 are CUPS's sGray and sRGB, both read by
    // RasterPages.
    std::vector<std::string> args = {
        "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE", "-sstdout=%stderr", "-sDEVICE=pwgraster",
        "-r" + std::to_string(options.resolution) + "x" + std::to_string(options.resolution),
        std::string("-dcupsColorSpace=") + (options.gray ? "18" : "19"), "-dcupsBitsPerColor=8"};
    // With a paper size the media is fixed and the pages are scaled onto it; otherwise the
    // document's own page sizes hold.
    if (options.pageWidthPoints > 0 && options.pageHeightPoints > 0) {
        args.insert(args.end(), {"-dDEVICEWIDTHPOINTS=" + points(options.pageWidthPoints),
                                 "-dDEVICEHEIGHTPOINTS=" + points(options.pageHeightPoints), "-dFIXEDMEDIA",
                                 "-dPDFFitPage", "-dPSFitPage"});
    }
    args.push_back("-sOutputFile=%stdout");
    if (options.firstPage > 1) args.push_back("-dFirstPage=" + std::to_string(options.firstPage));
    if (options.lastPage > 0) args.push_back("-dLastPage=" + std::to_string(options.lastPage));
    // Child puts the document on descriptor 3. -dSAFER restricts access to files, but one named as
    // input on the command line may be read.
    args.insert(args.end(), {"-f", "/dev/fd/3"});
    return args;
}

// Ghostscript's bounds as the child's limits.
Child::Limits ghostscriptLimits(const ChildLimits &limits) {
    Child::Limits child;
    child.cpuSeconds = limits.cpuSeconds;
    child.addressSpace = limits.memoryBytes;
    return child; // the files it writes (its band lists) are held to the server's own file size limit
}

// The pages of the PDF on `document` (read from its start), or -1 where
// Ghostscript cannot tell.
int pdfPageCount(int document, const ChildLimits &limits) {
    lseek(document, 0, SEEK_SET);
    // Here the document is opened by a line of PostScript and not named as input, so -dSAFER needs
    // the explicit permission.
    std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE",
                                     "--permit-file-read=/dev/fd/3", "-c",
                                     "(/dev/fd/3) (r) file runpdfbegin pdfpagecount = quit"};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    Child::Limits bounds = ghostscriptLimits(limits);
    bounds.cpuSeconds = std::min(bounds.cpuSeconds, rlim_t{60});
    int count = -1;
    try {
        Child gs(INKBAND_GHOSTSCRIPT, args, -1, fds[1], document, bounds, "the page count");
        // Only the child may hold the writing end, or the read below would not see the end. The -1
        // records that it is closed, so that the code after the catch does not close it twice.
        close(fds[1]);
        fds[1] = -1;
        std::string text;
        char buffer[64];
        // Gives up after 600 silent polls of 100 ms, a minute in all, and stops at 64 bytes, more
        // than a page count needs.
        for (int tick = 0; tick < 600 && text.size() < 64;) {
            pollfd poller{fds[0], POLLIN, 0};
            const int ready = poll(&poller, 1, 100);
            if (ready == 0) {
                ++tick;
                continue;
            }
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
        // finish(true) may kill a Ghostscript that has already answered, so text that was read
        // counts even when the child did not end well.
        if (gs.finish(true) || !text.empty()) {
            char *end = nullptr;
            const long pages = std::strtol(text.c_str(), &end, 10);
            if (end != text.c_str() && pages >= 0 && pages < 0x7fffffff) count = static_cast<int>(pages);
        }
    } catch (const Failure &) {
    }
    if (fds[1] >= 0) close(fds[1]);
    close(fds[0]);
    return count;
}

// "pages 40-50", "pages 40 to the end", "page 40".
std::string pageRange(int first, int last) {
    if (last == first) return "page " + std::to_string(first);
    return "pages " + std::to_string(first) + (last > 0 ? "-" + std::to_string(last) : " to the end");
}

// Ghostscript as a child rendering `document`, PWG raster on a pipe; a
// reader that is gone stops it.
class Ghostscript {
public:
    Ghostscript(int document, const DocumentOptions &options, const std::string &source)
        : child_(start(document, options, source)) {}

    int output() const { return output_; }

    // Waits for the child (its process group killed first when `stop`);
    // whether it ended well.
    bool finish(bool stop) {
        // Closed before the wait: a Ghostscript still writing then gets SIGPIPE, where it would
        // otherwise block on a full pipe and the wait would not end.
        if (output_ >= 0) {
            close(output_);
            output_ = -1;
        }
        return child_->finish(stop);
    }

    std::string firstMessage() const { return child_->firstMessage(); }
    bool reachedLimit() const { return !child_->limitReached().empty(); }

    ~Ghostscript() { finish(true); }

private:
    std::unique_ptr<Child> start(int document, const DocumentOptions &options, const std::string &source) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw Failure(source + ": no pipe for Ghostscript: " + std::strerror(errno));
        std::unique_ptr<Child> child;
        try {
            child = std::make_unique<Child>(INKBAND_GHOSTSCRIPT, ghostscriptArguments(options), -1, fds[1], document,
                                            ghostscriptLimits(options.limits), source);
        } catch (const Failure &) {
            close(fds[0]);
            close(fds[1]);
            throw;
        }
        // The writing end now belongs to the child alone, so that the reader sees the end of the
        // raster when the child ends.
        close(fds[1]);
        output_ = fds[0];
        return child;
    }

    // Declared before child_, because start(), which makes child_, stores the pipe here; the other
    // way round this initializer would then overwrite it with -1.
    int output_ = -1;
    std::unique_ptr<Child> child_;
};

// A PDF or PostScript document (text laid out as PostScript too) rendered
// by Ghostscript, held to the children's limits: at most `maxPages` pages
// (ChildLimits::pages where 0), the raster's bytes, Ghostscript's CPU time,
// memory and silence.  Whatever ends the reading early (a limit, a
// cancelled job) kills Ghostscript.  `knownPages` (a text's, counted as it
// was laid out; -1: unknown) names the pages a range beyond them misses,
// `askedLastPage` (-1: the options') the range's end as it was asked for.
class RenderedDocument : public DocumentReader {
public:
    RenderedDocument(FilePtr file, const std::string &source, DocumentFormat format, const DocumentOptions &options,
                     int maxPages = 0, int knownPages = -1, int askedLastPage = -1)
        : file_(std::move(file)), source_(source), what_(std::string("a ") + formatName(format)),
          placed_(options.pageWidthPoints > 0), maxPages_(maxPages > 0 ? maxPages : options.limits.pages),
          knownPages_(knownPages), firstPage_(options.firstPage),
          lastPage_(askedLastPage >= 0 ? askedLastPage : options.lastPage), limits_(options.limits),
          gs_(fileno(file_.get()), options, source), pages_(input(options), source) {
        format_ = format;
        if (format == DocumentFormat::text) what_ = "a text";
    }

    bool next(ImageHeader &header) override {
        if (pages_.opened() && pages_.next(header, "page rendered by Ghostscript")) {
            // The header of one page too many is what shows that there are more: with a bound of
            // 100 the first 100 pages are handed out and page 101 throws.
            if (maxPages_ > 0 && pages_.pages() > maxPages_) {
                gs_.finish(true);
                throw LimitExceeded(source_ + ": " + what_ + " of more than " + std::to_string(maxPages_) +
                                    " pages, more than are printed");
            }
            header.placed = placed_;
            return true;
        }
        // A raster that ended by itself leaves Ghostscript to finish and give its status; when the
        // reading was broken off, the child may still be at work, so it is killed.
        const bool ended = !input_.wasCancelled && !input_.timedOut && !input_.overflowed;
        const bool ok = gs_.finish(!ended);
        // A cancelled job is no error: the caller gets the end of the document and asks
        // wasCancelled() for the reason.
        if (input_.wasCancelled) return false;
        // Comes before the child's status is judged, since after a limit of the reading that
        // status may be only the kill sent above.
        stopped();
        if (ok && pages_.pages() == 0 && firstPage_ > 1) {
            // Ghostscript renders nothing of a range beyond the last page, and says so only in the banner
            // it is asked not to print.
            const int pages = knownPages_ >= 0 || format_ != DocumentFormat::pdf
                                  ? knownPages_
                                  : pdfPageCount(fileno(file_.get()), limits_);
            throw Failure(source_ + ": " + pageRange(firstPage_, lastPage_) + " asked for, beyond the end of " + what_ +
                          (pages >= 0 ? " of " + std::to_string(pages) + (pages == 1 ? " page" : " pages") : ""));
        }
        // Pages may have come out before the fault, so a bad exit status fails the document even
        // then.
        if (!ok || pages_.pages() == 0) {
            if (gs_.reachedLimit()) {
                throw LimitExceeded(source_ + ": " + what_ + " whose rendering was stopped: Ghostscript " +
                                    gs_.firstMessage());
            }
            throw Failure(source_ + ": " + what_ + " that Ghostscript could not open: " + gs_.firstMessage());
        }
        return false;
    }

    void readRows(int count, void *out) override {
        try {
            pages_.readRows(count, out, "page rendered by Ghostscript");
        } catch (const Failure &) {
            if (input_.wasCancelled) {
                gs_.finish(true);
                throw;
            }
            // Kills only when a limit broke the reading off; otherwise the raster itself came to a
            // stop, and waiting for Ghostscript gets its message.
            gs_.finish(input_.timedOut || input_.overflowed);
            stopped();
            const std::string where = source_ + ", page " + std::to_string(pages_.pages()) + ": " + what_;
            if (gs_.reachedLimit()) {
                throw LimitExceeded(where + " whose rendering was stopped: Ghostscript " + gs_.firstMessage());
            }
            throw Failure(where + " that Ghostscript could not render: " + gs_.firstMessage());
        }
    }

    bool wasCancelled() const override { return input_.wasCancelled; }

private:
    RasterInput &input(const DocumentOptions &options) {
        input_.fd = gs_.output();
        input_.cancelled = options.cancelled;
        input_.idleSeconds = std::max(1, options.limits.idleSeconds);
        input_.byteLimit = options.limits.outputBytes;
        return input_;
    }

    // Throws for the reading's own limits (Ghostscript has been killed).
    void stopped() const {
        if (input_.timedOut) {
            throw LimitExceeded(source_ + ": " + what_ + " that Ghostscript rendered nothing of for " +
                                std::to_string(input_.idleSeconds) + " s");
        }
        if (input_.overflowed) {
            const unsigned long long bound = limits_.outputBytes;
            throw LimitExceeded(source_ + ": " + what_ + " that Ghostscript rendered into more than " +
                          (bound >= (1ULL << 20) ? std::to_string(bound >> 20) + " MiB" : std::to_string(bound) + " bytes") +
                          " of raster, more than is printed");
        }
    }

    FilePtr file_;
    std::string source_;
    std::string what_;
    bool placed_;
    int maxPages_;
    int knownPages_;
    int firstPage_, lastPage_;
    ChildLimits limits_;
    // Has to follow file_ and precede input_ and pages_: the child is started on the file, input()
    // takes its pipe, and pages_ reads from it at once. Destruction in reverse closes the raster
    // before the child is killed.
    Ghostscript gs_;
    RasterInput input_;
    RasterPages pages_;
};

// paps's paper nearest the media (it knows three), which Ghostscript then
// fits onto the media.
const char *papsPaper(double width, double height) {
    // Three points of play let rounded sizes match: 611.5 x 792.1 is letter. A size near neither
    // of the two gets A4.
    const auto near = [&](double w, double h) { return std::abs(width - w) < 3 && std::abs(height - h) < 3; };
    if (near(612, 792)) return "letter";
    if (near(612, 1008)) return "legal";
    return "a4";
}

// The pages of the PostScript a child is writing into a file, counted by
// their "%%Page:" comments as the file grows.
struct PageCounter {
    int pages = 0;
    off_t offset = 0;
    std::string carry; // the end of the last read, where a comment may be cut

    // Reads what was added since; whether there was anything.
    bool read(int fd) {
        char buffer[65536];
        bool grew = false;
        for (;;) {
            // pread leaves the file position alone: paps writes through the same open file, so
            // moving it would put paps's output in the wrong place.
            const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
            if (got <= 0) return grew;
            grew = true;
            offset += got;
            std::string text = carry + std::string(buffer, static_cast<size_t>(got));
            static const std::string mark = "\n%%Page:";
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + mark.size())) ++pages;
            // Keeps the last 7 characters, one less than the mark: enough to complete a mark cut
            // between two reads, too few to count a whole one twice.
            carry = text.size() >= mark.size() - 1 ? text.substr(text.size() - (mark.size() - 1)) : text;
        }
    }
};

// Plain text laid out as PostScript by paps into an unlinked temporary
// file, then rendered as PostScript.  paps is bounded in CPU time, memory
// and output, and in pages as it lays them out; a cancelled job stops it.
class TextDocument : public DocumentReader {
public:
    TextDocument(FilePtr file, const std::string &source, const DocumentOptions &options) {
        format_ = DocumentFormat::text;
        DocumentOptions rendering = options;
        // Without a paper size Ghostscript would not be told to fit the pages and paps would have
        // no size to choose by, so A4 is set for both.
        if (rendering.pageWidthPoints <= 0 || rendering.pageHeightPoints <= 0) {
            rendering.pageWidthPoints = 595.28; // A4
            rendering.pageHeightPoints = 841.89;
        }
        // Pages beyond the bound are rendered up to the first of them, which fails.
        const int last = std::max(1, rendering.firstPage) + maxTextPages;
        if (rendering.lastPage <= 0 || rendering.lastPage > last) rendering.lastPage = last;
        const int ps = temporaryFile("inkband-text");
        if (ps < 0) throw Failure(source + ": no temporary file for the text's PostScript: " + std::strerror(errno));
        FilePtr postscript(fdopen(ps, "w+b"));
        if (!postscript) {
            close(ps);
            throw Failure(source + ": no temporary file for the text's PostScript");
        }
        // paps inherits the descriptor and not the FILE's buffer, so the position in the kernel
        // has to be at the start.
        lseek(fileno(file.get()), 0, SEEK_SET);
        std::vector<std::string> args = {"paps", "--encoding=UTF-8",
                                         std::string("--paper=") + papsPaper(rendering.pageWidthPoints, rendering.pageHeightPoints)};
        Child::Limits limits;
        limits.cpuSeconds = options.limits.cpuSeconds;
        limits.addressSpace = options.limits.memoryBytes * 2; // Pango's fonts and shaping beside the text
        limits.fileSize = rlim_t{256} << 20;
        Child paps(INKBAND_PAPS, args, fileno(file.get()), ps, -1, limits, source);
        // The pages are counted as paps writes them, so that a text that
        // makes too many stops being laid out there.
        PageCounter counter;
        // The loop turns about 20 times a second, so 120 s of silence are 2400 turns without new
        // output.
        const int idleTicks = std::max(1, options.limits.idleSeconds) * 20;
        for (int idle = 0; !paps.ended(); poll(nullptr, 0, 50)) {
            if (options.cancelled && options.cancelled()) {
                paps.finish(true);
                cancelled_ = true;
                // Leaves rendered_ empty: next() then gives no page and wasCancelled() says why.
                return;
            }
            if (!counter.read(ps)) {
                if (++idle >= idleTicks) {
                    paps.finish(true);
                    throw LimitExceeded(source + ": a text that paps laid out nothing of for " +
                                  std::to_string(options.limits.idleSeconds) + " s");
                }
            } else {
                idle = 0;
            }
            if (counter.pages > maxTextPages) {
                paps.finish(true);
                throw LimitExceeded(source + ": a text of more than " + std::to_string(maxTextPages) +
                                    " pages, more than are printed");
            }
        }
        // ended() has already reaped the child, so this only fetches its messages and the result.
        const bool laidOut = paps.finish(false);
        // Catches what paps wrote between the last look and its end; a short text may be written
        // entirely in that gap.
        counter.read(ps);
        if (counter.pages > maxTextPages) {
            throw LimitExceeded(source + ": a text of more than " + std::to_string(maxTextPages) +
                                " pages, more than are printed");
        }
        if (!laidOut) {
            if (!paps.limitReached().empty()) {
                throw LimitExceeded(source + ": a text whose layout was stopped: paps " + paps.firstMessage());
            }
            throw Failure(source + ": a text that paps could not lay out: " + paps.firstMessage());
        }
        // Sets the shared position, which paps left at the end, back to the start before
        // Ghostscript gets the file.
        std::rewind(postscript.get());
        // The last page goes along as the options gave it, not as cut above, so that a message
        // about the range repeats the numbers that were asked for.
        rendered_ = std::make_unique<RenderedDocument>(std::move(postscript), source, DocumentFormat::text, rendering,
                                                       maxTextPages, counter.pages, std::max(0, options.lastPage));
    }

    bool next(ImageHeader &header) override { return rendered_ && rendered_->next(header); }
    void readRows(int count, void *out) override { rendered_->readRows(count, out); }
    bool wasCancelled() const override { return cancelled_ || (rendered_ && rendered_->wasCancelled()); }

private:
    std::unique_ptr<RenderedDocument> rendered_;
    bool cancelled_ = false;
};
#endif

// Standard input in an unlinked temporary file, so that every reader may
// seek and Ghostscript may open it.
FilePtr spoolStandardInput() {
    FilePtr file(std::tmpfile());
    if (!file) throw Failure("standard input: no temporary file");
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        if (std::fwrite(buffer, 1, got, file.get()) != got) throw Failure("standard input: cannot write the temporary file");
    }
    if (std::ferror(stdin)) throw Failure("cannot read standard input");
    // Also writes out the buffer, which has to happen before the stream is read and before a child
    // sees the descriptor.
    std::rewind(file.get());
    return file;
}

} // namespace

#ifdef INKBAND_HAVE_CUPS_RASTER
std::vector<Image> readRasterImages(const Bytes &bytes, const std::string &source) {
    // The cast is only for fmemopen's signature, as "rb" does not write. `bytes` has to outlive
    // the document, which reads it in place.
    FilePtr file(fmemopen(const_cast<uint8_t *>(bytes.data()), bytes.size(), "rb"));
    if (!file) throw Failure(source + ": cannot read the raster");
    RasterDocument document(std::move(file), source);
    std::vector<Image> pages;
    Image page;
    while (document.next(page)) {
        // The page is held whole: its declared size is checked before a byte of it is read.
        const size_t samples = static_cast<size_t>(page.width) * static_cast<size_t>(page.height) *
                               static_cast<size_t>(page.channels());
        checkBudget(2.0 * static_cast<double>(samples), defaultMemoryBudget, source, "the raster page held whole");
        page.samples.resize(samples);
        // Image holds two bytes a sample, so 16-bit rows go straight in, while 8-bit rows are read
        // aside and widened.
        if (page.maxval > 255) {
            document.readRows(page.height, page.samples.data());
        } else {
            std::vector<uint8_t> narrow(samples);
            document.readRows(page.height, narrow.data());
            std::copy(narrow.begin(), narrow.end(), page.samples.begin());
        }
        pages.push_back(std::move(page));
        page = Image{};
    }
    return pages;
}
#else
std::vector<Image> readRasterImages(const Bytes &, const std::string &source) {
    throw Failure(source + ": a raster stream, but this inkband was built without libcups");
}
#endif

namespace {

// Whether the whole file is plain text, else where it stops being text and
// the byte there; text beyond the bounds is refused.
bool isText(std::FILE *file, const std::string &source, size_t &textLength, uint8_t &stop) {
    // One byte more than the bound, so that a file of exactly the bound can be told from a longer
    // one.
    std::vector<uint8_t> bytes(maxTextBytes + 1);
    const size_t length = std::fread(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    // Looks only up to the bound. A sequence has at most four bytes, so one cut there stops the
    // prefix at most 3 bytes short; a prefix that stops earlier has met a byte that is not text.
    const size_t text = plainTextPrefix(bytes.data(), std::min(length, maxTextBytes));
    // A sequence cut at the bound is text too.
    if (length > maxTextBytes && text + 4 > maxTextBytes) {
        throw Failure(source + ": a text of more than " + std::to_string(maxTextBytes >> 20) +
                      " MiB, more than is printed");
    }
    textLength = text;
    stop = text < length ? bytes[text] : 0;
    // An empty file is not called text, so that openDocument reports it as empty.
    if (text < length || length == 0) return false;
    // paps puts no more lines than this on a page of the papers it knows.
    constexpr size_t mostLinesPerPage = 70;
    const size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + static_cast<long>(length), '\n'));
    // Refuses early: so many newlines cannot fit into the pages printed, so paps need not be
    // started to find out.
    if (lines > mostLinesPerPage * maxTextPages) {
        throw Failure(source + ": a text of " + std::to_string(lines) + " lines, more than the " +
                      std::to_string(maxTextPages) + " pages printed hold");
    }
    return true;
}

} // namespace

std::unique_ptr<DocumentReader> openDocument(const std::string &path, const std::string &source,
                                             const DocumentOptions &options) {
    FilePtr file = path == "-" ? spoolStandardInput() : FilePtr(std::fopen(path.c_str(), "rb"));
    if (!file) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    uint8_t head[64];
    const size_t length = std::fread(head, 1, sizeof head, file.get());
    std::rewind(file.get());
    const DocumentFormat format = sniffFormat(head, length);
    size_t textLength = 0;
    uint8_t stop = 0;
    switch (format) {
    case DocumentFormat::png:
    case DocumentFormat::pnm: return std::make_unique<ImageDocument>(std::move(file), source, format, options.budget);
    case DocumentFormat::jpeg: return std::make_unique<JpegDocument>(std::move(file), source, options.budget);
    case DocumentFormat::tiff: return std::make_unique<TiffDocument>(std::move(file), source, options.budget);
#ifdef INKBAND_HAVE_CUPS_RASTER
    case DocumentFormat::raster: return std::make_unique<RasterDocument>(std::move(file), source);
    case DocumentFormat::pdf:
    case DocumentFormat::postscript:
        return std::make_unique<RenderedDocument>(std::move(file), source, format, options);
    case DocumentFormat::text: break;
    case DocumentFormat::unknown:
        // When this is false, textLength and stop say where the text ends and which byte is there,
        // for the message at the end.
        if (!isText(file.get(), source, textLength, stop)) break;
        return std::make_unique<TextDocument>(std::move(file), source, options);
#else
    case DocumentFormat::raster:
    case DocumentFormat::pdf:
    case DocumentFormat::postscript:
    case DocumentFormat::text:
        throw Failure(source + ": a " + std::string(formatName(format)) + ", but this inkband was built without libcups");
    case DocumentFormat::unknown:
        if (isText(file.get(), source, textLength, stop)) throw Failure(source + ": plain text, but this inkband was built without libcups");
        break;
#endif
    }
    throw Failure(source + ": " + unknownFormat(head, length, textLength, stop));
}

} // namespace inkband::frontend
