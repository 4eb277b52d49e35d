// Allocation failure at every allocation point of a few standard jobs, in
// the manner of SQLite's out-of-memory tests: the N-th allocation fails for
// N = 1, 2, 3 and so on until a run completes without reaching it.  The call
// that meets the failure must return its failure code and change nothing:
// repeated at once, the job gives the stream of a run without the failure.
// Abandoned instead, closing the context must release every block.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <memory>

#include "core/heap_seam.h"
#include "robustness_support.h"

using namespace inkband;
using namespace inkband::test;

namespace {

// One call of a job.  Line steps own their caller buffers, so that a
// repeated call sees the bytes the failed one left.
struct Step {
    // Each kind stands for one library call, chosen in perform. Describe and page steps pass
    // params, form feeds pass lineCount and lines pass buffers; the other kinds use none of these.
    enum Kind { open, describe, page, line, flush, formFeed, close } kind;
    JobParams params{};
    int32_t lineCount = 0;
    // runJob takes its Job by value, but copied steps still share these buffers. Bytes changed by
    // a call in one run would therefore be seen by every later run of the same job.
    std::shared_ptr<LineBuffers> buffers;
};

using Job = std::vector<Step>;

Step stepOf(Step::Kind kind, const JobParams &params = {}) { return Step{kind, params, 0, nullptr}; }

// A line of `planes` planes of `width` pixels at bits[p] bits: null, blank or
// inked with margins, chosen by the line number.
Step lineStep(int32_t number, int planes, int16_t width, std::array<int, 4> bits, bool inked = true) {
    auto buffers = std::make_shared<LineBuffers>(number, planes);
    for (int p = 0; p < planes; ++p) {
        if (!inked || (int64_t{number} + p) % 5 == 4) {
            // A blank plane has no bytes and a left margin as wide as the line.
            buffers->set(p, {}, width, width);
            continue;
        }
        const int16_t left = static_cast<int16_t>((int64_t{number} * 3 + p) % 9);
        const int16_t right = static_cast<int16_t>((int64_t{number} + 2 * p) % 7);
        Bytes bytes(lineBytes(width, right, bits[static_cast<size_t>(p)]), 0);
        // The division rounds down to a whole byte, so the first byte written may hold set bits
        // inside the left margin: a margin of 6 one-bit pixels starts at byte 0.
        for (size_t i = static_cast<size_t>(left * bits[static_cast<size_t>(p)] / 8); i < bytes.size(); ++i) {
            // Reducing the number modulo 256 first keeps the product within int for the huge line
            // numbers. Dividing i by 3 gives runs of equal bytes, and the mask keeps each 4-bit
            // pixel at 0 to 7.
            bytes[i] = static_cast<uint8_t>((number % 256 * 7 + p * 13 + static_cast<int>(i) / 3) & 0x77);
        }
        buffers->set(p, bytes, width, left, right);
    }
    Step step = stepOf(Step::line);
    step.buffers = buffers;
    return step;
}

constexpr std::array<int, 4> oneBit = {1, 1, 1, 1};
constexpr std::array<int, 4> fourBits = {4, 4, 4, 4};

struct StandardJob {
    const char *name;
    Job steps;
};

// The line buffers are made here once and serve every run. Each job starts with open, describe and
// page and ends with flush and close, so that a completed run leaves no context behind.
std::vector<StandardJob> standardJobs() {
    std::vector<StandardJob> jobs;
    {
        const JobParams params = paramsFor("S1", 64);
        Job job = {stepOf(Step::open), stepOf(Step::describe, params), stepOf(Step::page, params)};
        // With eight lines to a band, these fall in bands 0, 2 and 5, which leaves both a single
        // blank band and a pair of them between inked ones.
        for (int32_t n : {0, 3, 20, 21, 40}) job.push_back(lineStep(n, 1, 64, oneBit));
        job.push_back(stepOf(Step::flush));
        job.push_back(stepOf(Step::page, params));
        // The bands are 1, 100000 and 100001. The 99998 blank bands between the first two need
        // four skip commands of at most 32767 bands each. The last line is itself blank, since
        // 800009 % 5 is 4.
        for (int32_t n : {8, 8 * 100'000, 8 * 100'000 + 9}) job.push_back(lineStep(n, 1, 64, oneBit));
        job.push_back(stepOf(Step::flush));
        job.push_back(stepOf(Step::page, params));
        job.push_back(stepOf(Step::flush));
        job.push_back(stepOf(Step::close));
        jobs.push_back({"one plane, gaps, a page without lines", job});
    }
    {
        const JobParams params = paramsFor("F2", 100);
        Job job = {stepOf(Step::open), stepOf(Step::describe, params), stepOf(Step::page, params)};
        for (int32_t n : {16, 24, 25, 32, 33, 47, 1000}) job.push_back(lineStep(n, 4, 100, {2, 2, 1, 1}));
        job.push_back(stepOf(Step::flush));
        job.push_back(stepOf(Step::close));
        jobs.push_back({"four planes, plane sets", job});
    }
    {
        const JobParams params = paramsFor("X1", 301);
        Job job = {stepOf(Step::open), stepOf(Step::describe, params), stepOf(Step::page, params)};
        for (int32_t n : {0, 1, 2, 9, 30, 31, 300}) job.push_back(lineStep(n, 3, 301, fourBits));
        job.push_back(stepOf(Step::flush));
        job.push_back(stepOf(Step::page, params));
        job.push_back(lineStep(4, 3, 301, fourBits));
        job.push_back(stepOf(Step::flush));
        job.push_back(stepOf(Step::close));
        jobs.push_back({"six planes", job});
    }
    {
        // The second page opens with a blank line in band 40000000 and has its first ink in band
        // 250000000, so blank bands are pending before anything was inked.
        const JobParams params = paramsFor("S1", 64);
        Job job = {stepOf(Step::open), stepOf(Step::describe, params), stepOf(Step::page, params),
                   lineStep(0, 1, 64, oneBit), lineStep(INT32_MAX - 3, 1, 64, oneBit), stepOf(Step::flush),
                   stepOf(Step::page, params), lineStep(320'000'000, 1, 64, oneBit, false),
                   lineStep(2'000'000'000, 1, 64, oneBit), stepOf(Step::flush), stepOf(Step::close)};
        jobs.push_back({"huge gaps", job});
    }
    {
        const JobParams params = paramsFor("S1", 64, true);
        Job job = {stepOf(Step::open), stepOf(Step::describe, params), stepOf(Step::page, params),
                   lineStep(3, 1, 64, oneBit), stepOf(Step::formFeed), stepOf(Step::page, params),
                   lineStep(10, 1, 64, oneBit), stepOf(Step::formFeed), stepOf(Step::flush), stepOf(Step::close)};
        // stepOf leaves lineCount at 0, so it is set by position: steps 4 and 7 are the two form
        // feeds. Inserting a step before them means changing these indices.
        job[4].lineCount = 8;
        job[7].lineCount = 16;
        jobs.push_back({"form feeds", job});
    }
    {
        // Pages of other configurations than the job's and each other's:
        // fewer planes, then six, then one, then four, widths changing.
        const JobParams colour = paramsFor("T3", 80), six = paramsFor("X1", 120), black = paramsFor("S1", 200),
                        four = paramsFor("F2", 30);
        Job job = {stepOf(Step::open), stepOf(Step::describe, paramsFor("F3", 64)), stepOf(Step::page, colour)};
        // Only three planes are built, so the fourth entry of the bit depths is not read.
        for (int32_t n : {0, 9, 30}) job.push_back(lineStep(n, 3, 80, {2, 2, 2, 0}));
        job.push_back(stepOf(Step::flush));
        job.push_back(stepOf(Step::page, six));
        for (int32_t n : {1, 8, 17}) job.push_back(lineStep(n, 3, 120, fourBits));
        job.push_back(stepOf(Step::flush));
        job.push_back(stepOf(Step::page, black));
        for (int32_t n : {2, 16}) job.push_back(lineStep(n, 1, 200, oneBit));
        job.push_back(stepOf(Step::flush));
        job.push_back(stepOf(Step::page, four));
        for (int32_t n : {5, 40}) job.push_back(lineStep(n, 4, 30, {2, 2, 1, 1}));
        job.push_back(stepOf(Step::flush));
        job.push_back(stepOf(Step::close));
        jobs.push_back({"pages of different configurations", job});
    }
    return jobs;
}

enum class AfterFailure { repeat, abandon };

// Two runs are compared through stream and results, so a repeated run must have one result per
// step, just like the reference. An abandoned run ends without an entry for the failed step.
struct Outcome {
    Bytes stream;
    std::vector<ResultCode> results; // per step, the repeat's for the failed one
    bool failed = false;             // the armed allocation was reached
    int failedStep = -1;             // the step that met it
};

// Appends a producing call's segments and completes it.
ResultCode collect(OutputContext **handle, ResultCode result, OutputDescriptor *descriptor, Bytes &stream) {
    // perform set the descriptor to the marker before the call, so any other value here means that
    // the failing call wrote it. Returning now also leaves out the completion, so that the repeat
    // follows the failed call directly.
    if (result < 0) {
        EXPECT_EQ(descriptor, untouched()) << "a failed call wrote the descriptor variable";
        return result;
    }
    // The bytes are copied before the call is completed, so the recorded stream does not rely on
    // the segments afterwards.
    for (int i = 0; i < descriptor->segmentCount; ++i) {
        const OutputSegment &segment = descriptor->segments[i];
        stream.insert(stream.end(), segment.data, segment.data + segment.length);
    }
    const ResultCode completed = OutputCompleteThree(handle);
    EXPECT_EQ(completed, rcOk);
    return result;
}

// Calls without a descriptor return straight away, while the three producing calls leave the
// switch and have their segments gathered by collect. Closing reports rcOk so that it too fills a
// slot in the results.
ResultCode perform(const Step &step, OutputContext **handle, Bytes &stream) {
    OutputDescriptor *descriptor = untouched();
    ResultCode result = rcOk;
    switch (step.kind) {
    case Step::open: return OutputOpen(handle);
    case Step::describe: return OutputInitTwo(handle, &step.params, 495);
    case Step::page: return OutputInitPart(handle, &step.params);
    case Step::line: result = OutputProduceThree(handle, &step.buffers->get(), &descriptor); break;
    case Step::flush: result = OutputFlushThree(handle, &descriptor); break;
    case Step::formFeed: result = OutputFormFeedThree(handle, &descriptor, step.lineCount); break;
    case Step::close: OutputClose(handle); return rcOk;
    }
    return collect(handle, result, descriptor, stream);
}

// Runs the job with allocation `failAt` failing (0: none).
Outcome runJob(Job job, int64_t failAt, AfterFailure after) {
    Outcome outcome;
    OutputContext *context = nullptr;
    heapSeam::failAllocation(failAt);
    for (const Step &step : job) {
        const ResultCode result = perform(step, &context, outcome.stream);
        // Once the failure has been dealt with, outcome.failed alone decides, so later steps are
        // recorded plainly whatever the seam still reports.
        if (outcome.failed || !heapSeam::failureHappened()) {
            outcome.results.push_back(result);
            continue;
        }
        outcome.failed = true;
        // One result was stored for each earlier step, so their count is the index of this one: a
        // failure in the first page call finds two results and gives 2.
        outcome.failedStep = static_cast<int>(outcome.results.size());
        // Disarmed before the repeat or the close, so that neither can meet an armed failure.
        heapSeam::failAllocation(0);
        EXPECT_EQ(result, step.kind == Step::open ? rcOpenFailed : rcNoMemory)
            << "step " << outcome.results.size() << " met the failure";
        if (step.kind == Step::open) {
            // A failed open must leave the handle null, since the repeat opens through the same
            // variable.
            EXPECT_EQ(context, nullptr);
        }
        if (after == AfterFailure::abandon) {
            // This is also reached after a failed open, when the handle still holds null.
            OutputClose(&context);
            return outcome;
        }
        // Only the repeat's result is stored, which keeps the results in step with those of the
        // reference run.
        outcome.results.push_back(perform(step, &context, outcome.stream));
    }
    // If the job made fewer than failAt allocations the failure is still armed, and would
    // otherwise hit an allocation outside the job.
    heapSeam::failAllocation(0);
    return outcome;
}

} // namespace

TEST(AllocationFailure, EveryAllocationPointOfTheStandardJobs) {
    int64_t points = 0;
    int64_t inProducingCalls = 0;
    for (const StandardJob &job : standardJobs()) {
        SCOPED_TRACE(job.name);
        const int64_t liveBefore = heapSeam::counters().liveBlocks;
        const Outcome reference = runJob(job.steps, 0, AfterFailure::repeat);
        ASSERT_FALSE(reference.failed);
        // The reference must succeed at each step, or equal results in the later runs would prove
        // nothing.
        for (ResultCode result : reference.results) {
            ASSERT_GE(result, 0);
        }
        ASSERT_EQ(heapSeam::counters().liveBlocks, liveBefore);
        int64_t n = 1;
        for (;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            const Outcome repeated = runJob(job.steps, n, AfterFailure::repeat);
            EXPECT_EQ(heapSeam::counters().liveBlocks, liveBefore);
            // The first N that is not reached ends the search. A job with 9 allocations stops at n
            // = 10 and adds n - 1 = 9 points.
            if (!repeated.failed) {
                break;
            }
            const Step::Kind kind = job.steps[static_cast<size_t>(repeated.failedStep)].kind;
            // The comparison counts as 0 or 1, so this adds one for each failure met by a line,
            // flush or form feed.
            inProducingCalls += kind == Step::line || kind == Step::flush || kind == Step::formFeed;
            EXPECT_EQ(repeated.results, reference.results);
            EXPECT_TRUE(repeated.stream == reference.stream) << "the repeat did not give the stream of a run without the failure";

            const Outcome abandoned = runJob(job.steps, n, AfterFailure::abandon);
            // The same steps must reach the same allocation again; otherwise the leak check below
            // would cover a run without a failure.
            EXPECT_TRUE(abandoned.failed);
            EXPECT_EQ(heapSeam::counters().liveBlocks, liveBefore) << "closing after the failure leaked";
            // Stops at the first bad allocation point, as the following ones would mostly repeat
            // its messages.
            if (testing::Test::HasFailure()) {
                return;
            }
        }
        EXPECT_GT(n, 6) << "the job reached too few allocations to be a test";
        points += n - 1;
    }
    // Every kind of call that allocates was met by a failure.
    EXPECT_GT(inProducingCalls, 10);
    std::printf("allocation points covered: %lld, %lld of them in producing calls\n", static_cast<long long>(points),
                static_cast<long long>(inProducingCalls));
}
