// The call-order machine: which entry point may run next.  Two constant
// transition tables, A for normal jobs and B for form-feed mode; each
// context holds its state and the table it uses.
#pragma once

#include <cstdint>

#include "inkband/inkband.h"

namespace inkband {

struct CallState {
    int16_t state;       // current state; 1 when created
    int16_t tableSelect; // 0: table A; 1: table B
};

// Operation codes of the guarded entry points; 0, 2, 7, 9 and 10 belong to
// no entry point but have lists in both tables.
enum CallOp : int16_t {
    opInitTwo = 1,
    opInitPart = 3,
    opProduce = 4,
    opComplete = 5,
    opFlush = 6,
    opFormFeed = 8,
};

inline constexpr int16_t callOpCount = 11; // codes 0 .. 10

struct CallTransition {
    int16_t from;      // state in which it applies; -1 ends the list
    int16_t to;        // state after it
    ResultCode result; // what checkCall returns; at the terminator, the refusal
};

// The result of the transition of `op` in the current state: 0, or the
// refusal code.  -1 when the state is missing or op lies outside 0 .. 10.
// Never changes the state.
[[nodiscard]] ResultCode checkCall(const CallState *callState, int op) noexcept;

// Performs the transition of `op` and returns 0, or returns -1 and leaves
// the state as it was.
[[nodiscard]] ResultCode advanceCall(CallState *callState, int op) noexcept;

// Used by OutputInitTwo before its checkCall: -1 unless the state is 1;
// then switches to table B (state 9) when the block's form-feed word is 1.
[[nodiscard]] ResultCode selectCallTable(CallState *callState, const JobParams *params) noexcept;

} // namespace inkband
