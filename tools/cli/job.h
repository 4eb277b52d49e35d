// Drives the library through a job: one parameter block, the pages' raster
// lines one call at a time, and the stream as the concatenation of every
// returned segment in order.
#pragma once

#include <functional>

#include "configs.h"
#include "inkband/inkband.hpp"
#include "rasters.h"

namespace inkband::cli {

// Called now and then with the page (from 1), the page count, the line
// (from 0) and the page's line count.
using ProgressFunction = std::function<void(int page, int pages, int line, int lines)>;

// A job driven line by line: one parameter block, then per page
// beginPage, every line in order, endPage.  The stream grows in `stream`.
// Throws Failure naming the entry point, page and line when the library
// refuses a call.
class JobEncoder {
public:
    // Where the stream's bytes go as they come; by default into `stream`.
    using ByteSink = std::function<void(const uint8_t *data, std::size_t length)>;

    JobEncoder(const Configuration &config, int firstWidth, ByteSink sink = {});
    JobEncoder(const JobEncoder &) = delete;
    JobEncoder &operator=(const JobEncoder &) = delete;

    void beginPage(int width);
    // A page in another configuration (pages of one job may differ).
    void beginPage(const Configuration &config, int width);
    void line(int lineNumber, const PlaneLine *planes, int count);
    void endPage();
    const Bytes &stream() const { return stream_; }
    int pages() const { return page_; }

private:
    const Configuration &config_;
    Bytes stream_;
    ByteSink sink_;
    int page_ = 0;
    inkband::Job job_; // its sink appends to stream_ or calls sink_
};

// Encodes the pages (input planes of `config`, levels per pixel) into a
// stream.  Throws Failure naming the entry point, page and line when the
// library refuses a call.
Bytes encodeJob(const Configuration &config, const std::vector<PagePlanes> &pages,
                const ProgressFunction &progress = {});

// "rcInvalid (-128)" and the like.
std::string resultName(int result);

} // namespace inkband::cli
