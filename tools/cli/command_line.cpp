/*
 * Builds the tool's command line on CLI11, parses the arguments and runs the verb they name. A
 * Tool pairs each verb's subcommand with the function that runs it; parseAndRun picks the verb
 * from the first argument, lets CLI11 fill that verb's options and then calls the function. Parse
 * errors leave parseAndRun as UsageError. runTool turns exceptions into messages and exit
 * statuses, while the run functions for single verbs let them pass to the caller.
 */
#include "command_line.h"

#include "raster_input.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#ifndef INKBAND_VERSION
#define INKBAND_VERSION "0"
#endif

namespace inkband::cli {
namespace {

// Help pages as the tool has always laid them out: the usage line first,
// then what the command does, its operands and options, and the footer.
class HelpLayout : public CLI::Formatter {
public:
    HelpLayout(std::string usage, std::string text, size_t nameColumn)
        : usage_(std::move(usage)), text_(std::move(text)) {
        column_width(nameColumn);
        label("Positionals", "Operands");
    }

    // The name passed in and CLI11's own usage line are dropped: usage_ and text_ open the page,
    // and the base class supplies only the lists and the footer.
    std::string make_help(const CLI::App *app, std::string, CLI::AppFormatMode mode) const override {
        std::ostringstream out;
        out << usage_ << "\n\n" << text_ << "\n";
        out << make_positionals(app) << make_groups(app, mode) << make_subcommands(app, mode);
        const std::string footer = make_footer(app);
        if (!footer.empty()) {
            out << "\n" << footer;
        }
        return out.str();
    }

private:
    std::string usage_;
    std::string text_;
};

const char toolUsage[] = "Usage: inkband VERB [options] [arguments]";
// Ends in two spaces because the Tool constructor appends the list of readable formats to the same
// line.
const char toolText[] = "See and check what goes to the printer, and print documents through the inkband\n"
                        "output stage.  ";
const char toolFooter[] = "'inkband VERB --help' for a verb.  '-' stands for standard input or output.\n"
                          "Exit status: 0 success, 1 error, 2 usage error.";

// The tool's command line: every verb's subcommand and how to run it.
struct Tool {
    // Owns the subcommands that the pointers in verbs refer to, so those pointers hold only as
    // long as the Tool lives.
    CLI::App app{"", "inkband"};
    std::vector<std::pair<CLI::App *, VerbRun>> verbs;

    Tool() {
        app.formatter(std::make_shared<HelpLayout>(toolUsage, toolText + frontend::documentFormatsRead(), 16));
        app.footer(toolFooter);
        // Declared before the verbs, which take the help flag over.
        app.set_help_flag("-h,--help", "this help");
        app.set_version_flag("-V,--version", std::string("inkband ") + INKBAND_VERSION + "\n" + frontend::documentFormatsRead(),
                             "the version and the formats this build reads");
        app.require_subcommand(1);
        for (const auto declare : {declareConfigs, declareEncode, declareInspect, declareRender, declareStats,
                                   declareReport, declareDemo}) {
            // A declare function returns only how to run the verb, so its subcommand is found by
            // position: with 3 subcommands before the call, the new one is at index 3. One that
            // adds no subcommand makes at() throw.
            const size_t before = app.get_subcommands({}).size();
            VerbRun run = declare(app);
            verbs.emplace_back(app.get_subcommands({}).at(before), std::move(run));
        }
    }

