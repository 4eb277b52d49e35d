// The page stream: rows gathered into bands, each band separated, halftoned
// and packed on the worker threads, then its lines handed to the sink in
// order on the caller's thread.
#include <algorithm>
#include <cstring>
#include <thread>

#include "halftone.h"
#include "inkband/imaging.hpp"
#include "separation.h"
#include "worker_pool.h"

namespace inkband::imaging {

using namespace detail;

namespace {

constexpr int maxLineWidth = 32767;
constexpr int bandRows = 64;
// The most bands a stream keeps (twice its worker threads).
constexpr int maxBands = 8;

int channelsOf(ColorSpace colorSpace) {
    return colorSpace == ColorSpace::gray ? 1 : colorSpace == ColorSpace::rgb ? 3 : 4;
}

// The index of an ink in its family's order (K; C M Y; C M Y K), or -1.
int familyIndex(Separation separation, char ink) {
    switch (separation) {
    case Separation::kOnly: return ink == 'K' ? 0 : -1;
    case Separation::cmy: return ink == 'C' ? 0 : ink == 'M' ? 1 : ink == 'Y' ? 2 : -1;
    case Separation::cmyk: return ink == 'C' ? 0 : ink == 'M' ? 1 : ink == 'Y' ? 2 : ink == 'K' ? 3 : -1;
    }
    return -1;
}

int familySize(Separation separation) {
    return separation == Separation::kOnly ? 1 : separation == Separation::cmy ? 3 : 4;
}

const char *familyName(Separation separation) {
    return separation == Separation::kOnly ? "K-only" : separation == Separation::cmy ? "CMY" : "CMYK";
}

PageSetup checked(PageSetup setup) {
    if (setup.width <= 0 || setup.height <= 0) {
        throw ImagingError("the page is " + std::to_string(setup.width) + " x " + std::to_string(setup.height) +
                           " pixels; it needs at least one pixel and one row");
    }
    if (setup.width > maxLineWidth) {
        throw ImagingError("the page is " + std::to_string(setup.width) + " pixels wide; a raster line holds at most " +
                           std::to_string(maxLineWidth));
    }
    if (setup.bitsPerSample != 8 && setup.bitsPerSample != 16) {
        throw ImagingError("samples of " + std::to_string(setup.bitsPerSample) + " bits; 8 or 16 are taken");
    }
    const int full = setup.bitsPerSample == 8 ? 255 : 65535;
    if (setup.maxValue == 0) setup.maxValue = full;
    if (setup.maxValue < 1 || setup.maxValue > full) {
        throw ImagingError("largest sample value " + std::to_string(setup.maxValue) + " does not fit " +
                           std::to_string(setup.bitsPerSample) + "-bit samples");
    }
    if (setup.ink.planes.empty() || setup.ink.planes.size() > 4) {
        throw ImagingError("a configuration has 1 to 4 input planes, not " + std::to_string(setup.ink.planes.size()));
    }
    for (size_t p = 0; p < setup.ink.planes.size(); ++p) {
        const PlaneSpec &plane = setup.ink.planes[p];
        const std::string name = "plane " + std::to_string(p) + " (" + std::string(1, plane.ink) + ")";
        if (familyIndex(setup.ink.separation, plane.ink) < 0) {
            throw ImagingError(name + " is no ink of the " + familyName(setup.ink.separation) + " separation");
        }
        if (plane.bits != 1 && plane.bits != 2 && plane.bits != 4) {
            throw ImagingError(name + " has " + std::to_string(plane.bits) + " bits per pixel; 1, 2 or 4 are taken");
        }
        if (plane.levels < 2 || plane.levels > (1 << plane.bits)) {
            throw ImagingError(name + " has " + std::to_string(plane.levels) + " levels; " +
                               std::to_string(plane.bits) + " bits hold 2 to " + std::to_string(1 << plane.bits));
        }
    }
    if (setup.curves.size() > setup.ink.planes.size()) {
        throw ImagingError(std::to_string(setup.curves.size()) + " ink curves for " +
                           std::to_string(setup.ink.planes.size()) + " planes");
    }
    for (const InkCurve &curve : setup.curves) {
        if (curve.points.size() == 1) throw ImagingError("an ink curve needs at least two points");
    }
    if (setup.outputProfile == OutputProfile::data && setup.outputProfileData.empty()) {
        throw ImagingError("the output profile is empty");
    }
    if (setup.threads < 0) throw ImagingError("thread count " + std::to_string(setup.threads) + " is negative");
    if (setup.threads == 0) setup.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    setup.threads = std::min(setup.threads, 64);
    return setup;
}

// The 256-entry table of a curve.
std::vector<uint8_t> curveTable(const InkCurve &curve) {
    std::vector<uint8_t> table(256);
    const size_t n = curve.points.size();
    for (int v = 0; v < 256; ++v) {
        if (n < 2) {
            table[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
            continue;
        }
        const double at = v / 255.0 * static_cast<double>(n - 1);
        const size_t i = std::min(static_cast<size_t>(at), n - 2);
        const double f = at - static_cast<double>(i);
        const double out = curve.points[i] * (1 - f) + curve.points[i + 1] * f;
        table[static_cast<size_t>(v)] = static_cast<uint8_t>(std::clamp(out / 65535.0 * 255.0 + 0.5, 0.0, 255.0));
    }
    return table;
}

bool identityCurves(const PageSetup &setup) {
    for (const InkCurve &curve : setup.curves) {
        if (!curve.points.empty()) return false;
    }
    return true;
}


} // namespace

class PageStream::Impl {
public:
    Impl(const PageSetup &setup, LineSink sink)
        : setup_(checked(setup)), sink_(std::move(sink)), pool_(setup_.threads),
          planes_(static_cast<int>(setup_.ink.planes.size())), width_(setup_.width),
          rowBytes_(static_cast<size_t>(width_) * static_cast<size_t>(channelsOf(setup_.colorSpace)) *
                    static_cast<size_t>(setup_.bitsPerSample / 8)) {
        exact_ = setup_.outputProfile == OutputProfile::none && setup_.dither == DitherMethod::bayer &&
                 identityCurves(setup_);
        curved_ = !identityCurves(setup_);
        family_ = familySize(setup_.ink.separation);
        for (int p = 0; p < planes_; ++p) {
            const PlaneSpec &plane = setup_.ink.planes[static_cast<size_t>(p)];
            inkOf_[p] = familyIndex(setup_.ink.separation, plane.ink);
            for (int q = 0; q < p; ++q) {
                if (inkOf_[q] == inkOf_[p]) throw ImagingError(std::string("two planes print ink ") + plane.ink);
            }
            curve_[p] = curveTable(p < static_cast<int>(setup_.curves.size()) ? setup_.curves[static_cast<size_t>(p)]
                                                                              : InkCurve{});
            packedBytes_[p] = (static_cast<size_t>(width_) * static_cast<size_t>(plane.bits) + 7) / 8;
            if (setup_.dither == DitherMethod::errorDiffusion) {
                diffusion_.emplace_back(plane.levels, width_);
            } else {
                const ThresholdMask &mask = setup_.dither == DitherMethod::bayer ? bayerMask() : blueNoiseMask();
                const bool offset = setup_.dither == DitherMethod::blueNoise;
                ordered_.emplace_back(mask, plane.levels, offset ? maskOffsets[p][0] : 0,
                                      offset ? maskOffsets[p][1] : 0);
            }
        }
        if (!exact_) separators_ = makeSeparators(setup_, pool_.threads());
        if (curved_ && !separators_.empty()) {
            const uint8_t *curves[4] = {};
            for (int p = 0; p < planes_; ++p) curves[p] = curve_[p].data();
            bool folded = true;
            for (auto &separator : separators_) folded = separator->foldCurves(curves, inkOf_, planes_) && folded;
            curved_ = !folded;
        }
        // Two bands with a single thread (one run as it is handed over, the
        // one before handed out); else enough that the workers go on with
        // later bands while the caller hands out and fills, and a worker
        // held up in one band holds up no other.
        const int threads = pool_.threads();
        bands_ = std::vector<Band>(static_cast<size_t>(threads == 1 ? 2 : std::min(threads * 2, maxBands)));
        const bool diffused = setup_.dither == DitherMethod::errorDiffusion;
        for (Band &band : bands_) {
            // Error diffusion takes a band's ink rows in a stage after its
            // separation; ordered dither goes row by row through scratch.
            if (diffused) band.inks.resize(static_cast<size_t>(family_) * planeStride());
            for (int p = 0; p < planes_; ++p) band.packed[p].resize(packedStride(p) * bandRows + 63);
        }
        // A thread's rows in the making: its inks and levels, one row each.
        scratch_.resize(static_cast<size_t>(threads));
        for (Scratch &scratch : scratch_) {
            if (!exact_ && !diffused) scratch.inks.resize(static_cast<size_t>(family_) * rowStride());
            scratch.levels.resize(static_cast<size_t>(planes_) * rowStride());
        }
    }

