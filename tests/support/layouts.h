// The plane layouts of the configurations as tests see them: the input
// planes the caller gives, their bits per pixel, and the letters of the
// output planes in the stream; and what the six-plane split makes of a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inkband/configurations.hpp"
#include "support/job_harness.h"

namespace inkband::test {

struct Layout {
    const char *label;
    int inputPlanes;
    int bits[4];
    std::vector<uint8_t> letters; // output planes in order
};

// Every named configuration's layout, in the list's order (T1 .. X1).
inline const std::vector<Layout> &allLayouts() {
    static const std::vector<Layout> layouts = [] {
        std::vector<Layout> out;
        for (const Configuration &named : namedConfigurations()) {
            Layout layout{named.name.c_str(), static_cast<int>(named.inputPlanes.size()), {}, named.outputLetters};
            for (int p = 0; p < layout.inputPlanes; ++p) {
                layout.bits[p] = named.inputPlanes[static_cast<size_t>(p)].bits;
            }
            out.push_back(layout);
        }
        return out;
    }();
    return layouts;
}

// The layouts of the given labels, in that order.
inline std::vector<Layout> layoutsOf(std::initializer_list<const char *> labels) {
    std::vector<Layout> out;
    for (const char *label : labels) {
        for (const Layout &layout : allLayouts()) {
            if (std::string(label) == layout.label) {
                out.push_back(layout);
            }
        }
    }
    return out;
}

inline void trimZeros(Bytes &bytes) {
    while (!bytes.empty() && bytes.back() == 0) {
        bytes.pop_back();
    }
}

// The six-plane split's remap of the eight input levels, per set.
constexpr uint8_t firstSetLevels[8] = {0x00, 0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0C};
constexpr uint8_t secondSetLevels[8] = {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0B, 0x0D};

// A 4-bit line as one set of the split sends it (levels of 8 and more are
// blank), trailing zeros cut.
inline Bytes remapped(const Bytes &in, const uint8_t *table) {
    Bytes out;
    for (uint8_t x : in) {
        const auto level = [&](int v) { return v < 8 ? table[v] : uint8_t{0}; };
        out.push_back(static_cast<uint8_t>(level(x >> 4) << 4 | level(x & 15)));
    }
    trimZeros(out);
    return out;
}

} // namespace inkband::test
