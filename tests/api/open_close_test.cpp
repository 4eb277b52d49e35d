// Opening and closing contexts, the refusing stubs and the entry-point frame.
#include <gtest/gtest.h>

#include "core/call_order.h"
#include "core/heap_seam.h"
#include "core/job_context.h"

using namespace inkband;

namespace {

// The tests compare this count with one taken at their start, so blocks that were already live do
// not disturb them.
int64_t liveBlocks() { return heapSeam::counters().liveBlocks; }

} // namespace

TEST(OpenClose, FreshContextHoldsOnlyItsOutputListCommandBlockAndCallState) {
    const int64_t before = liveBlocks();
    OutputContext *context = nullptr;
    ASSERT_EQ(OutputOpen(&context), rcOpened);
    ASSERT_NE(context, nullptr);
    // The six are the context, its output list, that list's descriptor and segments, the command
    // block and the call state.
    EXPECT_EQ(liveBlocks() - before, 6);
    EXPECT_NE(context->outputList, nullptr);
    EXPECT_NE(context->outputList->descriptor, nullptr);
    EXPECT_NE(context->outputList->segments, nullptr);
    // The list owns its segments from the start, but the descriptor does not point to any yet.
    EXPECT_EQ(context->outputList->descriptor->segments, nullptr);
    EXPECT_NE(context->commandChain.start, nullptr);
    EXPECT_EQ(context->commandChain.cur, context->commandChain.start);
    EXPECT_EQ(context->commandChain.capacity, commandBlockSize);
    EXPECT_EQ(context->commandChain.next, nullptr);
    EXPECT_EQ(context->callState->state, 1);
    EXPECT_EQ(context->callState->tableSelect, 0);
    // Whatever depends on the job's layout, such as planes, rings, staging blocks and line
    // scratch, must still be empty, because no job has been described.
    EXPECT_EQ(context->outputPlaneCount, 0);
    EXPECT_EQ(context->bandRingDepth, 0);
    for (int plane = 0; plane < maxPlanes; ++plane) {
        EXPECT_EQ(context->planes[plane].ringHead.start, nullptr);
        EXPECT_EQ(context->stagingBlocks[plane].start, nullptr);
        EXPECT_EQ(context->lineScratch[plane], nullptr);
    }
    OutputClose(&context);
    EXPECT_EQ(liveBlocks(), before);
}

TEST(OpenClose, NullHandleAndNullContext) {
    EXPECT_EQ(OutputOpen(nullptr), rcOpenFailed);
    // The handle is valid here but the context it holds is null. Each call must answer rcInvalid
    // before it looks at the call order, and must leave descriptor untouched.
    OutputContext *none = nullptr;
    OutputDescriptor *descriptor = nullptr;
    JobParams params{};
    LineInput line{};
    EXPECT_EQ(OutputInitTwo(&none, &params, 495), rcInvalid);
    EXPECT_EQ(OutputInitPart(&none, &params), rcInvalid);
    EXPECT_EQ(OutputProduceThree(&none, &line, &descriptor), rcInvalid);
    EXPECT_EQ(OutputCompleteThree(&none), rcInvalid);
    EXPECT_EQ(OutputFlushThree(&none, &descriptor), rcInvalid);
    EXPECT_EQ(OutputFormFeedThree(&none, &descriptor, 8), rcInvalid);
    OutputClose(&none);
    EXPECT_EQ(descriptor, nullptr);
}

TEST(OpenClose, EveryFailedAllocationOfOpenLeavesNothing) {
    const int64_t before = liveBlocks();
    // Fails the first allocation, then the second and so on, until a run ends without the failure
    // being reached. With six allocations n = 1 to 6 must fail and n = 7 succeeds, which also ends
    // the loop.
    for (int64_t n = 1;; ++n) {
        // The variable starts with a non-null value that is never dereferenced, so the null
        // expected after a failure proves that OutputOpen wrote it.
        auto *stale = reinterpret_cast<OutputContext *>(uintptr_t{0x1000});
        OutputContext *context = stale;
        heapSeam::failAllocation(n);
        const ResultCode result = OutputOpen(&context);
        // Whether the failure struck is read before the seam is set back to 0, and the seam is set
        // back before anything else runs, so the injected failure stays confined to this
        // OutputOpen.
        const bool failed = heapSeam::failureHappened();
        heapSeam::failAllocation(0);
        if (!failed) {
            EXPECT_EQ(result, rcOpened);
            EXPECT_EQ(n, 7) << "OutputOpen makes six allocations";
            OutputClose(&context);
            break;
        }
        EXPECT_EQ(result, rcOpenFailed) << "allocation " << n;
        EXPECT_EQ(context, nullptr) << "allocation " << n;
        // The blocks obtained before the failing one must have been given back: with n = 4, three
        // had already succeeded.
        EXPECT_EQ(liveBlocks(), before) << "allocation " << n;
    }
    EXPECT_EQ(liveBlocks(), before);
}

