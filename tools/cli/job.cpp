#include "job.h"

#include <memory>

#include "inkband/inkband.h"

namespace inkband::cli {
namespace {

class Context {
public:
    Context() {
        const ResultCode opened = OutputOpen(&context_);
        if (opened != rcOpened) {
            throw Failure("OutputOpen returned " + resultName(opened));
        }
    }
    ~Context() { OutputClose(&context_); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    OutputContext **handle() { return &context_; }

private:
    OutputContext *context_ = nullptr;
};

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

Bytes encodeJob(const Configuration &config, const std::vector<PagePlanes> &pages, const ProgressFunction &progress) {
    for (size_t p = 0; p < pages.size(); ++p) {
        const int width = pages[p].at(0).width;
        if (width > 32767) {
            throw Failure("page " + std::to_string(p + 1) + " is " + std::to_string(width) +
                          " pixels wide; a raster line holds at most 32767");
        }
    }
    Context context;
    const int width0 = pages.empty() ? 0 : pages[0].at(0).width;
    JobParams params = paramsFor(config, width0);
    check(OutputInitTwo(context.handle(), &params, inkbandInterfaceNumber), "OutputInitTwo");

    Bytes stream;
    const int pageCount = static_cast<int>(pages.size());
    const size_t planeCount = config.inputPlanes.size();
    std::vector<std::vector<uint8_t>> packed(planeCount);
    for (int p = 0; p < pageCount; ++p) {
        const PagePlanes &planes = pages[static_cast<size_t>(p)];
        const int width = planes[0].width;
        const int height = planes[0].height;
        const std::string where = "page " + std::to_string(p + 1);
        params = paramsFor(config, width);
        check(OutputInitPart(context.handle(), &params), "OutputInitPart (" + where + ")");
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
            OutputDescriptor *descriptor = nullptr;
            const std::string at = where + ", line " + std::to_string(y);
            check(OutputProduceThree(context.handle(), &line, &descriptor), "OutputProduceThree (" + at + ")");
            append(stream, descriptor);
            check(OutputCompleteThree(context.handle()), "OutputCompleteThree (" + at + ")");
        }
        OutputDescriptor *descriptor = nullptr;
        check(OutputFlushThree(context.handle(), &descriptor), "OutputFlushThree (" + where + ")");
        append(stream, descriptor);
        check(OutputCompleteThree(context.handle()), "OutputCompleteThree (" + where + ", flush)");
        if (progress) {
            progress(p + 1, pageCount, height, height);
        }
    }
    return stream;
}

} // namespace inkband::cli
