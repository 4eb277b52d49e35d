// The call-order machine against the two transition tables, written out here
// as (table, op, from, to) and the refusal code of every operation.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "core/call_order.h"

using namespace inkband;

namespace {

// One table as data. A pair missing from steps means the operation is refused in that state, and
// refusal, indexed by operation 0 to 10, holds the code checkCall then gives.
struct Expected {
    std::map<std::pair<int, int>, int> steps; // (op, from) -> to
    ResultCode refusal[11];
};

// States 0 to 7 belong to this table. Operations 2, 8 and 9 have no step here, so they are refused
// in every state, the last two with -1 instead of -256.
const Expected tableA{
    {{{0, 0}, 1}, {{1, 1}, 2}, {{3, 2}, 3}, {{4, 3}, 4}, {{5, 4}, 3}, {{5, 5}, 6}, {{5, 7}, 2},
     {{6, 3}, 7}, {{6, 6}, 7}, {{7, 3}, 5}, {{7, 6}, 5}, {{10, 2}, 0}},
    {-256, -256, -256, -256, -256, -256, -256, -256, -1, -1, -256}};

// This table lives in states 8 to 19 and shares none with the other, so a state number alone tells
// which table it belongs to. Operations 8 and 9 do have steps here; operation 2 still has none.
const Expected tableB{
    {{{0, 8}, 9}, {{1, 9}, 10}, {{3, 10}, 11}, {{4, 11}, 12}, {{5, 12}, 11}, {{5, 13}, 14}, {{5, 15}, 10},
     {{5, 17}, 18}, {{5, 16}, 19}, {{6, 10}, 16}, {{6, 18}, 16}, {{7, 10}, 17}, {{7, 18}, 17}, {{8, 11}, 15},
     {{8, 14}, 15}, {{9, 11}, 13}, {{9, 14}, 13}, {{10, 9}, 8}, {{10, 19}, 8}},
    {-256, -256, -256, -256, -256, -256, -256, -256, -256, -256, -256}};

} // namespace

TEST(CallOrder, EveryOperationInEveryStateOfBothTables) {
    for (int16_t table = 0; table < 2; ++table) {
        const Expected &expected = table == 0 ? tableA : tableB;
        // The ranges run past both ends, states -1 and 20 and operations below 0 and above 10, so
        // that out-of-range values are tested as well as refused steps.
        for (int16_t state = -1; state <= 20; ++state) {
            for (int op = -2; op <= 12; ++op) {
                SCOPED_TRACE(testing::Message() << "table " << table << " state " << state << " op " << op);
                // A new CallState for every operation keeps a successful advance from changing the
                // start of the next case.
                CallState call{static_cast<CallStateId>(state), static_cast<CallTable>(table)};
                // These operations must be handled before the lookup below, as refusal has entries
                // for 0 to 10 only.
                if (op < 0 || op > 10) {
                    EXPECT_EQ(checkCall(&call, op), rcStateError);
                    EXPECT_EQ(advanceCall(&call, op), rcStateError);
                    EXPECT_EQ(call.state, state);
                    continue;
                }
                const auto found = expected.steps.find({op, state});
                if (found == expected.steps.end()) {
                    EXPECT_EQ(checkCall(&call, op), expected.refusal[op]);
                    // The two functions refuse differently: in table 0, state 1, operation 3,
                    // checkCall gives -256 but advanceCall gives rcStateError.
                    EXPECT_EQ(advanceCall(&call, op), rcStateError);
                    EXPECT_EQ(call.state, state) << "a refusal changes nothing";
                } else {
                    EXPECT_EQ(checkCall(&call, op), rcOk);
                    EXPECT_EQ(call.state, state) << "checkCall never moves";
                    EXPECT_EQ(advanceCall(&call, op), rcOk);
                    EXPECT_EQ(call.state, found->second);
                }
                EXPECT_EQ(call.tableSelect, table);
            }
        }
    }
}

TEST(CallOrder, MissingStateIsAStateError) {
    EXPECT_EQ(checkCall(nullptr, 1), rcStateError);
    EXPECT_EQ(advanceCall(nullptr, 1), rcStateError);
    EXPECT_EQ(selectCallTable(nullptr, nullptr), rcStateError);
}

TEST(CallOrder, SelectCallTableSwitchesOnlyForFormFeedWordOne) {
    // Only the exact value 1 switches. 257 has the low byte 1, so it would catch a comparison that
    // looked at one byte of the word.
    for (const int16_t flag : {0, 1, 2, -1, 257}) {
        JobParams params{};
        params.formFeedFlag = flag;
        CallState call{static_cast<CallStateId>(1), static_cast<CallTable>(0)};
        EXPECT_EQ(selectCallTable(&call, &params), rcOk);
        EXPECT_EQ(call.tableSelect, flag == 1 ? 1 : 0) << flag;
        // State 1 becomes 9, its counterpart in the other table: operation 1 leads from 1 to 2 and
        // from 9 to 10.
        EXPECT_EQ(call.state, flag == 1 ? 9 : 1) << flag;
        // Once chosen, any later selection is refused, whichever table.
        EXPECT_EQ(selectCallTable(&call, &params), flag == 1 ? rcStateError : rcOk);
    }
    // The zeroed parameters ask for no switch, yet selection is still refused in these states and
    // the state is left as it was.
    for (const int16_t state : {0, 2, 3, 9, 10}) {
        CallState call{static_cast<CallStateId>(state), static_cast<CallTable>(0)};
        JobParams params{};
        EXPECT_EQ(selectCallTable(&call, &params), rcStateError);
        EXPECT_EQ(call.state, state);
    }
}