    // A page dropped before its end: the lines of every band but the last
    // one handed over still reach the sink, as they would have at the next
    // band (so that they do not depend on the threads' timing).
    ~Impl() {
        if (!failed_) {
            try {
                while (pool_.queued() > 1) handOutOldest();
            } catch (...) {
                // The page is being dropped.
            }
        }
        pool_.drop();
    }

    void push(const uint8_t *rows, int count, size_t stride, bool lasting) {
        if (failed_) throw ImagingError("the page stream stopped at an earlier error");
        if (count < 0) throw ImagingError("a negative row count");
        if (count > setup_.height - pushed_) {
            failed_ = true;
            throw ImagingError(std::to_string(pushed_ + count) + " rows pushed, but the page has " +
                               std::to_string(setup_.height));
        }
        try {
            for (int i = 0; i < count; ++i) {
                Band &band = filling();
                const uint8_t *row = rows + static_cast<size_t>(i) * stride;
                if (lasting && band.rows == 0) {
                    band.in = row;
                    band.inStride = stride;
                } else if (!lasting || band.in == nullptr ||
                           row != band.in + static_cast<size_t>(band.rows) * band.inStride) {
                    if (band.input.empty()) band.input.resize(rowBytes_ * bandRows);
                    if (band.in != nullptr) {
                        // Rows in place so far, and one that is not next to them.
                        for (int r = 0; r < band.rows; ++r) {
                            std::memcpy(&band.input[static_cast<size_t>(r) * rowBytes_], inputRow(band, r), rowBytes_);
                        }
                        band.in = nullptr;
                    }
                    std::memcpy(&band.input[static_cast<size_t>(band.rows) * rowBytes_], row, rowBytes_);
                }
                ++band.rows;
                ++pushed_;
                if (band.rows == bandRows) submit();
            }
        } catch (...) {
            failed_ = true;
            throw;
        }
    }

