// Fuzz target: the option words a client gives for a page's placement
// (media, print-scaling, orientation-requested), as the printer application
// and the tool take them, one word per line of the input.  A word is either
// taken or refused with a UsageError; a medium taken must make a sane page
// frame at every resolution the printers have.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "placement.h"

namespace {

using namespace inkband::frontend;

[[noreturn]] void fail(const char *what, int line) {
    std::fprintf(stderr, "option_fuzzer: check failed at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) fail(#condition, __LINE__);                                                                  \
    } while (0)

void word(const std::string &text) {
    try {
        const Media media = parseMedia(text);
        CHECK(media.width >= 1000 && media.height >= 1000 && media.width <= 200000 && media.height <= 200000);
        for (const int resolution : {300, 600, 1200}) {
            const PageFrame frame = frameFor(media, resolution);
            CHECK(frame.width > 0 && frame.height > 0);
            CHECK(frame.left >= 0 && frame.right >= 0 && frame.top >= 0 && frame.bottom >= 0);
            CHECK(frame.left + frame.right <= frame.width && frame.top + frame.bottom <= frame.height);
        }
    } catch (const UsageError &) {
    }
    try {
        parseScaling(text);
    } catch (const UsageError &) {
    }
    try {
        parseOrientation(text);
    } catch (const UsageError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t from = 0;
    while (from <= input.size()) {
        size_t end = input.find('\n', from);
        if (end == std::string::npos) {
            end = input.size();
        }
        word(input.substr(from, end - from));
        from = end + 1;
    }
    return 0;
}
