// Lines for the encoding tests: random lines of several textures from a
// fixed seed, and a byte comparison that names the first differences.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace encodeTest {

using Bytes = std::vector<uint8_t>;

inline Bytes hexBytes(const char *text) {
    Bytes bytes;
    std::istringstream in(text);
    unsigned value;
    while (in >> std::hex >> value) bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

// Success, or the first few differing bytes with their offsets.
inline testing::AssertionResult sameBytes(const uint8_t *actual, const Bytes &expected) {
    std::ostringstream differences;
    int shown = 0;
    for (size_t i = 0; i < expected.size() && shown < 4; ++i) {
        if (actual[i] != expected[i]) {
            differences << " [" << i << "] " << std::hex << int(actual[i]) << " expected " << int(expected[i]) << std::dec;
            ++shown;
        }
    }
    if (shown == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "bytes differ:" << differences.str();
}

inline testing::AssertionResult sameBytes(const Bytes &actual, const Bytes &expected) {
    if (actual.size() != expected.size()) {
        return testing::AssertionFailure() << "length " << actual.size() << ", expected " << expected.size();
    }
    return sameBytes(actual.data(), expected);
}

enum class Texture {
    blank,     // all 0
    sparse,    // mostly 0, a few bytes of ink
    dense,     // random bytes
    runs,      // runs of random lengths, many of 1 to 3 and some long ones
    fewValues, // random bytes from a small alphabet: many pairs and triples
    edgeInk,   // 0 with ink only in the first and last bytes
};

inline constexpr Texture allTextures[] = {Texture::blank, Texture::sparse, Texture::dense,
                                          Texture::runs, Texture::fewValues, Texture::edgeInk};

class LineMaker {
public:
    explicit LineMaker(uint32_t seed) : random_(seed) {}

    int below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    uint8_t byte() { return static_cast<uint8_t>(random_()); }

    Bytes line(Texture texture, size_t length) {
        Bytes bytes(length, 0);
        switch (texture) {
        case Texture::blank: break;
        case Texture::sparse:
            for (auto &b : bytes) {
                if (below(40) == 0) b = byte();
            }
            break;
        case Texture::dense:
            for (auto &b : bytes) b = byte();
            break;
        case Texture::runs: {
            size_t i = 0;
            while (i < length) {
                const int pick = below(10);
                const size_t run = pick < 6 ? 1 + below(3) : pick < 9 ? 1 + below(140) : 1 + below(400);
                const uint8_t value = below(3) == 0 ? 0 : byte();
                for (size_t k = 0; k < run && i < length; ++k) bytes[i++] = value;
            }
            break;
        }
        case Texture::fewValues:
            for (auto &b : bytes) b = static_cast<uint8_t>(below(3));
            break;
        case Texture::edgeInk:
            if (length > 0) {
                bytes.front() = byte();
                bytes.back() = byte();
            }
            break;
        }
        return bytes;
    }

private:
    std::mt19937 random_;
};

} // namespace encodeTest
