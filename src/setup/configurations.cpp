// The configurations vocabulary over the configuration table: each
// supported key's record as a Configuration, its name from the named
// configurations, its plane letters from the command stream's.  Compiled
// into inkband_configurations, not into the output library.
#include "inkband/configurations.hpp"

#include <algorithm>
#include <sstream>

#include "encode/kernels/split_remap.h"
#include "output/command_stream.h"
#include "setup/config_table.h"
#include "setup/named_configurations.h"

namespace inkband {

// The loops here run to configKeyCount while users of the vocabulary see configurationKeyCount;
// the build stops if the two part.
static_assert(configurationKeyCount == configKeyCount);

constexpr bool sameLevels(const uint8_t (&a)[8], const uint8_t (&b)[8]) {
    for (int i = 0; i < 8; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}
// The vocabulary's level lists are separate copies of the coder's remap tables, so a change to one
// side has to be made on the other.
static_assert(sameLevels(sixPlaneFirstSet, firstSetRemap) && sameLevels(sixPlaneSecondSet, secondSetRemap),
              "the six-plane levels are the split's");

namespace {

// The name of a record: that of the named configuration with the same
// record, or "" (no supported record is without one).
std::string nameOf(const ConfigRecord &record) {
    for (const NamedConfig &named : namedConfigs) {
        // The whole record is compared, tag included, so records with equal plane formats still
        // get their own names, while all keys of one record share a name.
        if (sameRecord(configTable[static_cast<size_t>(named.key)], record)) {
            return named.name;
        }
    }
    return "";
}

const char *layoutOf(int planeMode) {
    switch (planeMode) {
    case planeModeThree: return "three planes";
    case planeModeOne: return "one plane";
    case planeModeFour: return "four planes";
    case planeModeSix: return "six planes from three";
    default: return "unsupported";
    }
}

// Needs a key inside the table, as it indexes without a check; supportedConfigurations passes only
// supported ones.
Configuration build(ConfigKey key) {
    const ConfigRecord &record = configTable[static_cast<size_t>(key)];
    Configuration config;
    config.name = nameOf(record);
    config.key = key;
    config.words = wordsForKey(key);
    config.planeMode = record.planeMode;
    config.layout = layoutOf(record.planeMode);
    config.bandHeight = record.bandHeight;
    // The input planes carry the letters of the first output planes (the
    // six-plane layout's second set is made from the first).
    const PlaneLetters output = planeLettersOf(record.planeMode);
    config.outputLetters.assign(output.letters, output.letters + output.count);
    // In the six-plane layout this is 3, so the configuration lists six output letters but three
    // input planes.
    const int inputs = planeCountsFor(record.planeMode).inputPlaneCount;
    for (int i = 0; i < inputs; ++i) {
        // The mask takes the high bit off the output letter, which leaves a 7-bit character for
        // the input plane.
        config.inputPlanes.push_back({static_cast<char>(output.letters[i] & 0x7F), record.planeFormats[i].levels,
                                      record.planeFormats[i].pixelBits & 0x1F});
    }
    return config;
}

bool sameName(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z only, independent of the locale; other characters must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The parameter block of the key words, every other word 0 but lineWidth.
JobParams paramsOf(const JobWords &words, int lineWidth) noexcept {
    JobParams params{};
    params.selectCode = words.selectCode;
    params.layoutSelect = words.layoutSelect;
    params.levelSelect = words.levelSelect;
    params.planeSelect = words.planeSelect;
    params.layoutFlag = words.layoutFlag;
    params.levelFlag = words.levelFlag;
    // The block holds the width in 16 bits, so widths up to 32767 arrive unchanged; preparePage
    // refuses a negative one.
    params.lineWidth = static_cast<int16_t>(lineWidth);
    return params;
}

} // namespace

JobParams paramsFor(const Configuration &config, int lineWidth) noexcept { return paramsOf(config.words, lineWidth); }

JobWords wordsForKey(int16_t key) noexcept {
    // Goes through a parameter block and keeps just the six key words; keyForWords takes the way
    // back.
    const JobParams params = jobParamsForKey(key);
    JobWords words;
    words.selectCode = params.selectCode;
    words.levelFlag = params.levelFlag;
    words.layoutFlag = params.layoutFlag;
    words.planeSelect = params.planeSelect;
    words.layoutSelect = params.layoutSelect;
    words.levelSelect = params.levelSelect;
    return words;
}

std::optional<int16_t> keyForWords(const JobWords &words) noexcept {
    // The width can be 0 because configKeyFor reads only the six key words. A key comes back for
    // unsupported combinations too; there is none only when a word lies outside its accepted
    // values.
    const JobParams params = paramsOf(words, 0);
    return configKeyFor(&params);
}

std::string wordsText(const JobWords &words) {
    std::ostringstream out;
    out << "selectCode=" << words.selectCode << ",layoutSelect=" << words.layoutSelect
        << ",levelSelect=" << words.levelSelect << ",planeSelect=" << words.planeSelect
        << ",layoutFlag=" << words.layoutFlag << ",levelFlag=" << words.levelFlag;
    return out.str();
}

const std::vector<Configuration> &supportedConfigurations() {
    // Built once, on the first call, and constant from then on, so references and pointers into it
    // stay valid while the program runs. C++ makes this initialization happen once even with
    // several threads.
    static const std::vector<Configuration> all = [] {
        std::vector<Configuration> out;
        // Ascending keys leave the list sorted, which the binary search in configurationForKey
        // depends on.
        for (int key = 0; key < configKeyCount; ++key) {
            if (configTable[static_cast<size_t>(key)].planeMode != planeModeNone) {
                out.push_back(build(static_cast<ConfigKey>(key)));
            }
        }
        return out;
    }();
    return all;
}

const std::vector<Configuration> &namedConfigurations() {
    static const std::vector<Configuration> named = [] {
        std::vector<Configuration> out;
        for (const NamedConfig &entry : namedConfigs) {
            // The dereference needs every named key to be supported, since configurationForKey
            // returns null otherwise. The entries are copies, so a pointer from configurationNamed
            // is not the one configurationForKey gives for the same key.
            out.push_back(*configurationForKey(entry.key));
        }
        return out;
    }();
    return named;
}

const Configuration *configurationForKey(int key) {
    // The range is tested first, so the table is never indexed with a key outside it.
    if (key < 0 || key >= configKeyCount || configTable[static_cast<size_t>(key)].planeMode == planeModeNone) {
        return nullptr;
    }
    // The supported configurations stand in key order.
    const std::vector<Configuration> &all = supportedConfigurations();
    // Finds the first configuration whose key is not below the wanted one; the return then checks
    // that it is the key itself.
    const auto found = std::lower_bound(all.begin(), all.end(), key,
                                        [](const Configuration &config, int k) { return config.key < k; });
    return found != all.end() && found->key == key ? &*found : nullptr;
}

const Configuration *configurationNamed(std::string_view name) {
    // The result carries the lowest key of its record, even where many keys share the name; an
    // unknown name gives null.
    for (const Configuration &config : namedConfigurations()) {
        if (sameName(config.name, name)) {
            return &config;
        }
    }
    return nullptr;
}

} // namespace inkband
