// The fourteen exported entry points.  Each guarded one runs the same frame:
// a null context is refused, the call-order machine is asked, the body runs,
// a producing call hands out the descriptor, and the machine moves on.
#include "inkband/inkband.h"

#include "core/call_order.h"
#include "core/job_context.h"
#include "api/open_close.h"
#include "output/completion.h"
#include "output/flush.h"
#include "output/line_intake.h"
#include "setup/job_setup.h"


using namespace inkband;

namespace {

OutputContext *contextOf(OutputContext **handle) noexcept { return handle == nullptr ? nullptr : *handle; }

// The admission of a guarded call: its context and call-order step, looked
// up once; a null context, a missing call state or the step's refusal.
struct Admitted {
    OutputContext *context;
    CallState *callState;
    CallStep step;
};
inline ResultCode admit(OutputContext **handle, CallOp op, Admitted &admitted) noexcept {
    admitted.context = contextOf(handle);
    if (admitted.context == nullptr) {
        return rcInvalid;
    }
    admitted.callState = admitted.context->callState;
    if (admitted.callState == nullptr) [[unlikely]] {
        return rcStateError;
    }
    admitted.step = callStepOf(*admitted.callState, op);
    return admitted.step.result;
}

// The frame around a body: `body` returns rcOk or a failure code.  The
// step's result admits the call, its state is stored once the body
// succeeded (no body changes the call state).
template <class Body>
ResultCode guarded(OutputContext **handle, CallOp op, Body body) noexcept {
    Admitted admitted;
    if (const ResultCode refusal = admit(handle, op, admitted); refusal < 0) {
        return refusal;
    }
    if (const ResultCode result = body(*admitted.context); result < 0) {
        return result;
    }
    admitted.callState->state = static_cast<CallStateId>(admitted.step.to);
    return rcOk;
}

// The frame of a producing call: on success the descriptor goes to the caller.
template <class Body>
ResultCode producing(OutputContext **handle, CallOp op, OutputDescriptor **descriptorOut, Body body) noexcept {
    return guarded(handle, op, [&](OutputContext &context) noexcept {
        const ResultCode result = body(context);
        if (result >= 0) {
            OutputListHolder &list = *context.outputList;
            list.descriptor->segments = list.segments;
            if (descriptorOut != nullptr) {
                *descriptorOut = list.descriptor;
            }
        }
        return result;
    });
}

// Any other completion, and the state step behind it.
[[gnu::noinline]] ResultCode completeAndStep(OutputContext &context, CallStateId to) noexcept {
    const ResultCode result = completeCall(context);
    if (result >= 0) {
        context.callState->state = to;
    }
    return result;
}

} // namespace

extern "C" {

INKBAND_API ResultCode OutputOpen(OutputContext **handle) { return openContext(handle); }

INKBAND_API void OutputClose(OutputContext **handle) { closeContext(contextOf(handle)); }

INKBAND_API ResultCode OutputInitTwo(OutputContext **handle, const JobParams *params, int16_t interfaceNumber) {
    OutputContext *context = contextOf(handle);
    if (context == nullptr) {
        return rcInvalid;
    }
    if (const ResultCode selected = selectCallTable(context->callState, params); selected < 0) {
        return selected;
    }
    return guarded(handle, opInitTwo,
                   [&](OutputContext &ctx) noexcept { return describeJob(ctx, params, interfaceNumber); });
}

INKBAND_API ResultCode OutputInitPart(OutputContext **handle, const JobParams *params) {
    return guarded(handle, opInitPart, [&](OutputContext &ctx) noexcept { return preparePage(ctx, params); });
}

INKBAND_API ResultCode OutputProduceThree(OutputContext **handle, const LineInput *line,
                                          OutputDescriptor **descriptorOut) {
    return producing(handle, opProduce, descriptorOut,
                     [&](OutputContext &ctx) noexcept { return produceLine(ctx, line); });
}

// The frame of guarded, written out: the completion of a line in its band
// (nearly every call) is a few stores, and the other completions go out of
// line together with the state step, so that the common one needs no
// registers to keep across a call.
INKBAND_API ResultCode OutputCompleteThree(OutputContext **handle) {
    Admitted admitted;
    if (const ResultCode refusal = admit(handle, opComplete, admitted); refusal < 0) {
        return refusal;
    }
    const auto to = static_cast<CallStateId>(admitted.step.to);
    if (!completesInPlace(*admitted.context)) [[unlikely]] {
        return completeAndStep(*admitted.context, to);
    }
    rewindCommandHead(*admitted.context);
    admitted.callState->state = to;
    return rcOk;
}

INKBAND_API ResultCode OutputFlushThree(OutputContext **handle, OutputDescriptor **descriptorOut) {
    return producing(handle, opFlush, descriptorOut, [](OutputContext &ctx) noexcept { return flushPage(ctx); });
}

INKBAND_API ResultCode OutputFormFeedThree(OutputContext **handle, OutputDescriptor **descriptorOut,
                                           int32_t lineCount) {
    return producing(handle, opFormFeed, descriptorOut,
                     [&](OutputContext &ctx) noexcept { return formFeedPage(ctx, lineCount); });
}

// Entry points of older interfaces: they read nothing and change nothing.
INKBAND_API ResultCode OutputInit(OutputContext **) { return rcInvalid; }
INKBAND_API ResultCode OutputProduce(OutputContext **) { return rcInvalid; }
INKBAND_API ResultCode OutputProduceTwo(OutputContext **) { return rcInvalid; }
INKBAND_API ResultCode OutputFlush(OutputContext **) { return rcInvalid; }
INKBAND_API ResultCode OutputFormFeed(OutputContext **) { return rcInvalid; }
INKBAND_API ResultCode OutputComplete(OutputContext **) { return rcInvalid; }

} // extern "C"

