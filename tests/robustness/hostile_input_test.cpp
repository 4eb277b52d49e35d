// Bad line geometry and bad line order are refused with rcInvalid before
// anything changes: the caller's bytes, the descriptor variable, the state
// and the stream are as if the call had not been made.  Huge gaps give
// exactly their skip commands in bounded memory.
#include <gtest/gtest.h>

#include <climits>

#include "core/heap_seam.h"
#include "robustness_support.h"

using namespace inkband;
using namespace inkband::test;

namespace {

// The line order and huge gap tests use the first entry only, so changing the order changes what
// they cover.
const std::vector<Layout> layouts = layoutsOf({"S1", "T2", "F1", "X1"});

// At this width a line takes 8 bytes per plane at one bit and 32 at four bits.
constexpr int16_t pageWidth = 64;

// An inked line of every plane, in buffers of exactly the size the caller
// must provide.
struct Line {
    // Holds pointers into `planes`, so a copied Line would still point at the bytes of the one it
    // was copied from.
    LineInput input{};
    std::vector<Bytes> planes;

    Line(const Layout &layout, int32_t number, uint8_t seed) {
        input.lineNumber = number;
        for (int p = 0; p < layout.inputPlanes; ++p) {
            Bytes bytes(lineBytes(pageWidth, 0, layout.bits[p]), 0);
            // Ink goes into bytes 2, 5, 8 and so on. In an 8-byte plane 0 with seed 1, byte 2
            // becomes 3 and byte 5 becomes 6, with zeros between.
            for (size_t i = 2; i < bytes.size(); i += 3) {
                bytes[i] = static_cast<uint8_t>(seed + 0x11 * p + i) & 0x77;
            }
            planes.push_back(bytes);
        }
        for (int p = 0; p < layout.inputPlanes; ++p) {
            // The pointers must come from the entries of `planes`, because push_back stored copies
            // and the local buffers are gone.
            input.planes[p] = PlaneLine{planes[static_cast<size_t>(p)].data(), pageWidth, 0, 0, 0};
        }
    }
};

} // namespace

