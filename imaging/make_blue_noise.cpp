// Writes the blue-noise mask as C initialiser text (blue_noise_mask.inc):
//     make_blue_noise > tools/imaging/blue_noise_mask.inc
#include <cstdio>

#include "blue_noise.h"

// Computes the mask afresh and prints its ranks row by row, each with a comma after it, below a
// comment line giving the parameters used.
int main() {
    using namespace inkband::imaging::detail;
    const ThresholdMask mask = voidAndCluster(blueNoiseSize, blueNoiseSigma, blueNoiseSeed);
    std::printf("// %d x %d void-and-cluster ranks, sigma %.2f, seed %u; written by make_blue_noise.\n", mask.size,
                mask.size, blueNoiseSigma, blueNoiseSeed);
    for (int y = 0; y < mask.size; ++y) {
        for (int x = 0; x < mask.size; ++x) {
            // Lines break after 16 ranks and at each row's end; where both fall together, one
            // newline is written.
            std::printf("%u,%s", static_cast<unsigned>(mask.rank[static_cast<size_t>(y * mask.size + x)]),
                        x + 1 == mask.size ? "\n" : (x % 16 == 15 ? "\n" : " "));
        }
    }
    return 0;
}
