// What every verb of the command-line tool shares: its failures, reading and
// writing files or the standard streams ("-"), and a small option parser.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace inkband::cli {

using Bytes = std::vector<uint8_t>;

// A wrong command line: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Anything else that stops a verb: exit status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole file, or standard input for "-".
Bytes readInput(const std::string &path);
// Writes the bytes to the file, or to standard output for "-".
void writeOutput(const std::string &path, const Bytes &bytes);
void writeOutput(const std::string &path, const std::string &text);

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

// Parses a whole decimal integer within [low, high], or throws UsageError
// naming `what`.
long parseInteger(const std::string &text, long low, long high, const std::string &what);

// Whether progress may go to standard error as it happens.
bool standardErrorIsTerminal();

} // namespace inkband::cli
