// Drives the library through a job: one parameter block, the pages' raster
// lines one call at a time, and the stream as the concatenation of every
// returned segment in order.
#pragma once

#include <functional>

#include "inkband/configurations.hpp"
#include "inkband/inkband.hpp"
#include "support.h"

namespace inkband::frontend {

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

// `width`, or a Failure naming the page when a raster line cannot hold it
// (more than 32767 pixels).
int checkWidth(int page, int width);

// The named configuration of `name` ("F3"); throws Failure for a name that
// names none.
const Configuration &namedConfiguration(const std::string &name);

// "rcInvalid (-128)" and the like.
std::string resultName(int result);

} // namespace inkband::frontend
