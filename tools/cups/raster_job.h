// The body of the rastertoinkband filter: reads CUPS raster pages through
// libcups, takes each page's configuration from its header, and sends every
// line through the output library.  Input, output, messages and the cancel
// flag come from the caller, so that the filter's main, the tests and the
// fuzz target run the same code.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace inkband::cupsfilter {

struct FilterIo {
    // Reads up to `length` raster bytes; returns the count, 0 at the end, -1
    // on an error.
    std::function<long(uint8_t *buffer, size_t length)> read;
    // The whole raster, when the caller holds it in memory (a mapped print
    // file): read from here instead, without `read` and without the
    // read-ahead's copy.  It must stay unchanged while the job runs.
    const uint8_t *input = nullptr;
    size_t inputSize = 0;
    // Writes printer bytes; false when they cannot be written.
    std::function<bool(const uint8_t *data, size_t length)> write;
    // One message line for the scheduler: "INFO: ...", "PAGE: 1 1",
    // "ERROR: ...", "DEBUG: ..." (no newline).
    std::function<void(const std::string &line)> message;
    // Set (by the SIGTERM handler) when the job is cancelled; checked before
    // every line.
    const volatile std::sig_atomic_t *cancelled = nullptr;
    // Worker threads of the imaging library; 0: the machine's cores.
    int imagingThreads = 0;
    // Raster lines to read in all before the job ends as if cancelled; -1
    // without limit.  The fuzz target bounds its work with it.
    int64_t lineBudget = -1;
    // A planar page's first colours are held until its last colour comes:
    // in memory up to planarMemoryBudget bytes, then in an unlinked file in
    // spoolDirectory up to planarSpoolBudget bytes more; a page that
    // declares more is refused.  The defaults hold a 1200 dpi A3 page of
    // 16-bit CMYK.
    uint64_t planarMemoryBudget = uint64_t{256} << 20;
    uint64_t planarSpoolBudget = uint64_t{4} << 30;
    std::string spoolDirectory = "/tmp";
};

struct FilterResult {
    int exitStatus = 0;     // 0 success or cancelled, 1 failure
    int pages = 0;          // pages sent whole (a page cut short by an error or a cancel counts too)
    bool cancelled = false;
};

FilterResult runRasterJob(const FilterIo &io);

} // namespace inkband::cupsfilter
