#include "job.h"

#include <optional>

#include "inkband/inkband.hpp"

namespace inkband::cli {
namespace {

// Runs one call of the job; a refusal becomes a Failure that names the call
// with its page and line.
template <class Call>
void run(const std::string &where, Call call) {
    try {
        call();
    } catch (const inkband::Error &error) {
        throw Failure(std::string(error.call()) + " (" + where + ") returned " + resultName(error.code()));
    }
}

} // namespace

std::string resultName(int result) {
    const char *name = result == static_cast<ResultCode>(result) ? inkband::resultName(static_cast<ResultCode>(result))
                                                                 : "unknown result code";
    return std::string(name) + " (" + std::to_string(result) + ")";
}

Bytes encodeJob(const Configuration &config, const std::vector<PagePlanes> &pages, const ProgressFunction &progress) {
    for (size_t p = 0; p < pages.size(); ++p) {
        const int width = pages[p].at(0).width;
        if (width > 32767) {
            throw Failure("page " + std::to_string(p + 1) + " is " + std::to_string(width) +
                          " pixels wide; a raster line holds at most 32767");
        }
    }
    Bytes stream;
    const int width0 = pages.empty() ? 0 : pages[0].at(0).width;
    JobParams params = paramsFor(config, width0);
    std::optional<inkband::Job> job;
    run("job", [&] {
        job.emplace(params, [&stream](const uint8_t *data, std::size_t length) {
            stream.insert(stream.end(), data, data + length);
        });
    });

    const int pageCount = static_cast<int>(pages.size());
    const size_t planeCount = config.inputPlanes.size();
    std::vector<std::vector<uint8_t>> packed(planeCount);
    for (int p = 0; p < pageCount; ++p) {
        const PagePlanes &planes = pages[static_cast<size_t>(p)];
        const int width = planes[0].width;
        const int height = planes[0].height;
        const std::string where = "page " + std::to_string(p + 1);
        params = paramsFor(config, width);
        run(where, [&] { job->startPage(params); });
        for (int y = 0; y < height; ++y) {
            if (progress && (y % 256 == 0)) {
                progress(p + 1, pageCount, y, height);
            }
            LineInput line{};
            line.lineNumber = y;
            for (size_t i = 0; i < planeCount; ++i) {
                packed[i] = packLine(&planes[i].values[static_cast<size_t>(y) * static_cast<size_t>(width)], width,
                                     config.inputPlanes[i].bits);
                bool inked = false;
                for (uint8_t byte : packed[i]) {
                    inked = inked || byte != 0;
                }
                PlaneLine &plane = line.planes[i];
                plane.data = inked ? packed[i].data() : nullptr;
                plane.width = static_cast<int16_t>(width);
            }
            run(where + ", line " + std::to_string(y), [&] { job->addLine(line); });
        }
        run(where + ", flush", [&] { job->endPage(); });
        if (progress) {
            progress(p + 1, pageCount, height, height);
        }
    }
    return stream;
}

} // namespace inkband::cli
