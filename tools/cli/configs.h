// Configurations as the command line names them, over the public
// vocabulary (inkband/configurations.hpp): a name, a key or the key words,
// and the configurations a stream's own bytes allow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inkband/configurations.hpp"
#include "inkband/stream_decoder.hpp"
#include "support.h"

namespace inkband::cli {

// The front ends' shared vocabulary (failures, readers, the job hand-off)
// under the tool's own names.
using namespace inkband::frontend;

// By name ("F3", any case), by key ("key=26") or by words ("selectCode=0,
// levelSelect=5,planeSelect=4"; words not given are 0, planeSelect 1).
// Throws UsageError when the text names no supported configuration.
Configuration findConfiguration(const std::string &text);

// The configurations of --config: one for every page, or a list separated
// by '/', one per page, the last one for the pages after it.  Throws
// UsageError for an unknown one.
std::vector<Configuration> configurationList(const std::string &option);

// The configuration a page is read under, and the others its bytes allow.
//
// The stream carries neither bits per pixel nor levels nor the page width,
// so a page is weighed against every named configuration.  One is ruled out
// when its planes are not the page's plane set (a K-only page may also be
// a four-plane page whose bands carried black ink alone), when a
// plane holds a value its levels never take (a 2-bit pixel 3 in a plane of
// three levels, a six-plane value the remap never gives), or when a plane's
// widest line would be wider than a raster line can be.  Of those left, the
// one used is the best fit: the page's own plane set before a four-plane
// reading of a K-only page; the planes' widest lines agreeing in pixels (a
// 2-bit plane sends twice the bytes of a 1-bit one for the same width);
// then the most levels in all, then table order.
struct ConfigurationChoice {
    Configuration used;
    std::vector<std::string> candidates; // every named configuration left, the one used first
    std::vector<bool> readAlike;         // per candidate: reads the page's planes at the used one's bits and levels
    bool alike = true;                   // every candidate does
    bool fromOption = false;  // given by --config
    bool fits = true;         // false: no configuration writes such a page; read under the richest of its set
    std::string planes;       // the page's plane set, "CMYK"

    bool ambiguous() const { return !fromOption && candidates.size() > 1; }
};

// The choice for one page.
ConfigurationChoice chooseConfiguration(const decode::DecodedPage &page);

// One choice per page of the stream: from --config, or each page's own
// (pages of one job may differ).  A page without a plane set takes the
// choice of the stream's page with the richest set, or F3 in a stream of
// none.
std::vector<ConfigurationChoice> chooseConfigurations(const std::string &option, const decode::DecodeResult &result);

// The configurations of the choices.
std::vector<Configuration> configurationsOf(const std::vector<ConfigurationChoice> &choices);

// What was chosen, one line per page or one for the stream when every
// page's choice is the same; with `onlyAmbiguous`, only the lines of
// ambiguous choices.  Nothing for choices made by --config.
//   "planes CMY, taking configuration T3; ambiguous: T4 reads the planes
//    alike, T1 reads them at other bits or levels (choose with -c NAME)"
std::vector<std::string> choiceLines(const std::vector<ConfigurationChoice> &choices, bool onlyAmbiguous);

// Whether any choice is ambiguous.
bool anyAmbiguous(const std::vector<ConfigurationChoice> &choices);

} // namespace inkband::cli
