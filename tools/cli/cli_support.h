// What every verb of the command-line tool shares: the front ends' failures
// and file helpers (tools/common), and a small option parser.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace inkband::cli {

// The front ends' shared vocabulary (failures, readers, the job hand-off)
// under the tool's own names.
using namespace inkband::frontend;

// Command-line arguments of one verb: options (with or without a value) and
// operands, in the forms "-o FILE", "--output FILE", "--output=FILE".
class Arguments {
public:
    Arguments(std::vector<std::string> args) : args_(std::move(args)) {}

    // Declares an option: names like {"-o", "--output"}; takesValue for those
    // that carry one.  Returns true once parse() has seen it.
    struct Option {
        std::vector<std::string> names;
        bool takesValue = false;
        bool seen = false;
        std::string value;
    };
    Option &option(std::vector<std::string> names, bool takesValue);
    // Splits the arguments; unknown options are usage errors.
    void parse();
    const std::vector<std::string> &operands() const { return operands_; }

private:
    std::vector<std::string> args_;
    std::vector<Option *> options_;
    std::vector<std::unique_ptr<Option>> owned_;
    std::vector<std::string> operands_;
};

} // namespace inkband::cli
