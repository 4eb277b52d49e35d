// Job and page set-up through the entry points: acceptance of the job, the
// blocks and states of a prepared page, and the refusals and retries.
#include <gtest/gtest.h>

#include <cstring>

#include "core/call_order.h"
#include "core/heap_seam.h"
#include "core/job_context.h"
#include "support/job_harness.h"

using namespace inkband;
using namespace inkband::test;

namespace {

// Opens a context for one test and closes it on every way out, including a failed ASSERT that
// leaves the test early. The constructor uses EXPECT because the ASSERT macros return from the
// function, which a constructor does not allow.
struct Context {
    OutputContext *ctx = nullptr;
    Context() { EXPECT_EQ(OutputOpen(&ctx), rcOpened); }
    ~Context() { OutputClose(&ctx); }
    int16_t state() const { return ctx->callState->state; }
};

// What the command chain must hold after one successful OutputInitPart. The whole chain is
// compared, so a second copy of the command would fail as well.
const Bytes pageStart = {0x1B, 0x28, 0x62, 0x01, 0x00, 0x01};

// Copies only the written part of the chain, from start up to cur; it is empty while no page has
// been prepared.
Bytes headBytes(const OutputContext *ctx) {
    return Bytes(ctx->commandChain.start, ctx->commandChain.cur);
}

} // namespace

TEST(JobSetup, InitTwoAcceptsAndRefuses) {
    struct Case {
        const char *what;
        JobParams params;
        int16_t interfaceNumber;
        ResultCode result;
        int16_t state, table, formFeedMode;
    };
    JobParams unsupported = paramsFor("T1");
    unsupported.layoutFlag = 1; // selectCode 0 with layoutFlag 1: record U
    JobParams noKey = paramsFor("T1");
    noKey.selectCode = 3;
    JobParams wholeWord = paramsFor("T1");
    // The low byte of 257 is 1, so this row fails if the flag is ever narrowed to a byte before it
    // is compared.
    wholeWord.levelFlag = 257;
    JobParams feedTwo = paramsFor("T1");
    feedTwo.formFeedFlag = 2;
    const Case cases[] = {
        {"normal", paramsFor("T1"), 495, rcOk, 2, 0, 0},
        {"form feed", paramsFor("T1", 64, true), 495, rcOk, 10, 1, 1},
        {"form-feed word 2 is normal", feedTwo, 495, rcOk, 2, 0, 0},
        {"interface 494", paramsFor("T1"), 494, rcInvalid, 1, 0, 0},
        {"interface 494 in form-feed mode", paramsFor("T1", 64, true), 494, rcInvalid, 9, 1, 0},
        {"record U", unsupported, 495, rcInvalid, 1, 0, 0},
        {"no key", noKey, 495, rcInvalid, 1, 0, 0},
        {"257 is not 1", wholeWord, 495, rcInvalid, 1, 0, 0},
    };
    // Each row opens its own context, because a call leaves its state behind even when it is
    // refused: 1 for a normal job, 9 in form-feed mode. The accepted states are 2 and 10.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Context job;
        EXPECT_EQ(OutputInitTwo(&job.ctx, &c.params, c.interfaceNumber), c.result);
        EXPECT_EQ(job.state(), c.state);
        EXPECT_EQ(job.ctx->callState->tableSelect, c.table);
        if (c.interfaceNumber == 495) {
            EXPECT_EQ(job.ctx->formFeedMode, c.params.formFeedFlag == 1 ? 1 : 0);
        }
        // A repeat: accepted after a refusal under table A only.
        const JobParams good = paramsFor("T1", 64, c.params.formFeedFlag == 1);
        const ResultCode again = OutputInitTwo(&job.ctx, &good, 495);
        // The condition groups as (accepted or table 1). The "interface 494" row was refused with
        // table 0, so its repeat gives rcOk; the same refusal in form-feed mode left table 1 and
        // gives rcStateError, as does a repeat after any accepted row.
        EXPECT_EQ(again, c.result == rcOk || c.table == 1 ? rcStateError : rcOk);
    }
}

