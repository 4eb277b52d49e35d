// What the front ends share: their failures, and reading and writing files
// or the standard streams ("-").
#pragma once

#include <cstddef>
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

// A document that cannot be printed within the memory budget.  Its message
// says how much it would have needed.
struct BudgetExceeded : Failure {
    using Failure::Failure;
};

// The memory a reader or a page placement may hold beyond its rows in
// flight: an image held whole to be turned, an interlaced PNG, a
// progressive JPEG's coefficients, a TIFF's row of tiles.  1 GiB holds an A3
// page at 1200 dpi in 8-bit RGB (14031 x 19843 x 3 = 835 MB).
inline constexpr size_t defaultMemoryBudget = size_t{1} << 30;

// Throws BudgetExceeded naming `source` and `what` when `bytes` exceed
// `budget`.
void checkBudget(double bytes, size_t budget, const std::string &source, const std::string &what);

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

// The cores this process may run on (its affinity: taskset, cgroup CPU
// sets), at least one.
int usableCores();

} // namespace inkband::frontend
