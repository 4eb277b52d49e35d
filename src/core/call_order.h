// The call-order machine: which entry point may run next.  Two constant
// transition tables, A for normal jobs and B for form-feed mode; each
// context holds its state and the table it uses.
#pragma once

#include <cstdint>

#include "inkband/inkband.h"

namespace inkband {

// The call states.  Table A: normal jobs; table B: form-feed mode.  The
// states marked "no entry point" are reached only through operation codes
// that no entry point uses; the tables keep them all the same.
enum CallStateId : int16_t {
    // Table A.
    stateIdle = 0,          // no entry point: operation 10 from stateJobReady
    stateOpened = 1,        // created
    stateJobReady = 2,      // job described, or page finished and completed
    statePageReady = 3,     // page prepared, or last line completed
    stateLineOut = 4,       // line produced, waiting for its completion
    stateHeld = 5,          // no entry point: operation 7
    stateHeldDone = 6,      // no entry point: completion of stateHeld
    statePageFlushed = 7,   // page flushed, waiting for its completion
    // Table B.
    stateFeedIdle = 8,      // no entry point: operation 10
    stateFeedChosen = 9,    // form-feed mode chosen by OutputInitTwo
    stateFeedJobReady = 10, // job described, or page fed and completed
    stateFeedPageReady = 11,// page prepared, or last line completed
    stateFeedLineOut = 12,  // line produced, waiting for its completion
    stateFeedMarked = 13,   // no entry point: operation 9
    stateFeedMarkedDone = 14, // no entry point: completion of stateFeedMarked
    stateFeedPageFed = 15,  // page fed, waiting for its completion
    stateFeedFlushed = 16,  // job flushed, waiting for its completion
    stateFeedHeld = 17,     // no entry point: operation 7
    stateFeedHeldDone = 18, // no entry point: completion of stateFeedHeld
    stateFeedJobEnded = 19, // job ended
};

enum CallTable : int16_t { tableNormal = 0, tableFormFeed = 1 };

struct CallState {
    CallStateId state;     // stateOpened when created
    CallTable tableSelect; // tableNormal (A) or tableFormFeed (B)
};

// Operation codes of the guarded entry points; 0, 2, 7, 9 and 10 belong to
// no entry point but have lists in both tables.
enum CallOp : int16_t {
    opUnused0 = 0,
    opInitTwo = 1,
    opUnused2 = 2,
    opInitPart = 3,
    opProduce = 4,
    opComplete = 5,
    opFlush = 6,
    opUnused7 = 7,
    opFormFeed = 8,
    opUnused9 = 9,
    opUnused10 = 10,
};

inline constexpr int16_t callOpCount = 11; // codes 0 .. 10

inline constexpr int16_t endOfList = -1; // the `from` of a list's terminator

struct CallTransition {
    int16_t from;      // state in which it applies; endOfList ends the list
    int16_t to;        // state after it
    ResultCode result; // what checkCall returns; at the terminator, the refusal
};

// One cell of the machine: for an operation in a state, the state after it
// and what checkCall returns (0, or the refusal; `to` is then unused).
struct CallStep {
    int16_t to;
    ResultCode result;
};

inline constexpr int16_t callStateCount = 20; // states 0 .. 19

// The two tables unrolled at compile time into one cell per table,
// operation and state, and a last cell per operation for a state outside
// 0 .. 19 (the refusal, as the walk of the list gives), so that a call finds
// its step with one load.
struct CallStepTable {
    CallStep cells[2][callOpCount][callStateCount + 1];
};
extern const CallStepTable callSteps;

// The step of `op` (one of the entry points' codes) in the current state.
// The guarded entry points look it up once, check its result and store its
// `to` once the body succeeded: checkCall and advanceCall in one.
[[nodiscard]] inline CallStep callStepOf(const CallState &callState, CallOp op) noexcept {
    const auto state = static_cast<uint16_t>(callState.state);
    return callSteps.cells[callState.tableSelect == tableNormal ? 0 : 1][op][state < callStateCount ? state : callStateCount];
}

// The result of the transition of `op` in the current state: 0, or the
// refusal code.  -1 when the state is missing or op lies outside 0 .. 10.
// Never changes the state.
[[nodiscard]] ResultCode checkCall(const CallState *callState, int op) noexcept;

// Performs the transition of `op` and returns 0, or returns -1 and leaves
// the state as it was.
[[nodiscard]] ResultCode advanceCall(CallState *callState, int op) noexcept;

// Used by OutputInitTwo before its checkCall: -1 unless the state is
// stateOpened; then switches to table B (stateFeedChosen) when the block's
// form-feed word is 1.
[[nodiscard]] ResultCode selectCallTable(CallState *callState, const JobParams *params) noexcept;

} // namespace inkband
