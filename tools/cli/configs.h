// The supported configurations under short names.  The library's table has
// 174 supported keys but only eleven distinct supported records; each record
// gets a name (T1 .. T4 three planes, S1 .. S3 one plane, F1 .. F3 four
// planes, X1 six planes), and its lowest key stands for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inkband/inkband.h"
#include "setup/config_table.h"

namespace inkband::cli {

// The six key words of the job parameter block.
struct JobWords {
    int16_t selectCode = 0;
    int16_t layoutSelect = 0;
    int16_t levelSelect = 0;
    int16_t planeSelect = 1;
    int16_t layoutFlag = 0;
    int16_t levelFlag = 0;
};

struct PlaneInfo {
    std::string name; // "C", "M", "Y", "K"
    int levels = 0;
    int bits = 0;
};

struct Configuration {
    std::string name;  // "T1" .. "X1"
    ConfigKey key = 0;
    JobWords words;
    int planeMode = 0;
    int bandHeight = 8;
    std::vector<PlaneInfo> inputPlanes;      // what the caller hands over per line
    std::vector<uint8_t> outputLetters;      // the all-planes set of the stream
    std::string layout;                      // "three planes", ...
};

JobWords wordsForKey(ConfigKey key);
// "selectCode=0,layoutSelect=0,levelSelect=15,planeSelect=1,layoutFlag=0,levelFlag=0"
std::string wordsText(const JobWords &words);
JobParams paramsFor(const Configuration &config, int lineWidth);

// The configuration of a supported key.
Configuration configurationForKey(ConfigKey key);
// One per name, by the lowest key, in table order T1 .. X1.
const std::vector<Configuration> &namedConfigurations();
// Every supported key, in key order.
std::vector<Configuration> allConfigurations();

// By name ("F3", any case), by key ("key=26") or by words ("selectCode=0,
// levelSelect=5,planeSelect=4"; words not given are 0, planeSelect 1).
// Throws UsageError when the text names no supported configuration.
Configuration findConfiguration(const std::string &text);

// The configuration that a stream's plane set most likely came from: the
// richest of that set (CMY T3, CMYK F3, K S3, six planes X1).
Configuration guessConfiguration(const std::vector<uint8_t> &planeLetters);

// Six-plane layout: the output values of each input level, per set.
inline constexpr uint8_t firstSetRemap[8] = {0x00, 0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0C};
inline constexpr uint8_t secondSetRemap[8] = {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0B, 0x0D};

} // namespace inkband::cli