TEST(HostileLines, BadGeometryIsRefusedBeforeAnythingChanges) {
    struct Geometry {
        const char *what;
        int16_t width, leftBlank, rightBlank;
        bool sixPlaneOnly; // refused only in the six-plane layout
    };
    // Several cases pass a simpler check. Margins of 40 and 30 each fit in 64 pixels but not
    // together, and two margins of 32767 add up to 65534, which would wrap to -2 in 16 bits.
    const Geometry cases[] = {
        {"negative width", -8, 0, 0, false},
        {"negative width, leftBlank equal to it", -1, -1, 0, false},
        {"smallest width", INT16_MIN, 0, 0, false},
        {"negative leftBlank", pageWidth, -1, 0, false},
        {"very negative leftBlank", pageWidth, -30000, 0, false},
        {"negative rightBlank", pageWidth, 0, -1, false},
        {"very negative rightBlank", pageWidth, 0, INT16_MIN, false},
        {"margins wider than the line", pageWidth, 40, 30, false},
        {"margins of 32767 each", INT16_MAX, INT16_MAX, INT16_MAX, false},
        {"leftBlank past the width", pageWidth, pageWidth + 1, 0, false},
        {"wider than the page", pageWidth + 1, 0, 0, true},
        {"widest line on a narrow page", INT16_MAX, 0, 0, true},
    };
    const int64_t liveBefore = heapSeam::counters().liveBlocks;
    for (const Layout &layout : layouts) {
        const bool split = std::string(layout.label) == "X1";
        // The same page without the bad line.
        Bytes reference;
        {
            JobRecorder job(paramsFor(layout.label, pageWidth));
            ASSERT_EQ(job.page(), rcOk);
            Line first(layout, 0, 1), second(layout, 9, 2);
            job.line(first.input);
            job.line(second.input);
            job.flush();
            reference = job.stream();
        }
        for (const Geometry &geometry : cases) {
            // Each plane is broken in turn while the others stay good, so a check that looks at
            // the first plane only, or writes one plane before checking the next, is caught.
            for (int broken = 0; broken < layout.inputPlanes; ++broken) {
                SCOPED_TRACE(std::string(layout.label) + ": " + geometry.what + ", plane " + std::to_string(broken));
                JobRecorder job(paramsFor(layout.label, pageWidth));
                ASSERT_EQ(job.page(), rcOk);
                Line first(layout, 0, 1);
                job.line(first.input);

                Line bad(layout, 5, 3);
                // The broken plane's buffer is as large as its width asks
                // for: anything read or written beyond is the library's fault.
                Bytes &bytes = bad.planes[static_cast<size_t>(broken)];
                // Negative widths count as 0 and still get one byte, so that the pointer is not
                // null. Four bits is the deepest plane: width 65 gives 64 * 4 / 8 + 1 = 33 bytes.
                bytes.assign(std::max<size_t>(1, lineBytes(std::max<int16_t>(geometry.width, 0), 0, 4)), 0x5A);
                bad.input.planes[broken] =
                    PlaneLine{bytes.data(), geometry.width, geometry.leftBlank, geometry.rightBlank, 0};
                // Copied after the broken buffer is in place, so the comparison covers all planes,
                // the broken one included.
                const std::vector<Bytes> before = bad.planes;
                Bytes stream;
                const ResultCode result = produceInto(job.handle(), bad.input, stream);
                if (geometry.sixPlaneOnly && !split) {
                    // Wider than the page is no fault outside the six-plane
                    // layout; such a page is not compared.
                    EXPECT_EQ(result, rcOk);
                    continue;
                }
                EXPECT_EQ(result, rcInvalid);
                EXPECT_TRUE(bad.planes == before) << "the caller's bytes were written";

                // The page goes on exactly as the reference did, so anything the refused line left
                // behind would show in the stream.
                Line second(layout, 9, 2);
                job.line(second.input);
                job.flush();
                EXPECT_TRUE(job.stream() == reference);
            }
        }
    }
    EXPECT_EQ(heapSeam::counters().liveBlocks, liveBefore);
}

TEST(HostileLines, LineNumbersThatDoNotIncreaseAreRefusedBeforeAnythingChanges) {
    struct Case {
        const char *what;
        std::vector<int32_t> before; // accepted lines
        int32_t bad;
    };
    const Case cases[] = {
        {"a negative first line", {}, -1},
        {"a very negative first line", {}, INT32_MIN},
        {"a repeated line", {0, 5, 20}, 20},
        {"a lower line of the same band", {0, 5, 20}, 19},
        {"a line of an earlier band", {0, 5, 20}, 3},
        {"a repeated first line", {0}, 0},
        {"a negative line after others", {0, 5, 20}, -8},
        {"the highest line repeated", {0, INT32_MAX}, INT32_MAX},
    };
    const Layout &layout = layouts[0];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Runs the same page with or without the bad line. The lambda returns a value, so it uses
        // EXPECT checks: the fatal ASSERT macros need a function returning void.
        const auto run = [&](bool withBad) {
            JobRecorder job(paramsFor(layout.label, pageWidth));
            EXPECT_EQ(job.page(), rcOk);
            for (int32_t number : c.before) {
                Line line(layout, number, static_cast<uint8_t>(number));
                job.line(line.input);
            }
            if (withBad) {
                Line bad(layout, c.bad, 7);
                Bytes stream;
                EXPECT_EQ(produceInto(job.handle(), bad.input, stream), rcInvalid);
            }
            if (c.before.empty() || c.before.back() < INT32_MAX - 8) {
                const int32_t next = c.before.empty() ? 30 : c.before.back() + 10;
                Line line(layout, next, 9);
                job.line(line.input);
            }
            job.flush();
            return job.stream();
        };
        EXPECT_TRUE(run(true) == run(false));
    }
}

