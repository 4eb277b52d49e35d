/*
 * Decodes one or more band-and-plane print streams and renders them as a single HTML page with all
 * its data embedded as JSON. buildReport drives the work. readStream decodes page by page, keeps
 * the first pages with their commands and picks a configuration for each, then bandsOf groups the
 * commands into bands and viewOf adds the pixel levels up in a preview grid. streamJson and, for
 * two streams, compareJson turn these into JSON, which goes into the template. Bands refer to
 * commands by index, so a decode result must stay unchanged until the JSON is built. Every stream
 * has to be read before any grid is made, since pages at the same position share a width.
 */
#include "report_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <set>

#include "configs.h"
#include "images.h"
#include "render.h"
#include "report_assets.h"
#include "verbs.h"

namespace inkband::cli {
namespace {

using nlohmann::json;

// Under planeMode 4 inputPlanes is not consulted. In the other modes the index counts output
// planes but is used on inputPlanes, so the two lists must run in the same order.
int bitsOf(const Configuration &config, size_t plane) {
    return config.planeMode == 4 ? 4 : config.inputPlanes[plane].bits;
}

// The level a plane's value counts as full ink, for coverage figures (as in
// `inkband stats`): levels - 1, and 12 and 13 for the two sets of the
// six-plane layout.
double fullLevel(const Configuration &config, size_t plane) {
    // Divides a level total to give coverage: with 4 levels full ink is 3, so a page whose pixels
    // are all at level 2 has a coverage of 0.667.
    return config.planeMode == 4 ? (plane < 3 ? 12.0 : 13.0) : config.inputPlanes[plane].levels - 1;
}

// Sum of the pixel levels packed in a byte, and how many of them are not 0.
struct ByteTables {
    // The first index is the bits per pixel, so that callers need no mapping. Only rows 1, 2 and 4
    // are filled, and the others stay zero.
    std::array<std::array<uint16_t, 256>, 5> levelSum{};
    std::array<std::array<uint8_t, 256>, 5> inked{};
    ByteTables() {
        for (int bits : {1, 2, 4}) {
            const int perByte = 8 / bits;
            const int mask = (1 << bits) - 1;
            for (int value = 0; value < 256; ++value) {
                for (int k = 0; k < perByte; ++k) {
                    // The leftmost pixel sits in the highest bits. With 2 bits, 0x1B splits into
                    // levels 0, 1, 2 and 3, which gives a level sum of 6 and 3 inked pixels.
                    const int level = (value >> (8 - bits * (k + 1))) & mask;
                    levelSum[static_cast<size_t>(bits)][static_cast<size_t>(value)] += static_cast<uint16_t>(level);
                    inked[static_cast<size_t>(bits)][static_cast<size_t>(value)] += level != 0 ? 1 : 0;
                }
            }
        }
    }
};

const ByteTables &byteTables() {
    // Built once, on the first call, and shared by every page after that.
    static const ByteTables tables;
    return tables;
}

// Walks a line record: run(x, value, count) for each run of a byte that is
// not zero, literal(x, bytes, count) for each literal, x being the line byte
// where it starts.  Stops at the terminator or at the end of the bytes.
template <typename Run, typename Literal>
void walkRecord(const uint8_t *record, size_t size, Run &&run, Literal &&literal) {
    // `at` counts packed bytes in the record and `x` unpacked bytes in the line. The two advance
    // by different amounts, and only `x` is handed to the callbacks.
    size_t at = 0;
    size_t x = 0;
    while (at < size) {
        // Below 0x80 a code is followed by code + 1 literal bytes, above it by one byte to repeat
        // 257 - code times. The record 02 11 22 33 FE 55 80 gives a literal of 3 bytes at x 0, a
        // run of three 0x55 at x 3, then the end.
        const uint8_t code = record[at];
        if (code == 0x80) {
            return;
        }
        if (code < 0x80) {
            // A literal cut short by the end of the record is trimmed to the bytes present. The
            // subtraction cannot wrap, because `at` is below size here.
            const size_t count = std::min<size_t>(code + 1u, size - at - 1);
            literal(x, record + at + 1, count);
            x += count;
            at += 1 + count;
        } else {
            // A run code in the last byte has no value to repeat, so the walk ends without a
            // callback.
            if (at + 1 >= size) {
                return;
            }
            const size_t count = 257u - code;
            // Blank runs cost no callback but still move x on, otherwise all that follows would
            // land too far left. Zeros inside a literal are passed on as they are.
            if (record[at + 1] != 0) {
                run(x, record[at + 1], count);
            }
            x += count;
            at += 2;
        }
    }
}

// The decoded bytes of one line record (as the decoder reads it).
std::vector<uint8_t> recordLine(const Bytes &stream, const decode::RecordInfo &record) {
    // The position of a fault is dropped, so the caller gets whatever the decoder put in the line
    // and no sign that the record was bad.
    std::vector<uint8_t> line;
    size_t faultAt = 0;
    decode::decodeRecord(stream.data() + record.offset, record.length, &line, &faultAt);
    return line;
}

// A sent band of a page: the commands that make it up.
struct BandInfo {
    int64_t band = 0;
    size_t first = 0; // first command: a plane set right before the band data, or the first band data
    size_t last = 0;  // its last band data command
    std::vector<size_t> data; // the band data commands, in plane order
    std::string set;          // letters of the plane set in force
    // Lengths of the band data commands, plus that of the plane set command when `first` points to
    // it.
    uint64_t bytes = 0;
    int inkedMask = 0; // bit i: the i-th plane of the set has records
};

// byNumber holds positions in `bands`, not pointers, so its entries stay valid while the vector
// grows.
struct PageBands {
    std::vector<BandInfo> bands; // in stream order
    std::map<int64_t, size_t> byNumber;
};

// One pass in stream order that carries the plane set along. The indices stored in each BandInfo
// refer to result.commands and mean nothing without that same vector.
std::vector<PageBands> bandsOf(const decode::DecodeResult &result) {
    std::vector<PageBands> pages(result.pages.size());
    std::string set;
    size_t setCommand = SIZE_MAX;
    for (size_t i = 0; i < result.commands.size(); ++i) {
        const decode::Command &command = result.commands[i];
        if (command.letter == 'L') {
            // The set stays in force until the next 'L', across bands and pages alike, so it is
            // never reset at a page's start.
            set.assign(command.params.begin(), command.params.end());
            setCommand = i;
            continue;
        }
        // Band data outside the kept pages has no entry to go to and is passed over.
        if (command.letter != 'F' || command.page < 0 || static_cast<size_t>(command.page) >= pages.size()) {
            continue;
        }
        PageBands &page = pages[static_cast<size_t>(command.page)];
        // Data for a band number already seen on the page joins the existing entry, even if other
        // bands came between. That entry keeps its first plane set, while `last` moves on.
        auto found = page.byNumber.find(command.band);
        if (found == page.byNumber.end()) {
            BandInfo band;
            band.band = command.band;
            band.first = setCommand + 1 == i ? setCommand : i;
            band.set = set;
            // A plane set counts toward a band only when it comes directly before the band's first
            // data. With the set at command 7 and data at 8 to 11, the band spans 7 to 11 and
            // includes the set's bytes.
            if (band.first != i) {
                band.bytes += result.commands[band.first].length;
            }
            found = page.byNumber.emplace(command.band, page.bands.size()).first;
            page.bands.push_back(std::move(band));
        }
        BandInfo &band = page.bands[found->second];
        band.last = i;
        band.data.push_back(i);
        band.bytes += command.length;
        // A plane sent without records leaves its bit clear, so a band whose planes are all empty
        // has mask 0. Records in planes 0 and 2 give 5. The limit of 16 keeps the shift well
        // inside an int.
        if (!command.records.empty() && command.planeIndex >= 0 && command.planeIndex < 16) {
            band.inkedMask |= 1 << command.planeIndex;
        }
    }
    return pages;
}

// What a page of the report holds besides its figures: the preview grid.
struct PageView {
    Configuration config;
    int width = 0;  // pixels
    int height = 0; // lines
    // Always a power of two, as scaleFor only doubles it. viewOf relies on this to find cells by
    // shifting.
    int scale = 1;  // page pixels per preview pixel, each way
    int cellsX = 0, cellsY = 0;
    // Cell (cx, cy) is at cy * cellsX + cx. With a single stream buildReport empties this once the
    // preview is made, so it can't be read after that.
    std::vector<std::vector<uint32_t>> sums; // per output plane of the configuration: level sums per cell
    // Totals over the whole page, one entry per output plane: the sum of the levels, and the
    // number of pixels whose level is not 0.
    std::vector<uint64_t> levelTotal, inkedTotal;
    std::vector<uint64_t> dataBytes;
};

// Finds the smallest power of two that brings the page within previewWidth cells across and four
// times that down. A page of 5000 by 7000 with a previewWidth of 800 goes 1, 2, 4, 8 and ends at
// 625 by 875 cells. previewWidth must be at least 1, since a page that is not empty never rounds
// down to 0 cells.
int scaleFor(int width, int height, int previewWidth) {
    int scale = 1;
    while ((width + scale - 1) / scale > previewWidth || (height + scale - 1) / scale > previewWidth * 4) {
        scale *= 2;
    }
    return scale;
}

// A letter that the configuration lacks gives outputLetters.size(), so the caller must check the
// result before using it as an index.
size_t planeOf(const Configuration &config, uint8_t letter) {
    const auto found = std::find(config.outputLetters.begin(), config.outputLetters.end(), letter);
    return static_cast<size_t>(found - config.outputLetters.begin());
}

// Adds the levels up straight from the packed records, without unpacking whole lines. The work
// thus follows the size of the packed data rather than the page's area, as long as a cell holds
// whole bytes.
PageView viewOf(const decode::DecodeResult &result, const Bytes &stream, size_t index, const Configuration &config,
                const ReportOptions &options, int minimumWidth) {
    const decode::DecodedPage &page = result.pages[index];
    PageView view;
    view.config = config;
    // A page narrower than minimumWidth is widened with blank pixels. They count as page area, so
    // its coverage figures fall accordingly.
    view.width = std::max(pageWidth(page, config), minimumWidth);
    view.height = static_cast<int>(page.lineCount);
    view.scale = scaleFor(view.width, view.height, options.previewWidth);
    // Rounded up, so the last column and row of cells may cover fewer pixels than the others.
    // previewRgb allows for that.
    view.cellsX = (view.width + view.scale - 1) / view.scale;
    view.cellsY = (view.height + view.scale - 1) / view.scale;
    const size_t planes = config.outputLetters.size();
    view.sums.assign(planes, std::vector<uint32_t>(static_cast<size_t>(view.cellsX) * static_cast<size_t>(view.cellsY)));
    view.levelTotal.assign(planes, 0);
    view.inkedTotal.assign(planes, 0);
    view.dataBytes.assign(planes, 0);
    const ByteTables &tables = byteTables();
    for (const decode::Command &command : result.commands) {
        if (command.letter != 'F' || command.page != static_cast<int>(index)) {
            continue;
        }
        const size_t p = planeOf(config, command.plane);
        if (p >= planes) {
            continue; // a plane the configuration does not have (only with --config)
        }
        // Counted before any cropping, so this includes the bytes of lines and columns that fall
        // outside the page.
        view.dataBytes[p] += command.length;
        const int bits = bitsOf(config, p);
        const int perByte = 8 / bits;
        const auto &levelSum = tables.levelSum[static_cast<size_t>(bits)];
        const auto &inked = tables.inked[static_cast<size_t>(bits)];
        // Line bytes that hold pixels of the page, rounded up: 1001 pixels at 4 per byte need 251.
        // Anything a record holds beyond this is cropped.
        const size_t lineBytes = (static_cast<size_t>(view.width) + static_cast<size_t>(perByte) - 1) /
                                 static_cast<size_t>(perByte);
        std::vector<uint32_t> &sums = view.sums[p];
        uint64_t &levelTotal = view.levelTotal[p];
        uint64_t &inkedTotal = view.inkedTotal[p];
        // With whole bytes in a cell, the cell of line byte x is x >> cellShift
        // (scale and pixels per byte are powers of two).
        const bool wholeBytes = view.scale >= perByte;
        int cellShift = 0;
        // Finds the shift for which perByte << cellShift equals the scale. At scale 8 with 4
        // pixels per byte it is 1, so line bytes 6 and 7 both belong to cell 3.
        while (wholeBytes && (perByte << cellShift) < view.scale) {
            ++cellShift;
        }
        const int mask = (1 << bits) - 1;
        for (size_t r = 0; r < command.records.size(); ++r) {
            const int64_t y = command.band * page.bandHeight + static_cast<int64_t>(r);
            if (y < 0 || y >= view.height) {
                continue;
            }
            uint32_t *row = sums.data() + static_cast<size_t>(y / view.scale) * static_cast<size_t>(view.cellsX);
            const decode::RecordInfo &record = command.records[r];
            // Adds one byte's levels to the cells of its pixels.
            const auto addPixels = [&](size_t x, uint8_t value) {
                for (int k = 0; k < perByte; ++k) {
                    const size_t pixel = x * static_cast<size_t>(perByte) + static_cast<size_t>(k);
                    // The last byte of a line can hold pixels beyond the width. Without this test
                    // they could be added to the first cell of the next row.
                    if (pixel < static_cast<size_t>(view.width)) {
                        row[pixel / static_cast<size_t>(view.scale)] +=
                            static_cast<uint32_t>((value >> (8 - bits * (k + 1))) & mask);
                    }
                }
            };
            const auto run = [&](size_t x, uint8_t value, size_t count) {
                const size_t end = std::min(x + count, lineBytes);
                // A run can start beyond the cropped line, and then end - x would wrap round to a
                // huge unsigned count.
                if (x >= end) {
                    return;
                }
                // One multiplication covers the whole run, however the cells divide it below.
                levelTotal += uint64_t{levelSum[value]} * (end - x);
                inkedTotal += uint64_t{inked[value]} * (end - x);
                if (!wholeBytes) {
                    for (; x < end; ++x) {
                        addPixels(x, value);
                    }
                    return;
                }
                // Cuts the run at cell borders and adds one product per cell. With cellShift 1, a
                // run over bytes 3 to 7 adds one byte to cell 1, two to cell 2 and two to cell 3.
                while (x < end) {
                    const size_t cell = x >> cellShift;
                    const size_t stop = std::min(end, (cell + 1) << cellShift);
                    row[cell] += static_cast<uint32_t>(levelSum[value] * (stop - x));
                    x = stop;
                }
            };
            const auto literal = [&](size_t x, const uint8_t *bytes, size_t count) {
                // No early return is needed as in `run`: when the literal starts beyond the line,
                // the loop below has nothing to do.
                const size_t end = std::min(x + count, lineBytes);
                for (; x < end; ++x, ++bytes) {
                    const uint8_t value = *bytes;
                    levelTotal += levelSum[value];
                    inkedTotal += inked[value];
                    if (wholeBytes) {
                        row[x >> cellShift] += levelSum[value];
                    } else {
                        addPixels(x, value);
                    }
                }
            };
            walkRecord(stream.data() + record.offset, record.length, run, literal);
        }
    }
    return view;
}

// The colour of every preview pixel: each plane's mean coverage filters white
// light as in `inkband render`'s preview (C the red, M the green, Y the blue,
// K all three; the six-plane layout adds both sets of a colour, out of 25).
std::vector<uint8_t> previewRgb(const PageView &view) {
    const Configuration &config = view.config;
    const size_t cells = static_cast<size_t>(view.cellsX) * static_cast<size_t>(view.cellsY);
    std::vector<uint8_t> rgb(cells * 3);
    const size_t planes = config.outputLetters.size();
    std::vector<double> full(planes);
    for (size_t p = 0; p < planes; ++p) {
        // The 25 is the 12 and 13 of the two sets taken together, because the cell sums of both
        // are added before the division.
        full[p] = config.planeMode == 4 ? 25.0 : config.inputPlanes[p].levels - 1;
    }
    for (int cy = 0; cy < view.cellsY; ++cy) {
        // Cells at the bottom and right edges are averaged over the pixels they really hold.
        // Dividing by the full square would make the page's edges look too light.
        const int rows = std::min(view.scale, view.height - cy * view.scale);
        for (int cx = 0; cx < view.cellsX; ++cx) {
            const int columns = std::min(view.scale, view.width - cx * view.scale);
            const double pixels = static_cast<double>(rows) * columns;
            const size_t cell = static_cast<size_t>(cy) * static_cast<size_t>(view.cellsX) + static_cast<size_t>(cx);
            // Starts as white paper, and each plane multiplies what is left. A cell with C at 0.5
            // and K at 0.2 keeps 0.5 * 0.8 = 0.4 of the red and 0.8 of the green and blue, which
            // gives the colour 102, 204, 204.
            double light[3] = {1, 1, 1};
            if (config.planeMode == 4) {
                for (size_t p = 0; p < 3; ++p) {
                    // Relies on the order of the output planes: 0 to 2 filter red, green and blue,
                    // and 3 to 5 are the second set in the same order. The limit of 1 matters
                    // because two 4-bit levels can add up to 30, above the 25 taken as full.
                    light[p] *= 1.0 - std::min(1.0, (view.sums[p][cell] + view.sums[p + 3][cell]) / (full[p] * pixels));
                }
            } else {
                for (size_t p = 0; p < planes; ++p) {
                    const double coverage = std::min(1.0, view.sums[p][cell] / (full[p] * pixels));
                    // Drops the top bit, so that a letter which has it set filters like its plain
                    // form.
                    const uint8_t letter = config.outputLetters[p] & 0x7F;
                    const bool filters[3] = {letter == 'C' || letter == 'K', letter == 'M' || letter == 'K',
                                             letter == 'Y' || letter == 'K'};
                    for (int c = 0; c < 3; ++c) {
                        light[c] *= filters[c] ? 1.0 - coverage : 1.0;
                    }
                }
            }
            for (size_t c = 0; c < 3; ++c) {
                // The light stays between 0 and 1, so the rounded value fits a byte.
                rgb[cell * 3 + c] = static_cast<uint8_t>(std::lround(light[c] * 255.0));
            }
        }
    }
    return rgb;
}

// The image travels inside the page itself, so the report needs no files beside it. rgb must hold
// three bytes per pixel, row by row.
std::string pngDataUri(int width, int height, const std::vector<uint8_t> &rgb) {
    const Bytes png = writeRgbPng(width, height, rgb);
    return "data:image/png;base64," + base64(png.data(), png.size());
}

std::string lettersText(const std::string &letters) {
    std::string text;
    for (char letter : letters) {
        // The cast matters for letters above 0x7F, which would be negative where char is signed.
        text += decode::planeName(static_cast<uint8_t>(letter));
    }
    return text;
}

// Builds one array per field instead of one object per command, which avoids repeating the keys
// for thousands of commands. Entry i of every column, and character i of `letters`, describe the
// same command, so each pass must add to all of them.
json commandTable(const decode::DecodeResult &result) {
    json offset = json::array(), length = json::array(), page = json::array(), band = json::array(),
         plane = json::array(), skip = json::array(), records = json::array();
    std::string letters;
    for (const decode::Command &command : result.commands) {
        offset.push_back(command.offset);
        length.push_back(command.length);
        letters += command.letter;
        page.push_back(command.page);
        band.push_back(command.band);
        plane.push_back(command.plane);
        skip.push_back(command.skipCount);
        records.push_back(command.records.size());
    }
    return {{"offset", offset}, {"length", length}, {"letter", letters}, {"page", page},   {"band", band},
            {"plane", plane},   {"skip", skip},     {"records", records}};
}

// Bytes of each command kept when the stream is too large to keep whole.
constexpr size_t headLength = 64;

// The figures of a whole stream, drawn pages and the others alike.
struct StreamTotals {
    // Keyed by command letter and filled from every command of the stream, whether or not it is
    // kept.
    std::map<char, std::pair<int64_t, uint64_t>> kinds; // count, bytes
    int64_t sent = 0, skipped = 0;
    // Of the pages not drawn: their raw planes and band data bytes per plane.
    uint64_t rawLeft = 0;
    // Keyed by plane name, as in streamJson, which starts from this map and adds the drawn pages
    // to it.
    std::map<std::string, uint64_t> planeBytesLeft;
};

// Everything known about one stream. The vectors marked per page, like `bands` and `pages`, are
// indexed by drawn page and must stay in step with result.pages.
struct StreamView {
    // Borrowed from the caller's list, which must outlive the view: the command and record offsets
    // point into these bytes.
    const ReportStream *stream = nullptr;
    decode::DecodeResult result; // the pages drawn in full, and their commands
    StreamTotals totals;
    std::unique_ptr<PageChoices> tally; // every page's
    std::vector<Configuration> configs; // per page
    std::vector<ConfigurationChoice> choices; // per page
    std::vector<PageBands> bands;
    std::vector<PageView> pages;
    std::vector<std::string> previews; // the drawn pages' preview PNGs, once made
};

// The stream read a page at a time: the pages drawn in full kept with
// their commands, every page counted into the totals and the choices.  The
// pages left out are read once more for their share of the raw planes and
// of the bytes per plane, under the configuration each is read under, which
// depends on all pages.
void readStream(StreamView &view, decode::DecodeOptions decoding, const ReportOptions &options) {
    // The first pass has to finish before any configuration is chosen, because the tally needs to
    // have seen every page. Only then can a second pass measure the pages left out.
    const Bytes &bytes = view.stream->bytes;
    view.tally = std::make_unique<PageChoices>(options.config);
    // The decoder itself keeps nothing, so memory depends on the drawn pages and not on the length
    // of the stream. What is wanted is copied in the two sinks.
    decoding.keepLines = false;
    decoding.keepCommands = false;
    decoding.keepPages = false;
    decode::DecodeResult &kept = view.result;
    StreamTotals &totals = view.totals;
    size_t pagesSeen = 0;
    decoding.sink.command = [&](const decode::Command &command, const decode::DecodedPage *) {
        totals.kinds[command.letter].first += 1;
        totals.kinds[command.letter].second += command.length;
        // A command outside any page has no page number to go by. It is kept as long as fewer than
        // fullPages pages have been completed.
        const bool drawn = command.page >= 0 ? static_cast<size_t>(command.page) < options.fullPages
                                             : pagesSeen < options.fullPages;
        if (drawn) {
            kept.commands.push_back(command);
        }
    };
    decoding.sink.page = [&](size_t index, const decode::DecodedPage &page) {
        // Done for the pages left out too, as they help to settle the configuration of those that
        // are drawn.
        view.tally->see(index, page);
        totals.sent += page.bandsSent;
        totals.skipped += page.bandsSkipped;
        pagesSeen = index + 1;
        if (index < options.fullPages) {
            kept.pages.push_back(page);
        }
    };
    const decode::DecodeResult whole = decode::decodeStream(bytes.data(), bytes.size(), decoding);
    // The outcome and counts are those of the whole stream, while `pages` and `commands` hold the
    // kept part. A pageCount above pages.size() is how later code knows that pages were left out.
    kept.ok = whole.ok;
    kept.errorOffset = whole.errorOffset;
    kept.error = whole.error;
    kept.commandCount = whole.commandCount;
    kept.pageCount = whole.pageCount;
    for (size_t index = 0; index < kept.pages.size(); ++index) {
        view.choices.push_back(view.tally->choiceFor(index, kept.pages[index]));
    }
    view.configs = configurationsOf(view.choices);
    // With every page drawn, streamJson gets all its figures from the page views and a second
    // decode would add nothing.
    if (whole.pageCount <= kept.pages.size()) {
        return;
    }
    // Filled by the command sink, then read and emptied by the page sink. This works because the
    // decoder reports a page's commands before the page itself.
    std::map<uint8_t, uint64_t> dataBytes; // of the open page, per plane letter
    decoding.sink.command = [&](const decode::Command &command, const decode::DecodedPage *) {
        if (command.letter == 'F' && command.page >= 0 && static_cast<size_t>(command.page) >= options.fullPages) {
            dataBytes[command.plane] += command.length;
        }
    };
    decoding.sink.page = [&](size_t index, const decode::DecodedPage &page) {
        if (index < options.fullPages) {
            return;
        }
        const Configuration config = view.tally->choiceFor(index, page).used;
        const uint64_t width = static_cast<uint64_t>(pageWidth(page, config));
        for (size_t p = 0; p < config.outputLetters.size(); ++p) {
            const uint8_t letter = config.outputLetters[p];
            // A plane the configuration has but the page never used adds nothing to the raw size.
            if (page.planes.count(letter) == 0) {
                continue;
            }
            // Each line is rounded up to whole bytes before multiplying: 1001 pixels at 2 bits are
            // 2002 bits, so 251 bytes a line.
            totals.rawLeft += (width * static_cast<uint64_t>(bitsOf(config, p)) + 7) / 8 *
                              static_cast<uint64_t>(page.lineCount);
            totals.planeBytesLeft[decode::planeName(letter)] += dataBytes[letter];
        }
        // Without this the next page would count these bytes again.
        dataBytes.clear();
    };
    // Run only for its sinks, since the outcome was already taken from the first pass.
    decode::decodeStream(bytes.data(), bytes.size(), decoding);
}

// Needs a finished view, with its bands and page views in place. buildReport passes an embedLimit
// of either SIZE_MAX or 0, so the choice made for all streams together applies here.
json streamJson(const StreamView &view, size_t embedLimit) {
    const decode::DecodeResult &result = view.result;
    const Bytes &bytes = view.stream->bytes;
    json doc;
    doc["name"] = view.stream->name;
    doc["size"] = bytes.size();
    // The whole stream when it fits the limit, else the first bytes of each
    // command (what the hex columns show).
    if (result.pageCount > result.pages.size()) {
        // Not every page is drawn: how many there are.
        doc["pageCount"] = result.pageCount;
        doc["commandCount"] = result.commandCount;
    }
    if (bytes.size() <= embedLimit) {
        doc["bytes"] = base64(bytes.data(), bytes.size());
    } else {
        std::string heads;
        // The heads are joined without separators, each as long as the smaller of the command's
        // length and headLength. Commands of 10, 200 and 30 bytes start at 0, 10 and 74.
        for (const decode::Command &command : result.commands) {
            heads.append(bytes.begin() + static_cast<std::ptrdiff_t>(command.offset),
                         bytes.begin() + static_cast<std::ptrdiff_t>(command.offset + std::min(command.length, headLength)));
        }
        doc["bytes"] = nullptr;
        doc["heads"] = base64(reinterpret_cast<const uint8_t *>(heads.data()), heads.size());
    }
    doc["headLength"] = headLength;
    // The bytes around the fault (or the end).
    const size_t around = result.ok ? bytes.size() : result.errorOffset;
    // Up to 16 bytes on each side, cut at the stream's ends: a fault at 100 shows bytes 84 to 115.
    // `from` is sent too, so that the bytes can be given their offsets.
    const size_t from = around > 16 ? around - 16 : 0;
    const size_t to = std::min(bytes.size(), around + 16);
    doc["window"] = {{"from", from}, {"data", base64(bytes.data() + from, to > from ? to - from : 0)}};
    doc["ok"] = result.ok;
    doc["fault"] = result.ok ? json(nullptr) : json{{"offset", result.errorOffset}, {"message", result.error}};
    doc["commands"] = commandTable(result);
    doc["configAmbiguous"] = view.tally->ambiguous();
    doc["configNotes"] = choiceLines(view.choices, true);

    // Fixes the order of the list. A letter not named here is left out of it, even if the totals
    // counted it.
    const char order[] = {'b', 'I', 'J', 'L', 'e', 'F', '\f'};
    // A copy, because kinds[letter] adds an entry for a letter that was not seen. Such kinds are
    // listed with a count of 0.
    std::map<char, std::pair<int64_t, uint64_t>> kinds = view.totals.kinds;
    json kindList = json::array();
    for (char letter : order) {
        kindList.push_back({{"letter", std::string(1, letter)},
                            {"name", decode::commandName(letter)},
                            {"count", kinds[letter].first},
                            {"bytes", kinds[letter].second}});
    }
    doc["kinds"] = kindList;

    // Starts from the share of the pages not drawn. The loop below adds the drawn ones, so both
    // figures end up covering the whole stream.
    std::map<std::string, uint64_t> planeBytes = view.totals.planeBytesLeft;
    uint64_t raw = view.totals.rawLeft;
    const int64_t sent = view.totals.sent, skipped = view.totals.skipped;
    json pages = json::array();
    for (size_t index = 0; index < result.pages.size(); ++index) {
        const decode::DecodedPage &page = result.pages[index];
        const PageView &pv = view.pages[index];
        const Configuration &config = pv.config;
        json planes = json::array();
        const double pixels = static_cast<double>(pv.width) * static_cast<double>(pv.height);
        for (size_t p = 0; p < config.outputLetters.size(); ++p) {
            const uint8_t letter = config.outputLetters[p];
            // Planes that the page did not send are omitted rather than listed with zeros.
            const auto stats = page.planes.find(letter);
            if (stats == page.planes.end()) {
                continue;
            }
            const int bits = bitsOf(config, p);
            raw += (static_cast<uint64_t>(pv.width) * static_cast<uint64_t>(bits) + 7) / 8 *
                   static_cast<uint64_t>(pv.height);
            planeBytes[decode::planeName(letter)] += pv.dataBytes[p];
            // Coverage weighs each pixel by its level, while inkedPixels only asks whether it is
            // above 0. A page wholly at level 1 of 3 has a coverage of 0.333 but inkedPixels of 1.
            // A page without area gets 0 for both, to avoid dividing by zero.
            planes.push_back({{"letter", letter},
                              {"name", decode::planeName(letter)},
                              {"bits", bits},
                              {"blocks", stats->second.blocks},
                              {"emptyBlocks", stats->second.emptyBlocks},
                              {"records", stats->second.records},
                              {"inkedLines", stats->second.inkedLines},
                              {"dataBytes", pv.dataBytes[p]},
                              {"lineBytes", stats->second.decodedBytes},
                              {"coverage", pixels > 0 ? static_cast<double>(pv.levelTotal[p]) /
                                                            fullLevel(config, p) / pixels
                                                      : 0.0},
                              {"inkedPixels", pixels > 0 ? static_cast<double>(pv.inkedTotal[p]) / pixels : 0.0}});
        }
        json bandNumber = json::array(), bandBytes = json::array(), first = json::array(), last = json::array(),
             setIndex = json::array(), inked = json::array(), complete = json::array();
        // The distinct plane sets of this page. Each band refers to its set by position, so the
        // letters are written once.
        std::vector<std::string> sets;
        int64_t positions = 0;
        for (const BandInfo &band : view.bands[index].bands) {
            bandNumber.push_back(band.band);
            bandBytes.push_back(band.bytes);
            first.push_back(band.first);
            last.push_back(band.last);
            inked.push_back(band.inkedMask);
            // Compares counts only: as many band data commands as the set has letters.
            complete.push_back(band.data.size() == band.set.size());
            auto found = std::find(sets.begin(), sets.end(), band.set);
            if (found == sets.end()) {
                // New sets go to the end, so the positions already handed out stay right.
                found = sets.insert(sets.end(), band.set);
            }
            setIndex.push_back(found - sets.begin());
            // The highest band number plus one, which also counts the bands skipped before it:
            // with only bands 2 and 9 sent there are 10 positions.
            positions = std::max(positions, band.band + 1);
        }
        json setNames = json::array();
        for (const std::string &set : sets) {
            json letters = json::array();
            for (char letter : set) {
                letters.push_back(decode::planeName(static_cast<uint8_t>(letter)));
            }
            setNames.push_back(letters);
        }
        json preview = nullptr;
        // A page without pixels keeps a null preview, as there is no image to encode.
        if (pv.cellsX > 0 && pv.cellsY > 0) {
            // With a single stream the image was made earlier and the level sums are gone, so the
            // stored one must be used. In a comparison it is drawn here from the sums. Width and
            // height count cells, not page pixels.
            preview = {{"scale", pv.scale},
                       {"width", pv.cellsX},
                       {"height", pv.cellsY},
                       {"png", index < view.previews.size() && !view.previews[index].empty()
                                   ? view.previews[index]
                                   : pngDataUri(pv.cellsX, pv.cellsY, previewRgb(pv))}};
        }
        std::string letters(page.planeLetters.begin(), page.planeLetters.end());
        pages.push_back({{"index", index},
                         {"offset", page.offset},
                         {"config", config.name},
                         {"configCandidates", view.choices[index].candidates},
                         {"planeSet", lettersText(letters)},
                         {"width", pv.width},
                         {"lines", pv.height},
                         {"bandHeight", page.bandHeight},
                         {"bandsSent", page.bandsSent},
                         {"bandsSkipped", page.bandsSkipped},
                         {"bandPositions", positions},
                         {"pageStart", page.pageStart},
                         {"formFed", page.formFed},
                         {"headerOnly", page.headerOnly},
                         {"planes", planes},
                         {"preview", preview},
                         {"sets", setNames},
                         {"bands",
                          {{"band", bandNumber},
                           {"bytes", bandBytes},
                           {"first", first},
                           {"last", last},
                           {"set", setIndex},
                           {"inked", inked},
                           {"complete", complete}}}});
    }
    doc["pages"] = pages;
    doc["bandsSent"] = sent;
    doc["bandsSkipped"] = skipped;
    doc["rawBytes"] = raw;
    json planeList = json::array();
    // The usual plane order first. Names are erased as they are written, so the loop after this
    // one lists only what remains and nothing twice.
    for (const char *name : {"C", "M", "Y", "K", "C'", "M'", "Y'"}) {
        const auto found = planeBytes.find(name);
        if (found != planeBytes.end()) {
            planeList.push_back({{"name", name}, {"bytes", found->second}});
            planeBytes.erase(found);
        }
    }
    for (const auto &[name, count] : planeBytes) {
        planeList.push_back({{"name", name}, {"bytes", count}});
    }
    doc["planeBytes"] = planeList;
    return doc;
}

// ---- compare -------------------------------------------------------------

// What a band sends, offsets left out: its plane set and every plane's data.
std::string bandContent(const StreamView &view, const BandInfo &band) {
    // Two bands are equal when these strings are, which makes it a comparison of packed bytes: the
    // same picture packed in another way counts as different. The '|' also keeps the content of a
    // sent band from being empty, which compareJson relies on.
    std::string content = band.set + "|";
    for (size_t i : band.data) {
        const decode::Command &command = view.result.commands[i];
        content += static_cast<char>(command.plane);
        content.append(view.stream->bytes.begin() + static_cast<std::ptrdiff_t>(command.offset),
                       view.stream->bytes.begin() + static_cast<std::ptrdiff_t>(command.offset + command.length));
    }
    return content;
}

// The lines of one plane of a band, decoded; empty when the band or plane is not sent.
std::vector<std::vector<uint8_t>> bandLines(const StreamView &view, size_t page, int64_t number, uint8_t letter) {
    std::vector<std::vector<uint8_t>> lines;
    const PageBands &bands = view.bands[page];
    const auto found = bands.byNumber.find(number);
    if (found == bands.byNumber.end()) {
        return lines;
    }
    // Lines come in the order they were sent, so position r in the result is line r of the band
    // when the plane was sent once.
    for (size_t i : bands.bands[found->second].data) {
        const decode::Command &command = view.result.commands[i];
        if (command.plane == letter) {
            for (const decode::RecordInfo &record : command.records) {
                lines.push_back(recordLine(view.stream->bytes, record));
            }
        }
    }
    return lines;
}

json compareJson(const StreamView &a, const StreamView &b, bool &identical) {
    const Bytes &x = a.stream->bytes;
    const Bytes &y = b.stream->bytes;
    identical = x == y;
    json doc;
    doc["identical"] = identical;
    size_t firstByte = 0;
    // If one stream is the beginning of the other, this stops at the length of the shorter one: 3
    // for streams of 3 and 4 bytes that agree so far.
    while (firstByte < x.size() && firstByte < y.size() && x[firstByte] == y[firstByte]) {
        ++firstByte;
    }
    doc["firstByte"] = identical ? json(nullptr) : json(firstByte);
    // The first command that differs in its bytes (or is missing on one side).
    json first = nullptr;
    const size_t common = std::min(a.result.commands.size(), b.result.commands.size());
    size_t i = 0;
    for (; i < common; ++i) {
        const decode::Command &ca = a.result.commands[i];
        const decode::Command &cb = b.result.commands[i];
        // The lengths are compared first, so that std::equal, which takes no end for the second
        // range, stays inside the second command.
        if (ca.length != cb.length ||
            !std::equal(x.begin() + static_cast<std::ptrdiff_t>(ca.offset),
                        x.begin() + static_cast<std::ptrdiff_t>(ca.offset + ca.length),
                        y.begin() + static_cast<std::ptrdiff_t>(cb.offset))) {
            break;
        }
    }
    // Only kept commands are compared. When the streams first differ after those, `first` stays
    // null although `identical` is false.
    if (!identical && (i < common || a.result.commands.size() != b.result.commands.size())) {
        first = {{"index", i},
                 {"inA", i < a.result.commands.size()},
                 {"inB", i < b.result.commands.size()}};
    }
    doc["firstCommand"] = first;

    json bandList = json::array();
    json pageList = json::array();
    const size_t pages = std::max(a.result.pages.size(), b.result.pages.size());
    for (size_t page = 0; page < pages; ++page) {
        const bool inA = page < a.result.pages.size();
        const bool inB = page < b.result.pages.size();
        // The bands of both sides, without repeats and in ascending order, so that a band sent on
        // only one side is looked at as well.
        std::set<int64_t> numbers;
        std::map<int64_t, std::string> contentA, contentB;
        if (inA) {
            for (const BandInfo &band : a.bands[page].bands) {
                numbers.insert(band.band);
                contentA[band.band] = bandContent(a, band);
            }
        }
        if (inB) {
            for (const BandInfo &band : b.bands[page].bands) {
                numbers.insert(band.band);
                contentB[band.band] = bandContent(b, band);
            }
        }
        std::vector<int64_t> differing;
        for (int64_t number : numbers) {
            // A band missing on one side reads as an empty string here. That never equals a sent
            // band, so it counts as differing.
            if (contentA[number] != contentB[number]) {
                differing.push_back(number);
                bandList.push_back({{"page", page}, {"band", number}});
            }
        }
        json entry = {{"index", page}, {"inA", inA}, {"inB", inB}, {"bands", differing.size()}};
        if (inA && inB && a.pages[page].cellsX > 0 && a.pages[page].cellsY > 0) {
            // Cells whose bytes differ in any plane, in red over a faded A.
            const PageView &va = a.pages[page];
            // Needs A's level sums, which buildReport keeps only when there is more than one
            // stream.
            std::vector<uint8_t> rgb = previewRgb(va);
            for (uint8_t &value : rgb) {
                // Moves each value three quarters of the way to white: 0 becomes 192 and 255
                // stays. No faded value is below 192, which the test for marked cells further down
                // depends on.
                value = static_cast<uint8_t>(255 - (255 - value) / 4);
            }
            const int bandHeight = a.result.pages[page].bandHeight;
            size_t cellsDiffering = 0;
            // Letters of both configurations, so that a plane only one side has can still mark
            // cells.
            std::set<uint8_t> letters(va.config.outputLetters.begin(), va.config.outputLetters.end());
            letters.insert(b.pages[page].config.outputLetters.begin(), b.pages[page].config.outputLetters.end());
            for (int64_t number : differing) {
                for (uint8_t letter : letters) {
                    const auto la = bandLines(a, page, number, letter);
                    const auto lb = bandLines(b, page, number, letter);
                    const size_t p = planeOf(va.config, letter);
                    // For a plane that A's configuration lacks, 2 pixels per byte are assumed, the
                    // packing of 4-bit levels.
                    const int perByte = p < va.config.outputLetters.size() ? 8 / bitsOf(va.config, p) : 2;
                    for (size_t r = 0; r < std::max(la.size(), lb.size()); ++r) {
                        const int64_t line = number * bandHeight + static_cast<int64_t>(r);
                        // Line numbers only rise within a band, so the rest of it lies below the
                        // page as well.
                        if (line >= va.height) {
                            break;
                        }
                        static const std::vector<uint8_t> none;
                        const auto &lineA = r < la.size() ? la[r] : none;
                        const auto &lineB = r < lb.size() ? lb[r] : none;
                        for (size_t byte = 0; byte < std::max(lineA.size(), lineB.size()); ++byte) {
                            // A missing byte, or a whole missing line, counts as blank. Lines that
                            // differ only in trailing zeros are therefore the same.
                            const uint8_t va8 = byte < lineA.size() ? lineA[byte] : 0;
                            const uint8_t vb8 = byte < lineB.size() ? lineB[byte] : 0;
                            const size_t pixel = byte * static_cast<size_t>(perByte);
                            // A band can differ in its packed bytes and still decode to the same
                            // lines. It then stays in the list of bands but marks no cell.
                            if (va8 == vb8 || pixel >= static_cast<size_t>(va.width)) {
                                continue;
                            }
                            // A byte marks the cell of its first pixel. At 4 pixels per byte and
                            // scale 8, byte 10 starts at pixel 40 and marks column 5.
                            const size_t cell = static_cast<size_t>(line / va.scale) * static_cast<size_t>(va.cellsX) +
                                                pixel / static_cast<size_t>(va.scale);
                            // Green 0 with red 220 means the cell was marked before, as fading
                            // leaves no zero. This way a cell is counted once however many bytes,
                            // lines or planes differ in it.
                            if (rgb[cell * 3 + 1] != 0 || rgb[cell * 3] != 220) {
                                ++cellsDiffering;
                            }
                            rgb[cell * 3] = 220;
                            rgb[cell * 3 + 1] = 0;
                            rgb[cell * 3 + 2] = 40;
                        }
                    }
                }
            }
            entry["diff"] = pngDataUri(va.cellsX, va.cellsY, rgb);
            entry["cells"] = cellsDiffering;
        } else {
            entry["diff"] = nullptr;
            entry["cells"] = 0;
        }
        pageList.push_back(entry);
    }
    doc["bands"] = bandList;
    doc["pages"] = pageList;
    return doc;
}

// Replaces every `marker` in `text` with `value`.
void substitute(std::string &text, const std::string &marker, const std::string &value) {
    // The search goes on after the inserted value, so a marker that appears inside the value is
    // not replaced and cannot cause an endless loop.
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
    }
}

std::string htmlEscape(const std::string &text) {
    // Covers element text and attributes in double quotes. An apostrophe passes unchanged, so the
    // result must not go into an attribute in single quotes.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string base64(const uint8_t *data, size_t size) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact length with padding: 4 characters for every 3 bytes begun, and none for empty
    // input.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap for inputs shorter than 2 bytes.
    for (; i + 2 < size; i += 3) {
        // Three bytes make 24 bits, read off as four groups of 6. The bytes 77, 97 and 110 give
        // "TWFu".
        const uint32_t n = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
        out += alphabet[n >> 18];
        out += alphabet[n >> 12 & 63];
        out += alphabet[n >> 6 & 63];
        out += alphabet[n & 63];
    }
    if (i < size) {
        // One or two bytes are left over, and the missing ones count as zero bits. One byte gives
        // two characters and "==", two give three and "=": the single byte 77 becomes "TQ==".
        const uint32_t n = uint32_t{data[i]} << 16 | (i + 1 < size ? uint32_t{data[i + 1]} << 8 : 0);
        out += alphabet[n >> 18];
        out += alphabet[n >> 12 & 63];
        out += i + 1 < size ? alphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Needs at least one stream, since the title takes the first one's name. The comparison is made
// only for exactly two.
ReportResult buildReport(const std::vector<ReportStream> &streams, const ReportOptions &options) {
    decode::DecodeOptions decodeOptions;
    decodeOptions.strict = options.strict;
    decodeOptions.keepLines = false;
    std::vector<StreamView> views(streams.size());
    for (size_t s = 0; s < streams.size(); ++s) {
        views[s].stream = &streams[s];
        readStream(views[s], decodeOptions, options);
        // Must follow readStream, as it works on the kept pages and commands.
        views[s].bands = bandsOf(views[s].result);
    }
    // Pages at the same position get the same width, so that compared previews line up.
    for (size_t s = 0; s < views.size(); ++s) {
        for (size_t index = 0; index < views[s].result.pages.size(); ++index) {
            int width = 0;
            for (const StreamView &other : views) {
                if (index < other.result.pages.size()) {
                    // Each page is measured under its own stream's configuration and the widest
                    // one wins. A stream without a page at this position has no say.
                    width = std::max(width, pageWidth(other.result.pages[index], other.configs[index]));
                }
            }
            views[s].pages.push_back(
                viewOf(views[s].result, streams[s].bytes, index, views[s].configs[index], options, width));
            if (views.size() == 1) {
                // Drawn now and its level sums let go: only a comparison needs them later.
                PageView &pv = views[s].pages.back();
                // Grows along with the pages, so that a page without pixels gets an empty string
                // and the positions still match.
                views[s].previews.resize(index + 1);
                if (pv.cellsX > 0 && pv.cellsY > 0) {
                    views[s].previews[index] = pngDataUri(pv.cellsX, pv.cellsY, previewRgb(pv));
                }
                pv.sums.clear();
                // clear alone would leave the vector's own storage allocated. The large buffers
                // are the inner vectors, which clear has already destroyed.
                pv.sums.shrink_to_fit();
            }
        }
    }
    json doc;
    doc["format"] = "inkband-report/1";
    doc["mode"] = streams.size() == 2 ? "compare" : "single";
    json list = json::array();
    size_t total = 0;
    for (const ReportStream &stream : streams) {
        total += stream.bytes.size();
    }
    for (const StreamView &view : views) {
        // Kept whole only when all the streams together fit the limit.
        list.push_back(streamJson(view, total <= options.embedLimit ? SIZE_MAX : 0));
    }
    doc["streams"] = list;
    ReportResult out;
    if (views.size() == 2) {
        doc["compare"] = compareJson(views[0], views[1], out.identical);
    }
    // Invalid UTF-8, for instance in a stream's name, is replaced with U+FFFD. With the default
    // handler dump would throw instead.
    std::string data = doc.dump(-1, ' ', false, json::error_handler_t::replace);
    // Inside a script element: no "</script" and no "<!--" can appear.
    std::string safe;
    safe.reserve(data.size());
    size_t from = 0;
    for (size_t at = data.find('<'); at != std::string::npos; from = at + 1, at = data.find('<', from)) {
        safe.append(data, from, at - from).append("\\u003c");
    }
    safe.append(data, from, std::string::npos);
    std::string title = "inkband report: " + streams[0].name;
    if (streams.size() == 2) {
        title = "inkband compare: " + streams[0].name + " / " + streams[1].name;
    }
    // A configuration the stream leaves open is said above everything else,
    // script or not.
    std::string notice;
    for (size_t s = 0; s < views.size(); ++s) {
        for (const std::string &line : choiceLines(views[s].choices, true)) {
            notice += "<li>" + htmlEscape((views.size() == 2 ? streams[s].name + ": " : std::string()) + line) + "</li>";
        }
    }
    // At this point `notice` holds only list items, so the box is built around them just when
    // there are some.
    if (!notice.empty()) {
        notice = "<div class=\"banner diff\" id=\"config-notice\" role=\"note\"><b>Configuration guessed, more "
                 "than one fits.</b> The stream does not say its configuration; the pages are read under the best "
                 "fit, and what they show depends on it.<ul>" +
                 notice + "</ul></div>";
    }
    // Pages not drawn in full are said above everything else too.
    for (size_t s = 0; s < views.size(); ++s) {
        const decode::DecodeResult &result = views[s].result;
        if (result.pageCount > result.pages.size()) {
            // Added after the configuration box, so that one stays on top when both are shown.
            notice += "<div class=\"banner\" id=\"pages-notice\" role=\"note\"><b>" +
                      htmlEscape((views.size() == 2 ? streams[s].name + ": " : std::string()) + "pages 1 to " +
                                 std::to_string(result.pages.size()) + " of " + std::to_string(result.pageCount) +
                                 " drawn in full.") +
                      "</b> The figures count every page; the previews, bands and the table of commands stop "
                      "after page " +
                      std::to_string(result.pages.size()) + " (" + std::to_string(result.commands.size()) + " of " +
                      std::to_string(result.commandCount) +
                      " commands; <code style=\"white-space:nowrap\">--full-pages N</code> draws more).</div>";
        }
    }
    std::string html = reportTemplateHtml;
    substitute(html, "{{NOTICE}}", notice);
    substitute(html, "{{TITLE}}", htmlEscape(title));
    substitute(html, "/*{{STYLE}}*/", reportTemplateCss);
    substitute(html, "/*{{SCRIPT}}*/", reportTemplateJs);
    // Goes in last, so that text in the data which looks like one of the other markers is left
    // alone.
    substitute(html, "{{DATA}}", safe);
    out.html = std::move(html);
    for (StreamView &view : views) {
        // Moves the results out, so this must come after all the JSON and notices that read them.
        // The caller gets the drawn pages and their commands, together with the counts for the
        // whole stream.
        out.decoded.push_back(std::move(view.result));
    }
    return out;
}

} // namespace inkband::cli
