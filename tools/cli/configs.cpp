/*
 * Turns the text of --config into configurations and, without that option, works out from a page's
 * own bytes which named configurations could have written it. chooseConfiguration gathers the
 * pixel values of each plane, weighs every named configuration against them and takes the best
 * ranked, keeping the rest as candidates for the message. PageChoices does this for a stream in
 * two passes: see() needs every page, in order, before choiceFor() and the summary methods give
 * final answers, because a page without planes borrows the choice of the page with the richest
 * plane set.
 */
#include "configs.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <cctype>
#include <sstream>

#include "cli_support.h"

namespace inkband::cli {
namespace {

// The parameter is unsigned char because tolower is undefined for the negative values a plain char
// can have.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

// Tries the text as a name first, then as comma-separated NAME=VALUE items. The items yield a key,
// either given outright or worked out from the words, and the key selects the configuration. When
// a word occurs twice the later value holds, and key=N outranks the other words, though their
// names and ranges are still checked.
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
        // The range is that of int16_t, so the cast below loses nothing; key is parsed again
        // against its narrower range.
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

// The result has at least one entry, which choiceFor relies on when it takes size() - 1. For
// "F3/T3" the slash at 2 gives "F3", start moves to 3, and the rest, "T3", ends the loop.
std::vector<Configuration> configurationList(const std::string &option) {
    std::vector<Configuration> list;
    size_t start = 0;
    for (;;) {
        const size_t slash = option.find('/', start);
        list.push_back(findConfiguration(option.substr(start, slash == std::string::npos ? slash : slash - start)));
        if (slash == std::string::npos) {
            return list;
        }
        start = slash + 1;
    }
}

namespace {

constexpr int widestRasterLine = 32767; // pixels

// What one plane of a page shows: the pixel values present when its bytes
// are read at 1, 2 or 4 bits.
struct PlaneEvidence {
    // Borrowed from the page, which has to outlive this record.
    const decode::PlaneStats *stats = nullptr;
    uint16_t values[5] = {}; // by bits: bit v set when value v occurs
};

// Works from the byte histogram, so a byte value is split once however often it occurs. Byte 0x1B
// (00011011) holds pixels 0, 1, 2 and 3 at 2 bits, setting values[2] to 15; 1 and 11 at 4 bits,
// setting values[4] to 2050; and both 0 and 1 at 1 bit, setting values[1] to 3.
PlaneEvidence evidenceOf(const decode::PlaneStats &stats) {
    PlaneEvidence evidence;
    evidence.stats = &stats;
    for (int value = 0; value < 256; ++value) {
        const uint64_t count = stats.byteHistogram[static_cast<size_t>(value)];
        if (count == 0) {
            continue;
        }
        for (const int bits : {1, 2, 4}) {
            for (int shift = 8 - bits; shift >= 0; shift -= bits) {
                evidence.values[bits] = static_cast<uint16_t>(evidence.values[bits] | 1u << ((value >> shift) & ((1 << bits) - 1)));
            }
        }
    }
    return evidence;
}

// How a configuration reads output plane p: its bits and the values it can hold.
struct PlaneReading {
    int bits = 0;
    uint16_t values = 0;
    int levels = 0;
    bool operator==(const PlaneReading &other) const { return bits == other.bits && values == other.values; }
};

PlaneReading readingOf(const Configuration &config, size_t p) {
    PlaneReading reading;
    // In this mode a plane draws its eight levels from the sixteen 4-bit values, by one set for
    // the first three planes and by the other after them.
    if (config.planeMode == 4) {
        const uint8_t *set = p < 3 ? sixPlaneFirstSet : sixPlaneSecondSet;
        reading.bits = 4;
        reading.levels = 8;
        for (int level = 0; level < 8; ++level) {
            reading.values = static_cast<uint16_t>(reading.values | 1u << set[level]);
        }
        return reading;
    }
    reading.bits = config.inputPlanes[p].bits;
    reading.levels = config.inputPlanes[p].levels;
    // Levels are the values from 0 up: 3 levels give binary 111, so pixel 3 of a 2-bit plane falls
    // outside.
    reading.values = static_cast<uint16_t>((1u << reading.levels) - 1);
    return reading;
}

// A configuration weighed against a page: whether it is left, and how well
// it fits (lower is better, compared in order).
struct Weighing {
    bool allowed = false;
    std::array<int, 4> rank{};
};

Weighing weigh(const Configuration &config, size_t tableIndex, const std::vector<uint8_t> &planeLetters,
               const std::map<uint8_t, PlaneEvidence> &evidence) {
    Weighing weighing;
    const bool exact = config.outputLetters == planeLetters;
    const std::vector<uint8_t> cmyk = {'C', 'M', 'Y', 'K'};
    const bool blackOfFour = planeLetters == std::vector<uint8_t>{'K'} && config.outputLetters == cmyk;
    if (!exact && !blackOfFour) {
        return weighing;
    }
    size_t widest = 0, narrowest = SIZE_MAX;
    int levels = 0;
    for (size_t p = 0; p < config.outputLetters.size(); ++p) {
        const PlaneReading reading = readingOf(config, p);
        // Counted before the lookup, so that planes the page lacks add their levels too: a K-only
        // page weighed against CMYK counts all four.
        levels += reading.levels;
        const auto found = evidence.find(config.outputLetters[p]);
        if (found == evidence.end()) {
            continue;
        }
        const PlaneEvidence &plane = found->second;
        // Nonzero when the page shows a value outside the reading. A plane with pixels 0 and 3 has
        // 9, and against 3 levels 9 & ~7 leaves 8.
        if ((plane.values[reading.bits] & ~reading.values) != 0) {
            return weighing; // a value the plane never takes
        }
        // Bytes become pixels here: 8191 bytes at 2 bits are 32764 pixels and pass, 8192 are 32768
        // and do not.
        const size_t width = plane.stats->widestLine * static_cast<size_t>(8 / reading.bits);
        if (width > static_cast<size_t>(widestRasterLine)) {
            return weighing; // wider than any raster line
        }
        // Planes without inked lines are kept out of the width comparison; if no plane has any,
        // narrowest stays at SIZE_MAX and the widths count as agreeing.
        if (plane.stats->inkedLines > 0) {
            widest = std::max(widest, width);
            narrowest = std::min(narrowest, width);
        }
    }
    weighing.allowed = true;
    // The limit is one and a half times the narrowest. Planes of 600 and 300 bytes, both read at 2
    // bits, are 2400 and 1200 pixels wide, and 4800 > 3600 is a disagreement; with the second read
    // at 1 bit both are 2400 and agree.
    const bool widthsDisagree = narrowest != SIZE_MAX && widest * 2 > narrowest * 3;
    // Smaller sorts first, so levels are negated: four planes of 4 levels give -16 and come before
    // four of 3 levels with -12. The table index differs for each configuration and settles the
    // remaining ties.
    weighing.rank = {exact ? 0 : 1, widthsDisagree ? 1 : 0, -levels, static_cast<int>(tableIndex)};
    return weighing;
}

std::string lettersOf(const std::vector<uint8_t> &letters) {
    std::string text;
    for (uint8_t letter : letters) {
        text += decode::planeName(letter);
    }
    return text;
}

// Covers the fields choiceText reads, so equal choices give equal lines; alike follows from
// readAlike and needs no test.
bool sameChoice(const ConfigurationChoice &a, const ConfigurationChoice &b) {
    return a.used.name == b.used.name && a.candidates == b.candidates && a.planes == b.planes &&
           a.fromOption == b.fromOption && a.fits == b.fits && a.readAlike == b.readAlike;
}

std::string choiceText(const ConfigurationChoice &choice) {
    std::string text = "planes " + choice.planes + ", taking configuration " + choice.used.name;
    // Has to come first: such a choice has a single candidate and would otherwise read as an
    // ordinary, unambiguous one.
    if (!choice.fits) {
        return text + ", though no configuration writes such a page (give -c NAME to choose)";
    }
    if (!choice.ambiguous()) {
        return text + " (give -c NAME to choose)";
    }
    std::vector<std::string> alike, other;
    for (size_t i = 1; i < choice.candidates.size(); ++i) {
        (choice.readAlike[i] ? alike : other).push_back(choice.candidates[i]);
    }
    const auto list = [](const std::vector<std::string> &names) {
        std::string listed;
        for (size_t i = 0; i < names.size(); ++i) {
            listed += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        }
        return listed + (names.size() > 1 ? " read" : " reads");
    };
    text += "; ambiguous: ";
    if (!alike.empty()) {
        text += list(alike) + " the planes alike" + (other.empty() ? "" : ", ");
    }
    if (!other.empty()) {
        text += list(other) + (alike.empty() ? " the planes" : " them") + " at other bits or levels";
    }
    return text + " (choose with -c NAME)";
}

} // namespace

ConfigurationChoice chooseConfiguration(const decode::DecodedPage &page) {
    std::map<uint8_t, PlaneEvidence> evidence;
    // The evidence keeps pointers to the stats, so the loop has to bind to the page's own entries
    // and not to copies.
    for (const auto &[letter, stats] : page.planes) {
        evidence.emplace(letter, evidenceOf(stats));
    }
    const std::vector<Configuration> &named = namedConfigurations();
    std::vector<std::pair<Weighing, const Configuration *>> left;
    for (size_t index = 0; index < named.size(); ++index) {
        const Weighing weighing = weigh(named[index], index, page.planeLetters, evidence);
        if (weighing.allowed) {
            left.emplace_back(weighing, &named[index]);
        }
    }
    ConfigurationChoice choice;
    choice.planes = lettersOf(page.planeLetters);
    if (left.empty()) {
        // No configuration writes such a page: read it under the richest of
        // its plane set (the decoder's own faults come first).
        choice.used = *configurationNamed(page.planeLetters.size() == 3   ? "T3"
                                          : page.planeLetters.size() == 6 ? "X1"
                                          : page.planeLetters.size() == 1 ? "S3"
                                                                          : "F3");
        choice.candidates = {choice.used.name};
        choice.readAlike = {true};
        choice.fits = false;
        return choice;
    }
    std::stable_sort(left.begin(), left.end(),
                     [](const auto &a, const auto &b) { return a.first.rank < b.first.rank; });
    choice.used = *left.front().second;
    // Compares each remaining configuration with the one in use on the page's own planes only, so
    // a difference in a plane the page lacks does not count. The first entry is the one in use,
    // hence alike.
    for (const auto &[weighing, config] : left) {
        bool alike = true;
        for (const uint8_t letter : page.planeLetters) {
            // A letter can sit at different positions: K is plane 3 of CMYK but plane 0 of a
            // K-only set. weigh let through only configurations that have each of the page's
            // letters, so find always hits.
            const auto at = [letter](const Configuration &c) {
                return static_cast<size_t>(std::find(c.outputLetters.begin(), c.outputLetters.end(), letter) -
                                           c.outputLetters.begin());
            };
            alike = alike && readingOf(*config, at(*config)) == readingOf(choice.used, at(choice.used));
        }
        choice.candidates.push_back(config->name);
        choice.readAlike.push_back(alike);
        choice.alike = choice.alike && alike;
    }
    return choice;
}

PageChoices::PageChoices(const std::string &option) {
    if (!option.empty()) {
        list_ = configurationList(option);
    }
}

// Final only once see() has had every page, since a later page with more planes replaces richest_.
ConfigurationChoice PageChoices::fallback() const {
    if (richest_) {
        return *richest_;
    }
    ConfigurationChoice choice;
    choice.used = *configurationNamed("F3");
    choice.candidates = {"F3"};
    choice.readAlike = {true};
    return choice;
}

void PageChoices::see(size_t index, const decode::DecodedPage &page) {
    const bool planeless = page.planeLetters.empty();
    // With --config only the names are tallied; first_ stays empty, which keeps streamLines empty
    // and perPage false.
    if (!list_.empty()) {
        const ConfigurationChoice choice = choiceFor(index, page);
        names_.insert(choice.used.name);
        if (!seenAny_) {
            firstName_ = choice.used.name;
        }
        seenAny_ = true;
        return;
    }
    std::optional<ConfigurationChoice> own;
    if (!planeless) {
        own = chooseConfiguration(page);
    }
    // Strictly greater keeps the earliest page among equals. A first page without planes records 0
    // and no choice, so the next page with a plane replaces it.
    if (!seenAny_ || page.planeLetters.size() > richestPlanes_) {
        richestPlanes_ = page.planeLetters.size();
        richest_ = own;
    }
    // The configuration of such a page is not settled until the last page is in, so only flags are
    // kept, and the summary methods ask fallback() when called.
    if (planeless) {
        planeless_ = true;
        firstPlaneless_ = firstPlaneless_ || !seenAny_;
    } else {
        const ConfigurationChoice &choice = *own;
        // Tested before first_ is set, so the first page with planes has nothing to differ from.
        same_ = same_ && (!first_ || sameChoice(*first_, choice));
        if (!first_) {
            first_ = choice;
        }
        ambiguous_ = ambiguous_ || choice.ambiguous();
        names_.insert(choice.used.name);
        if (!seenAny_) {
            firstName_ = choice.used.name;
        }
    }
    seenAny_ = true;
}

ConfigurationChoice PageChoices::choiceFor(size_t index, const decode::DecodedPage &page) const {
    if (!list_.empty()) {
        ConfigurationChoice choice;
        // The last entry serves the pages after it: with "F3/T3", index 0 takes F3 and indexes 1,
        // 2 and on take T3.
        choice.used = list_[std::min(index, list_.size() - 1)];
        choice.candidates = {choice.used.name};
        choice.readAlike = {true};
        choice.fromOption = true;
        choice.planes = lettersOf(page.planeLetters);
        return choice;
    }
    if (page.planeLetters.empty()) {
        ConfigurationChoice choice = fallback();
        choice.planes.clear(); // nothing to weigh: no line says so
        return choice;
    }
    return chooseConfiguration(page);
}

bool PageChoices::ambiguous() const { return ambiguous_ || (planeless_ && fallback().ambiguous()); }

bool PageChoices::sameConfiguration() const {
    // Works on a copy, because the fallback may change with later pages and its name must not stay
    // in names_.
    std::set<std::string> names = names_;
    if (planeless_) {
        names.insert(fallback().used.name);
    }
    return names.size() <= 1;
}

std::string PageChoices::firstConfiguration() const {
    if (!seenAny_) {
        return !list_.empty() ? list_.front().name : "F3";
    }
    return firstPlaneless_ ? fallback().used.name : firstName_;
}

std::vector<std::string> PageChoices::streamLines(bool onlyAmbiguous) const {
    std::vector<std::string> lines;
    if (first_ && same_ && (!onlyAmbiguous || first_->ambiguous())) {
        lines.push_back(choiceText(*first_));
    }
    return lines;
}

std::optional<std::string> PageChoices::pageLine(size_t index, const ConfigurationChoice &choice,
                                                 bool onlyAmbiguous) const {
    if (!perPage() || choice.planes.empty() || choice.fromOption || (onlyAmbiguous && !choice.ambiguous())) {
        return std::nullopt;
    }
    return "page " + std::to_string(index + 1) + ": " + choiceText(choice);
}

// Needs two passes, because a page without planes may borrow its choice from a page after it.
std::vector<ConfigurationChoice> chooseConfigurations(const std::string &option, const decode::DecodeResult &result) {
    PageChoices tally(option);
    for (size_t index = 0; index < result.pages.size(); ++index) {
        tally.see(index, result.pages[index]);
    }
    std::vector<ConfigurationChoice> choices;
    for (size_t index = 0; index < result.pages.size(); ++index) {
        choices.push_back(tally.choiceFor(index, result.pages[index]));
    }
    return choices;
}

std::vector<Configuration> configurationsOf(const std::vector<ConfigurationChoice> &choices) {
    std::vector<Configuration> configs;
    for (const ConfigurationChoice &choice : choices) {
        configs.push_back(choice.used);
    }
    return configs;
}

std::vector<std::string> choiceLines(const std::vector<ConfigurationChoice> &choices, bool onlyAmbiguous) {
    const ConfigurationChoice *first = nullptr;
    bool same = true;
    // Pages without planes and choices from --config are passed over, so a planeless page between
    // two like ones still leaves a single line for the stream.
    for (const ConfigurationChoice &choice : choices) {
        if (choice.planes.empty() || choice.fromOption) {
            continue;
        }
        same = same && (first == nullptr || sameChoice(*first, choice));
        first = first != nullptr ? first : &choice;
    }
    std::vector<std::string> lines;
    if (first == nullptr) {
        return lines;
    }
    if (same) {
        if (!onlyAmbiguous || first->ambiguous()) {
            lines.push_back(choiceText(*first));
        }
        return lines;
    }
    for (size_t index = 0; index < choices.size(); ++index) {
        const ConfigurationChoice &choice = choices[index];
        if (!choice.planes.empty() && !choice.fromOption && (!onlyAmbiguous || choice.ambiguous())) {
            lines.push_back("page " + std::to_string(index + 1) + ": " + choiceText(choice));
        }
    }
    return lines;
}

// An empty list gives false, and so do choices made by --config.
bool anyAmbiguous(const std::vector<ConfigurationChoice> &choices) {
    return std::any_of(choices.begin(), choices.end(), [](const ConfigurationChoice &c) { return c.ambiguous(); });
}

} // namespace inkband::cli
