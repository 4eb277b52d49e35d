// The data behind `inkband report`: one stream (or two, compared) turned into
// the figures, preview images and command table that the report page shows,
// as one JSON document, and the self-contained HTML page around it.
#pragma once

#include <string>
#include <vector>

#include "cli_support.h"
#include "inkband/stream_decoder.hpp"

namespace inkband::cli {

struct ReportStream {
    std::string name;   // shown in the page (the file name)
    Bytes bytes;        // the whole stream
};

struct ReportOptions {
    std::string config;     // --config: NAME, or NAME/NAME/... one per page; empty: guessed per page
    bool strict = true;     // decode strictly (false: --lenient)
    int previewWidth = 800; // the widest a page preview gets, in pixels
    // Streams up to this size (together, when compared) are kept whole in
    // the page, for the bytes and line records of every band; larger ones
    // keep the first 64 bytes of each command.
    size_t embedLimit = size_t{8} << 20;
    // Pages drawn in full (preview, bands, their commands in the table); the
    // figures of the stream count every page, and the page says how many
    // were left out.  What the report holds grows with this, not with the
    // stream's pages.
    size_t fullPages = 100;
};

struct ReportResult {
    std::string html;
    std::vector<decode::DecodeResult> decoded; // per stream: its fault, and the pages and commands drawn in full
    bool identical = true;                    // compare: the two streams are the same bytes
};

// One stream: the single view; two: the compare view.
ReportResult buildReport(const std::vector<ReportStream> &streams, const ReportOptions &options);

// Standard base64 with padding.
std::string base64(const uint8_t *data, size_t size);

} // namespace inkband::cli
