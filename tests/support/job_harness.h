// Drives jobs through the public entry points for tests: parameter blocks by
// configuration label, and a recorder that keeps every call's segments and
// the whole stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "inkband/configurations.hpp"
#include "inkband/inkband.hpp"

namespace inkband::test {

using Bytes = std::vector<uint8_t>;

// The parameter block of a named configuration (T1 .. X1; see
// inkband/configurations.hpp): its key words, the line width and the
// form-feed word.  An unknown label gives a block of zero key words, which
// no job accepts.
inline JobParams paramsFor(const std::string &label, int16_t lineWidth = 64, bool formFeed = false) {
    const Configuration *named = configurationNamed(label);
    JobParams params = named != nullptr ? inkband::paramsFor(*named, lineWidth) : JobParams{};
    params.lineWidth = lineWidth;
    params.formFeedFlag = formFeed ? 1 : 0;
    return params;
}

inline std::string hex(const Bytes &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            out += ' ';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline Bytes parseHex(const std::string &text) {
    Bytes out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return out;
}

// One job on inkband::Job; every producing call's segments are copied out,
// checked for the segment rules, appended to the stream, and completed.  A
// refused call is a test failure with the entry point and the code's name.
class JobRecorder {
  public:
    explicit JobRecorder(const JobParams &params)
        : params_(params), job_(params_, [this](const uint8_t *data, std::size_t length) {
              EXPECT_LT(length, 65536u);
              current_.emplace_back(data, data + length);
              stream_.insert(stream_.end(), data, data + length);
          }) {}
    JobRecorder(const JobRecorder &) = delete;
    JobRecorder &operator=(const JobRecorder &) = delete;

    OutputContext *context() { return *job_.handle(); }
    OutputContext **handle() { return job_.handle(); }
    JobParams &params() { return params_; }
    const Bytes &stream() const { return stream_; }

    ResultCode page() { return OutputInitPart(job_.handle(), &params_); }

    // Produces a line and completes it; returns the call's segments.
    std::vector<Bytes> line(const LineInput &input) {
        return take("line " + std::to_string(input.lineNumber), [&] { job_.addLine(input); });
    }

    std::vector<Bytes> flush() {
        return take("flush", [&] { job_.endPage(); });
    }

    std::vector<Bytes> formFeed(int32_t lineCount) {
        return take("form feed", [&] { job_.formFeed(lineCount); });
    }

  private:
    template <class Call>
    std::vector<Bytes> take(const std::string &what, Call call) {
        current_.clear();
        try {
            call();
        } catch (const inkband::Error &error) {
            ADD_FAILURE() << what << ": " << error.what();
            current_.clear();
        }
        EXPECT_LE(current_.size(), 88u) << what;
        return std::move(current_);
    }

    JobParams params_;
    Bytes stream_;
    std::vector<Bytes> current_;
    inkband::Job job_;
};

// A LineInput whose planes point at caller-owned byte buffers.
struct LineBuffers {
    LineInput input{};
    std::vector<Bytes> planes;

    LineBuffers(int32_t lineNumber, int planeCount) : planes(static_cast<size_t>(planeCount)) {
        input.lineNumber = lineNumber;
    }
    // Sets plane p to `bytes` with the given pixel geometry.
    void set(int p, Bytes bytes, int16_t width, int16_t leftBlank = 0, int16_t rightBlank = 0) {
        planes[static_cast<size_t>(p)] = std::move(bytes);
        PlaneLine &plane = input.planes[p];
        plane.data = planes[static_cast<size_t>(p)].empty() ? nullptr : planes[static_cast<size_t>(p)].data();
        plane.width = width;
        plane.leftBlank = leftBlank;
        plane.rightBlank = rightBlank;
    }
    const LineInput &get() { return input; }
};

} // namespace inkband::test