    CLI::App *verbNamed(const std::string &name) const {
        for (const auto &verb : verbs) {
            if (verb.first->get_name() == name) {
                return verb.first;
            }
        }
        return nullptr;
    }
};

// What is left over from the command line, said as what it is: options the
// verb does not know, operands it does not take.
std::string unexpectedText(const std::vector<std::string> &leftOver) {
    std::string text;
    for (const std::string &item : leftOver) {
        // A lone '-' means standard input or output, so it counts as an operand. Left over, "-x"
        // and "foo" give "unknown option -x; unexpected operand foo".
        const bool option = item.size() > 1 && item[0] == '-';
        text += (text.empty() ? "" : "; ") + std::string(option ? "unknown option " : "unexpected operand ") + item;
    }
    return text;
}

// Parses the command line and runs its verb.  `verb` is set as soon as the
// first argument names one; a usage error throws UsageError.
int parseAndRun(const Args &args, std::string &verb) {
    Tool tool;
    if (args.empty()) {
        throw UsageError("no verb given");
    }
    CLI::App *chosen = tool.verbNamed(args[0]);
    if (chosen != nullptr) {
        // Set before parsing, so that a usage error thrown from here on is reported with the
        // verb's own help command.
        verb = args[0];
    } else if (args[0] != "help" && args[0].rfind('-', 0) != 0) {
        throw UsageError("unknown verb '" + args[0] + "'");
    }
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // The first argument is the last item of the reversed list; there the word help becomes the
    // --help flag.
    if (args[0] == "help") {
        reversed.back() = "--help";
    }
    // CallForHelp, CallForVersion, RequiredError and ExtrasError all derive from ParseError, so
    // the handler for ParseError has to come last.
    try {
        tool.app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        std::fputs((chosen != nullptr ? chosen->help() : tool.app.help()).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion &version) {
        std::printf("%s\n", version.what());
        return 0;
    } catch (const CLI::RequiredError &error) {
        // Without a verb, whatever came instead of it.
        if (chosen == nullptr) {
            const std::vector<std::string> leftOver = tool.app.remaining(true);
            throw UsageError(leftOver.empty() ? "no verb given" : unexpectedText(leftOver));
        }
        throw UsageError(error.what());
    } catch (const CLI::ExtrasError &) {
        throw UsageError(unexpectedText(tool.app.remaining(true)));
    } catch (const CLI::ParseError &error) {
        throw UsageError(error.what());
    }
    // Done outside the try block, so that what the verb throws reaches the caller unchanged.
    for (const auto &[app, run] : tool.verbs) {
        if (app->parsed()) {
            return run();
        }
    }
    throw UsageError("no verb given");
}

// Puts the verb in front of the arguments and takes the same path as the whole tool, so its
// options are checked identically. Exceptions are not turned into a message or a status here.
int runVerb(const char *verb, const Args &args) {
    Args all{verb};
    all.insert(all.end(), args.begin(), args.end());
    std::string parsedVerb;
    return parseAndRun(all, parsedVerb);
}

// The check of --config: the message of findConfiguration's or
// configurationList's UsageError, or nothing for a known configuration.
std::string configurationProblem(const std::string &value, bool perPage) {
    // CLI11 takes an empty string as accepted and other text as the error message, hence the
    // exception is turned into its text.
    try {
        if (perPage) {
            (void)configurationList(value);
        } else {
            (void)findConfiguration(value);
        }
        return {};
    } catch (const UsageError &error) {
        return error.what();
    }
}

} // namespace

int runTool(const Args &args) {
    std::string verb;
    try {
        return parseAndRun(args, verb);
    } catch (const UsageError &error) {
        const std::string command = verb.empty() ? "inkband" : "inkband " + verb;
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", command.c_str(), error.what(), command.c_str());
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s\n", verb.empty() ? "inkband" : ("inkband " + verb).c_str(), error.what());
        return 1;
    }
}

int runConfigs(const Args &args) { return runVerb("configs", args); }
int runEncode(const Args &args) { return runVerb("encode", args); }
int runInspect(const Args &args) { return runVerb("inspect", args); }
int runRender(const Args &args) { return runVerb("render", args); }
int runStats(const Args &args) { return runVerb("stats", args); }
int runReport(const Args &args) { return runVerb("report", args); }
int runDemo(const Args &args) { return runVerb("demo", args); }

CLI::App &addVerb(CLI::App &tool, const VerbHelp &help) {
    CLI::App &verb = *tool.add_subcommand(help.name, help.summary);
    verb.formatter(std::make_shared<HelpLayout>(help.usage, help.text, 26));
    verb.group("Verbs");
    verb.footer(help.footer != nullptr ? help.footer : ""); // not the tool's
    return verb;
}

// CLI11 writes through the reference while parsing, so the caller's variable has to live as long
// as the subcommand. The same goes for the variables passed to the helpers below.
CLI::Option *addOutput(CLI::App &verb, std::string &output, const char *typeName, const std::string &description) {
    return verb.add_option("-o,--output", output, description)->type_name(typeName);
}

// The check looks the text up only to accept or refuse it; config keeps the text, and the verb has
// to look it up again. perPage is captured by value because the validator outlives this call.
CLI::Option *addConfig(CLI::App &verb, std::string &config, bool perPage, const std::string &description) {
    return verb.add_option("-c,--config", config, description)
        ->type_name(perPage ? "NAME[/NAME...]" : "NAME")
        ->check(CLI::Validator([perPage](const std::string &value) { return configurationProblem(value, perPage); },
                               ""));
}

CLI::Option *addStreamOperand(CLI::App &verb, std::string &path, const std::string &description) {
    return verb.add_option("FILE", path, description)->type_name("");
}

CLI::Option *addLenient(CLI::App &verb, bool &lenient) {
    return verb.add_flag("--lenient", lenient,
                         "accept what the decoder can still make sense of\n"
                         "(record counts, unfinished bands, unexpected\n"
                         "parameters)");
}

CLI::Option *addQuiet(CLI::App &verb, bool &quiet, const char *description) {
    return verb.add_flag("-q,--quiet", quiet, description);
}

CLI::Option *addJson(CLI::App &verb, bool &json, const char *description) {
    return verb.add_flag("--json", json, description);
}

} // namespace inkband::cli