TEST(OpenClose, StubsRefuseInEveryStateAndChangeNothing) {
    OutputContext *context = nullptr;
    ASSERT_EQ(OutputOpen(&context), rcOpened);
    // The states are written straight into the context instead of being reached by calls. They
    // come from both transition tables, and OutputClose must still release the context from the
    // last of them.
    for (const int16_t state : {1, 2, 3, 4, 7, 10, 19}) {
        context->callState->state = static_cast<CallStateId>(state);
        EXPECT_EQ(OutputInit(&context), rcInvalid);
        EXPECT_EQ(OutputProduce(&context), rcInvalid);
        EXPECT_EQ(OutputProduceTwo(&context), rcInvalid);
        EXPECT_EQ(OutputFlush(&context), rcInvalid);
        EXPECT_EQ(OutputFormFeed(&context), rcInvalid);
        EXPECT_EQ(OutputComplete(&context), rcInvalid);
        EXPECT_EQ(context->callState->state, state);
    }
    OutputClose(&context);
}

TEST(OpenClose, FreshContextRefusesEverythingButTheJobDescription) {
    OutputContext *context = nullptr;
    ASSERT_EQ(OutputOpen(&context), rcOpened);
    OutputDescriptor *descriptor = nullptr;
    JobParams params{};
    LineInput line{};
    // Valid arguments get past the null checks, so these codes come from the call order. The form
    // feed is the odd one out with rcStateError, and no refusal may move the state from 1.
    EXPECT_EQ(OutputInitPart(&context, &params), rcOutOfOrder);
    EXPECT_EQ(OutputProduceThree(&context, &line, &descriptor), rcOutOfOrder);
    EXPECT_EQ(OutputCompleteThree(&context), rcOutOfOrder);
    EXPECT_EQ(OutputFlushThree(&context, &descriptor), rcOutOfOrder);
    EXPECT_EQ(OutputFormFeedThree(&context, &descriptor, 0), rcStateError);
    EXPECT_EQ(descriptor, nullptr);
    EXPECT_EQ(context->callState->state, 1);
    OutputClose(&context);
}

TEST(OpenClose, BlockAllocationRules) {
    const int64_t before = liveBlocks();
    // A size of zero or less yields null and leaves the live count alone, and freeing null is
    // equally harmless.
    EXPECT_EQ(allocBlock(0), nullptr);
    EXPECT_EQ(allocBlock(-1), nullptr);
    freeBlock(nullptr);
    EXPECT_EQ(liveBlocks(), before);
    auto *bytes = static_cast<uint8_t *>(allocBlock(100));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(bytes[i], 0) << "blocks are zero-filled";
    }
    freeBlock(bytes);

    // The head node lies on the stack and only the nodes after it come from the heap, so
    // releaseChain must free the data of the head but not the head itself.
    BlockNode head{};
    head.start = static_cast<uint8_t *>(allocBlock(16));
    head.next = allocRecord<BlockNode>();
    head.next->start = static_cast<uint8_t *>(allocBlock(16));
    // The last node has no data block, so the release also has to pass over a null start.
    head.next->next = allocRecord<BlockNode>();
    releaseChain(head);
    // The head is cleared as well as freed; that is what lets the second releaseChain below find
    // nothing left to free.
    EXPECT_EQ(head.start, nullptr);
    EXPECT_EQ(head.next, nullptr);
    releaseChain(head); // already released: nothing happens
    EXPECT_EQ(liveBlocks(), before);
}
