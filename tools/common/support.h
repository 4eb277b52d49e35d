// What the front ends share: their failures, and reading and writing files
// or the standard streams ("-").
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace inkband::frontend {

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

// Parses a whole decimal integer within [low, high], or throws UsageError
// naming `what`.
long parseInteger(const std::string &text, long low, long high, const std::string &what);

// Whether progress may go to standard error as it happens.
bool standardErrorIsTerminal();

} // namespace inkband::frontend
