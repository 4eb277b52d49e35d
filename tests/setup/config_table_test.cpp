// The configuration table: record counts per label over all keys, the keys
// the rule singles out, and the pure helpers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "setup/config_table.h"
#include "support/job_harness.h"

using namespace inkband;

namespace {

// Names a record by its content, as the table of distinct records does.
std::string labelOf(const ConfigRecord &r) {
    // Writes one plane as "levels/pixelBits", so a plane with 3 levels at 2 bits reads "3/2".
    const auto f = [&](int p) { return std::to_string(r.planeFormats[p].levels) + "/" + std::to_string(r.planeFormats[p].pixelBits); };
    const std::string planes = f(0) + " " + f(1) + " " + f(2) + " " + f(3);
    static const std::map<std::string, std::string> labels = {
        {"0/0 0/0 0/0 0/0 0 0 1 0", "U"},  {"2/1 2/1 2/1 0/0 1 8 1 1", "T1"}, {"3/2 3/2 2/1 0/0 1 8 1 2", "T2"},
        {"4/2 4/2 4/2 0/0 1 8 1 4", "T3"}, {"4/2 4/2 4/2 0/0 1 8 1 5", "T4"}, {"2/1 0/0 0/0 0/0 2 8 1 1", "S1"},
        {"2/1 0/0 0/0 0/0 2 8 1 2", "S2"}, {"3/2 0/0 0/0 0/0 2 8 1 3", "S3"}, {"2/1 2/1 2/1 2/1 3 8 1 1", "F1"},
        {"3/2 3/2 2/1 2/1 3 8 1 2", "F2"}, {"4/2 4/2 3/2 3/2 3 8 1 3", "F3"}, {"8/4 8/4 8/4 0/0 4 8 1 6", "X1"},
    };
    // The tag must be part of the key: T3 and T4 agree in all other fields and differ only in tag
    // 4 against 5, as S1 and S2 do in 1 against 2.
    const std::string key = planes + " " + std::to_string(r.planeMode) + " " + std::to_string(r.bandHeight) + " " +
                            std::to_string(r.packMethod) + " " + std::to_string(r.recordTag);
    const auto found = labels.find(key);
    // Content that is not in the list comes back as "?" plus the key, so a failed count shows the
    // record's fields instead of losing it under a known label.
    return found == labels.end() ? "?" + key : found->second;
}

// The arguments run in the order of the key's digits, from the most to the least significant.
// Words not named here, such as the line width, stay zero.
JobParams words(int16_t code, int16_t levelFlag, int16_t layoutFlag, int16_t plane, int16_t layout, int16_t level) {
    JobParams p{};
    p.selectCode = code;
    p.levelFlag = levelFlag;
    p.layoutFlag = layoutFlag;
    p.planeSelect = plane;
    p.layoutSelect = layout;
    p.levelSelect = level;
    return p;
}

} // namespace

TEST(ConfigTable, RecordCountPerLabelOverAllKeys) {
    std::map<std::string, int> counts;
    for (const ConfigRecord &record : configTable) {
        ++counts[labelOf(record)];
    }
    // The counts add up to 1296, nine select codes of 144 keys each, so a record that changes its
    // label must show up in two counts.
    const std::map<std::string, int> expected = {{"U", 1122}, {"T1", 4}, {"T2", 56}, {"T3", 32}, {"T4", 32},
                                                 {"S1", 4},    {"S2", 22}, {"S3", 2},  {"F1", 2},  {"F2", 11},
                                                 {"F3", 1},    {"X1", 8}};
    EXPECT_EQ(counts, expected);
}

TEST(ConfigTable, ExampleKeys) {
    struct Case {
        JobParams params;
        int key;
        const char *label;
    };
    // A key is code index * 144 + levelFlag * 72 + layoutFlag * 36 + plane index * 12 + layout * 4
    // + level index. Words (7, 0, 0, 4, 1, 10) have the indices 1, 2 and 1 for code, plane and
    // level: 144 + 24 + 4 + 1 = 173. Setting layoutFlag adds 36 and gives 209.
    const Case cases[] = {
        {words(50, 0, 0, 1, 0, 0), 1155, "X1"}, {words(54, 0, 0, 1, 0, 0), 1155 - 3 * 144, "U"},
        {words(0, 0, 0, 4, 0, 5), 26, "F3"},    {words(0, 1, 0, 4, 0, 5), 98, "F2"},
        {words(7, 0, 0, 4, 1, 10), 173, "S2"},  {words(7, 0, 1, 4, 1, 10), 209, "T2"},
        {words(0, 0, 0, 1, 0, 15), 0, "T1"},    {words(0, 0, 0, 2, 2, 15), 12 + 8, "S1"},
    };
    for (const Case &c : cases) {
        const auto key = configKeyFor(&c.params);
        // Stops the test here, because the next lines dereference the optional.
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(*key, c.key);
        EXPECT_EQ(labelOf(configRecordFor(*key)), c.label) << c.key;
    }
}