    void skip(int count) {
        if (failed_) throw ImagingError("the page stream stopped at an earlier error");
        if (setup_.dither == DitherMethod::errorDiffusion) {
            throw ImagingError("rows cannot be passed over under error diffusion");
        }
        if (count < 0 || count > setup_.height - pushed_) {
            failed_ = true;
            throw ImagingError(std::to_string(count) + " rows passed over after " + std::to_string(pushed_) +
                               " of a page of " + std::to_string(setup_.height));
        }
        try {
            if (filling().rows > 0) submit();
            pushed_ += count;
        } catch (...) {
            failed_ = true;
            throw;
        }
    }

    void finish() {
        if (failed_) throw ImagingError("the page stream stopped at an earlier error");
        if (pushed_ != setup_.height) {
            failed_ = true;
            throw ImagingError("the page ended after " + std::to_string(pushed_) + " of its " +
                               std::to_string(setup_.height) + " rows");
        }
        try {
            if (filling().rows > 0) submit();
            while (pool_.queued() > 0) handOutOldest();
        } catch (...) {
            failed_ = true;
            throw;
        }
    }

    int pushed() const { return pushed_; }

private:
    // Rows in flight: a ring of bands, one being filled by the caller and
    // the others queued to the workers, taken back and handed to the sink
    // in order.
    struct Band {
        int firstY = 0;
        int rows = 0;
        std::vector<uint8_t> input; // rows copied in, made for the first such row
        std::vector<uint8_t> inks;
        // The band's rows where the caller keeps them (pushLastingRows),
        // inStride apart; nullptr: copied into input.
        const uint8_t *in = nullptr;
        size_t inStride = 0;
        std::vector<uint8_t> packed[4];
        // A row's four lines, one cache line.
        alignas(64) PlaneLine lines[bandRows * 4] = {};
    };
    struct Scratch {
        std::vector<uint8_t> inks, levels;
    };

