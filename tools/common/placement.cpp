#include "placement.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "placement_rows.h"
#include "task_pool.h"

namespace inkband::frontend {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

Media parseMedia(const std::string &text) {
    static const Media named[] = {{"A4", 21000, 29700}, {"Letter", 21590, 27940}, {"Legal", 21590, 35560}, {"A3", 29700, 42000}};
    for (const Media &media : named) {
        if (lower(text) == lower(media.name)) return media;
    }
    // WxH followed by mm or in.
    const std::string size = lower(text);
    const size_t x = size.find('x');
    const bool mm = size.size() > 2 && size.compare(size.size() - 2, 2, "mm") == 0;
    const bool in = size.size() > 2 && size.compare(size.size() - 2, 2, "in") == 0;
    if (x != std::string::npos && (mm || in)) {
        const std::string w = size.substr(0, x), h = size.substr(x + 1, size.size() - x - 3);
        char *end = nullptr;
        const double width = std::strtod(w.c_str(), &end);
        const bool wOk = !w.empty() && *end == '\0';
        const double height = std::strtod(h.c_str(), &end);
        const bool hOk = !h.empty() && *end == '\0';
        const double unit = mm ? 100.0 : 2540.0;
        if (wOk && hOk && width >= 10.0 * 100 / unit && height >= 10.0 * 100 / unit && width * unit <= 200000 &&
            height * unit <= 200000) {
            return {text, static_cast<int>(std::lround(width * unit)), static_cast<int>(std::lround(height * unit))};
        }
    }
    throw UsageError("--media '" + text + "' is not A4, Letter, Legal, A3 or a size such as 100x150mm or 4x6in "
                     "(10 mm to 2 m a side)");
}

Scaling parseScaling(const std::string &text) {
    if (text == "auto") return Scaling::automatic;
    if (text == "auto-fit") return Scaling::autoFit;
    if (text == "fit") return Scaling::fit;
    if (text == "fill") return Scaling::fill;
    if (text == "none") return Scaling::none;
    throw UsageError("--scaling '" + text + "' is not auto, auto-fit, fit, fill or none");
}

Orientation parseOrientation(const std::string &text) {
    if (text == "auto") return Orientation::automatic;
    if (text == "portrait") return Orientation::portrait;
    if (text == "landscape") return Orientation::landscape;
    if (text == "reverse-landscape") return Orientation::reverseLandscape;
    if (text == "reverse-portrait") return Orientation::reversePortrait;
    throw UsageError("--orientation '" + text + "' is not auto, portrait, landscape, reverse-landscape or reverse-portrait");
}

int resolutionOf(const Configuration &config) {
    const std::string &name = config.name;
    if (name.size() != 2 || std::string("STF").find(name[0]) == std::string::npos) return 600;
    return name[1] == '1' ? 1200 : name[1] == '3' ? 300 : 600;
}

PageFrame frameOf(int width, int height, int resolution, int leftMargin, int rightMargin, int topMargin,
                  int bottomMargin) {
    PageFrame frame;
    frame.width = width;
    frame.height = height;
    frame.resolution = resolution;
    const auto pixels = [&](int margin) { return static_cast<int>(static_cast<int64_t>(margin) * resolution / 2540); };
    frame.left = pixels(leftMargin);
    frame.right = pixels(rightMargin);
    frame.top = pixels(topMargin);
    frame.bottom = pixels(bottomMargin);
    return frame;
}

PageFrame frameFor(const Media &media, int resolution) {
    const auto pixels = [&](int size) { return static_cast<int>(static_cast<int64_t>(size) * resolution / 2540); };
    return frameOf(pixels(media.width), pixels(media.height), resolution, printerMarginSide, printerMarginSide,
                   printerMarginTopBottom, printerMarginTopBottom);
}

void renderOnto(DocumentOptions &reading, double widthPoints, double heightPoints) {
    reading.pageWidthPoints = widthPoints;
    reading.pageHeightPoints = heightPoints;
}

namespace {

// A turn or mirror of the rows: output (x, y) reads stored (x0, y0) with
// x0 = flipX ? w - 1 - u : u, y0 = flipY ? h - 1 - v : v, where (u, v) is
// (y, x) when transposed, else (x, y).  The eight of them are EXIF's.
struct Turn {
    bool transposed = false, flipX = false, flipY = false;
    bool identity() const { return !transposed && !flipX && !flipY; }
};

Turn exifTurn(int orientation) {
    switch (orientation) {
    case 2: return {false, true, false};
    case 3: return {false, true, true};
    case 4: return {false, false, true};
    case 5: return {true, false, false};
    case 6: return {true, false, true};
    case 7: return {true, true, true};
    case 8: return {true, true, false};
    default: return {};
    }
}

// `outer` applied to an image that `inner` made: one turn of the stored
// rows.  Both map output coordinates to the coordinates they read.
Turn compose(const Turn &outer, const Turn &inner) {
    // outer: (x, y) -> p in the upright image; inner: p -> stored.
    Turn t;
    t.transposed = outer.transposed != inner.transposed;
    // The stored x comes from inner's first coordinate, which is outer's x or
    // y output as inner transposes; flips follow the coordinate they act on.
    const bool outerFlipOfU = inner.transposed ? outer.flipY : outer.flipX; // flip of the coordinate inner reads as u
    const bool outerFlipOfV = inner.transposed ? outer.flipX : outer.flipY;
    t.flipX = inner.flipX != outerFlipOfU;
    t.flipY = inner.flipY != outerFlipOfV;
    return t;
}

// Orientation-requested as a turn of the upright image (landscape: the
// content turned a quarter counter-clockwise).
Turn requestedTurn(Orientation orientation) {
    switch (orientation) {
    case Orientation::landscape: return {true, true, false};
    case Orientation::reverseLandscape: return {true, false, true};
    case Orientation::reversePortrait: return {false, true, true};
    default: return {};
    }
}

// Catmull-Rom cubic.
double cubic(double x) {
    x = std::fabs(x);
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

constexpr int weightBits = 14;
// Output rows scaled together when threads share the scaling.
constexpr int batchRows = 64;
constexpr size_t stripsPerThread = 4;

// The source taps of each output pixel along one axis: output i covers the
// image where its centre (i + 0.5 - offset) / scale falls in [0, count).
struct Axis {
    int begin = 0, end = 0; // output pixels the image covers
    std::vector<int32_t> first;   // per covered output pixel
    std::vector<int32_t> length;
    std::vector<int32_t> weights; // taps of pixel i at i * stride
    int stride = 0;
    // The same taps padded with zero weights to the axis's most, `fixedTaps`
    // (0: too many for that), each pixel's window moved back where it would
    // pass the last source pixel: zeros add nothing, so the sums stay.
    int fixedTaps = 0;
    std::vector<int32_t> fixedFirst;
    std::vector<int32_t> fixedWeights; // pixel i's at i * fixedTaps
};

Axis axisFor(int outputs, double offset, double scale, int count) {
    Axis axis;
    axis.begin = std::clamp(static_cast<int>(std::ceil(offset - 0.5)), 0, outputs);
    axis.end = std::clamp(static_cast<int>(std::ceil(offset + count * scale - 0.5)), axis.begin, outputs);
    // Enlarging: Catmull-Rom over 4 pixels; shrinking: a triangle as wide
    // as two output pixels, which averages every pixel it covers.
    const bool shrink = scale < 1;
    const double f = shrink ? 1.0 / scale : 1.0;
    const double support = shrink ? f : 2.0;
    const auto kernel = [shrink](double x) { return shrink ? std::max(0.0, 1.0 - std::fabs(x)) : cubic(x); };
    axis.stride = static_cast<int>(std::ceil(2 * support)) + 3;
    const size_t n = static_cast<size_t>(axis.end - axis.begin);
    axis.first.resize(n);
    axis.length.resize(n);
    axis.weights.assign(n * static_cast<size_t>(axis.stride), 0);
    std::vector<double> w(static_cast<size_t>(axis.stride));
    for (size_t k = 0; k < n; ++k) {
        const double centre = (static_cast<double>(axis.begin) + static_cast<double>(k) + 0.5 - offset) / scale;
        const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int hi = std::min(count - 1, static_cast<int>(std::ceil(centre + support)));
        const int taps = std::min(hi - lo + 1, axis.stride);
        double sum = 0;
        for (int t = 0; t < taps; ++t) {
            w[static_cast<size_t>(t)] = kernel((lo + t + 0.5 - centre) / f);
            sum += w[static_cast<size_t>(t)];
        }
        if (sum <= 0) sum = 1;
        int32_t *out = &axis.weights[k * static_cast<size_t>(axis.stride)];
        int32_t total = 0, biggest = 0;
        for (int t = 0; t < taps; ++t) {
            out[t] = static_cast<int32_t>(std::lround(w[static_cast<size_t>(t)] / sum * (1 << weightBits)));
            total += out[t];
            if (out[t] > out[biggest]) biggest = t;
        }
        out[biggest] += (1 << weightBits) - total;
        // Taps of no weight at either end (the triangle's feet) add nothing.
        int from = 0, to = taps;
        while (to - from > 1 && out[to - 1] == 0) --to;
        while (to - from > 1 && out[from] == 0) ++from;
        if (from > 0) {
            std::copy(out + from, out + to, out);
            std::fill(out + (to - from), out + taps, 0);
        }
        axis.first[k] = lo + from;
        axis.length[k] = to - from;
    }
    const int most = n == 0 ? 0 : *std::max_element(axis.length.begin(), axis.length.end());
    const bool short16 = std::all_of(axis.weights.begin(), axis.weights.end(),
                                     [](int32_t weight) { return weight >= INT16_MIN && weight <= INT16_MAX; });
    if (most > 0 && most <= detail::fixedTapsMost && most <= count && short16) {
        axis.fixedTaps = most;
        axis.fixedFirst.resize(n);
        axis.fixedWeights.assign(n * static_cast<size_t>(most) + detail::fixedTapsMost, 0);
        for (size_t k = 0; k < n; ++k) {
            const int from = std::min(axis.first[k], count - most);
            axis.fixedFirst[k] = from;
            std::copy_n(&axis.weights[k * static_cast<size_t>(axis.stride)], axis.length[k],
                        &axis.fixedWeights[k * static_cast<size_t>(most) + static_cast<size_t>(axis.first[k] - from)]);
        }
    }
    return axis;
}

} // namespace

struct PagePlacer::State {
    std::string source;
    ImageHeader input;  // the document's page
    RowSource rows;     // its rows
    ImageHeader output; // the placed page
    bool passThrough = false;
    size_t colors = 1;
    uint8_t white = 255;

