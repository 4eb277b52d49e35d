#include "configs.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "cli_support.h"

namespace inkband::cli {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

Configuration findConfiguration(const std::string &text) {
    if (const Configuration *named = configurationNamed(text)) {
        return *named;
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
            key = parseInteger(item.substr(eq + 1), 0, configurationKeyCount - 1, "configuration key");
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
        const std::optional<int16_t> found = keyForWords(words);
        if (!found) {
            throw UsageError("configuration words " + wordsText(words) + " lie outside their accepted values");
        }
        key = *found;
    }
    const Configuration *config = configurationForKey(static_cast<int>(key));
    if (config == nullptr) {
        throw UsageError("configuration " + wordsText(wordsForKey(static_cast<int16_t>(key))) + " (key " +
                         std::to_string(key) + ") is not supported");
    }
    return *config;
}

Configuration guessConfiguration(const std::vector<uint8_t> &planeLetters) {
    // The named configuration of that plane set with the most levels in
    // all (the first of equals); a set of no configuration is taken as CMYK.
    const Configuration *best = nullptr;
    int bestLevels = 0;
    for (const Configuration &config : namedConfigurations()) {
        if (config.outputLetters != planeLetters) {
            continue;
        }
        int levels = 0;
        for (const PlaneInfo &plane : config.inputPlanes) {
            levels += plane.levels;
        }
        if (best == nullptr || levels > bestLevels) {
            best = &config;
            bestLevels = levels;
        }
    }
    return best != nullptr ? *best : *configurationNamed("F3");
}

} // namespace inkband::cli
