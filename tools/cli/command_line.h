// The command line of the `inkband` tool on CLI11: one subcommand per verb,
// each declaring its options (with their checks and help) into the verb's own
// options, and the set-up the verbs share.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "verbs.h"

namespace inkband::cli {

// Runs a verb once the command line is parsed into its options; returns the
// exit status, throws UsageError (2) or Failure (1).
using VerbRun = std::function<int()>;

// Each verb declares its subcommand on the tool and returns how to run it.
VerbRun declareConfigs(CLI::App &tool);
VerbRun declareEncode(CLI::App &tool);
VerbRun declareInspect(CLI::App &tool);
VerbRun declareRender(CLI::App &tool);
VerbRun declareStats(CLI::App &tool);
VerbRun declareReport(CLI::App &tool);
VerbRun declareDemo(CLI::App &tool);

// A verb's help page: the usage line(s), what the verb does, its options as
// declared, then the footer.
struct VerbHelp {
    const char *name;
    const char *summary; // its line in 'inkband --help'
    const char *usage;   // "Usage: inkband VERB ..."; more lines for more forms
    const char *text;    // what it does, before the options
    const char *footer = nullptr;
};

// The verb's subcommand on the tool, its help laid out as VerbHelp says.
CLI::App &addVerb(CLI::App &tool, const VerbHelp &help);

// The options and operands several verbs share.
CLI::Option *addOutput(CLI::App &verb, std::string &output, const char *typeName, const std::string &description);
// -c/--config: one configuration (findConfiguration) or, with perPage,
// NAME/NAME/... (configurationList); an unknown one is a usage error.
CLI::Option *addConfig(CLI::App &verb, std::string &config, bool perPage, const std::string &description);
// The optional stream operand FILE, standard input when it is '-' or left
// out.
CLI::Option *addStreamOperand(CLI::App &verb, std::string &path, const std::string &description);
CLI::Option *addLenient(CLI::App &verb, bool &lenient);
CLI::Option *addQuiet(CLI::App &verb, bool &quiet, const char *description = "no messages");
CLI::Option *addJson(CLI::App &verb, bool &json, const char *description);

} // namespace inkband::cli
