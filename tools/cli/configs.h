// Configurations as the command line names them, over the public
// vocabulary (inkband/configurations.hpp): a name, a key or the key words,
// and the configuration a stream's plane set most likely came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inkband/configurations.hpp"
#include "support.h"

namespace inkband::cli {

// The front ends' shared vocabulary (failures, readers, the job hand-off)
// under the tool's own names.
using namespace inkband::frontend;

// By name ("F3", any case), by key ("key=26") or by words ("selectCode=0,
// levelSelect=5,planeSelect=4"; words not given are 0, planeSelect 1).
// Throws UsageError when the text names no supported configuration.
Configuration findConfiguration(const std::string &text);

// The configuration that a stream's plane set most likely came from: the
// richest of that set (CMY T3, CMYK F3, K S3, six planes X1).
Configuration guessConfiguration(const std::vector<uint8_t> &planeLetters);

} // namespace inkband::cli
