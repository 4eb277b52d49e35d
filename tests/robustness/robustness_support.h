// Shared by the robustness tests: lines with caller-owned bytes of exactly
// the size the caller must provide, noise that does not compress, and a job
// runner that records the stream and checks every producing call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "inkband/inkband.h"
#include "inkband/stream_decoder.hpp"
#include "support/job_harness.h"
#include "support/layouts.h"

namespace inkband::test {

// Bytes of a line from pixel 0 to the end of its byte range.
inline size_t lineBytes(int16_t width, int16_t rightBlank, int bits) {
    const int32_t end = int32_t{width} - rightBlank;
    return end <= 0 ? 0 : static_cast<size_t>((end - 1) * bits / 8 + 1);
}

inline Bytes noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes bytes(size);
    for (uint8_t &b : bytes) {
        b = static_cast<uint8_t>(rng());
    }
    return bytes;
}

// A 4-bit line for the six-plane layout whose every pixel is inked (levels 1
// to 7) and whose neighbouring bytes differ: it does not compress.
inline Bytes inkedSplitLine(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes bytes(size);
    uint8_t last = 0;
    for (uint8_t &b : bytes) {
        do {
            b = static_cast<uint8_t>((1 + rng() % 7) << 4 | (1 + rng() % 7));
        } while (b == last);
        last = b;
    }
    return bytes;
}

// Descriptor value that a refused call must leave in the caller's variable.
inline OutputDescriptor *untouched() {
    static OutputDescriptor marker;
    return &marker;
}

// Produces a line and returns its result; on success the segments are
// checked and appended to `stream` and the call is completed.
inline ResultCode produceInto(OutputContext **handle, const LineInput &line, Bytes &stream,
                              int *segmentCount = nullptr) {
    OutputDescriptor *descriptor = untouched();
    const ResultCode result = OutputProduceThree(handle, &line, &descriptor);
    if (result < 0) {
        EXPECT_EQ(descriptor, untouched()) << "a refused call wrote the descriptor variable";
        return result;
    }
    EXPECT_LE(descriptor->segmentCount, 88);
    if (segmentCount != nullptr) {
        *segmentCount = descriptor->segmentCount;
    }
    for (int i = 0; i < descriptor->segmentCount; ++i) {
        const OutputSegment &segment = descriptor->segments[i];
        EXPECT_LT(segment.length, 65536u);
        stream.insert(stream.end(), segment.data, segment.data + segment.length);
    }
    EXPECT_EQ(OutputCompleteThree(handle), rcOk);
    return result;
}

inline ResultCode flushInto(OutputContext **handle, Bytes &stream) {
    OutputDescriptor *descriptor = untouched();
    const ResultCode result = OutputFlushThree(handle, &descriptor);
    if (result < 0) {
        EXPECT_EQ(descriptor, untouched());
        return result;
    }
    for (int i = 0; i < descriptor->segmentCount; ++i) {
        const OutputSegment &segment = descriptor->segments[i];
        stream.insert(stream.end(), segment.data, segment.data + segment.length);
    }
    EXPECT_EQ(OutputCompleteThree(handle), rcOk);
    return result;
}

} // namespace inkband::test
