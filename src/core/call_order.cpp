// The transition tables of the call-order machine and their lookup.
#include "core/call_order.h"

#include "core/job_params.h"

namespace inkband {
namespace {

constexpr CallTransition end(ResultCode refusal) { return CallTransition{endOfList, endOfList, refusal}; }
constexpr CallTransition step(CallStateId from, CallStateId to) { return CallTransition{from, to, rcOk}; }

// Each operation's list: its transitions in stored order, then the terminator
// with the refusal code.  Five entries are enough for the longest list.
using TransitionList = CallTransition[6];

// Table A: normal jobs.  A job runs stateOpened -> stateJobReady, then per
// page stateJobReady -> statePageReady, (statePageReady -> stateLineOut ->
// statePageReady) per line, statePageReady -> statePageFlushed ->
// stateJobReady.
constexpr TransitionList tableA[callOpCount] = {
    /* 0        */ {step(stateIdle, stateOpened), end(rcOutOfOrder)},
    /* 1 init 2 */ {step(stateOpened, stateJobReady), end(rcOutOfOrder)},
    /* 2        */ {end(rcOutOfOrder)},
    /* 3 page   */ {step(stateJobReady, statePageReady), end(rcOutOfOrder)},
    /* 4 line   */ {step(statePageReady, stateLineOut), end(rcOutOfOrder)},
    /* 5 done   */ {step(stateLineOut, statePageReady), step(stateHeld, stateHeldDone),
                    step(statePageFlushed, stateJobReady), end(rcOutOfOrder)},
    /* 6 flush  */ {step(statePageReady, statePageFlushed), step(stateHeldDone, statePageFlushed),
                    end(rcOutOfOrder)},
    /* 7        */ {step(statePageReady, stateHeld), step(stateHeldDone, stateHeld), end(rcOutOfOrder)},
    /* 8 feed   */ {end(rcStateError)},
    /* 9        */ {end(rcStateError)},
    /* 10       */ {step(stateJobReady, stateIdle), end(rcOutOfOrder)},
};

// Table B: form-feed mode.  stateFeedChosen -> stateFeedJobReady, per page
// stateFeedJobReady -> stateFeedPageReady, lines as in table A, the form
// feed stateFeedPageReady -> stateFeedPageFed -> stateFeedJobReady, and the
// flush stateFeedJobReady -> stateFeedFlushed -> stateFeedJobEnded.
constexpr TransitionList tableB[callOpCount] = {
    /* 0        */ {step(stateFeedIdle, stateFeedChosen), end(rcOutOfOrder)},
    /* 1 init 2 */ {step(stateFeedChosen, stateFeedJobReady), end(rcOutOfOrder)},
    /* 2        */ {end(rcOutOfOrder)},
    /* 3 page   */ {step(stateFeedJobReady, stateFeedPageReady), end(rcOutOfOrder)},
    /* 4 line   */ {step(stateFeedPageReady, stateFeedLineOut), end(rcOutOfOrder)},
    /* 5 done   */ {step(stateFeedLineOut, stateFeedPageReady), step(stateFeedMarked, stateFeedMarkedDone),
                    step(stateFeedPageFed, stateFeedJobReady), step(stateFeedHeld, stateFeedHeldDone),
                    step(stateFeedFlushed, stateFeedJobEnded), end(rcOutOfOrder)},
    /* 6 flush  */ {step(stateFeedJobReady, stateFeedFlushed), step(stateFeedHeldDone, stateFeedFlushed),
                    end(rcOutOfOrder)},
    /* 7        */ {step(stateFeedJobReady, stateFeedHeld), step(stateFeedHeldDone, stateFeedHeld),
                    end(rcOutOfOrder)},
    /* 8 feed   */ {step(stateFeedPageReady, stateFeedPageFed), step(stateFeedMarkedDone, stateFeedPageFed),
                    end(rcOutOfOrder)},
    /* 9        */ {step(stateFeedPageReady, stateFeedMarked), step(stateFeedMarkedDone, stateFeedMarked),
                    end(rcOutOfOrder)},
    /* 10       */ {step(stateFeedChosen, stateFeedIdle), step(stateFeedJobEnded, stateFeedIdle), end(rcOutOfOrder)},
};

// The entry where the walk of op's list stops in state `state`: the
// transition from it, or the terminator.
constexpr const CallTransition &walk(const TransitionList &list, int state) noexcept {
    const CallTransition *entry = list;
    while (entry->from != endOfList && entry->from != state) {
        ++entry;
    }
    return *entry;
}

constexpr CallStepTable unrolled() noexcept {
    CallStepTable tables{};
    for (int table = 0; table < 2; ++table) {
        for (int op = 0; op < callOpCount; ++op) {
            const TransitionList &list = (table == 0 ? tableA : tableB)[op];
            for (int state = 0; state <= callStateCount; ++state) {
                // Cell callStateCount stands for every state outside the
                // tables: no list names it.
                const CallTransition &entry = walk(list, state < callStateCount ? state : endOfList - 1);
                tables.cells[table][op][state] = CallStep{entry.to, entry.result};
            }
        }
    }
    return tables;
}

} // namespace

constexpr CallStepTable callSteps = unrolled();

namespace {

// The cell of op in the current state, or null when the state is missing
// or op is out of range.
const CallStep *lookup(const CallState *callState, int op) noexcept {
    if (callState == nullptr || op < 0 || op >= callOpCount) {
        return nullptr;
    }
    const auto state = static_cast<uint16_t>(callState->state);
    return &callSteps.cells[callState->tableSelect == tableNormal ? 0 : 1][op]
                           [state < callStateCount ? state : callStateCount];
}

} // namespace

ResultCode checkCall(const CallState *callState, int op) noexcept {
    const CallStep *step = lookup(callState, op);
    return step == nullptr ? rcStateError : step->result;
}

ResultCode advanceCall(CallState *callState, int op) noexcept {
    const CallStep *step = lookup(callState, op);
    if (step == nullptr || step->result < 0) {
        return rcStateError;
    }
    callState->state = static_cast<CallStateId>(step->to);
    return rcOk;
}

ResultCode selectCallTable(CallState *callState, const JobParams *params) noexcept {
    if (callState == nullptr || callState->state != stateOpened) {
        return rcStateError;
    }
    if (readParamWord(params, paramFormFeedFlag) == 1) {
        callState->state = stateFeedChosen;
        callState->tableSelect = tableFormFeed;
    }
    return rcOk;
}

} // namespace inkband
