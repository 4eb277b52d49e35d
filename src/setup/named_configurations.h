// The named configurations: the table's 174 supported keys hold eleven
// distinct records, and each gets a short name (T1 .. T4 three planes,
// S1 .. S3 one plane, F1 .. F3 four planes, X1 six planes from three) and
// stands under its lowest key.  This list is the one place that says so: the
// tool, the tests, the fuzzer, the benchmarks and docs/cli.md take it from
// here; config_table.cpp checks it against the table at compile time.
#pragma once

#include <cstdint>

#include "core/job_context.h"
#include "setup/config_table.h"

namespace inkband {

struct NamedConfig {
    const char *name;
    ConfigKey key;       // the lowest key of the record
    PlaneMode planeMode; // the layout
};

//                                                       name   key  layout
inline constexpr NamedConfig namedConfigs[] = {
    {"T1", 0, planeModeThree},   {"T2", 1, planeModeThree},   {"T3", 722, planeModeThree},
    {"T4", 721, planeModeThree}, {"S1", 20, planeModeOne},    {"S2", 21, planeModeOne},
    {"S3", 22, planeModeOne},    {"F1", 24, planeModeFour},   {"F2", 25, planeModeFour},
    {"F3", 26, planeModeFour},   {"X1", 1155, planeModeSix},
};
inline constexpr int namedConfigCount = 11;
static_assert(sizeof namedConfigs / sizeof namedConfigs[0] == namedConfigCount);

// The key words of a key (its mixed-radix digits), lineWidth and every other
// word 0.
[[nodiscard]] constexpr JobParams jobParamsForKey(ConfigKey key) noexcept {
    JobParams params{};
    params.selectCode = selectCodeValues[key / 144];
    params.levelFlag = static_cast<int16_t>(key / 72 % 2);
    params.layoutFlag = static_cast<int16_t>(key / 36 % 2);
    params.planeSelect = planeSelectValues[key / 12 % 3];
    params.layoutSelect = static_cast<int16_t>(key / 4 % 3);
    params.levelSelect = levelSelectValues[key % 4];
    return params;
}

// The named configuration of `name` (exact, "T1"), or null.
[[nodiscard]] constexpr const NamedConfig *findNamedConfig(const char *name) noexcept {
    for (const NamedConfig &named : namedConfigs) {
        int i = 0;
        while (named.name[i] != '\0' && named.name[i] == name[i]) {
            ++i;
        }
        if (named.name[i] == name[i]) {
            return &named;
        }
    }
    return nullptr;
}

} // namespace inkband
