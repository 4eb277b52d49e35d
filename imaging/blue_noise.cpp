#include "blue_noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace inkband::imaging::detail {

ThresholdMask voidAndCluster(int size, double sigma, uint32_t seed) {
    const int n = size * size;
    // The kernel by torus offset (dx, dy), 0 .. size - 1 each.
    std::vector<int64_t> kernel(static_cast<size_t>(n));
    for (int dy = 0; dy < size; ++dy) {
        for (int dx = 0; dx < size; ++dx) {
            const int ux = std::min(dx, size - dx), uy = std::min(dy, size - dy);
            const double g = std::exp(-(ux * ux + uy * uy) / (2 * sigma * sigma));
            kernel[static_cast<size_t>(dy * size + dx)] = std::llround(g * 1048576.0);
        }
    }
    std::vector<uint8_t> ones(static_cast<size_t>(n), 0);
    std::vector<int64_t> energy(static_cast<size_t>(n), 0);
    // The kernel rows twice over, so that a shifted row is contiguous.
    std::vector<int64_t> wide(static_cast<size_t>(2 * n));
    for (int dy = 0; dy < size; ++dy) {
        for (int dx = 0; dx < 2 * size; ++dx) {
            wide[static_cast<size_t>(dy * 2 * size + dx)] = kernel[static_cast<size_t>(dy * size + dx % size)];
        }
    }
    auto update = [&](int at, int sign) {
        const int ax = at % size, ay = at / size;
        for (int y = 0; y < size; ++y) {
            const int dy = (y - ay + size) % size;
            // x - ax + size for x = 0 .. size - 1 runs size - ax .. 2 size - ax - 1.
            const int64_t *k = &wide[static_cast<size_t>(dy * 2 * size + size - ax)];
            int64_t *e = &energy[static_cast<size_t>(y * size)];
            for (int x = 0; x < size; ++x) e[x] += sign * k[x];
        }
    };
    // The tightest cluster: the one with the most energy; the largest void:
    // the zero with the least.  Ties go to the first index.
    auto tightest = [&](const std::vector<uint8_t> &pattern) {
        int best = -1;
        for (int i = 0; i < n; ++i) {
            if (pattern[static_cast<size_t>(i)] && (best < 0 || energy[static_cast<size_t>(i)] > energy[static_cast<size_t>(best)])) best = i;
        }
        return best;
    };
    auto largestVoid = [&](const std::vector<uint8_t> &pattern) {
        int best = -1;
        for (int i = 0; i < n; ++i) {
            if (!pattern[static_cast<size_t>(i)] && (best < 0 || energy[static_cast<size_t>(i)] < energy[static_cast<size_t>(best)])) best = i;
        }
        return best;
    };

    // A random initial pattern of about a tenth of the pixels.
    uint32_t state = seed ? seed : 1;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const int initial = n / 10;
    for (int placed = 0; placed < initial;) {
        const int at = static_cast<int>(next() % static_cast<uint32_t>(n));
        if (!ones[static_cast<size_t>(at)]) {
            ones[static_cast<size_t>(at)] = 1;
            update(at, 1);
            ++placed;
        }
    }
    // Settle: move the tightest cluster into the largest void until the void
    // is where the cluster was.
    for (int guard = 0; guard < n * 4; ++guard) {
        const int cluster = tightest(ones);
        ones[static_cast<size_t>(cluster)] = 0;
        update(cluster, -1);
        const int hole = largestVoid(ones);
        ones[static_cast<size_t>(hole)] = 1;
        update(hole, 1);
        if (hole == cluster) break;
    }

    ThresholdMask mask;
    mask.size = size;
    mask.rank.assign(static_cast<size_t>(n), 0);
    // Ranks of the initial ones, from the last down, by removing clusters.
    {
        std::vector<uint8_t> pattern = ones;
        const std::vector<int64_t> saved = energy;
        for (int rank = initial - 1; rank >= 0; --rank) {
            const int cluster = tightest(pattern);
            pattern[static_cast<size_t>(cluster)] = 0;
            update(cluster, -1);
            mask.rank[static_cast<size_t>(cluster)] = static_cast<uint16_t>(rank);
        }
        energy = saved;
    }
    // The rest, up, by filling voids.
    for (int rank = initial; rank < n; ++rank) {
        const int hole = largestVoid(ones);
        ones[static_cast<size_t>(hole)] = 1;
        update(hole, 1);
        mask.rank[static_cast<size_t>(hole)] = static_cast<uint16_t>(rank);
    }
    return mask;
}

} // namespace inkband::imaging::detail