    // Stage 1: the rows as 8-bit samples counting light (CMYK: ink).
    std::vector<uint8_t> native;
    int inputRow = 0;
    void readEight(uint8_t *out) {
        const size_t samples = static_cast<size_t>(input.width) * colors;
        const bool wide = input.maxval > 255;
        native.resize(samples * (wide ? 2 : 1));
        rows(1, native.data());
        ++inputRow;
        const uint32_t full = static_cast<uint32_t>(input.maxval);
        const bool flip = input.inkValues && input.color == ColorKind::gray;
        if (!wide && !flip && full == 255) {
            std::memcpy(out, native.data(), samples);
            return;
        }
        for (size_t i = 0; i < samples; ++i) {
            const uint32_t v = wide ? reinterpret_cast<const uint16_t *>(native.data())[i] : native[i];
            uint32_t e = full == 255 ? v : (v * 255 + full / 2) / full;
            if (flip) e = 255 - e;
            out[i] = static_cast<uint8_t>(e);
        }
    }

    // Stage 2: turned, the source held whole when it must be.
    Turn turn;
    int turnedWidth = 0, turnedHeight = 0;
    std::vector<uint8_t> held;
    int turnedRow = 0;
    void readTurned(uint8_t *out) {
        if (turn.identity()) {
            readEight(out);
            ++turnedRow;
            return;
        }
        const size_t w = static_cast<size_t>(input.width);
        if (held.empty()) {
            held.resize(w * static_cast<size_t>(input.height) * colors);
            for (int y = 0; y < input.height; ++y) readEight(&held[static_cast<size_t>(y) * w * colors]);
        }
        const auto at = [&](int x, int y) {
            const int u = turn.transposed ? y : x, v = turn.transposed ? x : y;
            const int sx = turn.flipX ? input.width - 1 - u : u;
            const int sy = turn.flipY ? input.height - 1 - v : v;
            return (static_cast<size_t>(sy) * w + static_cast<size_t>(sx)) * colors;
        };
        const size_t start = at(0, turnedRow);
        const ptrdiff_t step = turnedWidth > 1 ? static_cast<ptrdiff_t>(at(1, turnedRow)) - static_cast<ptrdiff_t>(start) : 0;
        const uint8_t *from = &held[start];
        for (int x = 0; x < turnedWidth; ++x, from += step) {
            std::memcpy(out + static_cast<size_t>(x) * colors, from, colors);
        }
        ++turnedRow;
    }

