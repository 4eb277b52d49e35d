// Configurations as the command line names them, over the public
// vocabulary (inkband/configurations.hpp): a name, a key or the key words,
// and the configurations a stream's own bytes allow.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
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

// The same choices taken a page at a time, for a stream read one page at a
// time (decode::PageSink) and never held whole: a first pass shows every
// page to see(), in order, which keeps what one page's choice or the lines
// about all of them depend on (the page with the richest plane set, the
// first choice and whether every page's is the same, the configurations
// used); a second pass asks choiceFor() for each page's.  What it holds does
// not grow with the pages.
class PageChoices {
public:
    explicit PageChoices(const std::string &option); // --config, or empty
    void see(size_t index, const decode::DecodedPage &page);
    ConfigurationChoice choiceFor(size_t index, const decode::DecodedPage &page) const;

    // As anyAmbiguous() of all the pages' choices.
    bool ambiguous() const;
    // Every page is read under the same configuration; and that of page 1
    // (with no page: --config's first, or F3).
    bool sameConfiguration() const;
    std::string firstConfiguration() const;
    // choiceLines() of all the pages' choices: the one line for the stream
    // when every page's choice is the same; else, with perPage() true, each
    // page's from pageLine().
    std::vector<std::string> streamLines(bool onlyAmbiguous) const;
    bool perPage() const { return first_.has_value() && !same_; }
    std::optional<std::string> pageLine(size_t index, const ConfigurationChoice &choice, bool onlyAmbiguous) const;

private:
    ConfigurationChoice fallback() const;

    std::vector<Configuration> list_;       // from --config
    std::optional<ConfigurationChoice> richest_; // of the first page with the most planes, if it has any
    size_t richestPlanes_ = 0;
    bool seenAny_ = false;
    std::optional<ConfigurationChoice> first_; // the first page's with a plane set
    bool same_ = true;
    bool ambiguous_ = false;          // of a page with a plane set
    bool planeless_ = false;          // a page without a plane set (it takes the fallback)
    bool firstPlaneless_ = false;
    std::string firstName_;
    std::set<std::string> names_;     // configurations of the pages with a plane set
};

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