    size_t planeStride() const { return bandRows * static_cast<size_t>(width_); }
    // Rows that threads write side by side lie whole cache lines apart.
    static size_t wholeLines(size_t bytes) { return (bytes + 63) & ~size_t{63}; }
    size_t rowStride() const { return wholeLines(static_cast<size_t>(width_)); }
    size_t packedStride(int p) const { return wholeLines(packedBytes_[p]); }
    // The first cache line that begins in a buffer made 63 bytes longer.
    static uint8_t *wholeLinesIn(std::vector<uint8_t> &bytes) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(bytes.data());
        return bytes.data() + (((at + 63) & ~uintptr_t{63}) - at);
    }
    const uint8_t *inputRow(const Band &band, int r) const {
        return band.in != nullptr ? band.in + static_cast<size_t>(r) * band.inStride
                                  : &band.input[static_cast<size_t>(r) * rowBytes_];
    }
    static uint8_t *rowOf(std::vector<uint8_t> &rows, size_t stride, int plane, int row, int width) {
        return &rows[static_cast<size_t>(plane) * stride + static_cast<size_t>(row) * static_cast<size_t>(width)];
    }
    uint8_t *scratchRow(std::vector<uint8_t> &rows, int plane) const {
        return &rows[static_cast<size_t>(plane) * rowStride()];
    }
    int ringSize() const { return static_cast<int>(bands_.size()); }
    Band &filling() { return bands_[static_cast<size_t>((oldest_ + pool_.queued()) % ringSize())]; }

    // Queues the band being filled to the workers, hands the lines of the
    // bands before it that are done to the sink while the workers go on,
    // and waits for the oldest only when no band is left to fill.  The
    // band just queued is held back until the next one or the end.
    void submit() {
        Band &band = filling();
        band.firstY = pushed_ - band.rows;
        const int rows = band.rows;
        std::vector<WorkerPool::Stage> stages;
        if (setup_.dither == DitherMethod::errorDiffusion) {
            // Rows separate on their own; a plane's rows diffuse in order,
            // after the band before.
            stages.push_back({rows, [this, &band](int r, int thread) {
                                  separateRow(band, r, rowOf(band.inks, planeStride(), 0, r, width_), planeStride(),
                                              thread);
                              }});
            // With fewer threads than planes, a task diffuses a group of
            // planes' rows together, their chains interleaved.
            const int group = std::min((planes_ + pool_.threads() - 1) / pool_.threads(), ErrorDiffusion::maxTogether);
            stages.push_back({(planes_ + group - 1) / group,
                              [this, &band, rows, group](int task, int thread) {
                                  diffuseGroup(band, task * group, std::min(group, planes_ - task * group), rows,
                                               scratch_[static_cast<size_t>(thread)]);
                              },
                              true});
        } else {
            // Ordered dither: every row on its own, start to end.
            stages.push_back({rows, [this, &band](int r, int thread) {
                                  Scratch &scratch = scratch_[static_cast<size_t>(thread)];
                                  if (exact_) {
                                      exactRow(band, r, scratch);
                                      for (int p = 0; p < planes_; ++p) {
                                          packRow(band, p, r, scratchRow(scratch.levels, p), 0, width_);
                                      }
                                  } else {
                                      separateRow(band, r, scratchRow(scratch.inks, 0), rowStride(), thread);
                                      for (int p = 0; p < planes_; ++p) {
                                          orderedRow(band, p, r, scratchRow(scratch.inks, inkOf_[p]),
                                                     scratchRow(scratch.levels, p));
                                      }
                                  }
                              }});
        }
        pool_.submit(std::move(stages));
        while (pool_.queued() > 1 && pool_.oldestDone()) handOutOldest();
        if (pool_.queued() == ringSize()) handOutOldest();
    }

