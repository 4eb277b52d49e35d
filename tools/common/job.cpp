#include "job.h"


namespace inkband::frontend {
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

} // namespace

const Configuration &namedConfiguration(const std::string &name) {
    const Configuration *config = configurationNamed(name);
    if (config == nullptr) {
        throw Failure("no configuration is named '" + name + "'");
    }
    return *config;
}

int checkWidth(int page, int width) {
    if (width > 32767) {
        throw Failure("page " + std::to_string(page) + " is " + std::to_string(width) +
                      " pixels wide; a raster line holds at most 32767");
    }
    return width;
}


std::string resultName(int result) {
    const char *name = result == static_cast<ResultCode>(result) ? inkband::resultName(static_cast<ResultCode>(result))
                                                                 : "unknown result code";
    return std::string(name) + " (" + std::to_string(result) + ")";
}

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
    ++page_;
    const JobParams params = paramsFor(config, checkWidth(page_, width));
    run("page " + std::to_string(page_), [&] { job_.startPage(params); });
}

void JobEncoder::line(int lineNumber, const PlaneLine *planes, int count) {
    LineInput line{};
    line.lineNumber = lineNumber;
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

} // namespace inkband::frontend
