#include "job.h"

#include <memory>

#include "inkband/inkband.h"

namespace inkband::cli {
namespace {

void check(ResultCode result, const std::string &call) {
    if (result < 0) {
        throw Failure(call + " returned " + resultName(result));
    }
}

void append(Bytes &stream, const OutputDescriptor *descriptor) {
    for (int16_t i = 0; i < descriptor->segmentCount; ++i) {
        const OutputSegment &segment = descriptor->segments[i];
        stream.insert(stream.end(), segment.data, segment.data + segment.length);
    }
}

void checkWidth(int page, int width) {
    if (width > 32767) {
        throw Failure("page " + std::to_string(page) + " is " + std::to_string(width) +
                      " pixels wide; a raster line holds at most 32767");
    }
}

} // namespace

std::string resultName(int result) {
    switch (result) {
    case rcOk: return "rcOk (0)";
    case rcOpened: return "rcOpened (512)";
    case rcOpenFailed: return "rcOpenFailed (-32256)";
    case rcInvalid: return "rcInvalid (-128)";
    case rcNoMemory: return "rcNoMemory (-108)";
    case rcOutOfOrder: return "rcOutOfOrder (-256)";
    case rcStateError: return "rcStateError (-1)";
    default: return std::to_string(result);
    }
}

JobEncoder::JobEncoder(const Configuration &config, int firstWidth) : config_(config) {
    checkWidth(1, firstWidth);
    const ResultCode opened = OutputOpen(&context_);
    if (opened != rcOpened) {
        throw Failure("OutputOpen returned " + resultName(opened));
    }
    JobParams params = paramsFor(config_, firstWidth);
    try {
        check(OutputInitTwo(&context_, &params, inkbandInterfaceNumber), "OutputInitTwo");
    } catch (...) {
        OutputClose(&context_);
        throw;
    }
}

JobEncoder::~JobEncoder() { OutputClose(&context_); }

void JobEncoder::beginPage(int width) {
    ++page_;
    checkWidth(page_, width);
    JobParams params = paramsFor(config_, width);
    check(OutputInitPart(&context_, &params), "OutputInitPart (page " + std::to_string(page_) + ")");
}

void JobEncoder::line(int lineNumber, const PlaneLine *planes, int count) {
    LineInput line{};
    line.lineNumber = lineNumber;
    for (int i = 0; i < count && i < 4; ++i) {
        line.planes[i] = planes[i];
    }
    OutputDescriptor *descriptor = nullptr;
    const std::string at = "page " + std::to_string(page_) + ", line " + std::to_string(lineNumber);
    check(OutputProduceThree(&context_, &line, &descriptor), "OutputProduceThree (" + at + ")");
    append(stream_, descriptor);
    check(OutputCompleteThree(&context_), "OutputCompleteThree (" + at + ")");
}

void JobEncoder::endPage() {
    const std::string where = "page " + std::to_string(page_);
    OutputDescriptor *descriptor = nullptr;
    check(OutputFlushThree(&context_, &descriptor), "OutputFlushThree (" + where + ")");
    append(stream_, descriptor);
    check(OutputCompleteThree(&context_), "OutputCompleteThree (" + where + ", flush)");
}

Bytes encodeJob(const Configuration &config, const std::vector<PagePlanes> &pages, const ProgressFunction &progress) {
    for (size_t p = 0; p < pages.size(); ++p) {
        checkWidth(static_cast<int>(p + 1), pages[p].at(0).width);
    }
    JobEncoder job(config, pages.empty() ? 0 : pages[0].at(0).width);
    const int pageCount = static_cast<int>(pages.size());
    const size_t planeCount = config.inputPlanes.size();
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