    // Stage 3: scaled onto the frame, a batch of output rows at a time: the
    // source rows they need are read in order, then each strip of columns
    // of the batch is filtered across and down on its own (on the pool's
    // threads, with its own filtered rows, which stay in the core's cache).
    bool scaled = false;
    Axis across, down;
    struct Strip {
        size_t begin = 0, end = 0; // output pixels, counted from across.begin
        std::vector<int32_t> ring; // the strip of the rows filtered across, ringRows of them
        std::vector<const int32_t *> taps; // the ring rows of an output row's taps
    };
    std::vector<Strip> strips;
    std::vector<uint8_t> sourceRows; // turned rows, sourceRingRows of them (row % sourceRingRows)
    std::vector<uint8_t> passed;     // a turned row that the page does not show
    int ringRows = 0;                // the taps of one output row
    int sourceRingRows = 0;          // those and a batch's
    int nextSource = 0;              // next turned row to read
    int filtered = 0;                // turned rows filtered (or passed over) so far
    std::unique_ptr<TaskPool> pool;
    int outputRow = 0;

    uint8_t *sourceRow(int row) {
        return &sourceRows[static_cast<size_t>(row % sourceRingRows) * static_cast<size_t>(turnedWidth) * colors];
    }

    // One source row's strip through the horizontal taps.
    void filterRow(Strip &strip, int row) {
        int32_t *out = &strip.ring[static_cast<size_t>(row % ringRows) * (strip.end - strip.begin) * colors];
        const size_t count = strip.end - strip.begin;
        if (across.fixedTaps > 0) {
            const size_t taps = static_cast<size_t>(across.fixedTaps);
            detail::rowKernels().filterAcross(sourceRow(row), colors, &across.fixedFirst[strip.begin],
                                 &across.fixedWeights[strip.begin * taps], across.fixedTaps, count, out);
        } else {
            const size_t stride = static_cast<size_t>(across.stride);
            detail::rowKernels().filterAcrossVarying(sourceRow(row), colors, &across.first[strip.begin], &across.length[strip.begin],
                                        &across.weights[strip.begin * stride], stride, count, out);
        }
    }

