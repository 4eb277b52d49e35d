#include "configs.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "cli_support.h"

namespace inkband::cli {
namespace {

// Records are told apart by plane mode and record tag.
std::string nameOf(const ConfigRecord &record) {
    struct Label {
        int mode, tag;
        const char *name;
    };
    static const Label labels[] = {{1, 1, "T1"}, {1, 2, "T2"}, {1, 4, "T3"}, {1, 5, "T4"},
                                   {2, 1, "S1"}, {2, 2, "S2"}, {2, 3, "S3"}, {3, 1, "F1"},
                                   {3, 2, "F2"}, {3, 3, "F3"}, {4, 6, "X1"}};
    for (const Label &label : labels) {
        if (record.planeMode == label.mode && record.recordTag == label.tag) {
            return label.name;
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
    JobWords words;
    words.selectCode = selectCodeValues[key / 144];
    words.levelFlag = static_cast<int16_t>(key / 72 % 2);
    words.layoutFlag = static_cast<int16_t>(key / 36 % 2);
    words.planeSelect = planeSelectValues[key / 12 % 3];
    words.layoutSelect = static_cast<int16_t>(key / 4 % 3);
    words.levelSelect = levelSelectValues[key % 4];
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
    switch (record.planeMode) {
    case 1: config.outputLetters = {'C', 'M', 'Y'}; break;
    case 2: config.outputLetters = {'K'}; break;
    case 3: config.outputLetters = {'C', 'M', 'Y', 'K'}; break;
    case 4: config.outputLetters = {'C', 'M', 'Y', 0xC3, 0xCD, 0xD9}; break;
    default: break;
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
        static const char *const order[] = {"T1", "T2", "T3", "T4", "S1", "S2", "S3", "F1", "F2", "F3", "X1"};
        const std::vector<Configuration> all = allConfigurations();
        std::vector<Configuration> out;
        for (const char *name : order) {
            for (const Configuration &config : all) {
                if (config.name == name) {
                    out.push_back(config);
                    break;
                }
            }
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
