// inkband configs: the supported configurations.
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "command_line.h"
#include "configs.h"
#include "json_layout.h"

namespace inkband::cli {
namespace {

// Registers the configs verb and prints the configurations as an aligned table or, with --json, as
// a JSON list. Parsing fills a shared ConfigsOptions, and the callback handed back by
// declareConfigs then runs listConfigurations. Either form is built up in one string and written
// to standard output in a single call at the end.
const VerbHelp help{
    "configs", "list the supported configurations", "Usage: inkband configs [--all] [--json]",
    "Lists the supported configurations: a short name, the configuration key,\n"
    "the plane layout, each input plane's levels and bits per pixel, the\n"
    "planes the stream carries, and the job parameter words that select it.\n"
    "Pick one for encode, render, stats or demo with --config NAME, with\n"
    "--config key=N, or with its words (--config selectCode=0,levelSelect=5,\n"
    "planeSelect=4; words left out are 0, planeSelect 1).\n"
    "\n"
    "Each name stands for its lowest key; several keys select the same record."};

struct ConfigsOptions {
    bool all = false;
    bool json = false;
};

std::string planesText(const Configuration &config) {
    std::ostringstream out;
    for (size_t i = 0; i < config.inputPlanes.size(); ++i) {
        // Two spaces go before each plane but the first: planes C and M with 4 levels in 2 bits
        // give "C 4/2  M 4/2".
        out << (i ? "  " : "") << config.inputPlanes[i].letter << " " << config.inputPlanes[i].levels << "/"
            << config.inputPlanes[i].bits;
    }
    return out.str();
}

std::string streamText(const Configuration &config) {
    std::string text;
    for (uint8_t letter : config.outputLetters) {
        text += decode::planeName(letter);
    }
    return text;
}

int listConfigurations(const ConfigsOptions &options) {
    const std::vector<Configuration> rows = options.all ? supportedConfigurations() : namedConfigurations();
    // Counted over the supported keys rather than over rows, so the "keys" figure in the JSON is
    // the same with and without --all. A name that three keys share gets 3 either way.
    std::map<std::string, int> keyCounts;
    for (const Configuration &config : supportedConfigurations()) {
        ++keyCounts[config.name];
    }
    std::string out;
    if (options.json) {
        Json list = Json::array();
        for (const Configuration &c : rows) {
            Json planes = Json::array();
            for (const PlaneInfo &plane : c.inputPlanes) {
                planes.push_back({{"plane", std::string(1, plane.letter)}, {"levels", plane.levels}, {"bits", plane.bits}});
            }
            Json letters = Json::array();
            for (const uint8_t letter : c.outputLetters) {
                letters.push_back(decode::planeName(letter));
            }
            list.push_back({{"name", c.name},
                            {"key", c.key},
                            {"planeMode", c.planeMode},
                            {"layout", c.layout},
                            {"bandHeight", c.bandHeight},
                            {"keys", keyCounts[c.name]},
                            {"inputPlanes", planes},
                            {"streamPlanes", letters},
                            {"words",
                             {{"selectCode", c.words.selectCode},
                              {"layoutSelect", c.words.layoutSelect},
                              {"levelSelect", c.words.levelSelect},
                              {"planeSelect", c.words.planeSelect},
                              {"layoutFlag", c.words.layoutFlag},
                              {"levelFlag", c.words.levelFlag}}}});
        }
        out = layoutJson(list);
    } else {
        // Holds one table line at a time; snprintf cuts a line at 511 characters, and its newline
        // would go with the rest.
        char line[512];
        std::snprintf(line, sizeof line, "%-4s %4s  %-21s  %-26s %-8s %s\n", "name", "key", "layout",
                      "input planes (levels/bits)", "stream", "job words");
        out += line;
        for (const Configuration &c : rows) {
            // The column widths repeat those of the heading above and must change together with
            // them. They are minimums: a longer field is printed whole and pushes the rest of its
            // row to the right.
            std::snprintf(line, sizeof line, "%-4s %4d  %-21s  %-26s %-8s %s\n", c.name.c_str(), c.key,
                          c.layout.c_str(), planesText(c).c_str(), streamText(c).c_str(), wordsText(c.words).c_str());
            out += line;
        }
        // Plain text only, since extra lines after the JSON would stop it from parsing.
        if (!options.all) {
            out += "\nEach name stands for its lowest key; 'inkband configs --all' lists all " +
                   std::to_string(supportedConfigurations().size()) + " supported keys.\n";
        }
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

} // namespace

VerbRun declareConfigs(CLI::App &tool) {
    // Shared because the options outlive this function: the parser writes to them after it
    // returns, and the callback reads them later. The callback's copy of the pointer keeps them
    // alive.
    const auto options = std::make_shared<ConfigsOptions>();
    CLI::App &verb = addVerb(tool, help);
    verb.add_flag("--all", options->all,
                  "one row per supported key (" + std::to_string(supportedConfigurations().size()) + " keys)");
    addJson(verb, options->json, "the list as JSON");
    return [options] { return listConfigurations(*options); };
}

} // namespace inkband::cli