    // Output rows y .. end - 1 (inside what the page shows), the strip's
    // columns, into `out` (row y first).
    void scaleStrip(Strip &strip, int y, int end, uint8_t *out) {
        if (strip.end == strip.begin) {
            return; // the image lies beside the page (margins wider than it): its rows stay white
        }
        const size_t n = (strip.end - strip.begin) * colors;
        const size_t rowBytes = static_cast<size_t>(output.width) * colors;
        strip.taps.resize(static_cast<size_t>(down.stride));
        int next = filtered;
        for (int row = y; row < end; ++row) {
            const size_t k = static_cast<size_t>(row - down.begin);
            const int first = down.first[k], taps = down.length[k];
            for (; next < first + taps; ++next) {
                if (next >= first) filterRow(strip, next);
            }
            for (int t = 0; t < taps; ++t) {
                strip.taps[static_cast<size_t>(t)] = &strip.ring[static_cast<size_t>((first + t) % ringRows) * n];
            }
            uint8_t *to = out + static_cast<size_t>(row - y) * rowBytes + (static_cast<size_t>(across.begin) + strip.begin) * colors;
            detail::rowKernels().sumDown(strip.taps.data(), &down.weights[k * static_cast<size_t>(down.stride)], taps, n, to);
        }
    }

    void scaledRows(int count, uint8_t *out) {
        if (count <= 0) return;
        const size_t rowBytes = static_cast<size_t>(output.width) * colors;
        std::memset(out, white, static_cast<size_t>(count) * rowBytes);
        int y = 0;
        while (y < count) {
            const int row = outputRow + y;
            if (row < down.begin || row >= down.end) {
                ++y;
                continue;
            }
            // The output rows from here whose source rows are held at once.
            const int firstSource = down.first[static_cast<size_t>(row - down.begin)];
            int end = y, lastSource = firstSource;
            while (end < count && outputRow + end < down.end) {
                const size_t k = static_cast<size_t>(outputRow + end - down.begin);
                const int need = down.first[k] + down.length[k];
                if (need - firstSource > sourceRingRows) break;
                lastSource = std::max(lastSource, need);
                ++end;
            }
            for (; nextSource < lastSource; ++nextSource) {
                readTurned(nextSource < firstSource ? passed.data() : sourceRow(nextSource));
            }
            uint8_t *to = out + static_cast<size_t>(y) * rowBytes;
            if (pool) {
                pool->run(static_cast<int>(strips.size()), [&](int i, int) {
                    scaleStrip(strips[static_cast<size_t>(i)], outputRow + y, outputRow + end, to);
                });
            } else {
                scaleStrip(strips[0], outputRow + y, outputRow + end, to);
            }
            filtered = std::max(filtered, lastSource);
            y = end;
        }
        outputRow += count;
        if (outputRow == output.height) {
            for (; nextSource < turnedHeight; ++nextSource) readTurned(passed.data()); // below what the page shows
        }
    }
};

PagePlacer::PagePlacer(const ImageHeader &image, RowSource rows, const PageFrame *frame,
                       const PlacementOptions &options, const std::string &source)
    : state_(std::make_unique<State>()) {
    State &s = *state_;
    s.source = source;
    s.input = image;
    s.rows = std::move(rows);
    s.colors = static_cast<size_t>(image.channels());
    s.white = image.color == ColorKind::cmyk ? 0 : 255;
    s.output = image;
    s.output.maxval = 255;
    s.output.inkValues = image.color == ColorKind::cmyk;
    s.output.orientation = 1;
    if (image.placed) {
        // Ghostscript fitted the page to the media, turning a page whose
        // shape is not the paper's a quarter; of the orientations asked for,
        // the reverse ones give a half turn of that, the others leave it.
        const bool halfTurn = options.orientation == Orientation::reverseLandscape ||
                              options.orientation == Orientation::reversePortrait;
        if (!halfTurn) {
            s.passThrough = true;
            s.output = image;
            return;
        }
        frame = nullptr;
    }
    Turn turn = exifTurn(image.orientation);
    int uprightWidth = turn.transposed ? image.height : image.width;
    int uprightHeight = turn.transposed ? image.width : image.height;
    Orientation requested = image.placed ? Orientation::reversePortrait : options.orientation;
    if (requested == Orientation::automatic) {
        const bool portraitPage = frame != nullptr && frame->height >= frame->width;
        requested = portraitPage && uprightWidth > uprightHeight ? Orientation::landscape : Orientation::portrait;
    }
    const Turn rotate = requestedTurn(requested);
    turn = compose(rotate, turn);
    s.turn = turn;
    s.turnedWidth = turn.transposed ? image.height : image.width;
    s.turnedHeight = turn.transposed ? image.width : image.height;
    if (!turn.identity()) {
        checkBudget(static_cast<double>(image.width) * image.height * static_cast<double>(s.colors), options.budget, source,
                    "turning the image (held whole)");
    }
    s.passed.resize(static_cast<size_t>(s.turnedWidth) * s.colors);
    double ppiX = turn.transposed ? image.resolutionY : image.resolutionX;
    double ppiY = turn.transposed ? image.resolutionX : image.resolutionY;
    if (ppiX <= 0 || ppiY <= 0) ppiX = ppiY = 72; // an image without a size of its own
    s.output.resolutionX = ppiX;
    s.output.resolutionY = ppiY;
    s.output.iccProfile = image.iccProfile;
    if (frame == nullptr) {
        s.output.width = s.turnedWidth;
        s.output.height = s.turnedHeight;
        return;
    }
    s.scaled = true;
    s.output.width = frame->width;
    s.output.height = frame->height;
    s.output.resolutionX = s.output.resolutionY = frame->resolution;
    const double areaW = std::max(1, frame->width - frame->left - frame->right);
    const double areaH = std::max(1, frame->height - frame->top - frame->bottom);
    const double natural = frame->resolution / ppiX;
    const double w = s.turnedWidth, h = s.turnedHeight;
    const double fit = std::min(areaW / w, areaH / h);
    double scale = natural;
    switch (options.scaling) {
    case Scaling::automatic:
    case Scaling::autoFit: scale = w * natural <= areaW && h * natural <= areaH ? natural : fit; break;
    case Scaling::fit: scale = fit; break;
    case Scaling::fill: scale = std::max(static_cast<double>(frame->width) / w, static_cast<double>(frame->height) / h); break;
    case Scaling::none: break;
    }
    double left, top;
    if (options.scaling == Scaling::fill) {
        left = (frame->width - w * scale) / 2;
        top = (frame->height - h * scale) / 2;
    } else {
        left = frame->left + (areaW - w * scale) / 2;
        top = frame->top + (areaH - h * scale) / 2;
    }
    s.across = axisFor(frame->width, left, scale, s.turnedWidth);
    s.down = axisFor(frame->height, top, scale, s.turnedHeight);
    // With threads, the source rows of a batch are held besides the taps of
    // one output row, and the threads take strips of the columns, a few
    // each, so that one slowed by other work holds the others up less.
    const size_t n = static_cast<size_t>(s.across.end - s.across.begin);
    const int threads = static_cast<int>(std::clamp<size_t>(static_cast<size_t>(std::max(1, options.threads)), 1,
                                                            std::max<size_t>(1, n / 64)));
    const size_t stripCount = threads > 1 ? std::min<size_t>(static_cast<size_t>(threads) * stripsPerThread, n / 64) : 1;
    s.ringRows = std::max(1, s.down.stride);
    s.sourceRingRows = s.ringRows + (threads > 1 ? batchRows : 0);
    const double ringBytes = static_cast<double>(s.ringRows) * static_cast<double>(n) * static_cast<double>(s.colors) * 4 +
                             static_cast<double>(s.sourceRingRows) * s.turnedWidth * static_cast<double>(s.colors);
    checkBudget(ringBytes, options.budget, source, "scaling the image");
    s.sourceRows.resize(static_cast<size_t>(s.sourceRingRows) * static_cast<size_t>(s.turnedWidth) * s.colors +
                        detail::rowSlack);
    s.strips.resize(stripCount);
    for (size_t i = 0; i < s.strips.size(); ++i) {
        State::Strip &strip = s.strips[i];
        strip.begin = n * i / s.strips.size();
        strip.end = n * (i + 1) / s.strips.size();
        strip.ring.assign(static_cast<size_t>(s.ringRows) * (strip.end - strip.begin) * s.colors, 0);
    }
    if (threads > 1) s.pool = std::make_unique<TaskPool>(threads);
}

PagePlacer::~PagePlacer() = default;

const ImageHeader &PagePlacer::header() const { return state_->output; }

void PagePlacer::readRows(int count, void *out) {
    State &s = *state_;
    if (s.passThrough) {
        s.rows(count, out);
        return;
    }
    auto *to = static_cast<uint8_t *>(out);
    if (s.scaled) {
        s.scaledRows(count, to);
        return;
    }
    const size_t rowBytes = static_cast<size_t>(s.output.width) * s.colors;
    for (int y = 0; y < count; ++y) s.readTurned(to + static_cast<size_t>(y) * rowBytes);
}

RowSource PagePlacer::rows() {
    return [this](int count, void *out) { readRows(count, out); };
}

} // namespace inkband::frontend
