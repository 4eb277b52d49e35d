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
// carries the entry point, the result code with its name, and the page and
// line of the call; the call-order state is then where it was, as after any
// refused call.  Only this header throws: the library itself has no
// exceptions.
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

// A call that returned a failure code, with where in the job it was made:
// the page (from 1; 0 before the first page) and, for a line, its line
// number.  what() reads "OutputProduceThree (page 2, line 17) returned
// rcInvalid (-128)".
class Error : public std::runtime_error {
  public:
    static constexpr int32_t noLine = -1;

    Error(const char *call, ResultCode code, int page = 0, int32_t line = noLine, bool flushing = false)
        : std::runtime_error(describe(call, code, page, line, flushing)), call_(call), code_(code), page_(page),
          line_(line) {}

    [[nodiscard]] ResultCode code() const noexcept { return code_; }
    [[nodiscard]] const char *call() const noexcept { return call_; }
    // The page of the call (from 1), or 0 for a call before the first page.
    [[nodiscard]] int page() const noexcept { return page_; }
    // The line number of a line's call, or noLine.
    [[nodiscard]] int32_t line() const noexcept { return line_; }

  private:
    static std::string describe(const char *call, ResultCode code, int page, int32_t line, bool flushing) {
        std::string where;
        if (page > 0) {
            where = "page " + std::to_string(page);
            if (line != noLine) {
                where += ", line " + std::to_string(line);
            } else if (flushing) {
                where += ", flush";
            }
        }
        return std::string(call) + (where.empty() ? "" : " (" + where + ")") + " returned " + resultName(code) +
               " (" + std::to_string(code) + ")";
    }

    const char *call_;
    ResultCode code_;
    int page_;
    int32_t line_;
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

    // What addLine does with a line that the library refuses with rcInvalid
    // (its record does not fit the band's block): throw Error (fail), or
    // leave the line blank and go on with the page (leaveBlank), as a
    // driver does that would rather print a page with a blank line than
    // none.  Every other refusal throws either way.
    enum class RefusedLines { fail, leaveBlank };

    // Opens a context and describes the job (OutputOpen, OutputInitTwo).
    Job(const JobParams &params, Sink sink, RefusedLines refused = RefusedLines::fail)
        : sink_(std::move(sink)), refusedLines_(refused) {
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

    Job(Job &&other) noexcept
        : context_(std::exchange(other.context_, nullptr)), sink_(std::move(other.sink_)),
          refusedLines_(other.refusedLines_), page_(other.page_), blankLines_(other.blankLines_) {}
    Job &operator=(Job &&other) noexcept {
        if (this != &other) {
            close();
            context_ = std::exchange(other.context_, nullptr);
            sink_ = std::move(other.sink_);
            refusedLines_ = other.refusedLines_;
            page_ = other.page_;
            blankLines_ = other.blankLines_;
        }
        return *this;
    }
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;
    ~Job() { close(); }

    // OutputInitPart: the page's parameter block (pages of one job may use
    // different configurations and line widths).
    void startPage(const JobParams &params) {
        ++page_;
        check("OutputInitPart", OutputInitPart(&context_, &params));
    }

    // OutputProduceThree, the segments to the sink, OutputCompleteThree.
    // Returns false for a line left blank under RefusedLines::leaveBlank.
    bool addLine(const LineInput &line) {
        OutputDescriptor *descriptor = nullptr;
        const ResultCode produced = OutputProduceThree(&context_, &line, &descriptor);
        if (produced == rcInvalid && refusedLines_ == RefusedLines::leaveBlank) {
            ++blankLines_;
            return false;
        }
        check("OutputProduceThree", produced, line.lineNumber);
        deliver(descriptor, line.lineNumber);
        return true;
    }

    // OutputFlushThree, the segments to the sink, OutputCompleteThree.
    void endPage() {
        OutputDescriptor *descriptor = nullptr;
        check("OutputFlushThree", OutputFlushThree(&context_, &descriptor));
        deliver(descriptor, Error::noLine, true);
    }

    // Form-feed jobs: OutputFormFeedThree for a page of lineCount lines.
    void formFeed(int32_t lineCount) {
        OutputDescriptor *descriptor = nullptr;
        check("OutputFormFeedThree", OutputFormFeedThree(&context_, &descriptor, lineCount));
        deliver(descriptor);
    }

    // The pages started so far.
    [[nodiscard]] int pages() const noexcept { return page_; }

    // The lines left blank under RefusedLines::leaveBlank since the last
    // call (or the job's start).
    int takeBlankLines() noexcept { return std::exchange(blankLines_, 0); }

    // The context, for calls of the C interface; null after a move.
    [[nodiscard]] OutputContext **handle() noexcept { return &context_; }

  private:
    void check(const char *call, ResultCode result, int32_t line = Error::noLine, bool flushing = false) const {
        if (result < 0) {
            throw Error(call, result, page_, line, flushing);
        }
    }

    // Hands the segments to the sink and completes the call.  When the sink
    // throws, the call stays without its completion: the job can then only
    // be destroyed.
    void deliver(const OutputDescriptor *descriptor, int32_t line = Error::noLine, bool flushing = false) {
        for (int16_t i = 0; i < descriptor->segmentCount; ++i) {
            sink_(descriptor->segments[i].data, descriptor->segments[i].length);
        }
        check("OutputCompleteThree", OutputCompleteThree(&context_), line, flushing);
    }

    void close() noexcept {
        if (context_ != nullptr) {
            OutputClose(&context_);
            context_ = nullptr;
        }
    }

    OutputContext *context_ = nullptr;
    Sink sink_;
    RefusedLines refusedLines_ = RefusedLines::fail;
    int page_ = 0;
    int blankLines_ = 0;
};

} // namespace inkband