    // The band's rows of planes first .. first + count - 1, diffused
    // together, each plane's levels in a scratch row of the thread's.
    void diffuseGroup(Band &band, int first, int count, int rows, Scratch &scratch) {
        ErrorDiffusion *planes[ErrorDiffusion::maxTogether];
        const uint8_t *inks[ErrorDiffusion::maxTogether];
        uint8_t *levels[ErrorDiffusion::maxTogether];
        for (int p = 0; p < count; ++p) {
            planes[p] = &diffusion_[static_cast<size_t>(first + p)];
            levels[p] = scratchRow(scratch.levels, p);
        }
        for (int r = 0; r < rows; ++r) {
            for (int p = 0; p < count; ++p) {
                inks[p] = curved(rowOf(band.inks, planeStride(), inkOf_[first + p], r, width_), first + p);
            }
            ErrorDiffusion::rows(planes, inks, levels, count, width_, band.firstY + r);
            for (int p = 0; p < count; ++p) packRow(band, first + p, r, levels[p], 0, width_);
        }
    }

    void separateRow(Band &band, int r, uint8_t *inks, size_t stride, int thread) {
        separators_[static_cast<size_t>(thread)]->separate(inputRow(band, r), width_, inks, stride);
    }

    // Waits for the oldest band in flight and hands its lines to the sink.
    void handOutOldest() {
        Band &band = bands_[static_cast<size_t>(oldest_)];
        oldest_ = (oldest_ + 1) % ringSize();
        pool_.waitOldest();
        const int rows = band.rows;
        band.rows = 0;
        band.in = nullptr;
        for (int r = 0; r < rows; ++r) {
            LineInput line{};
            line.lineNumber = band.firstY + r;
            std::copy(band.lines + r * 4, band.lines + r * 4 + planes_, line.planes);
            sink_(line);
        }
    }

    // The ink row of plane p through its curve (in place: each ink row
    // belongs to one plane).
    const uint8_t *curved(uint8_t *row, int p) const {
        if (curved_) {
            const uint8_t *table = curve_[p].data();
            for (int x = 0; x < width_; ++x) row[x] = table[row[x]];
        }
        return row;
    }

    // The plain formula path: the formula's float amounts per pixel, ordered
    // dither with the Bayer thresholds, bit for bit as the per-pixel
    // reference separation computes them.
    void exactRow(const Band &band, int r, Scratch &scratch) {
        const int y = band.firstY + r;
        const RowView view{inputRow(band, r), setup_.bitsPerSample,
                           channelsOf(setup_.colorSpace), 1.0f / static_cast<float>(setup_.maxValue)};
        float amounts[4];
        uint8_t *out[4];
        for (int p = 0; p < planes_; ++p) out[p] = scratchRow(scratch.levels, p);
        for (int x = 0; x < width_; ++x) {
            formulaAmounts(view, setup_.colorSpace, setup_.ink.separation, x, amounts);
            for (int p = 0; p < planes_; ++p) {
                out[p][x] = bayerLevel(amounts[inkOf_[p]], setup_.ink.planes[static_cast<size_t>(p)].levels, x, y);
            }
        }
    }

