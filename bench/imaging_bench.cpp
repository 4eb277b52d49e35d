// Imaging benchmarks: the halftoning kernels on 8-bit ink planes, the
// separation, and whole A4 pages through a page stream, side by side with
// the per-pixel float code that encode used before (tools/cli/rasters.cpp),
// and the heap a page stream holds.
//
// Benchmarks:
//   Halftone/<method>/<levels>  one ink plane of a photo-like page, 64 rows
//       of 4960 pixels, halftoned and packed; bytes/s are input plane bytes
//       (one per pixel); "reference" is the per-pixel float Bayer dither of
//       rasters.cpp
//   DiffusedPlanes/<planes>/<levels>  2 or 4 planes like Halftone's (each
//       shifted along the row) error-diffused together, their chains
//       interleaved; bytes/s of all planes' input
//   Separation/<profile>  RGB rows to ink rows (F3's four planes); bytes/s
//       of 8-bit RGB input
//   GraySeparation  8-bit gray rows of the photo-like scene into S1's one
//       plane (built-in separation); bytes/s of gray input
//   TextPage/<method>/jobs:<n>  an A4 600 dpi RGB page of text (black and
//       gray strokes on white, coloured headings) through a page stream into
//       F3 plane lines
//   Page/<method>/<profile>/jobs:<n>  an A4 600 dpi RGB page (4960 x 7016)
//       through a page stream into F3 plane lines; "reference"
//       separates the page whole per pixel and packs it
//   Heap/<dpi>  peak heap of a page stream for an A4 page and one twice as
//       long (counters peakMB, peakMB_2xlength); an error when they differ
//       or pass 64 MB
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "blue_noise.h"
#include "configs.h"
#include "halftone.h"
#include "inkband/imaging.hpp"
#include "rasters.h"
#include "separation.h"

// Heap accounting for the Heap benchmarks: every allocation of the process
// is counted while `counting` is set.
namespace {
std::atomic<long long> heapNow{0}, heapPeak{0};
std::atomic<bool> counting{false};

void *allocate(std::size_t size) {
    void *p = std::malloc(size + 16);
    if (p == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t *>(p) = size;
    if (counting.load(std::memory_order_relaxed)) {
        const long long now = heapNow += static_cast<long long>(size);
        long long peak = heapPeak.load();
        while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
        }
    }
    return static_cast<char *>(p) + 16;
}

void release(void *p) {
    if (p == nullptr) return;
    void *base = static_cast<char *>(p) - 16;
    if (counting.load(std::memory_order_relaxed)) heapNow -= static_cast<long long>(*static_cast<std::size_t *>(base));
    std::free(base);
}
} // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }

namespace inkband::bench {
namespace {

using namespace inkband::imaging;
using namespace inkband::imaging::detail;

constexpr int a4Width = 4960, a4Height = 7016;

// A smooth photo-like scene: soft gradients, a few round shapes, fine detail.
uint8_t scene(int x, int y, int c, int width, int height) {
    const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
    double value = 0.5 + 0.35 * std::sin(6.3 * u + 2.1 * c) * std::cos(4.7 * v - c);
    const double dx = u - 0.3 - 0.2 * c, dy = v - 0.4;
    value += 0.3 * std::exp(-(dx * dx + dy * dy) * 40);
    value += 0.05 * std::sin(x * 0.9 + y * 0.35);
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

const std::vector<uint8_t> &rgbRows(int width, int rows) {
    static std::vector<uint8_t> cache;
    static int cachedWidth = 0, cachedRows = 0;
    if (cachedWidth != width || cachedRows != rows) {
        cache.resize(static_cast<size_t>(width) * 3 * static_cast<size_t>(rows));
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    cache[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3 +
                          static_cast<size_t>(c)] = scene(x, y, c, width, a4Height);
                }
            }
        }
        cachedWidth = width;
        cachedRows = rows;
    }
    return cache;
}

std::vector<uint8_t> inkPlane(int width, int rows) {
    std::vector<uint8_t> plane(static_cast<size_t>(width) * static_cast<size_t>(rows));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) plane[static_cast<size_t>(y * width + x)] = scene(x, y * 37, 1, width, a4Height);
    }
    return plane;
}

enum Method { reference, bayer, blueNoise, errorDiffusion };
const char *methodNames[] = {"reference", "bayer", "blue-noise", "error-diffusion"};

