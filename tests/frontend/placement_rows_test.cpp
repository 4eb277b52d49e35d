// The placement's resampling rows: the kernels this processor runs (AVX2
// where it has it) and the portable ones against the plain per-tap loops,
// on every tap count the kernels specialise and past them, gray, RGB and
// CMYK, odd counts, weights negative as Catmull-Rom's are, sums that clamp
// at both ends.  The buffers hold only the slack the header promises, so
// that the sanitizers see any wider read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "placement_rows.h"

namespace {

using namespace inkband::frontend::detail;

// Pixels whose windows of `taps` lie anywhere in a row of `width`.
struct AcrossCase {
    size_t channels;
    int taps;
    size_t width, count;
};

TEST(PlacementRows, AcrossGivesThePlainLoopsSums) {
    std::mt19937 random(26);
    const auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    std::vector<AcrossCase> cases;
    for (size_t channels : {1, 3, 4}) {
        for (int taps = 1; taps <= fixedTapsMost; ++taps) {
            cases.push_back({channels, taps, 97, 61});
            cases.push_back({channels, taps, static_cast<size_t>(taps), 1}); // one window, the whole row
        }
    }
    for (const AcrossCase &c : cases) {
        std::vector<uint8_t> row(c.width * c.channels + rowSlack);
        for (size_t i = 0; i < c.width * c.channels; ++i) row[i] = static_cast<uint8_t>(between(0, 255));
        std::vector<int32_t> first(c.count), weights(c.count * static_cast<size_t>(c.taps) + fixedTapsMost);
        for (size_t k = 0; k < c.count; ++k) {
            // The last window ends at the row's end, as the axis puts it.
            first[k] = k + 1 == c.count ? static_cast<int32_t>(c.width) - c.taps
                                         : between(0, static_cast<int>(c.width) - c.taps);
            for (int t = 0; t < c.taps; ++t) weights[k * static_cast<size_t>(c.taps) + static_cast<size_t>(t)] = between(-2500, 16384);
        }
        std::vector<int32_t> expected(c.count * c.channels);
        for (size_t k = 0; k < c.count; ++k) {
            for (size_t ch = 0; ch < c.channels; ++ch) {
                int32_t sum = 0;
                for (int t = 0; t < c.taps; ++t) {
                    sum += weights[k * static_cast<size_t>(c.taps) + static_cast<size_t>(t)] *
                           row[(static_cast<size_t>(first[k]) + static_cast<size_t>(t)) * c.channels + ch];
                }
                expected[k * c.channels + ch] = (sum + (1 << 6)) >> 7;
            }
        }
        std::vector<int32_t> fast(expected.size()), portable(expected.size()), varying(expected.size());
        rowKernels().filterAcross(row.data(), c.channels, first.data(), weights.data(), c.taps, c.count, fast.data());
        portableRows.filterAcross(row.data(), c.channels, first.data(), weights.data(), c.taps, c.count, portable.data());
        // The same taps as each pixel's own count, at a stride with room.
        const size_t stride = static_cast<size_t>(c.taps) + 3;
        std::vector<int32_t> lengths(c.count, c.taps), strided(c.count * stride, 0);
        for (size_t k = 0; k < c.count; ++k) {
            for (int t = 0; t < c.taps; ++t) {
                strided[k * stride + static_cast<size_t>(t)] = weights[k * static_cast<size_t>(c.taps) + static_cast<size_t>(t)];
            }
        }
        rowKernels().filterAcrossVarying(row.data(), c.channels, first.data(), lengths.data(), strided.data(), stride,
                                         c.count, varying.data());
        const std::string label = std::to_string(c.channels) + " channels, " + std::to_string(c.taps) + " taps, " +
                                  std::to_string(c.count) + " pixels";
        EXPECT_EQ(fast, expected) << label;
        EXPECT_EQ(portable, expected) << label;
        EXPECT_EQ(varying, expected) << label;
    }
}

TEST(PlacementRows, DownGivesThePlainLoopsBytes) {
    std::mt19937 random(21);
    const auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int taps = 1; taps <= 13; ++taps) {
        for (size_t n : {1, 7, 33, 257, 1001}) {
            // Filtered rows as the pass across leaves them (up to 255 x 128
            // with the overshoot of negative lobes, below 0 from them), and
            // weights whose magnitudes add up to at most 1.5 x 2^14.
            std::vector<std::vector<int32_t>> rows(static_cast<size_t>(taps), std::vector<int32_t>(n));
            std::vector<const int32_t *> pointers;
            for (auto &r : rows) {
                for (int32_t &v : r) v = between(-6000, 40000);
                pointers.push_back(r.data());
            }
            std::vector<int32_t> weights(static_cast<size_t>(taps));
            for (int32_t &w : weights) w = between(-2000, 24576 / taps - 2000);
            std::vector<uint8_t> expected(n), fast(n), portable(n);
            for (size_t i = 0; i < n; ++i) {
                int32_t total = 1 << 20;
                for (int t = 0; t < taps; ++t) total += weights[static_cast<size_t>(t)] * rows[static_cast<size_t>(t)][i];
                expected[i] = static_cast<uint8_t>(std::clamp(total >> 21, 0, 255));
            }
            rowKernels().sumDown(pointers.data(), weights.data(), taps, n, fast.data());
            portableRows.sumDown(pointers.data(), weights.data(), taps, n, portable.data());
            EXPECT_EQ(fast, expected) << taps << " taps, " << n << " samples";
            EXPECT_EQ(portable, expected) << taps << " taps, " << n << " samples";
        }
    }
}

} // namespace