    // Ordered dither prints no ink where there is none: only the pixels
    // from the first inked one (down to a whole group of eight, so that the
    // packed bytes start there) to the last are dithered and packed, the
    // rest of the line is zero, and a line without ink is blank at once.
    void orderedRow(Band &band, int p, int r, uint8_t *inkRow, uint8_t *levels) {
        const uint8_t *ink = curved(inkRow, p);
        int first = 0, last = 0;
        if (!nonzeroBytes(ink, width_, first, last)) {
            band.lines[r * 4 + p] = blankLine();
            return;
        }
        const int from = first & ~7, to = last + 1;
        ordered_[static_cast<size_t>(p)].row(ink, levels, to, band.firstY + r, from);
        packRow(band, p, r, levels, from, to);
    }

    PlaneLine blankLine() const {
        PlaneLine line{};
        line.width = static_cast<int16_t>(width_);
        line.leftBlank = static_cast<int16_t>(width_);
        return line;
    }

    // Packs the levels of pixels from .. to - 1 (from a multiple of eight),
    // the rest of the packed line zero.
    void packRow(Band &band, int p, int r, const uint8_t *levels, int from, int to) {
        const int bits = setup_.ink.planes[static_cast<size_t>(p)].bits;
        uint8_t *packed = wholeLinesIn(band.packed[p]) + static_cast<size_t>(r) * packedStride(p);
        const size_t start = static_cast<size_t>(from) * static_cast<size_t>(bits) / 8;
        std::memset(packed, 0, start);
        const size_t end = start + packLevels(levels + from, to - from, bits, packed + start);
        std::memset(packed + end, 0, packedBytes_[p] - end);
        PlaneLine &line = band.lines[r * 4 + p];
        line = blankLine();
        int first = 0, last = 0;
        if (inkedRange(packed + start, to - from, bits, first, last)) {
            line.data = packed;
            line.leftBlank = static_cast<int16_t>(from + first);
            line.rightBlank = static_cast<int16_t>(width_ - 1 - (from + last));
        }
    }

    PageSetup setup_;
    LineSink sink_;
    WorkerPool pool_;
    int planes_;
    int width_;
    size_t rowBytes_;
    int family_ = 1;
    bool exact_ = false;
    bool curved_ = false;
    bool failed_ = false;
    int pushed_ = 0;
    int inkOf_[4] = {};
    std::vector<uint8_t> curve_[4];
    size_t packedBytes_[4] = {};
    std::vector<OrderedDither> ordered_;
    std::vector<ErrorDiffusion> diffusion_;
    std::vector<std::unique_ptr<Separator>> separators_;
    std::vector<Band> bands_;
    std::vector<Scratch> scratch_;
    int oldest_ = 0;
};

PageStream::PageStream(const PageSetup &setup, LineSink sink) : impl_(std::make_unique<Impl>(setup, std::move(sink))) {}
PageStream::~PageStream() = default;

void PageStream::pushRows(const void *rows, int count, size_t stride) {
    impl_->push(static_cast<const uint8_t *>(rows), count, stride, false);
}

void PageStream::pushLastingRows(const void *rows, int count, size_t stride) {
    impl_->push(static_cast<const uint8_t *>(rows), count, stride, true);
}

void PageStream::skipRows(int count) { impl_->skip(count); }

void PageStream::finish() { impl_->finish(); }

int PageStream::rowsPushed() const { return impl_->pushed(); }

bool rowsAreGray(const void *rows, int width, int count, size_t stride, ColorSpace colorSpace, int bitsPerSample,
                 int tolerance) {
    if (colorSpace == ColorSpace::gray) return true;
    const int channels = channelsOf(colorSpace);
    const int shift = bitsPerSample == 16 ? 8 : 0;
    for (int r = 0; r < count; ++r) {
        const uint8_t *row = static_cast<const uint8_t *>(rows) + static_cast<size_t>(r) * stride;
        for (int x = 0; x < width; ++x) {
            int v[3];
            for (int c = 0; c < 3; ++c) {
                const size_t i = static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c);
                v[c] = bitsPerSample == 16 ? reinterpret_cast<const uint16_t *>(row)[i] >> shift : row[i];
            }
            const int hi = std::max({v[0], v[1], v[2]}), lo = std::min({v[0], v[1], v[2]});
            if (hi - lo > tolerance) return false;
        }
    }
    return true;
}

} // namespace inkband::imaging