TEST(HugeGaps, GiveExactlyTheirSkipCommandsInBoundedMemory) {
    struct Case {
        const char *what;
        std::vector<std::pair<int32_t, bool>> lines; // number, inked
        int64_t inkedBand;                          // the band of the last inked line
        int64_t skipCommands;
    };
    // In the first case line INT32_MAX lies in band 268435455, so 268435454 blank bands follow
    // band 0. That is 8192 full commands of 32767 bands and one of 8190, together 8193.
    const Case cases[] = {
        {"line 0, then the highest line", {{0, true}, {INT32_MAX, true}}, INT32_MAX / 8, 8193},
        {"the highest line first", {{INT32_MAX, true}}, INT32_MAX / 8, 8193},
        {"over 80 skip commands after a band", {{0, true}, {22'600'000, true}}, 22'600'000 / 8, 87},
        {"a blank first band far down, then a gap", {{320'000'000, false}, {2'000'000'000, true}}, 250'000'000, 7630},
        {"blank bands counted, then a gap, then the end",
         {{0, true}, {8, false}, {400'000'000, false}, {INT32_MAX - 7, true}}, INT32_MAX / 8, 8194},
    };
    const Layout &layout = layouts[0];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t liveBefore = heapSeam::counters().liveBlocks;
        OutputContext *context = nullptr;
        ASSERT_EQ(OutputOpen(&context), rcOpened);
        const JobParams params = paramsFor(layout.label, pageWidth);
        ASSERT_EQ(OutputInitTwo(&context, &params, 495), rcOk);
        ASSERT_EQ(OutputInitPart(&context, &params), rcOk);
        Bytes stream;
        int64_t mostBytes = 0;
        for (const auto &[number, inked] : c.lines) {
            Line line(layout, number, 5);
            if (!inked) {
                // A null data pointer makes the plane blank although its width stays at 64.
                line.input.planes[0].data = nullptr;
            }
            // The counts restart before each call, so that the peak less the bytes live at its
            // start is what this one call added.
            heapSeam::resetCounts();
            const int64_t live = heapSeam::counters().liveBytes;
            ASSERT_EQ(produceInto(&context, line.input, stream), rcOk);
            mostBytes = std::max(mostBytes, heapSeam::counters().peakBytes - live);
        }
        // The flush is measured like the line calls, since it too hands out part of the stream.
        heapSeam::resetCounts();
        const int64_t live = heapSeam::counters().liveBytes;
        ASSERT_EQ(flushInto(&context, stream), rcOk);
        mostBytes = std::max(mostBytes, heapSeam::counters().peakBytes - live);
        OutputClose(&context);
        EXPECT_EQ(heapSeam::counters().liveBlocks, liveBefore);
        // No call needs more than a few blocks, however long the gap.
        EXPECT_LT(mostBytes, 128 * 1024);

        decode::DecodeOptions options;
        // Decoded lines are indexed by line number, so keeping them would need about two billion
        // entries for the highest line.
        options.keepLines = false;
        const decode::DecodeResult decoded = decode::decodeStream(stream, options);
        ASSERT_TRUE(decoded.ok) << decoded.error << " at " << decoded.errorOffset;
        // Every skip command carries 1 .. 32767 bands, a run of blank bands
        // takes as few as it can, and the inked band lands where it belongs.
        int64_t skips = 0;
        // Starts at -1, which no case expects, so a stream without any band data command fails the
        // comparison.
        int64_t lastBand = -1;
        for (const decode::Command &command : decoded.commands) {
            if (command.letter == 'e') {
                ++skips;
                EXPECT_GE(command.skipCount, 1);
                EXPECT_LE(command.skipCount, 32767);
            }
            if (command.letter == 'F') {
                // Overwritten by each band data command, so the last one in the stream remains.
                lastBand = command.band;
            }
        }
        // The exact count catches gaps cut into needlessly short skips as well as missing ones.
        EXPECT_EQ(skips, c.skipCommands);
        EXPECT_EQ(lastBand, c.inkedBand);
    }
}
