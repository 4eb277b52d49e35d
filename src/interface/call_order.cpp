// The transition tables of the call-order machine and their lookup.
#include "call_order.h"

#include "setup/job_params.h"

namespace inkband {
namespace {

constexpr CallTransition end(ResultCode refusal) { return CallTransition{-1, -1, refusal}; }
constexpr CallTransition step(int16_t from, int16_t to) { return CallTransition{from, to, rcOk}; }

// Each operation's list: its transitions in stored order, then the terminator
// with the refusal code.  Five entries are enough for the longest list.
using TransitionList = CallTransition[6];

// Table A: normal jobs.  1 opened; 2 job described or page done; 3 page
// prepared or line completed; 4 line produced; 7 page flushed.
constexpr TransitionList tableA[callOpCount] = {
    /* 0        */ {step(0, 1), end(rcOutOfOrder)},
    /* 1 init 2 */ {step(1, 2), end(rcOutOfOrder)},
    /* 2        */ {end(rcOutOfOrder)},
    /* 3 page   */ {step(2, 3), end(rcOutOfOrder)},
    /* 4 line   */ {step(3, 4), end(rcOutOfOrder)},
    /* 5 done   */ {step(4, 3), step(5, 6), step(7, 2), end(rcOutOfOrder)},
    /* 6 flush  */ {step(3, 7), step(6, 7), end(rcOutOfOrder)},
    /* 7        */ {step(3, 5), step(6, 5), end(rcOutOfOrder)},
    /* 8 feed   */ {end(rcStateError)},
    /* 9        */ {end(rcStateError)},
    /* 10       */ {step(2, 0), end(rcOutOfOrder)},
};

// Table B: form-feed mode.  9 chosen; 10 job described or page fed;
// 11 page prepared or line completed; 12 line produced; 15 page fed;
// 16 job flushed; 19 job ended.
constexpr TransitionList tableB[callOpCount] = {
    /* 0        */ {step(8, 9), end(rcOutOfOrder)},
    /* 1 init 2 */ {step(9, 10), end(rcOutOfOrder)},
    /* 2        */ {end(rcOutOfOrder)},
    /* 3 page   */ {step(10, 11), end(rcOutOfOrder)},
    /* 4 line   */ {step(11, 12), end(rcOutOfOrder)},
    /* 5 done   */ {step(12, 11), step(13, 14), step(15, 10), step(17, 18), step(16, 19), end(rcOutOfOrder)},
    /* 6 flush  */ {step(10, 16), step(18, 16), end(rcOutOfOrder)},
    /* 7        */ {step(10, 17), step(18, 17), end(rcOutOfOrder)},
    /* 8 feed   */ {step(11, 15), step(14, 15), end(rcOutOfOrder)},
    /* 9        */ {step(11, 13), step(14, 13), end(rcOutOfOrder)},
    /* 10       */ {step(9, 8), step(19, 8), end(rcOutOfOrder)},
};

// The entry where the walk of op's list stops in the current state, or null
// when the state is missing or op is out of range.
const CallTransition *lookup(const CallState *callState, int op) noexcept {
    if (callState == nullptr || op < 0 || op >= callOpCount) {
        return nullptr;
    }
    const CallTransition *entry = (callState->tableSelect == 0 ? tableA : tableB)[op];
    while (entry->from != -1 && entry->from != callState->state) {
        ++entry;
    }
    return entry;
}

} // namespace

ResultCode checkCall(const CallState *callState, int op) noexcept {
    const CallTransition *entry = lookup(callState, op);
    return entry == nullptr ? rcStateError : entry->result;
}

ResultCode advanceCall(CallState *callState, int op) noexcept {
    const CallTransition *entry = lookup(callState, op);
    if (entry == nullptr || entry->from == -1) {
        return rcStateError;
    }
    callState->state = entry->to;
    return rcOk;
}

ResultCode selectCallTable(CallState *callState, const JobParams *params) noexcept {
    if (callState == nullptr || callState->state != 1) {
        return rcStateError;
    }
    if (readParamWord(params, paramFormFeedFlag) == 1) {
        callState->state = 9;
        callState->tableSelect = 1;
    }
    return rcOk;
}

} // namespace inkband
