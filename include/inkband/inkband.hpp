// inkband for C++ callers: a job object over the C entry points of
// inkband.h.
//
//     inkband::Job job(params, [&](const uint8_t *data, size_t length) {
//         send(data, length);
//     });
//     for each page:
//         job.startPage(params);
//         for each raster line: job.addLine(line);
//         job.endPage();
//
// The job owns its context (closed by the destructor), hands every segment
// of every producing call to the sink in order and completes the call when
// the sink has taken them all.  A failing call throws inkband::Error, which
// carries the entry point and the result code with its name; the call-order
// state is then where it was, as after any refused call.  Only this header
// throws: the library itself has no exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "inkband/inkband.h"

namespace inkband {

// The name of a result code ("rcInvalid"); see inkbandResultName.
[[nodiscard]] inline const char *resultName(ResultCode code) noexcept { return inkbandResultName(code); }

// A call that returned a failure code.
class Error : public std::runtime_error {
  public:
    Error(const char *call, ResultCode code)
        : std::runtime_error(std::string(call) + " returned " + resultName(code) + " (" + std::to_string(code) + ")"),
          call_(call), code_(code) {}

    [[nodiscard]] ResultCode code() const noexcept { return code_; }
    [[nodiscard]] const char *call() const noexcept { return call_; }

  private:
    const char *call_;
    ResultCode code_;
};

// Throws Error when `result` is a failure (negative), else returns it.
inline ResultCode checkResult(const char *call, ResultCode result) {
    if (result < 0) {
        throw Error(call, result);
    }
    return result;
}

// One print job on a context of its own; move-only.
class Job {
  public:
    // Receives the bytes of one segment; segments arrive in stream order.
    using Sink = std::function<void(const uint8_t *data, std::size_t length)>;

    // Opens a context and describes the job (OutputOpen, OutputInitTwo).
    Job(const JobParams &params, Sink sink) : sink_(std::move(sink)) {
        const ResultCode opened = OutputOpen(&context_);
        if (opened != rcOpened) {
            throw Error("OutputOpen", opened);
        }
        const ResultCode described = OutputInitTwo(&context_, &params, inkbandInterfaceNumber);
        if (described < 0) {
            OutputClose(&context_);
            throw Error("OutputInitTwo", described);
        }
    }

    Job(Job &&other) noexcept : context_(std::exchange(other.context_, nullptr)), sink_(std::move(other.sink_)) {}
    Job &operator=(Job &&other) noexcept {
        if (this != &other) {
            close();
            context_ = std::exchange(other.context_, nullptr);
            sink_ = std::move(other.sink_);
        }
        return *this;
    }
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;
    ~Job() { close(); }

    // OutputInitPart: the page's parameter block (the job's configuration;
    // its lineWidth may change from page to page).
    void startPage(const JobParams &params) { checkResult("OutputInitPart", OutputInitPart(&context_, &params)); }

    // OutputProduceThree, the segments to the sink, OutputCompleteThree.
    void addLine(const LineInput &line) {
        OutputDescriptor *descriptor = nullptr;
        checkResult("OutputProduceThree", OutputProduceThree(&context_, &line, &descriptor));
        deliver(descriptor);
    }

    // OutputFlushThree, the segments to the sink, OutputCompleteThree.
    void endPage() {
        OutputDescriptor *descriptor = nullptr;
        checkResult("OutputFlushThree", OutputFlushThree(&context_, &descriptor));
        deliver(descriptor);
    }

    // Form-feed jobs: OutputFormFeedThree for a page of lineCount lines.
    void formFeed(int32_t lineCount) {
        OutputDescriptor *descriptor = nullptr;
        checkResult("OutputFormFeedThree", OutputFormFeedThree(&context_, &descriptor, lineCount));
        deliver(descriptor);
    }

    // The context, for calls of the C interface; null after a move.
    [[nodiscard]] OutputContext **handle() noexcept { return &context_; }

  private:
    // Hands the segments to the sink and completes the call.  When the sink
    // throws, the call stays without its completion: the job can then only
    // be destroyed.
    void deliver(const OutputDescriptor *descriptor) {
        for (int16_t i = 0; i < descriptor->segmentCount; ++i) {
            sink_(descriptor->segments[i].data, descriptor->segments[i].length);
        }
        checkResult("OutputCompleteThree", OutputCompleteThree(&context_));
    }

    void close() noexcept {
        if (context_ != nullptr) {
            OutputClose(&context_);
            context_ = nullptr;
        }
    }

    OutputContext *context_ = nullptr;
    Sink sink_;
};

} // namespace inkband
