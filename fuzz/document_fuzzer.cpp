// Fuzz target: the input is a document as a client sends it, read by the
// front ends' readers (JPEG, PNG, TIFF, PNM and PAM, PWG, CUPS and Apple
// raster), headers and rows.  Documents that a child process renders (PDF,
// PostScript, text) are left out.  Pages are read a band of rows at a time
// within a small memory budget, up to a bound of work per input.  Whatever
// the input, nothing may crash: a bad document is a Failure.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "documents.h"
#include "images.h"

namespace {

using namespace inkband::frontend;

bool readByHand(DocumentFormat format) {
    switch (format) {
    case DocumentFormat::jpeg:
    case DocumentFormat::png:
    case DocumentFormat::tiff:
    case DocumentFormat::pnm:
    case DocumentFormat::raster: return true;
    default: return false;
    }
}

// Samples read per input, across its pages.
constexpr size_t mostSamples = size_t{1} << 24;

void readDocument(const std::string &path) {
    DocumentOptions options;
    options.budget = size_t{64} << 20;
    std::unique_ptr<DocumentReader> reader = openDocument(path, "fuzz", options);
    size_t samples = 0;
    ImageHeader header;
    for (int page = 0; page < 8 && reader->next(header); ++page) {
        if (header.width <= 0 || header.height <= 0 || header.channels() < 1) {
            std::abort();
        }
        const size_t rowSamples = static_cast<size_t>(header.width) * static_cast<size_t>(header.channels());
        const size_t sampleBytes = header.maxval > 255 ? 2 : 1;
        const int band = static_cast<int>(std::clamp<size_t>(mostSamples / 16 / rowSamples, 1, 16));
        std::vector<uint8_t> rows(rowSamples * sampleBytes * static_cast<size_t>(band));
        for (int y = 0; y < header.height; y += band) {
            if (samples > mostSamples) {
                return; // enough work for one input: the rest of the page is left unread
            }
            const int count = std::min(band, header.height - y);
            reader->readRows(count, rows.data());
            samples += rowSamples * static_cast<size_t>(count);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!readByHand(sniffFormat(data, size))) {
        return 0;
    }
    // The reader opens a path, as the front ends hand it one: a file in memory.
    const int fd = memfd_create("document", 0);
    if (fd < 0) {
        return 0;
    }
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) {
            close(fd);
            return 0;
        }
        written += static_cast<size_t>(n);
    }
    try {
        readDocument("/proc/self/fd/" + std::to_string(fd));
    } catch (const std::exception &) {
        // A document the readers refuse.
    }
    close(fd);
    return 0;
}
