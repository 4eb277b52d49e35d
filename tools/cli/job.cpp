/*
 * Feeds raster pages to the library's job and turns its refusals into Failure messages that say
 * where they happened. encodeJob packs each row and pushes it through a JobEncoder, which forwards
 * to job_; encoded bytes come back through the callback given to job_ and land in the caller's
 * sink or in stream_. Calls go beginPage, lines, endPage for each page, and page_ supplies the
 * page number in messages.
 */
#include "job.h"


namespace inkband::cli {
namespace {

// Runs one call of the job; a refusal becomes a Failure that names the call
// with its page and line.
template <class Call>
auto run(const std::string &where, Call call) {
    try {
        return call();
    } catch (const inkband::Error &error) {
        throw Failure(std::string(error.call()) + (where.empty() ? "" : " (" + where + ")") + " returned " +
                      resultName(error.code()));
    }
}

// The limit is what int16_t holds, since encodeJob narrows the width to that type for each plane:
// 32768 would turn into -32768.
int checkWidth(int page, int width) {
    if (width > 32767) {
        throw Failure("page " + std::to_string(page) + " is " + std::to_string(width) +
                      " pixels wide; a raster line holds at most 32767");
    }
    return width;
}

} // namespace

std::string resultName(int result) {
    // A number that does not survive the round trip through ResultCode is reported as unknown, not
    // under the name of the code it was cut down to.
    const char *name = result == static_cast<ResultCode>(result) ? inkband::resultName(static_cast<ResultCode>(result))
                                                                 : "unknown result code";
    return std::string(name) + " (" + std::to_string(result) + ")";
}

// `config` is kept by reference and must outlive the encoder. The callback captures `this` and
// uses sink_ and stream_, so both are declared ahead of job_, to exist before it and be destroyed
// after it.
JobEncoder::JobEncoder(const Configuration &config, int firstWidth, ByteSink sink)
    : config_(config), sink_(std::move(sink)), job_(run("", [&] {
          const JobParams params = paramsFor(config, checkWidth(1, firstWidth));
          return inkband::Job(params, [this](const uint8_t *data, std::size_t length) {
              if (sink_) {
                  sink_(data, length);
              } else {
                  stream_.insert(stream_.end(), data, data + length);
              }
          });
      })) {}

void JobEncoder::beginPage(int width) { beginPage(config_, width); }

void JobEncoder::beginPage(const Configuration &config, int width) {
    // Counted before the width check, so that a refusal names the page being started.
    ++page_;
    const JobParams params = paramsFor(config, checkWidth(page_, width));
    run("page " + std::to_string(page_), [&] { job_.startPage(params); });
}

void JobEncoder::line(int lineNumber, const PlaneLine *planes, int count) {
    LineInput line{};
    line.lineNumber = lineNumber;
    // Planes past `count` stay zeroed, and entries past the fourth are ignored.
    for (int i = 0; i < count && i < 4; ++i) {
        line.planes[i] = planes[i];
    }
    run("page " + std::to_string(page_) + ", line " + std::to_string(lineNumber), [&] { job_.addLine(line); });
}

void JobEncoder::endPage() {
    const std::string where = "page " + std::to_string(page_);
    try {
        job_.endPage();
    } catch (const inkband::Error &error) {
        // The flush's own refusal names the page; its completion's, the flush.
        const bool flush = std::string(error.call()) == "OutputFlushThree";
        throw Failure(std::string(error.call()) + " (" + where + (flush ? "" : ", flush") + ") returned " +
                      resultName(error.code()));
    }
}

Bytes encodeJob(const Configuration &config, const std::vector<PagePlanes> &pages, const ProgressFunction &progress) {
    // All widths are checked first, so a page too wide at the end fails before anything is
    // encoded.
    for (size_t p = 0; p < pages.size(); ++p) {
        checkWidth(static_cast<int>(p + 1), pages[p].at(0).width);
    }
    JobEncoder job(config, pages.empty() ? 0 : pages[0].at(0).width);
    const int pageCount = static_cast<int>(pages.size());
    const size_t planeCount = config.inputPlanes.size();
    // Lives outside the row loop because `lines` holds bare pointers into these buffers until
    // job.line returns.
    std::vector<std::vector<uint8_t>> packed(planeCount);
    for (int p = 0; p < pageCount; ++p) {
        const PagePlanes &planes = pages[static_cast<size_t>(p)];
        const int width = planes[0].width;
        const int height = planes[0].height;
        job.beginPage(width);
        for (int y = 0; y < height; ++y) {
            if (progress && (y % 256 == 0)) {
                progress(p + 1, pageCount, y, height);
            }
            PlaneLine lines[4] = {};
            for (size_t i = 0; i < planeCount; ++i) {
                packed[i] = packLine(&planes[i].values[static_cast<size_t>(y) * static_cast<size_t>(width)], width,
                                     config.inputPlanes[i].bits);
                // A plane with no ink in this row goes in as a null pointer, still with its width.
                bool inked = false;
                for (uint8_t byte : packed[i]) {
                    inked = inked || byte != 0;
                }
                lines[i].data = inked ? packed[i].data() : nullptr;
                lines[i].width = static_cast<int16_t>(width);
            }
            job.line(y, lines, static_cast<int>(planeCount));
        }
        job.endPage();
        if (progress) {
            progress(p + 1, pageCount, height, height);
        }
    }
    return job.stream();
}

} // namespace inkband::cli
