// Reading streams for the verbs that look at them.
#include <cstdio>

#include "verbs.h"

namespace inkband::cli {

// Reads a stream from a path and decodes it, and words the message for a malformed one, giving the
// fault's offset in decimal and hex.
std::string offsetText(size_t offset) {
    char text[64];
    std::snprintf(text, sizeof text, "offset %zu (0x%zx)", offset, offset);
    return text;
}

std::string faultText(const std::string &path, const decode::DecodeResult &result) {
    return (path == "-" ? std::string("standard input") : path) + ": malformed stream at " +
           offsetText(result.errorOffset) + ": " + result.error;
}

decode::DecodeResult decodeFile(const std::string &path, const decode::DecodeOptions &options, Bytes *bytes) {
    Bytes local = readInput(path);
    decode::DecodeResult result = decode::decodeStream(local.data(), local.size(), options);
    // Passing bytes turns off the throw: that caller gets the input even when malformed and must
    // check result.ok itself.
    if (bytes != nullptr) {
        *bytes = std::move(local);
    } else if (!result.ok) {
        throw Failure(faultText(path, result));
    }
    return result;
}

} // namespace inkband::cli
