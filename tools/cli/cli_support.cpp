/*
 * Matches command-line arguments against declared options and collects the rest as operands.
 * Options have to be declared before parse runs, which then records each value and a seen mark in
 * them; a bad command line ends in a UsageError.
 */
#include "cli_support.h"

namespace inkband::cli {

Arguments::Option &Arguments::option(std::vector<std::string> names, bool takesValue) {
    // Each option has its own allocation, so the returned reference stays valid when later
    // declarations make the vector grow.
    owned_.push_back(std::make_unique<Option>());
    owned_.back()->names = std::move(names);
    owned_.back()->takesValue = takesValue;
    options_.push_back(owned_.back().get());
    return *owned_.back();
}

void Arguments::parse() {
    bool onlyOperands = false;
    for (size_t i = 0; i < args_.size(); ++i) {
        const std::string &arg = args_[i];
        if (onlyOperands || arg == "-" || arg.empty() || arg[0] != '-') {
            operands_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyOperands = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        // Only names with two dashes are split at "=": "--config=T1" gives the value T1, while
        // "-c=T1" is looked up whole.
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        Option *found = nullptr;
        for (Option *candidate : options_) {
            for (const std::string &known : candidate->names) {
                if (known == name) {
                    found = candidate;
                }
            }
        }
        if (found == nullptr) {
            throw UsageError("unknown option " + name);
        }
        if (found->takesValue) {
            if (!inlineValue) {
                if (i + 1 >= args_.size()) {
                    throw UsageError("option " + name + " needs a value");
                }
                // Takes the next argument as it is, even one that starts with a dash.
                value = args_[++i];
            }
            found->value = value;
        } else if (inlineValue) {
            throw UsageError("option " + name + " takes no value");
        }
        found->seen = true;
    }
}

} // namespace inkband::cli