TEST(JobSetup, PreparedPagesOfThreeLayouts) {
    struct Case {
        const char *label;
        int16_t lineWidth;
        int planes;
        int16_t pixelShift[6];
    };
    const Case cases[] = {
        {"T2", 100, 3, {2, 2, 3}},
        {"X1", 100, 6, {1, 1, 1}},
        {"S1", 100, 1, {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Taken before the context is opened, so that the count below includes the blocks of the
        // context and the job.
        const int64_t before = heapSeam::counters().liveBlocks;
        Context job;
        JobParams params = paramsFor(c.label, c.lineWidth);
        ASSERT_EQ(OutputInitTwo(&job.ctx, &params, 495), rcOk);
        ASSERT_EQ(OutputInitPart(&job.ctx, &params), rcOk);
        OutputContext &ctx = *job.ctx;
        EXPECT_EQ(job.state(), 3);
        EXPECT_EQ(ctx.outputPlaneCount, c.planes);
        // Three blocks per plane are the scratch line, the ring block and the staging block; the
        // other six exist before the page is set up. T2 has 3 planes and 15 blocks, X1 has 6 and
        // 24, S1 has 1 and 9.
        EXPECT_EQ(heapSeam::counters().liveBlocks - before, 6 + 3 * c.planes);
        EXPECT_EQ(headBytes(&ctx), pageStart);
        EXPECT_EQ(ctx.bandHeight, 8);
        EXPECT_EQ(ctx.bandRingDepth, 1);
        EXPECT_EQ(ctx.lastCallKind, 0);
        EXPECT_EQ(ctx.headerSent, 0);
        EXPECT_EQ(ctx.lastPlaneSet, 0);
        EXPECT_EQ(ctx.pendingBlankBands, 0);
        // Goes over all six slots, not just those in use, so that slots past the output plane
        // count are seen to stay empty.
        for (int plane = 0; plane < 6; ++plane) {
            const PlaneState &state = ctx.planes[plane];
            if (plane >= c.planes) {
                EXPECT_EQ(state.ringHead.start, nullptr);
                EXPECT_EQ(ctx.stagingBlocks[plane].start, nullptr);
                EXPECT_EQ(ctx.lineScratch[plane], nullptr);
                continue;
            }
            // Pixel shifts belong to input planes. X1 sends six planes but takes three, which is
            // why its row lists only three shifts.
            if (plane < ctx.inputPlaneCount) {
                EXPECT_EQ(state.pixelShift, c.pixelShift[plane]);
                EXPECT_EQ(state.ternaryPack, 0);
            }
            if (ctx.planeMode == 4) {
                EXPECT_EQ(state.sourceShift, 1);
            }
            // The cast gives both pointers the type BlockNode, so that one list can hold them and
            // the ring and staging blocks go through the same checks.
            for (const BlockNode *block : {&state.ringHead, static_cast<const BlockNode *>(&ctx.stagingBlocks[plane])}) {
                EXPECT_EQ(Bytes(block->start, block->cur), (Bytes{0x1B, 0x28, 0x46, 0x00, 0x00}));
                EXPECT_GE(block->capacity, 45056);
                EXPECT_EQ(block->next, nullptr);
            }
            // The five bytes already used are the ones compared above; line data follows them.
            EXPECT_EQ(ctx.stagingBlocks[plane].used, 5);
            for (const LineState *line : {&state.prev, &state.cur}) {
                EXPECT_EQ(line->lineInBand, -1);
                EXPECT_EQ(line->blank, 1);
                EXPECT_EQ(line->bandIndex, 0);
                EXPECT_EQ(line->lineNumber, 0);
            }
        }
    }
}

// A scratch line takes the width divided by the pixels per byte, rounded up, plus one byte. At
// width 100, 2-bit planes need 25 + 1 = 26 bytes and a 1-bit plane 13 + 1 = 14. F3 at width 7 has
// four 2-bit planes of 2 + 1 = 3 bytes.
TEST(JobSetup, ScratchLineLengths) {
    struct Case {
        const char *label;
        int16_t lineWidth;
        int64_t scratchBytes;
    };
    // T2 at width 100: 26 + 26 + 14; X1: six of 51; S1 at width 0: 1.
    const Case cases[] = {{"T2", 100, 66}, {"X1", 100, 306}, {"S1", 0, 1}, {"F3", 7, 3 + 3 + 3 + 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Context job;
        JobParams params = paramsFor(c.label, c.lineWidth);
        ASSERT_EQ(OutputInitTwo(&job.ctx, &params, 495), rcOk);
        // Read after OutputInitTwo, so that only the page's own allocations enter the difference.
        const int64_t before = heapSeam::counters().liveBytes;
        ASSERT_EQ(OutputInitPart(&job.ctx, &params), rcOk);
        // Each output plane has a ring block and a staging block of bandCapacity bytes. With these
        // taken off, the rest of the growth is the scratch lines.
        const int64_t bands = 2 * int64_t{job.ctx->outputPlaneCount} * job.ctx->bandCapacity;
        EXPECT_EQ(heapSeam::counters().liveBytes - before - bands, c.scratchBytes);
    }
}

TEST(JobSetup, BandBlocksGrowWithTheLineWidthUpToTheLengthField) {
    struct Case {
        const char *label;
        int16_t lineWidth;
        int32_t capacity;
    };
    // 1-bit lines always fit 45056 bytes; wide 2- and 4-bit lines need
    // more, up to the 65535 bytes a band data command can carry.
    const Case cases[] = {{"S1", 32767, 45056}, {"T2", 22336, 45056}, {"T2", 24000, 5 + 8 * (6000 + 48 + 2)},
                          {"T2", 32767, 65535}, {"X1", 11168, 45056}, {"X1", 32767, 65535}};
    // 24000 pixels at four to the byte are 6000 bytes a line, and the expected 5 + 8 * 6050 =
    // 48405 lies between the two limits. T2 at 22336 and X1 at 11168 both come to 5584 bytes a
    // line and still get 45056. T2 at 32767 needs 8192 bytes a line, 65536 for eight lines alone,
    // so it is cut to 65535.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << " " << c.lineWidth);
        Context job;
        JobParams params = paramsFor(c.label, c.lineWidth);
        ASSERT_EQ(OutputInitTwo(&job.ctx, &params, 495), rcOk);
        ASSERT_EQ(OutputInitPart(&job.ctx, &params), rcOk);
        EXPECT_EQ(job.ctx->bandCapacity, c.capacity);
        EXPECT_EQ(job.ctx->planes[0].ringHead.capacity, c.capacity);
        EXPECT_EQ(job.ctx->stagingBlocks[0].capacity, c.capacity);
    }
}

TEST(JobSetup, PageBlocksThatAreRefusedChangeNothing) {
    Context job;
    JobParams params = paramsFor("T1");
    ASSERT_EQ(OutputInitTwo(&job.ctx, &params, 495), rcOk);
    JobParams noKey = params;
    noKey.planeSelect = 3;
    JobParams unsupported = params;
    unsupported.layoutFlag = 1;
    JobParams negative = params;
    negative.lineWidth = -1;
    JobParams formFeed = params;
    formFeed.formFeedFlag = 1;
    const int64_t before = heapSeam::counters().liveBlocks;
    // All three refusals run on the same job. Nothing may be left from one to the next, since the
    // job must still accept a good page afterwards.
    for (const JobParams *page : {&noKey, &unsupported, &negative}) {
        EXPECT_EQ(OutputInitPart(&job.ctx, page), rcInvalid);
        EXPECT_EQ(job.state(), 2);
        EXPECT_EQ(job.ctx->outputPlaneCount, 0);
        // A zero band height shows that the record's values are not stored in the context before
        // the page block has passed its checks.
        EXPECT_EQ(job.ctx->bandHeight, 0);
        EXPECT_EQ(headBytes(job.ctx), Bytes{});
        EXPECT_EQ(heapSeam::counters().liveBlocks, before);
    }
    EXPECT_EQ(OutputInitPart(&job.ctx, nullptr), rcInvalid);
    // The mode is the job's: a page block asking for form feeds does not
    // turn it on, and the page can be ended as usual.
    ASSERT_EQ(OutputInitPart(&job.ctx, &formFeed), rcOk);
    EXPECT_EQ(job.ctx->formFeedMode, 0);
    OutputDescriptor *descriptor = nullptr;
    // The flush comes first and the completion after it; only then is the job back in state 2,
    // ready for another page.
    ASSERT_EQ(OutputFlushThree(&job.ctx, &descriptor), rcOk);
    ASSERT_EQ(OutputCompleteThree(&job.ctx), rcOk);
    EXPECT_EQ(job.state(), 2);
}

TEST(JobSetup, SecondPageAfterAFlushGetsNewBlocks) {
    Context job;
    JobParams params = paramsFor("T2", 100);
    ASSERT_EQ(OutputInitTwo(&job.ctx, &params, 495), rcOk);
    // The level after job set-up, before any page. Every round has to return to it, so a block
    // kept from one page would show in the first round.
    const int64_t before = heapSeam::counters().liveBlocks;
    for (int page = 0; page < 3; ++page) {
        ASSERT_EQ(OutputInitPart(&job.ctx, &params), rcOk);
        // The chain holds one page command on later pages too, which means that the bytes of the
        // page before are gone.
        EXPECT_EQ(headBytes(job.ctx), pageStart);
        OutputDescriptor *descriptor = nullptr;
        ASSERT_EQ(OutputFlushThree(&job.ctx, &descriptor), rcOk);
        ASSERT_EQ(OutputCompleteThree(&job.ctx), rcOk);
        EXPECT_EQ(heapSeam::counters().liveBlocks, before);
        for (int plane = 0; plane < 3; ++plane) {
            EXPECT_EQ(job.ctx->planes[plane].ringHead.start, nullptr);
            EXPECT_EQ(job.ctx->stagingBlocks[plane].start, nullptr);
            EXPECT_EQ(job.ctx->lineScratch[plane], nullptr);
        }
    }
}

TEST(JobSetup, FailedAllocationLeavesNothingAndTheRepeatWritesThePageCommandOnce) {
    // T2: three scratch lines, then ring and staging block per plane; the
    // ninth allocation is plane 2's staging block.
    for (int64_t n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        Context job;
        JobParams params = paramsFor("T2", 100);
        ASSERT_EQ(OutputInitTwo(&job.ctx, &params, 495), rcOk);
        const int64_t before = heapSeam::counters().liveBlocks;
        // Armed after OutputInitTwo, so that n counts the allocations of the page set-up alone.
        heapSeam::failAllocation(n);
        EXPECT_EQ(OutputInitPart(&job.ctx, &params), rcNoMemory);
        // Shows that the set-up really reached its n-th allocation; without this, a smaller number
        // of allocations could go unnoticed.
        EXPECT_TRUE(heapSeam::failureHappened());
        // Disarms the seam, so that the repeat below can allocate.
        heapSeam::failAllocation(0);
        EXPECT_EQ(job.state(), 2);
        // The blocks obtained before the failure must be released again, eight of them when n is
        // 9.
        EXPECT_EQ(heapSeam::counters().liveBlocks, before);
        ASSERT_EQ(OutputInitPart(&job.ctx, &params), rcOk);
        EXPECT_EQ(headBytes(job.ctx), pageStart);
        EXPECT_EQ(heapSeam::counters().liveBlocks, before + 9);
    }
}
