// Fuzz target: the input is a CUPS raster stream, as a job would bring it to
// rastertoinkband.  It goes through the filter's whole body (libcups's
// header and pixel reading, the page plan, the unpacking of every colour
// order and depth, the output library), with the work bounded to 4096 raster
// lines.  Whatever the input, nothing may crash, and the bytes the filter
// sent must be a well-formed stream of exactly the pages it reports, ending
// at a page boundary: when the input is bad, the error comes after the last
// page was ended.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raster_job.h"
#include "inkband/stream_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t offset = 0;
    std::vector<uint8_t> stream;
    inkband::cupsfilter::FilterIo io;
    io.read = [&](uint8_t *buffer, size_t length) -> long {
        const size_t n = std::min(length, size - offset);
        std::memcpy(buffer, data + offset, n);
        offset += n;
        return static_cast<long>(n);
    };
    io.write = [&](const uint8_t *bytes, size_t length) {
        stream.insert(stream.end(), bytes, bytes + length);
        return true;
    };
    io.imagingThreads = 1;
    io.lineBudget = 4096;
    const inkband::cupsfilter::FilterResult result = inkband::cupsfilter::runRasterJob(io);

    inkband::decode::DecodeOptions options;
    options.keepLines = false;
    const inkband::decode::DecodeResult decoded = inkband::decode::decodeStream(stream, options);
    if (!decoded.ok || decoded.pages.size() != static_cast<size_t>(result.pages)) {
        std::fprintf(stderr, "the filter reported %d pages and sent %zu bytes that decode to %zu pages%s%s\n",
                     result.pages, stream.size(), decoded.pages.size(), decoded.ok ? "" : ": ",
                     decoded.error.c_str());
        std::abort();
    }
    return 0;
}
