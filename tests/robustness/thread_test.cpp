// Two contexts driven from two threads at the same time give the bytes each
// gives alone: the library keeps no state outside its contexts.  Run under
// ThreadSanitizer by the test script.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "inkband/inkband.h"
#include "support/job_harness.h"

using namespace inkband;
using namespace inkband::test;

namespace {

// The planes and bits must suit the layout named by label, as they set how many input planes are
// filled and how large each is. One depth serves all planes.
struct JobRecipe {
    const char *label;
    int planes;
    int bits;
    uint32_t seed;
};

// A job of three pages of random lines, run through the entry points
// without any test assertion (the threads report through the result).
Bytes runJob(const JobRecipe &recipe, bool &ok) {
    // All random choices come from this local generator, so a recipe gives the same job on each
    // run, alone or beside another thread.
    std::mt19937 rng(recipe.seed);
    const int16_t width = static_cast<int16_t>(200 + rng() % 400);
    const JobParams params = paramsFor(recipe.label, width);
    Bytes stream;
    OutputContext *context = nullptr;
    ok = OutputOpen(&context) == rcOpened && OutputInitTwo(&context, &params, 495) == rcOk;
    const auto take = [&](ResultCode result, OutputDescriptor *descriptor) {
        ok = ok && result == rcOk;
        // Returns before the descriptor is read, because after a failed call it may still be null.
        if (result != rcOk) return;
        for (int i = 0; i < descriptor->segmentCount; ++i) {
            stream.insert(stream.end(), descriptor->segments[i].data,
                          descriptor->segments[i].data + descriptor->segments[i].length);
        }
        ok = ok && OutputCompleteThree(&context) == rcOk;
    };
    for (int page = 0; page < 3 && ok; ++page) {
        ok = OutputInitPart(&context, &params) == rcOk;
        int32_t number = 0;
        for (int l = 0; l < 200 && ok; ++l) {
            number += 1 + static_cast<int32_t>(rng() % 12);
            LineInput line{};
            line.lineNumber = number;
            std::vector<Bytes> planes(static_cast<size_t>(recipe.planes));
            for (int p = 0; p < recipe.planes; ++p) {
                Bytes &bytes = planes[static_cast<size_t>(p)];
                // Rounded up to whole bytes: 201 one-bit pixels take 26.
                bytes.assign(static_cast<size_t>((width * recipe.bits + 7) / 8), 0);
                for (size_t i = rng() % 20; i < bytes.size(); i += 1 + rng() % 5) {
                    bytes[i] = static_cast<uint8_t>(rng() & 0x77);
                }
                // The last byte may reach past the width, so it is cleared to keep ink out of the
                // pixels behind it.
                bytes.back() = 0;
                line.planes[p] = PlaneLine{rng() % 7 == 0 ? nullptr : bytes.data(), width, 0, 0, 0};
            }
            OutputDescriptor *descriptor = nullptr;
            const ResultCode result = OutputProduceThree(&context, &line, &descriptor);
            take(result, descriptor);
        }
        OutputDescriptor *descriptor = nullptr;
        const ResultCode result = OutputFlushThree(&context, &descriptor);
        take(result, descriptor);
    }
    // Reached after a failure too, since the loops end once ok is false.
    OutputClose(&context);
    return stream;
}

} // namespace

TEST(Threads, TwoContextsOnTwoThreadsGiveTheBytesOfEachAlone) {
    const JobRecipe pairs[][2] = {
        {{"S1", 1, 1, 11}, {"S1", 1, 1, 12}},
        {{"X1", 3, 4, 21}, {"F3", 4, 2, 22}},
        {{"T2", 3, 2, 31}, {"X1", 3, 4, 32}},
    };
    for (const auto &pair : pairs) {
        bool aloneOk[2] = {false, false};
        // Both jobs first run one after the other on this thread, which gives the streams to
        // compare with.
        const Bytes alone[2] = {runJob(pair[0], aloneOk[0]), runJob(pair[1], aloneOk[1])};
        ASSERT_TRUE(aloneOk[0] && aloneOk[1]);
        // Repeated because the threads may interleave differently each time.
        for (int round = 0; round < 3; ++round) {
            Bytes together[2];
            bool ok[2] = {false, false};
            // Each thread writes only its own elements of the two arrays, so they need no lock.
            std::thread first([&] { together[0] = runJob(pair[0], ok[0]); });
            std::thread second([&] { together[1] = runJob(pair[1], ok[1]); });
            // Both joins must come before the results are read.
            first.join();
            second.join();
            ASSERT_TRUE(ok[0] && ok[1]);
            EXPECT_TRUE(together[0] == alone[0]) << pair[0].label;
            EXPECT_TRUE(together[1] == alone[1]) << pair[1].label;
        }
    }
}
