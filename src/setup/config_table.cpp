// The configuration table, built at compile time from the rule that assigns
// one of twelve distinct records to each of the 1296 keys.  It is constant
// data: contexts on different threads share it without a lock.
#include "setup/config_table.h"

#include <array>

#include "core/job_params.h"
#include "setup/named_configurations.h"

namespace inkband {
namespace {

// The twelve distinct records (plane entries as levels/pixelBits).
//                                   plane 0   plane 1   plane 2   plane 3   mode height pack tag
constexpr ConfigRecord recordU  = {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0, 0, 1, 0};
// An entry {2, 1} is two levels in one bit per pixel; the fourth entry stays {0, 0} because mode 1
// has three input planes.
constexpr ConfigRecord recordT1 = {{{2, 1}, {2, 1}, {2, 1}, {0, 0}}, 1, 8, 1, 1};
constexpr ConfigRecord recordT2 = {{{3, 2}, {3, 2}, {2, 1}, {0, 0}}, 1, 8, 1, 2};
constexpr ConfigRecord recordT3 = {{{4, 2}, {4, 2}, {4, 2}, {0, 0}}, 1, 8, 1, 4};
// Differs from recordT3 in the tag alone. sameRecord compares tags too, so the two count as
// distinct records and need a name each; the same holds for recordS1 and recordS2.
constexpr ConfigRecord recordT4 = {{{4, 2}, {4, 2}, {4, 2}, {0, 0}}, 1, 8, 1, 5};
constexpr ConfigRecord recordS1 = {{{2, 1}, {0, 0}, {0, 0}, {0, 0}}, 2, 8, 1, 1};
constexpr ConfigRecord recordS2 = {{{2, 1}, {0, 0}, {0, 0}, {0, 0}}, 2, 8, 1, 2};
constexpr ConfigRecord recordS3 = {{{3, 2}, {0, 0}, {0, 0}, {0, 0}}, 2, 8, 1, 3};
constexpr ConfigRecord recordF1 = {{{2, 1}, {2, 1}, {2, 1}, {2, 1}}, 3, 8, 1, 1};
constexpr ConfigRecord recordF2 = {{{3, 2}, {3, 2}, {2, 1}, {2, 1}}, 3, 8, 1, 2};
constexpr ConfigRecord recordF3 = {{{4, 2}, {4, 2}, {3, 2}, {3, 2}}, 3, 8, 1, 3};
// Mode 4 reads these three planes, eight levels in four bits each, and writes six output planes.
constexpr ConfigRecord recordX1 = {{{8, 4}, {8, 4}, {8, 4}, {0, 0}}, 4, 8, 1, 6};

enum class Layout { none, three, four, one };

// The record of one combination of key words.
constexpr const ConfigRecord &recordFor(int16_t selectCode, int16_t levelFlag, int16_t layoutFlag,
                                        int16_t planeSelect, int16_t layoutSelect, int16_t levelSelect) {
    // These four codes have a rule of their own, and the block below returns in every case, so the
    // code after it sees only 0, 7, 72, 70 and 71.
    const bool groupTwo = selectCode == 54 || selectCode == 68 || selectCode == 27 || selectCode == 50;
    if (groupTwo) {
        // layoutFlag is not tested here: both of its values lead to the same record.
        if (levelFlag != 0 || (planeSelect != 1 && planeSelect != 4) || layoutSelect > 1) {
            return recordU;
        }
        switch (levelSelect) {
        case 10: return recordT4;
        case 5: return recordT3;
        // Only code 50 reaches the six-plane record: 2 layoutFlag values, 2 planeSelect values and
        // 2 layoutSelect values give the 8 keys asserted below.
        case 0: return selectCode == 50 ? recordX1 : recordU;
        default: return recordU;
        }
    }
    // Code 0 alone may have levelSelect 15 or levelFlag 1, and it alone may not have layoutFlag 1.
    // The tests below rely on these combinations being gone.
    if (levelSelect == 0 || (levelSelect == 15 && selectCode != 0) || (levelFlag == 1 && selectCode != 0) ||
        (layoutFlag == 1 && selectCode == 0)) {
        return recordU;
    }
    Layout layout = Layout::none;
    // With planeSelect 1 the layoutFlag makes no difference; with planeSelect 4 it decides between
    // three planes and the four-plane or one-plane layout. Combinations that match no branch, such
    // as planeSelect 4 with layoutSelect 2, stay none and are unsupported.
    if ((planeSelect == 1 && layoutSelect <= 1) || (planeSelect == 4 && layoutSelect <= 1 && layoutFlag == 1)) {
        layout = Layout::three;
    } else if (planeSelect == 4 && layoutSelect == 0 && layoutFlag == 0) {
        layout = Layout::four;
    } else if ((planeSelect == 4 && layoutSelect == 1 && layoutFlag == 0) ||
               (planeSelect == 2 && layoutSelect == 2 && layoutFlag == 0)) {
        layout = Layout::one;
    }
    if (layout == Layout::none) {
        return recordU;
    }
    if (levelSelect == 15) {
        return layout == Layout::three ? recordT1 : layout == Layout::four ? recordF1 : recordS1;
    }
    // The finest records exist for four planes and one plane only; the three-plane layout returns
    // recordT2 either way.
    const bool finest = selectCode == 0 && levelFlag == 0 && levelSelect == 5;
    if (layout == Layout::three) {
        return recordT2;
    }
    if (layout == Layout::four) {
        return finest ? recordF3 : recordF2;
    }
    return finest ? recordS3 : recordS2;
}

constexpr std::array<ConfigRecord, configKeyCount> buildConfigTable() {
    std::array<ConfigRecord, configKeyCount> table{};
    for (int key = 0; key < configKeyCount; ++key) {
        // The key is a mixed-radix number with digit weights 144, 72, 36, 12, 4 and 1, and 9 * 2 *
        // 2 * 3 * 3 * 4 = 1296. Key 1155 is 8 * 144 + 3: code index 8 (50), level index 3 (0),
        // planeSelect 1 and the rest 0, which selects recordX1. configKeyFor must use the same
        // weights.
        const int codeIndex = key / 144;
        const int levelFlag = key / 72 % 2;
        const int layoutFlag = key / 36 % 2;
        const int planeIndex = key / 12 % 3;
        const int layoutSelect = key / 4 % 3;
        const int levelIndex = key % 4;
        table[static_cast<std::size_t>(key)] =
            recordFor(selectCodeValues[codeIndex], static_cast<int16_t>(levelFlag), static_cast<int16_t>(layoutFlag),
                      planeSelectValues[planeIndex], static_cast<int16_t>(layoutSelect), levelSelectValues[levelIndex]);
    }
    return table;
}

// A constexpr copy, so that the static assertions below can read the finished table during
// compilation.
constexpr std::array<ConfigRecord, configKeyCount> builtTable = buildConfigTable();

// Tag and mode are matched together because tags repeat across layouts: tag 1 stands in recordT1,
// recordS1 and recordF1.
constexpr int countRecords(int16_t tag, int16_t mode) {
    int count = 0;
    for (const ConfigRecord &record : builtTable) {
        count += record.recordTag == tag && record.planeMode == mode;
    }
    return count;
}
// That leaves 1296 - 1122 = 174 supported keys. A change to recordFor that moves keys between
// records has to keep these counts or update them.
static_assert(countRecords(0, 0) == 1122, "1122 keys select the unsupported record");
static_assert(countRecords(6, 4) == 8, "8 keys select the six-plane record");
static_assert(countRecords(2, 1) == 56, "56 keys select the second three-plane record");

// The named configurations are the distinct supported records, each under
// its lowest key, with its layout.
constexpr bool namesMatchTheTable() {
    for (const NamedConfig &named : namedConfigs) {
        const ConfigRecord &record = builtTable[static_cast<std::size_t>(named.key)];
        if (record.planeMode != named.planeMode) return false;
        // No smaller key may hold the same record, so a named key is the first one that selects
        // its record.
        for (int key = 0; key < named.key; ++key) {
            if (sameRecord(builtTable[static_cast<std::size_t>(key)], record)) return false;
        }
        for (const NamedConfig &other : namedConfigs) {
            // The address test keeps an entry from being compared with itself.
            if (&other != &named && sameRecord(builtTable[static_cast<std::size_t>(other.key)], record)) return false;
        }
    }
    for (const ConfigRecord &record : builtTable) {
        // Unsupported records pass without a name; each other record must equal that of some named
        // key.
        bool named = record.planeMode == planeModeNone;
        for (const NamedConfig &entry : namedConfigs) {
            named = named || sameRecord(builtTable[static_cast<std::size_t>(entry.key)], record);
        }
        if (!named) return false;
    }
    return true;
}
static_assert(namesMatchTheTable(), "each named configuration is a distinct supported record under its lowest key");

template <std::size_t N>
constexpr int indexOf(const int16_t (&values)[N], int16_t value) {
    // The position found is the key digit itself, so reordering a value list renumbers the keys.
    for (std::size_t i = 0; i < N; ++i) {
        if (values[i] == value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

constinit const std::array<ConfigRecord, configKeyCount> configTable = builtTable;

std::optional<ConfigKey> configKeyFor(const JobParams *params) noexcept {
    if (params == nullptr) {
        return std::nullopt;
    }
    const int codeIndex = indexOf(selectCodeValues, readParamWord(params, paramSelectCode));
    const int levelIndex = indexOf(levelSelectValues, readParamWord(params, paramLevelSelect));
    const int planeIndex = indexOf(planeSelectValues, readParamWord(params, paramPlaneSelect));
    const int16_t layoutSelect = readParamWord(params, paramLayoutSelect);
    const int16_t layoutFlag = readParamWord(params, paramLayoutFlag);
    const int16_t levelFlag = readParamWord(params, paramLevelFlag);
    // An unchecked digit would run into the next one: layoutSelect 3 would add 12, the same as a
    // planeIndex one higher. A -1 from indexOf is caught here as well.
    if (codeIndex < 0 || levelIndex < 0 || planeIndex < 0 || layoutSelect < 0 || layoutSelect > 2 ||
        layoutFlag < 0 || layoutFlag > 1 || levelFlag < 0 || levelFlag > 1) {
        return std::nullopt;
    }
    // The largest digits give 1152 + 72 + 36 + 24 + 8 + 3 = 1295, the last table index, which fits
    // ConfigKey.
    return static_cast<ConfigKey>(codeIndex * 144 + levelFlag * 72 + layoutFlag * 36 + planeIndex * 12 +
                                  layoutSelect * 4 + levelIndex);
}

// The key is not checked against the table size; it has to be one that configKeyFor returned.
const ConfigRecord &configRecordFor(ConfigKey key) noexcept {
    return configTable[static_cast<std::size_t>(key)];
}

PlaneCounts planeCountsFor(int16_t planeMode) noexcept {
    switch (planeMode) {
    case planeModeThree: return {3, 3};
    case planeModeOne: return {1, 1};
    case planeModeFour: return {4, 4};
    case planeModeSix: return {6, 3};
    default: return {0, 0};
    }
}

std::optional<int16_t> pixelShiftFor(int16_t pixelBits) noexcept {
    // Only the low five bits are looked at, so 0x21 counts as 1. The shift is log2(8 / bits), as 2
    // bits make 4 pixels per byte and shift 2; 0 is treated like 4. preparePage refuses the page
    // when there is no result.
    switch (pixelBits & 0x1F) {
    case 1: return 3;
    case 2: return 2;
    case 4: return 1;
    case 0: return 1;
    default: return std::nullopt;
    }
}

int16_t ternaryPackFor(const ConfigRecord &record, int plane) noexcept {
    const int bits = record.planeFormats[plane].pixelBits & 0x1F;
    const int levels = record.planeFormats[plane].levels;
    // The method is looked at before the format: recordT2's first plane has 3 levels in 2 bits, as
    // method 2 wants, but its packMethod 1 still gives 0.
    switch (record.packMethod) {
    case 2: return bits == 2 && levels == 3;
    case 3: return bits == 4 && (levels == 5 || levels == 6);
    default: return 0;
    }
}

} // namespace inkband
