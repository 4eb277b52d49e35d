/*
 * Reads and writes whole files, with "-" standing for the standard streams, checks a memory need
 * against its budget, parses bounded integers and queries the terminal and processors. Failed
 * checks and transfers throw with a message ready to show, so callers test no status.
 */
#include "support.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace inkband::frontend {

void checkBudget(double bytes, size_t budget, const std::string &source, const std::string &what) {
    // The need is a double, so a huge estimate compares as too large instead of wrapping; a need
    // equal to the budget passes.
    if (bytes > static_cast<double>(budget)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s would need %.0f MB, more than the memory budget of %.0f MB", what.c_str(),
                      bytes / 1e6, static_cast<double>(budget) / 1e6);
        throw BudgetExceeded(source + ": " + text);
    }
}

Bytes readInput(const std::string &path) {
    if (path == "-") {
        Bytes bytes;
        char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        // fread gives 0 both at the end of input and on an error; only ferror tells them apart.
        if (std::ferror(stdin)) {
            throw Failure("cannot read standard input");
        }
        return bytes;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Failure("cannot open " + path + ": " + std::strerror(errno));
    }
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw Failure("cannot read " + path);
    }
    return bytes;
}

void writeOutput(const std::string &path, const Bytes &bytes) {
    if (path == "-") {
        // The flush brings out errors that fwrite's buffering would hide until exit.
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            throw Failure("cannot write standard output");
        }
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw Failure("cannot create " + path + ": " + std::strerror(errno));
    }
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream, so the test after it also catches a late failure such as a full
    // disk.
    out.close();
    if (!out) {
        throw Failure("cannot write " + path);
    }
}

void writeOutput(const std::string &path, const std::string &text) {
    writeOutput(path, Bytes(text.begin(), text.end()));
}

long parseInteger(const std::string &text, long low, long high, const std::string &what) {
    // strtol reports overflow through errno but never clears it, so a stale value would reject
    // good text.
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // For 1 to 10, "12x" fails at the x and "11" by range; empty text leaves end at the
    // terminator, hence its own test.
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
        throw UsageError(what + " must be a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    }
    return value;
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

int usableCores() {
    cpu_set_t cores;
    // The affinity mask counts processors this process may run on, not those installed; the result
    // is at least 1.
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
    return CPU_COUNT(&cores) > 0 ? CPU_COUNT(&cores) : 1;
}

} // namespace inkband::frontend
