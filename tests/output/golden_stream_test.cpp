// Small jobs whose streams are kept as golden files and compared byte for
// byte, one of them with pages of different configurations; and closing a
// job at every point of it leaks nothing.
//
// INKBAND_UPDATE_GOLDEN=1 rewrites the golden files from the current
// library (check the difference before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/heap_seam.h"
#include "support/job_harness.h"
#include "support/layouts.h"

using namespace inkband;
using namespace inkband::test;

namespace {

// One call of a scripted job.
struct Step {
    enum Kind { page, line, flush, formFeed } kind;
    int32_t number = 0; // line number, or the form feed's line count
    // A page's own configuration and width (null: the job's block).
    const char *label = nullptr;
    int16_t width = 60;
};

// The line a script gives: every plane inked in a pattern of its own, or
// blank every fifth line, or null data every seventh.
LineBuffers scriptedLine(int32_t number, int planes, int16_t width, int bits) {
    LineBuffers line(number, planes);
    const int bytes = (width * bits + 7) / 8;
    for (int p = 0; p < planes; ++p) {
        if (number % 7 == 3) {
            line.set(p, {}, width);
            continue;
        }
        Bytes data(static_cast<size_t>(bytes), 0);
        if (number % 5 != 1) {
            for (int i = (number + p) % 3; i < bytes - 1; ++i) {
                data[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 9 < 4 ? 0x55 * ((i + p) % 3) : 0x1F + i);
            }
        }
        line.set(p, data, width);
    }
    return line;
}

struct ScriptedJob {
    const char *name;
    const char *label;
    bool formFeed;
    int planes, bits;
    std::vector<Step> steps;
};

std::vector<Step> pageOf(std::initializer_list<int32_t> lines, Step::Kind end = Step::flush, int32_t count = 0) {
    std::vector<Step> steps{{Step::page}};
    for (int32_t n : lines) {
        steps.push_back({Step::line, n});
    }
    steps.push_back({end, count});
    return steps;
}

// A page of another configuration and width than the job's.
std::vector<Step> pageIn(const char *label, int16_t width, std::initializer_list<int32_t> lines) {
    std::vector<Step> steps = pageOf(lines);
    steps.front().label = label;
    steps.front().width = width;
    return steps;
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> out;
    for (const auto &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

const std::vector<ScriptedJob> &jobs() {
    static const std::vector<ScriptedJob> all = {
        {"one-plane", "S1", false, 1, 1, join({pageOf({0, 1, 2, 5, 6, 7, 8, 20, 33}), pageOf({}), pageOf({40, 41})})},
        {"three-planes", "T2", false, 3, 2, join({pageOf({1, 2, 3, 4, 9, 10, 30, 31, 32, 60}), pageOf({0, 17})})},
        {"four-planes", "F1", false, 4, 1, join({pageOf({0, 3, 6, 9, 12, 15, 18, 21, 24, 200})})},
        {"six-planes", "X1", false, 3, 4, join({pageOf({2, 3, 4, 5, 16, 17, 100}), pageOf({8})})},
        {"form-feed", "T1", true, 3, 1,
         join({pageOf({0, 4, 9, 12}, Step::formFeed, 16), pageOf({2, 30}, Step::formFeed, 31),
               {{Step::flush}}})},
        {"mixed-configurations", "T3", false, 3, 2,
         join({pageIn("T3", 60, {0, 1, 2, 9, 17}), pageIn("S1", 100, {3, 4, 20}), pageIn("X1", 40, {0, 8, 9}),
               pageIn("F3", 24, {2, 18}), pageIn("T3", 60, {5})})},
    };
    return all;
}

// Runs the first `stop` steps of a job (all of them when stop is -1); with
// `close` the job is closed right after the last producing call, before its
// completion.
Bytes run(const ScriptedJob &job, int stop = -1, bool closeBeforeCompletion = false) {
    OutputContext *context = nullptr;
    EXPECT_EQ(OutputOpen(&context), rcOpened);
    JobParams params = paramsFor(job.label, 60, job.formFeed);
    EXPECT_EQ(OutputInitTwo(&context, &params, 495), rcOk);
    int planes = job.planes, bits = job.bits;
    int16_t width = 60;
    Bytes stream;
    const int count = stop < 0 ? static_cast<int>(job.steps.size()) : stop;
    for (int i = 0; i < count; ++i) {
        const Step &step = job.steps[static_cast<size_t>(i)];
        OutputDescriptor *descriptor = nullptr;
        ResultCode result = rcOk;
        switch (step.kind) {
        case Step::page:
            if (step.label != nullptr) {
                const Layout layout = layoutsOf({step.label}).front();
                planes = layout.inputPlanes;
                bits = layout.bits[0];
                width = step.width;
                params = paramsFor(step.label, width, job.formFeed);
            }
            EXPECT_EQ(OutputInitPart(&context, &params), rcOk);
            continue;
        case Step::line: {
            LineBuffers line = scriptedLine(step.number, planes, width, bits);
            result = OutputProduceThree(&context, &line.get(), &descriptor);
            break;
        }
        case Step::flush:
            result = OutputFlushThree(&context, &descriptor);
            break;
        case Step::formFeed:
            result = OutputFormFeedThree(&context, &descriptor, step.number);
            break;
        }
        EXPECT_EQ(result, rcOk) << job.name << " step " << i;
        for (int s = 0; descriptor != nullptr && s < descriptor->segmentCount; ++s) {
            const OutputSegment &segment = descriptor->segments[s];
            stream.insert(stream.end(), segment.data, segment.data + segment.length);
        }
        if (closeBeforeCompletion && i == count - 1) {
            break;
        }
        EXPECT_EQ(OutputCompleteThree(&context), rcOk);
    }
    OutputClose(&context);
    return stream;
}

std::string goldenPath(const ScriptedJob &job) { return std::string(INKBAND_GOLDEN_DIR) + "/" + job.name + ".prn"; }

} // namespace

TEST(GoldenStreams, SmallJobsGiveTheirGoldenBytes) {
    const bool update = std::getenv("INKBAND_UPDATE_GOLDEN") != nullptr;
    for (const ScriptedJob &job : jobs()) {
        SCOPED_TRACE(job.name);
        const Bytes stream = run(job);
        if (update) {
            std::ofstream(goldenPath(job), std::ios::binary)
                .write(reinterpret_cast<const char *>(stream.data()), static_cast<std::streamsize>(stream.size()));
            continue;
        }
        std::ifstream in(goldenPath(job), std::ios::binary);
        ASSERT_TRUE(in) << "missing " << goldenPath(job);
        const Bytes golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(stream.size(), golden.size());
        for (size_t i = 0; i < stream.size(); ++i) {
            ASSERT_EQ(stream[i], golden[i]) << "first difference at offset " << i;
        }
    }
}

TEST(GoldenStreams, ClosingAtEveryPointLeaksNothing) {
    const int64_t before = heapSeam::counters().liveBlocks;
    for (const ScriptedJob &job : jobs()) {
        for (int stop = 0; stop <= static_cast<int>(job.steps.size()); ++stop) {
            for (const bool early : {false, true}) {
                run(job, stop, early);
                ASSERT_EQ(heapSeam::counters().liveBlocks, before) << job.name << " closed after step " << stop;
            }
        }
    }
}
