#include "configs.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "cli_support.h"
#include "output/command_stream.h"
#include "setup/named_configurations.h"

namespace inkband::cli {
namespace {

// The name of a record: that of the named configuration with the same
// record, or "" for an unsupported one.
std::string nameOf(const ConfigRecord &record) {
    for (const NamedConfig &named : inkband::namedConfigs) {
        if (sameRecord(configTable[static_cast<size_t>(named.key)], record)) {
            return named.name;
        }
    }
    return "";
}

const char *layoutOf(int planeMode) {
    switch (planeMode) {
    case 1: return "three planes";
    case 2: return "one plane";
    case 3: return "four planes";
    case 4: return "six planes from three";
    default: return "unsupported";
    }
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

JobWords wordsForKey(ConfigKey key) {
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

std::string wordsText(const JobWords &words) {
    std::ostringstream out;
    out << "selectCode=" << words.selectCode << ",layoutSelect=" << words.layoutSelect
        << ",levelSelect=" << words.levelSelect << ",planeSelect=" << words.planeSelect
        << ",layoutFlag=" << words.layoutFlag << ",levelFlag=" << words.levelFlag;
    return out.str();
}

JobParams paramsFor(const Configuration &config, int lineWidth) {
    JobParams params{};
    params.selectCode = config.words.selectCode;
    params.layoutSelect = config.words.layoutSelect;
    params.levelSelect = config.words.levelSelect;
    params.planeSelect = config.words.planeSelect;
    params.layoutFlag = config.words.layoutFlag;
    params.levelFlag = config.words.levelFlag;
    params.lineWidth = static_cast<int16_t>(lineWidth);
    return params;
}

Configuration configurationForKey(ConfigKey key) {
    const ConfigRecord &record = configTable[static_cast<size_t>(key)];
    Configuration config;
    config.name = nameOf(record);
    config.key = key;
    config.words = wordsForKey(key);
    config.planeMode = record.planeMode;
    config.bandHeight = record.bandHeight;
    config.layout = layoutOf(record.planeMode);
    static const char *const letters[4][4] = {{"C", "M", "Y", ""}, {"K", "", "", ""}, {"C", "M", "Y", "K"},
                                              {"C", "M", "Y", ""}};
    const int inputs = planeCountsFor(record.planeMode).inputPlaneCount;
    for (int i = 0; i < inputs; ++i) {
        config.inputPlanes.push_back(
            {letters[record.planeMode - 1][i], record.planeFormats[i].levels, record.planeFormats[i].pixelBits & 0x1F});
    }
    if (record.planeMode != planeModeNone) {
        const PlaneLetters output = planeLettersOf(record.planeMode);
        config.outputLetters.assign(output.letters, output.letters + output.count);
    }
    return config;
}

std::vector<Configuration> allConfigurations() {
    std::vector<Configuration> all;
    for (int key = 0; key < configKeyCount; ++key) {
        if (configTable[static_cast<size_t>(key)].planeMode != 0) {
            all.push_back(configurationForKey(static_cast<ConfigKey>(key)));
        }
    }
    return all;
}

const std::vector<Configuration> &namedConfigurations() {
    static const std::vector<Configuration> named = [] {
        std::vector<Configuration> out;
        for (const NamedConfig &entry : inkband::namedConfigs) {
            out.push_back(configurationForKey(entry.key));
        }
        return out;
    }();
    return named;
}

Configuration findConfiguration(const std::string &text) {
    for (const Configuration &config : namedConfigurations()) {
        if (lower(config.name) == lower(text)) {
            return config;
        }
    }
    if (text.find('=') == std::string::npos) {
        std::string names;
        for (const Configuration &config : namedConfigurations()) {
            names += (names.empty() ? "" : " ") + config.name;
        }
        throw UsageError("unknown configuration '" + text + "' (names: " + names +
                         "; or key=N, or words like selectCode=0,levelSelect=5,planeSelect=4)");
    }
    JobWords words;
    long key = -1;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            throw UsageError("configuration word '" + item + "' is not NAME=VALUE");
        }
        const std::string name = lower(item.substr(0, eq));
        const long value = parseInteger(item.substr(eq + 1), -32768, 32767, "configuration word " + name);
        const auto word = static_cast<int16_t>(value);
        if (name == "key") {
            key = parseInteger(item.substr(eq + 1), 0, configKeyCount - 1, "configuration key");
        } else if (name == "selectcode") {
            words.selectCode = word;
        } else if (name == "layoutselect") {
            words.layoutSelect = word;
        } else if (name == "levelselect") {
            words.levelSelect = word;
        } else if (name == "planeselect") {
            words.planeSelect = word;
        } else if (name == "layoutflag") {
            words.layoutFlag = word;
        } else if (name == "levelflag") {
            words.levelFlag = word;
        } else {
            throw UsageError("unknown configuration word '" + item.substr(0, eq) +
                             "' (selectCode, layoutSelect, levelSelect, planeSelect, layoutFlag, levelFlag, key)");
        }
    }
    if (key < 0) {
        Configuration probe;
        probe.words = words;
        const JobParams params = paramsFor(probe, 0);
        const std::optional<ConfigKey> found = configKeyFor(&params);
        if (!found) {
            throw UsageError("configuration words " + wordsText(words) + " lie outside their accepted values");
        }
        key = *found;
    }
    if (configTable[static_cast<size_t>(key)].planeMode == 0) {
        throw UsageError("configuration " + wordsText(wordsForKey(static_cast<ConfigKey>(key))) + " (key " +
                         std::to_string(key) + ") is not supported");
    }
    return configurationForKey(static_cast<ConfigKey>(key));
}

Configuration guessConfiguration(const std::vector<uint8_t> &planeLetters) {
    const char *name = "F3";
    if (planeLetters.size() == 6) {
        name = "X1";
    } else if (planeLetters == std::vector<uint8_t>{'C', 'M', 'Y'}) {
        name = "T3";
    } else if (planeLetters == std::vector<uint8_t>{'K'}) {
        name = "S3";
    }
    return findConfiguration(name);
}

} // namespace inkband::cli