TEST(ConfigTable, RuleCornersOverEveryCombination) {
    for (int key = 0; key < configKeyCount; ++key) {
        // Takes the key apart again, the reverse of the sum in ExampleKeys. Code, plane and level
        // are positions in value lists, while layout is the digit itself.
        const int16_t code = selectCodeValues[key / 144];
        const int levelFlag = key / 72 % 2, layoutFlag = key / 36 % 2;
        const int16_t plane = planeSelectValues[key / 12 % 3];
        const int layout = key / 4 % 3;
        const int16_t level = levelSelectValues[key % 4];
        const ConfigRecord &record = configTable[static_cast<size_t>(key)];
        SCOPED_TRACE(key);
        if (code == 0 && layoutFlag == 1) {
            EXPECT_EQ(record.planeMode, 0);
        }
        if (code == 7 && levelFlag == 1) {
            EXPECT_EQ(record.planeMode, 0);
        }
        if (level == 15 && record.planeMode != 0) {
            EXPECT_EQ(code, 0);
        }
        // Together with the next check this ties the two words both ways: a record with a plane
        // mode has plane 2 exactly when it has layout 2.
        if (layout == 2 && record.planeMode != 0) {
            EXPECT_EQ(plane, 2);
        }
        if (plane == 2 && record.planeMode != 0) {
            EXPECT_EQ(layout, 2);
        }
    }
}

TEST(ConfigTable, KeyWordsOutsideTheirListsGiveNoKey) {
    JobParams p = words(0, 0, 0, 1, 0, 15);
    ASSERT_TRUE(configKeyFor(&p).has_value());
    // The unary plus turns each lambda into a plain function pointer, which gives the braced list
    // a single element type. Each change starts from a fresh copy of a block known to have a key,
    // so the one altered word is what causes the refusal. 257 has the low byte 1 and would pass if
    // only that byte were compared.
    for (auto change : {+[](JobParams &q) { q.selectCode = 3; }, +[](JobParams &q) { q.planeSelect = 3; },
                        +[](JobParams &q) { q.levelSelect = 20; }, +[](JobParams &q) { q.levelFlag = 257; },
                        +[](JobParams &q) { q.layoutFlag = 2; }, +[](JobParams &q) { q.layoutSelect = -1; }}) {
        JobParams q = p;
        change(q);
        EXPECT_FALSE(configKeyFor(&q).has_value());
    }
    EXPECT_FALSE(configKeyFor(nullptr).has_value());
}

TEST(ConfigTable, PixelShiftAndPlaneCounts) {
    // For 1, 2 and 4 bits the shift is the power of two of the pixels in a byte: 8, 4 and 2 pixels
    // give 3, 2 and 1. An expected -1 stands for an empty result.
    const std::pair<int16_t, int> shifts[] = {{1, 3}, {2, 2}, {4, 1}, {0, 1}, {33, 3}, {3, -1}, {8, -1}};
    for (const auto &[bits, shift] : shifts) {
        const auto got = pixelShiftFor(bits);
        EXPECT_EQ(got.has_value() ? *got : -1, shift) << bits;
    }
    EXPECT_EQ(planeCountsFor(1).outputPlaneCount, 3);
    EXPECT_EQ(planeCountsFor(2).inputPlaneCount, 1);
    EXPECT_EQ(planeCountsFor(3).outputPlaneCount, 4);
    EXPECT_EQ(planeCountsFor(4).outputPlaneCount, 6);
    EXPECT_EQ(planeCountsFor(4).inputPlaneCount, 3);
    EXPECT_EQ(planeCountsFor(0).outputPlaneCount, 0);
    for (const ConfigRecord &record : configTable) {
        for (int plane = 0; plane < 4; ++plane) {
            EXPECT_EQ(ternaryPackFor(record, plane), 0);
        }
    }
    // Works on a copy, since no record of the table itself gives a ternary pack of 1.
    ConfigRecord packed = configTable[0];
    packed.packMethod = 2;
    packed.planeFormats[0] = {3, 2};
    EXPECT_EQ(ternaryPackFor(packed, 0), 1);
    packed.packMethod = 3;
    packed.planeFormats[0] = {5, 4};
    EXPECT_EQ(ternaryPackFor(packed, 0), 1);
}