void halftone(benchmark::State &state) {
    const auto method = static_cast<Method>(state.range(0));
    const int levels = static_cast<int>(state.range(1));
    const int bits = levels == 2 ? 1 : levels <= 4 ? 2 : 4;
    const int width = a4Width, rows = 64;
    const std::vector<uint8_t> ink = inkPlane(width, rows);
    std::vector<uint8_t> out(static_cast<size_t>(width)), packed(static_cast<size_t>(width));
    OrderedDither ordered(method == blueNoise ? blueNoiseMask() : bayerMask(), levels, 29, 17);
    ErrorDiffusion diffusion(levels, width);
    int y = 0;
    for (auto _ : state) {
        for (int r = 0; r < rows; ++r, ++y) {
            const uint8_t *in = &ink[static_cast<size_t>(r) * static_cast<size_t>(width)];
            switch (method) {
            case reference:
                for (int x = 0; x < width; ++x) {
                    out[static_cast<size_t>(x)] =
                        cli::ditherLevel(static_cast<float>(in[x]) / 255.0f, levels, cli::bayerThreshold(x, y));
                }
                packed = cli::packLine(out.data(), width, bits);
                break;
            case bayer:
            case blueNoise:
                ordered.row(in, out.data(), width, y);
                packLevels(out.data(), width, bits, packed.data());
                break;
            case errorDiffusion:
                diffusion.row(in, out.data(), width, y);
                packLevels(out.data(), width, bits, packed.data());
                break;
            }
            benchmark::DoNotOptimize(packed.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * rows);
    state.SetLabel(std::string(methodNames[method]) + ", " + std::to_string(levels) + " levels");
}
BENCHMARK(halftone)->Name("Halftone")->ArgsProduct({{reference, bayer, blueNoise, errorDiffusion}, {2, 3, 4}});

// Planes' rows diffused together, their chains interleaved; bytes/s are
// all the planes' input bytes.
void diffusedPlanes(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const int levels = static_cast<int>(state.range(1));
    const int bits = levels == 2 ? 1 : levels <= 4 ? 2 : 4;
    const int width = a4Width, rows = 64;
    std::vector<uint8_t> ink[4], out[4], packed[4];
    std::vector<ErrorDiffusion> diffusion;
    ErrorDiffusion *planes[4];
    const uint8_t *inks[4];
    uint8_t *levelRows[4];
    for (int p = 0; p < count; ++p) {
        // The plane of Halftone, then shifted by a quarter row each, so that
        // no two are the same.
        const std::vector<uint8_t> plane = inkPlane(width, rows);
        ink[p].assign(plane.begin() + p * width / 4, plane.end());
        ink[p].insert(ink[p].end(), plane.begin(), plane.begin() + p * width / 4);
        out[p].resize(static_cast<size_t>(width));
        packed[p].resize(static_cast<size_t>(width));
        diffusion.emplace_back(levels, width);
        levelRows[p] = out[p].data();
    }
    for (int p = 0; p < count; ++p) planes[p] = &diffusion[static_cast<size_t>(p)];
    int y = 0;
    for (auto _ : state) {
        for (int r = 0; r < rows; ++r, ++y) {
            for (int p = 0; p < count; ++p) inks[p] = &ink[p][static_cast<size_t>(r) * static_cast<size_t>(width)];
            ErrorDiffusion::rows(planes, inks, levelRows, count, width, y);
            for (int p = 0; p < count; ++p) {
                packLevels(out[p].data(), width, bits, packed[p].data());
                benchmark::DoNotOptimize(packed[p].data());
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count * width * rows);
    state.SetLabel("error-diffusion, " + std::to_string(count) + " planes, " + std::to_string(levels) + " levels");
}
BENCHMARK(diffusedPlanes)->Name("DiffusedPlanes")->ArgsProduct({{2, 4}, {2, 3, 4}});

PageSetup a4Setup(int height, DitherMethod dither, OutputProfile profile, int threads) {
    PageSetup setup;
    setup.width = a4Width;
    setup.height = height;
    setup.colorSpace = ColorSpace::rgb;
    setup.ink = inkSetupFor(*inkband::configurationNamed("F3"));
    setup.dither = dither;
    setup.outputProfile = profile;
    setup.threads = threads;
    return setup;
}

void separation(benchmark::State &state) {
    const auto profile = static_cast<OutputProfile>(state.range(0));
    const int width = a4Width, rows = 64;
    const std::vector<uint8_t> &rgb = rgbRows(width, rows);
    PageSetup setup = a4Setup(rows, DitherMethod::blueNoise, profile, 1);
    setup.maxValue = 255;
    auto separators = makeSeparators(setup, 1);
    std::vector<uint8_t> ink(static_cast<size_t>(width) * 4);
    for (auto _ : state) {
        for (int r = 0; r < rows; ++r) {
            separators[0]->separate(&rgb[static_cast<size_t>(r) * static_cast<size_t>(width) * 3], width, ink.data(),
                                    static_cast<size_t>(width));
        }
        benchmark::DoNotOptimize(ink.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * 3 * rows);
    state.SetLabel(profile == OutputProfile::none ? "formula per pixel (--icc none)" : "built-in separation, grid");
}
BENCHMARK(separation)->Name("Separation")->Arg(static_cast<int>(OutputProfile::none))->Arg(static_cast<int>(OutputProfile::builtIn));

void graySeparation(benchmark::State &state) {
    const int width = a4Width, rows = 64;
    const std::vector<uint8_t> &rgb = rgbRows(width, rows);
    std::vector<uint8_t> gray(static_cast<size_t>(width) * rows);
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = rgb[3 * i + 1];
    PageSetup setup = a4Setup(rows, DitherMethod::bayer, OutputProfile::builtIn, 1);
    setup.colorSpace = ColorSpace::gray;
    setup.ink = inkSetupFor(*inkband::configurationNamed("S1"));
    setup.maxValue = 255;
    auto separators = makeSeparators(setup, 1);
    std::vector<uint8_t> ink(static_cast<size_t>(width));
    for (auto _ : state) {
        for (int r = 0; r < rows; ++r) {
            separators[0]->separate(&gray[static_cast<size_t>(r) * static_cast<size_t>(width)], width, ink.data(),
                                    static_cast<size_t>(width));
        }
        benchmark::DoNotOptimize(ink.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * rows);
    state.SetLabel("gray page into S1, built-in separation");
}
BENCHMARK(graySeparation)->Name("GraySeparation");

// An A4 page of text: lines of strokes (black, with gray anti-aliased
// edges) on white, every tenth line a coloured heading.
const std::vector<uint8_t> &textRows() {
    static const std::vector<uint8_t> rows = [] {
        std::vector<uint8_t> page(static_cast<size_t>(a4Width) * 3 * a4Height, 255);
        const int margin = 600, lineHeight = 100, glyph = 36;
        for (int y = margin; y < a4Height - margin; ++y) {
            const int line = (y - margin) / lineHeight, inLine = (y - margin) % lineHeight;
            if (inLine >= 60) continue;
            const bool heading = line % 10 == 0;
            for (int x = margin; x < a4Width - margin; ++x) {
                const int g = (x - margin) / glyph, inGlyph = (x - margin) % glyph;
                if ((g * 7 + line * 3) % 11 == 0) continue; // a space between words
                // Two upright strokes and a bar per glyph, their edges gray.
                const bool stroke = inGlyph % 14 < 5 || (inLine > 26 && inLine < 32);
                const bool edge = inGlyph % 14 == 5 || inLine == 26 || inLine == 32;
                if (inGlyph >= 28 || !(stroke || edge)) continue;
                uint8_t *p = &page[(static_cast<size_t>(y) * a4Width + static_cast<size_t>(x)) * 3];
                const uint8_t v = edge ? 160 : 0;
                p[0] = heading ? 200 : v;
                p[1] = heading ? static_cast<uint8_t>(v / 2) : v;
                p[2] = heading ? 40 : v;
            }
        }
        return page;
    }();
    return rows;
}

void textPage(benchmark::State &state) {
    const auto method = static_cast<Method>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const std::vector<uint8_t> &rgb = textRows();
    const size_t stride = static_cast<size_t>(a4Width) * 3;
    const DitherMethod dither = method == bayer ? DitherMethod::bayer
                                : method == blueNoise ? DitherMethod::blueNoise
                                                      : DitherMethod::errorDiffusion;
    for (auto _ : state) {
        PageStream stream(a4Setup(a4Height, dither, OutputProfile::builtIn, threads),
                          [&](const LineInput &line) { benchmark::DoNotOptimize(&line); });
        for (int y = 0; y < a4Height; y += 256) stream.pushRows(&rgb[static_cast<size_t>(y) * stride], std::min(256, a4Height - y), stride);
        stream.finish();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stride) * a4Height);
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(methodNames[method]) + ", text page, built-in separation");
}
BENCHMARK(textPage)->Name("TextPage")->ArgsProduct({{bayer, errorDiffusion}, {1, 4}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The rows of the A4 page: one band of rows repeated down the page.
constexpr int sourceRows = 256;

void page(benchmark::State &state) {
    const auto method = static_cast<Method>(state.range(0));
    const auto profile = static_cast<OutputProfile>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const std::vector<uint8_t> &rgb = rgbRows(a4Width, sourceRows);
    const size_t stride = static_cast<size_t>(a4Width) * 3;
    long long lines = 0;
    if (method == reference) {
        // Today's encode: the page whole as an image, separated per pixel.
        frontend::Image image;
        image.width = a4Width;
        image.height = a4Height;
        image.color = frontend::ColorKind::rgb;
        image.samples.resize(stride * a4Height);
        for (size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = rgb[i % (stride * sourceRows)];
        const inkband::Configuration config = cli::findConfiguration("F3");
        for (auto _ : state) {
            const cli::PagePlanes planes = cli::separate(image, config);
            for (int y = 0; y < a4Height; ++y) {
                for (size_t p = 0; p < planes.size(); ++p) {
                    const auto packed = cli::packLine(&planes[p].values[static_cast<size_t>(y) * a4Width], a4Width,
                                                      config.inputPlanes[p].bits);
                    benchmark::DoNotOptimize(packed.data());
                }
                ++lines;
            }
        }
    } else {
        const DitherMethod dither = method == bayer       ? DitherMethod::bayer
                                    : method == blueNoise ? DitherMethod::blueNoise
                                                          : DitherMethod::errorDiffusion;
        for (auto _ : state) {
            PageStream stream(a4Setup(a4Height, dither, profile, threads),
                              [&](const LineInput &line) { benchmark::DoNotOptimize(&line); ++lines; });
            for (int y = 0; y < a4Height; y += sourceRows) {
                stream.pushRows(rgb.data(), std::min(sourceRows, a4Height - y), stride);
            }
            stream.finish();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stride) * a4Height);
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(methodNames[method]) +
                   (method == reference ? "" : profile == OutputProfile::none ? ", --icc none" : ", built-in separation"));
}
BENCHMARK(page)->Name("Page")->ArgsProduct({{bayer, blueNoise, errorDiffusion}, {static_cast<int>(OutputProfile::builtIn)}, {1, 4, 8}})
    ->Args({bayer, static_cast<int>(OutputProfile::none), 1})->Args({reference, 0, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

bool heapFailed = false;

// Peak heap of one page stream of an A4 page `times` the A4 length.
double peakHeapMB(int dpi, int times) {
    const int width = dpi == 1200 ? 9921 : a4Width, height = (dpi == 1200 ? 14031 : a4Height) * times;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3 * 64, 128);
    heapNow = 0;
    heapPeak = 0;
    counting = true;
    {
        PageSetup setup = a4Setup(height, DitherMethod::blueNoise, OutputProfile::builtIn, 4);
        setup.width = width;
        PageStream stream(setup, [](const LineInput &) {});
        for (int y = 0; y < height; y += 64) {
            stream.pushRows(rgb.data(), std::min(64, height - y), static_cast<size_t>(width) * 3);
        }
        stream.finish();
    }
    counting = false;
    return static_cast<double>(heapPeak.load()) / 1e6;
}

// The heap of a page stream does not grow with the page: the same peak for
// an A4 page and one twice as long, and under 64 MB at 1200 dpi.
void heap(benchmark::State &state) {
    const int dpi = static_cast<int>(state.range(0));
    double once = 0, twice = 0;
    for (auto _ : state) {
        once = peakHeapMB(dpi, 1);
        twice = peakHeapMB(dpi, 2);
    }
    state.counters["peakMB"] = once;
    state.counters["peakMB_2xlength"] = twice;
    if (twice > once * 1.01 || once > 64) {
        state.SkipWithError("the page stream's heap grows with the page, or passes 64 MB");
        heapFailed = true;
    }
    state.SetLabel(std::to_string(dpi) + " dpi, A4 and twice its length");
}
BENCHMARK(heap)->Name("Heap")->Arg(600)->Arg(1200)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace inkband::bench

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (inkband::bench::heapFailed) {
        std::fprintf(stderr, "imaging_bench: the heap of a page stream grew with the page\n");
        return 1;
    }
    return 0;
}
