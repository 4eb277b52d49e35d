// The stream decoder against hand-written streams: good ones, ones cut short
// at every offset, corrupted lengths and codes, and records that overflow a
// band.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "inkband/stream_decoder.hpp"
#include "decoder/stream_builder.h"

namespace {

using namespace inkband::testing;
using inkband::decode::Command;
using inkband::decode::DecodeOptions;
using inkband::decode::DecodeResult;
using inkband::decode::decodeRecord;
using inkband::decode::decodeStream;

// Each case's input lives in a heap block of exactly its size, so that the
// sanitizers catch any read behind it.
DecodeResult decodeExact(const Bytes &bytes, const DecodeOptions &options = {}) {
    // An empty stream still gets a block of one byte, while the size handed to the decoder stays
    // 0. The block is freed when this function returns, and the tests read the result after that,
    // so a result must own what it holds and must not point into the input.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return decodeStream(copy.get(), bytes.size(), options);
}

// Joins the command letters in stream order, so that a case can state its whole command sequence
// as one short string. The form feed is a control character and would be unreadable in a failure
// message, so it becomes '#'.
std::string letters(const DecodeResult &result) {
    std::string text;
    for (const Command &command : result.commands) {
        text += command.letter == '\f' ? '#' : command.letter;
    }
    return text;
}

// ---- line records --------------------------------------------------------

TEST(LineRecord, DecodesEachCode) {
    // The first byte of a code decides its kind. 0x00 to 0x7F starts a literal of that value plus
    // one bytes, so 0x02 is followed by three. 0x81 to 0xFF repeats the next byte 257 minus the
    // value times, so 0xFF gives two and 0x81 gives 128. 0x80 ends the record. A run of 129 is one
    // more than a single code can carry and needs a second one.
    struct Case {
        const char *name;
        Bytes record;
        Bytes line;
    };
    const Case cases[] = {
        {"terminator alone", {0x80}, {}},
        {"literal of one", {0x00, 0x05, 0x80}, {0x05}},
        {"literal of three", {0x02, 0x01, 0x02, 0x03, 0x80}, {0x01, 0x02, 0x03}},
        {"repeat of two", {0xFF, 0x07, 0x80}, {0x07, 0x07}},
        {"leading blank then ink", {0xFE, 0x00, 0xFE, 0x05, 0x00, 0x07, 0x80}, {0, 0, 0, 5, 5, 5, 7}},
        {"repeat of 128", {0x81, 0xAA, 0x80}, Bytes(128, 0xAA)},
        {"129 as repeat and literal", {0x81, 0xAA, 0x00, 0xAA, 0x80}, Bytes(129, 0xAA)},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> line;
        size_t faultAt = 99;
        // A good record returns the number of bytes it took, terminator included. In these cases
        // that is the whole record, so a decoder that stops early or forgets to count the 0x80
        // fails here.
        EXPECT_EQ(decodeRecord(c.record.data(), c.record.size(), &line, &faultAt), c.record.size()) << c.name;
        EXPECT_EQ(line, c.line) << c.name;
    }
}

TEST(LineRecord, ReportsTheCodeThatRunsOver) {
    // The expected position is the first byte of the code that cannot be completed, not the byte
    // where the input ran out: in {0x00, 0x01, 0x05, 0x01} the second literal starts at 2 and
    // wants six bytes. When the input ends where a new code or the terminator is due, the position
    // is the record's size, as in {0x00, 0x05}, which gives 2.
    struct Case {
        const char *name;
        Bytes record;
        size_t faultAt;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"no terminator", {0x00, 0x05}, 2},
        {"literal past the end", {0x02, 0x01, 0x02}, 0},
        {"second literal past the end", {0x00, 0x01, 0x05, 0x01}, 2},
        {"repeat without its byte", {0xFF}, 0},
        {"repeat then cut", {0xFF, 0x01, 0x81}, 2},
    };
    for (const Case &c : cases) {
        // 99 lies beyond all of these records, so a decoder that fails without setting the
        // position shows up as a mismatch instead of passing on a leftover 0.
        size_t faultAt = 99;
        // A null line asks for the record to be checked and measured without storing its bytes. A
        // return of 0 means failure; it cannot be mistaken for a good record, since even the
        // shortest one takes a byte for its terminator.
        EXPECT_EQ(decodeRecord(c.record.data(), c.record.size(), nullptr, &faultAt), 0u) << c.name;
        EXPECT_EQ(faultAt, c.faultAt) << c.name;
    }
}

// ---- good streams --------------------------------------------------------

TEST(GoodStreams, PagesPlanesAndBands) {
    // The line count covers the bands sent and the skips before them, but not a skip that trails
    // the last band. Two bands skipped and one sent make 3 * 8 = 24 lines, while one band followed
    // by a skip stays at 8 and still counts one band skipped. A header followed by more bands or
    // skips continues the open page; one followed by another header or a page start is a page of
    // its own.
    struct Case {
        const char *name;
        Bytes stream;
        std::string commands;       // command letters, '#' for the form feed
        size_t pages;
        std::string planeLetters;   // of the last page
        int64_t bandsSent;          // of the last page
        int64_t bandsSkipped;       // of the last page
        int64_t lineCount;          // of the last page
    };
    const Case cases[] = {
        {"empty stream", {}, "", 0, "", 0, 0, 0},
        {"black band", cat({page(), planeSet("K"), bandWith(8, {{0, {0x00, 0x05, 0x80}}})}), "bIJLF", 1, "K", 1, 0,
         8},
        {"skip before a band", cat({page(), skip(2), planeSet("K"), bandWith(8, {{3, {0x00, 0x01, 0x80}}})}),
         "bIJeLF", 1, "K", 1, 2, 24},
        {"black band, then all four planes",
         cat({page(), planeSet("K"), bandWith(8, {{0, {0x00, 0x01, 0x80}}}), planeSet("CMYK"),
              bandWith(8, {{1, {0x00, 0x02, 0x80}}}), emptyBand(), emptyBand(), bandWith(8, {})}),
         "bIJLFLFFFF", 1, "CMYK", 2, 0, 16},
        {"three planes, gap, three planes",
         cat({page(), planeSet("CMY"), bandWith(8, {{7, {0x00, 0x01, 0x80}}}), emptyBand(), emptyBand(), skip(1),
              bandWith(8, {}), bandWith(8, {{0, {0x00, 0x03, 0x80}}}), emptyBand()}),
         "bIJLFFFeFFF", 1, "CMY", 2, 1, 24},
        {"six planes", cat({page(), sixPlanes(), bandWith(8, {{0, {0x00, 0x13, 0x80}}}), emptyBand(), emptyBand(),
                            bandWith(8, {{0, {0x00, 0x24, 0x80}}}), emptyBand(), emptyBand()}),
         "bIJLFFFFFF", 1, "CMY\xC3\xCD\xD9", 1, 0, 8},
        {"page without lines: header alone", header(), "IJ", 1, "", 0, 0, 0},
        {"pages with and without lines",
         cat({page(), planeSet("K"), bandWith(8, {{0, {0x00, 0x01, 0x80}}}), header(), header(), page()}),
         "bIJLFIJIJbIJ", 4, "", 0, 0, 0},
        {"trailing skip ends a page", cat({page(), planeSet("K"), bandWith(8, {}), skip(1)}), "bIJLFe", 1, "K", 1, 1,
         8},
        {"header inside a page, then a form feed",
         cat({header(), planeSet("K"), bandWith(8, {{0, {0x00, 0x01, 0x80}}}), header(), skip(1),
              bandWith(8, {{0, {0x00, 0x02, 0x80}}}), formFeed()}),
         "IJLFIJeF#", 1, "K", 2, 1, 24},
        {"band height 4", cat({page(4), planeSet("K"), bandWith(4, {{3, {0x00, 0x01, 0x80}}})}), "bIJLF", 1, "K", 1,
         0, 4},
        {"largest skip", cat({page(), skip(32767), skip(1)}), "bIJee", 1, "", 0, 32768, 0},
    };
    // The table is checked in two layers: the totals of the last page, then the offsets of the
    // commands over the whole stream.
    for (const Case &c : cases) {
        const DecodeResult result = decodeExact(c.stream);
        ASSERT_TRUE(result.ok) << c.name << ": " << result.error << " at " << result.errorOffset;
        EXPECT_EQ(letters(result), c.commands) << c.name;
        ASSERT_EQ(result.pages.size(), c.pages) << c.name;
        // back() on an empty vector is undefined, so the empty stream has to leave the loop before
        // the last page is looked at.
        if (c.pages == 0) {
            continue;
        }
        const auto &last = result.pages.back();
        EXPECT_EQ(std::string(last.planeLetters.begin(), last.planeLetters.end()), c.planeLetters) << c.name;
        EXPECT_EQ(last.bandsSent, c.bandsSent) << c.name;
        EXPECT_EQ(last.bandsSkipped, c.bandsSkipped) << c.name;
        EXPECT_EQ(last.lineCount, c.lineCount) << c.name;
        // The lists of all planes are padded to the height of the page, including planes that were
        // first named in a later band. Readers may therefore index any plane by raster line
        // without checking its length.
        for (const auto &entry : last.lines) {
            EXPECT_EQ(static_cast<int64_t>(entry.second.size()), c.lineCount) << c.name;
        }
        // The commands must tile the stream: each starts where the one before it ended, with its
        // length counting the introducer as well as the parameters, and together they reach the
        // last byte. A gap or an overlap would show as a wrong offset at the first command after
        // it.
        size_t offset = 0;
        for (const Command &command : result.commands) {
            EXPECT_EQ(command.offset, offset) << c.name;
            offset += command.length;
        }
        EXPECT_EQ(offset, c.stream.size()) << c.name;
    }
}

TEST(GoodStreams, LinesLandOnTheirRasterLines) {
    const Bytes stream = cat({page(), skip(1), planeSet("CMYK"), bandWith(8, {{2, {0xFE, 0x00, 0x00, 0x07, 0x80}}}),
                              emptyBand(), emptyBand(), bandWith(8, {{7, {0x81, 0xAA, 0x80}}}), planeSet("K"),
                              bandWith(8, {{0, {0x01, 0x01, 0x02, 0x80}}})});
    const DecodeResult result = decodeExact(stream);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.pages.size(), 1u);
    const auto &lines = result.pages[0].lines;
    ASSERT_EQ(lines.size(), 4u);
    for (const auto &entry : lines) {
        ASSERT_EQ(entry.second.size(), 24u);
    }
    for (int line = 0; line < 24; ++line) {
        EXPECT_EQ(lines.at('C')[line], line == 10 ? Bytes({0, 0, 0, 7}) : Bytes()) << line;
        EXPECT_TRUE(lines.at('M')[line].empty() && lines.at('Y')[line].empty());
        const Bytes k = line == 15 ? Bytes(128, 0xAA) : line == 16 ? Bytes({1, 2}) : Bytes();
        EXPECT_EQ(lines.at('K')[line], k) << line;
    }
    EXPECT_EQ(result.pages[0].widestLine, 128u);
    // The statistics count decoded data. K came in two blocks of eight records, of which two held
    // ink, and the histogram has 128 for 0xAA although the stream carries that byte once, behind a
    // repeat code.
    const auto &k = result.pages[0].planes.at('K');
    EXPECT_EQ(k.blocks, 2);
    EXPECT_EQ(k.records, 16);
    EXPECT_EQ(k.inkedLines, 2);
    EXPECT_EQ(k.byteHistogram[0xAA], 128u);
    EXPECT_EQ(result.pages[0].planes.at('M').emptyBlocks, 1);

    // Band and plane of every band data command.
    std::vector<std::pair<int64_t, char>> seen;
    // The plane is not written in the band data command; it follows from the plane set in force
    // and the command's place in the band. The skip has used up band 0, so numbering starts at 1
    // here.
    for (const Command &command : result.commands) {
        if (command.letter == 'F') {
            seen.emplace_back(command.band, static_cast<char>(command.plane));
        }
    }
    const std::vector<std::pair<int64_t, char>> expected = {{1, 'C'}, {1, 'M'}, {1, 'Y'}, {1, 'K'}, {2, 'K'}};
    EXPECT_EQ(seen, expected);
}

// Turning off the stored lines must not turn off the decoding: the records are still read and
// counted, so the inked line appears in the plane's statistics while the map of lines stays empty.
TEST(GoodStreams, LinesNotKeptWhenNotAsked) {
    const Bytes stream = cat({page(), planeSet("K"), bandWith(8, {{0, {0x00, 0x01, 0x80}}})});
    DecodeOptions options;
    options.keepLines = false;
    const DecodeResult result = decodeExact(stream, options);
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.pages[0].lines.empty());
    EXPECT_EQ(result.pages[0].planes.at('K').inkedLines, 1);
}

// A reference coder for line records: every line turned into literals and
// repeats, decoded back through whole streams.
Bytes encodeLine(const Bytes &line) {
    // An empty line passes both loops by and becomes the terminator alone. As an example with both
    // codes, {1, 2, 2} becomes 00 01, a literal of one, then FF 02, a repeat of two, then 80.
    Bytes out;
    size_t i = 0;
    while (i < line.size()) {
        size_t run = 1;
        // A run stops at 128 because its code is 257 minus the length: 128 gives 0x81, and 129
        // would give 0x80, which is the terminator. What remains of a longer run is picked up by
        // the next turn of the outer loop.
        while (i + run < line.size() && line[i + run] == line[i] && run < 128) {
            ++run;
        }
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(line[i]);
            i += run;
            continue;
        }
        // No run starts at i, so that byte goes into the literal unconditionally and the loop is
        // sure to advance. The literal then grows until the next byte begins a pair, which the
        // repeat code takes over. The last byte of the line has no successor to pair with and
        // joins the literal.
        size_t literal = 1;
        while (i + literal < line.size() && literal < 128 &&
               !(i + literal + 1 < line.size() && line[i + literal] == line[i + literal + 1])) {
            ++literal;
        }
        // The length is stored less one, so the 128 bytes allowed above become 0x7F, the highest
        // value that is still a literal.
        out.push_back(static_cast<uint8_t>(literal - 1));
        out.insert(out.end(), line.begin() + static_cast<long>(i), line.begin() + static_cast<long>(i + literal));
        i += literal;
    }
    out.push_back(0x80);
    return out;
}

TEST(GoodStreams, RandomLinesRoundTrip) {
    // The fixed seed gives the same lines on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int trial = 0; trial < 20; ++trial) {
        const int bands = 1 + static_cast<int>(random() % 4);
        // The lines are filed by plane first, then by band, although the stream carries them band
        // by band with the planes inside. With 3 bands, plane 2 of band 1 starts at (2 * 3 + 1) *
        // 8 = 56. The lines of one plane are thus adjacent and can be compared with the decoder's
        // per-plane lists by one running index.
        std::vector<Bytes> sent(static_cast<size_t>(bands) * 8 * 3);
        Bytes stream = cat({page(), planeSet("CMY")});
        for (int b = 0; b < bands; ++b) {
            for (int plane = 0; plane < 3; ++plane) {
                Bytes payload;
                for (int l = 0; l < 8; ++l) {
                    // Lengths run from 0 to 299, which covers empty lines as well as ones too long
                    // for a single code.
                    Bytes line(random() % 300);
                    for (size_t x = 0; x < line.size(); ++x) {
                        // About two bytes in three copy their left neighbour, so that runs and
                        // literals both occur often. Purely random bytes would hardly exercise the
                        // repeat code.
                        line[x] = (random() % 3 == 0) ? static_cast<uint8_t>(random()) : (x ? line[x - 1] : 0);
                    }
                    const Bytes record = encodeLine(line);
                    payload.insert(payload.end(), record.begin(), record.end());
                    sent[static_cast<size_t>((plane * bands + b) * 8 + l)] = line;
                }
                // The plane set was sent once, ahead of the loops. It stays in force for the
                // following bands, so three band data commands in a row make up one band.
                stream = cat({stream, command('F', payload)});
            }
        }
        const DecodeResult result = decodeExact(stream);
        ASSERT_TRUE(result.ok) << result.error;
        const char planes[] = "CMY";
        for (int plane = 0; plane < 3; ++plane) {
            const auto &lines = result.pages[0].lines.at(static_cast<uint8_t>(planes[plane]));
            // This size check has to abort the test, since the loop after it indexes the decoded
            // list directly.
            ASSERT_EQ(lines.size(), static_cast<size_t>(bands * 8));
            for (int l = 0; l < bands * 8; ++l) {
                EXPECT_EQ(lines[static_cast<size_t>(l)], sent[static_cast<size_t>(plane * bands * 8 + l)]);
            }
        }
    }
}

// ---- faults --------------------------------------------------------------

TEST(Faults, FirstFaultWithItsOffset) {
    // The expected offsets are sums of command sizes: five bytes of introducer, letter and length,
    // plus the parameters. A band of eight blank records is 5 + 8 = 13 bytes, so after a CMY plane
    // set of 8 bytes the first band data starts at 18 + 8 = 26 and the second at 39.
    const Bytes head = page();          // 18 bytes
    const Bytes k = planeSet("K");      // 6 bytes: band data starts at 24
    const Bytes good = bandWith(8, {});
    struct Case {
        const char *name;
        Bytes stream;
        // Where the offset points depends on the fault. A code that runs over is reported at its
        // own first byte, and a sequence that breaks off at the command that should have been
        // another one, or at the stream's end when nothing follows. Too few records are reported
        // at the band data command, but a ninth record at that record itself: 24 + 5 + 8 = 37.
        size_t offset;
        const char *message; // a part of the message
    };
    // In the case of the overlong line, 258 bytes of 0x81 pair up as 129 repeats of 128 bytes
    // each, which is 16512 bytes and just over the limit of 16384. That fault is placed at the
    // start of the record, 24 + 5 = 29, and not at the code that crosses the limit.
    const Case cases[] = {
        {"stray byte", {0x00}, 0, "starts no command"},
        {"ESC without (", {0x1B, 0x29, 0x62, 0x01, 0x00, 0x01}, 0, "instead of '('"},
        {"unknown command", cat({head, command('Z', {})}), 18, "unknown command ESC ( Z"},
        {"parameters past the end", cat({head, Bytes{0x1B, 0x28, 0x46, 0x09, 0x00, 0x80}}), 18, "declares 9"},
        {"literal past its band data", cat({head, k, command('F', {0x05, 0x01, 0x02, 0x80})}), 29, "runs past"},
        {"repeat without its byte", cat({head, k, command('F', {0x80, 0x80, 0xFF})}), 31, "runs past"},
        {"record without terminator", cat({head, k, command('F', {0x80, 0x00, 0x05})}), 32, "not terminated"},
        {"seven records", cat({head, k, bandWith(7, {})}), 24, "7 line records instead of 8"},
        {"nine records", cat({head, k, bandWith(9, {})}), 37, "more than 8"},
        {"band cut by a skip", cat({head, planeSet("CMY"), good, good, skip(1)}), 52, "2 of 3"},
        {"band cut by a page", cat({head, planeSet("CMY"), good, page()}), 39, "1 of 3"},
        {"band cut by the end", cat({head, planeSet("CMY"), good}), 39, "end of the stream"},
        {"band data before a plane set", cat({head, good}), 18, "before any plane-set"},
        {"band data outside a page", good, 0, "outside a page"},
        {"plane set outside a page", k, 0, "outside a page"},
        {"skip outside a page", skip(1), 0, "outside a page"},
        {"page start without header", cat({pageStart(), k}), 6, "not followed by the page header"},
        {"page start at the end", pageStart(), 6, "without the page header"},
        {"ESC ( I without ESC ( J", cat({pageStart(), command('I', {1}), k}), 12, "not followed by ESC ( J"},
        {"ESC ( J alone", cat({head, command('J', {8})}), 18, "without ESC ( I"},
        {"plane set without band data", cat({head, k, skip(1)}), 24, "not followed by band data"},
        {"plane set at the end", cat({head, k}), 24, "without band data"},
        {"unknown plane set", cat({head, planeSet("CMX")}), 18, "unknown plane set"},
        {"plane sets that do not fit", cat({head, planeSet("CMY"), good, good, good, k}), 65, "does not fit"},
        {"skip of 0", cat({head, skip(0)}), 18, "skip of 0"},
        {"skip with bit 15", cat({head, command('e', {0x80, 0x01})}), 18, "bit 15"},
        {"band height 0", page(0), 12, "band height 0"},
        {"band height changes", cat({head, k, good, header(4), good}), 43, "changes from 8 to 4"},
        {"form feed outside a page", formFeed(), 0, "outside a page"},
        {"line too long", cat({head, k, command('F', cat({Bytes(2 * 129, 0x81), Bytes{0x80}, Bytes(7, 0x80)}))}),
         29, "more than 16384"},
    };
    for (const Case &c : cases) {
        const DecodeResult result = decodeExact(c.stream);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.errorOffset, c.offset) << c.name << ": " << result.error;
        // The message is matched in part, so its wording may change around the fragment. The full
        // text is printed on failure.
        EXPECT_NE(result.error.find(c.message), std::string::npos) << c.name << ": " << result.error;
    }
}

TEST(Faults, LenientModeTakesWhatStrictModeRefuses) {
    // Three things are wrong here for strict mode: a band with seven records, a CMY band that gets
    // two of its three planes before a skip, and a skip of 0.
    const Bytes stream = cat({page(), planeSet("CMY"), bandWith(7, {{0, {0x00, 0x01, 0x80}}}), bandWith(8, {}),
                              skip(0), bandWith(8, {}), bandWith(8, {}), bandWith(8, {})});
    DecodeOptions lenient;
    lenient.strict = false;
    EXPECT_FALSE(decodeExact(stream).ok);
    const DecodeResult result = decodeExact(stream, lenient);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.pages[0].bandsSent, 2); // the band cut by the skip counts
    EXPECT_EQ(result.pages[0].lines.at('C')[0], Bytes{0x01});
}

TEST(Faults, PageTallerThanTheLimit) {
    const Bytes stream = cat({page(), skip(100), planeSet("K"), emptyBand()});
    DecodeOptions options;
    options.maxPageLines = 800;
    const DecodeResult result = decodeExact(stream, options);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorOffset, 31u);
    // The limit applies to lines that are stored. Without them the same stream is decoded to its
    // end.
    options.keepLines = false;
    EXPECT_TRUE(decodeExact(stream, options).ok);
}

// ---- cut short and corrupted ---------------------------------------------

struct Sample {
    // Shared by the cutting and the length tests and by the one that overwrites single bytes. The
    // streams have to stay free of faults, as the first two of these derive their expectations
    // from a full decode.
    const char *name;
    Bytes stream;
    // The black page has the commands b, I, J, e, L and F. It may end before the first, after the
    // header (3), after the skip (4) and after the band (6). It may not end after 5, where a plane
    // set is still waiting for its data. The set must be worked out again whenever a sample's
    // commands change.
    std::set<size_t> completeAfter; // command counts after which the stream is complete
};

std::vector<Sample> samples() {
    return {
        {"black page", cat({page(), skip(3), planeSet("K"), bandWith(8, {{1, {0xFE, 0x00, 0x01, 0x05, 0x06, 0x80}}})}),
         {0, 3, 4, 6}},
        {"four planes",
         cat({page(), planeSet("K"), bandWith(8, {{0, {0x00, 0x01, 0x80}}}), planeSet("CMYK"),
              bandWith(8, {{7, {0x81, 0x11, 0x00, 0x22, 0x80}}}), emptyBand(), emptyBand(), bandWith(8, {}), skip(2)}),
         {0, 3, 5, 10, 11}},
        {"two pages and a lone header",
         cat({page(), planeSet("CMY"), bandWith(8, {{0, {0x00, 0x01, 0x80}}}), emptyBand(), emptyBand(), header(),
              page(), sixPlanes(), emptyBand(), emptyBand(), emptyBand(), emptyBand(), emptyBand(),
              bandWith(8, {})}),
         {0, 3, 7, 9, 12, 19}},
        {"form feed", cat({header(), planeSet("K"), bandWith(8, {{0, {0x00, 0x01, 0x80}}}), formFeed()}), {0, 2, 4, 5}},
    };
}

TEST(CutShort, EveryOffset) {
    for (const Sample &sample : samples()) {
        const DecodeResult full = decodeExact(sample.stream);
        ASSERT_TRUE(full.ok) << sample.name << ": " << full.error;
        // The cut stops short of the full length, which has been decoded above. A cut of 0 is the
        // empty stream, and that is a complete one.
        for (size_t cut = 0; cut < sample.stream.size(); ++cut) {
            const Bytes prefix(sample.stream.begin(), sample.stream.begin() + static_cast<long>(cut));
            const DecodeResult result = decodeExact(prefix);
            // The command that the cut falls into, or the count of whole commands before it.
            size_t whole = 0;
            bool inside = false;
            size_t insideAt = 0;
            // The commands follow each other without gaps, so a cut lies inside at most one of
            // them. A cut exactly between two commands leaves inside false, as the next one starts
            // at the cut and not before it.
            for (const Command &command : full.commands) {
                if (command.offset + command.length <= cut) {
                    ++whole;
                } else if (command.offset < cut) {
                    inside = true;
                    insideAt = command.offset;
                }
            }
            // A command cut in two is reported at its start. A stream that ends between commands,
            // but too early, is reported at its end. In the black page the skip covers bytes 18 to
            // 24: a cut at 20 gives 18, while a cut at 31, behind the plane set, gives 31.
            if (inside) {
                EXPECT_FALSE(result.ok) << sample.name << " cut at " << cut;
                EXPECT_EQ(result.errorOffset, insideAt) << sample.name << " cut at " << cut << ": " << result.error;
            } else if (sample.completeAfter.count(whole)) {
                EXPECT_TRUE(result.ok) << sample.name << " cut at " << cut << ": " << result.error;
            } else {
                EXPECT_FALSE(result.ok) << sample.name << " cut at " << cut;
                EXPECT_EQ(result.errorOffset, cut) << sample.name << " cut at " << cut << ": " << result.error;
            }
            // The command that was cut must not appear in the result, not even with the parameters
            // that did arrive.
            EXPECT_LE(result.commands.size(), whole) << sample.name << " cut at " << cut;
        }
    }
}

TEST(Corrupted, LengthFieldsOfEveryCommand) {
    for (const Sample &sample : samples()) {
        const DecodeResult full = decodeExact(sample.stream);
        for (size_t i = 0; i < full.commands.size(); ++i) {
            const Command &command = full.commands[i];
            // The form feed is a single byte without a length field. Taking 5 from its length
            // would wrap around, and the writes below would hit the bytes of other commands.
            if (command.letter == '\f') {
                continue;
            }
            // The length field is the fourth and fifth byte of the command, low byte first, and
            // counts the parameters alone.
            const size_t declared = command.length - 5;
            // A length that is too large either swallows the start of what follows or points past
            // the end of the stream. Both have to be refused, but the exact offset is known in
            // advance just for the second kind, where it is the command's own.
            for (const size_t length : {declared + 1, declared + 300, size_t{0xFFFF}}) {
                Bytes broken = sample.stream;
                broken[command.offset + 3] = static_cast<uint8_t>(length & 0xFF);
                broken[command.offset + 4] = static_cast<uint8_t>(length >> 8);
                const DecodeResult result = decodeExact(broken);
                EXPECT_FALSE(result.ok) << sample.name << " command " << i << " length " << length;
                EXPECT_LE(result.errorOffset, broken.size());
                if (command.offset + 5 + length > broken.size()) {
                    EXPECT_EQ(result.errorOffset, command.offset) << sample.name << " command " << i;
                }
            }
            // A command without parameters cannot be made shorter: 0 - 1 would wrap around to a
            // huge length. Elsewhere the byte left over has to be noticed, either as missing from
            // this command or as no valid start of the next.
            if (declared > 0) {
                Bytes broken = sample.stream;
                broken[command.offset + 3] = static_cast<uint8_t>((declared - 1) & 0xFF);
                broken[command.offset + 4] = static_cast<uint8_t>((declared - 1) >> 8);
                const DecodeResult result = decodeExact(broken);
                EXPECT_FALSE(result.ok) << sample.name << " command " << i << " one byte short";
                EXPECT_LE(result.errorOffset, broken.size());
            }
        }
    }
}

// Every byte set to the values that mean the most to the coder: whatever the
// decoder makes of it, it stays inside its input (the sanitizer builds
// check the reads) and keeps its offsets in range.
TEST(Corrupted, EveryByteEveryTelltaleValue) {
    for (const Sample &sample : samples()) {
        for (size_t at = 0; at < sample.stream.size(); ++at) {
            // The values sit on the borders of the coding: 0x00 and 0x7F are the shortest and
            // longest literal, 0xFF and 0x81 the shortest and longest repeat, and 0x80 the
            // terminator. 0x0C and 0x1B are the bytes that start commands.
            for (const uint8_t value : {0x00, 0x01, 0x0C, 0x1B, 0x7F, 0x80, 0x81, 0xFF}) {
                Bytes broken = sample.stream;
                broken[at] = value;
                // Lenient mode carries on past faults that end a strict decode, so it reaches code
                // with damaged input that the strict pass does not. Whether the decode succeeds is
                // left open, as some changes yield another valid stream.
                for (const bool strict : {true, false}) {
                    DecodeOptions options;
                    options.strict = strict;
                    const DecodeResult result = decodeExact(broken, options);
                    // The offset may equal the size, which is how a fault at the end of the stream
                    // is reported.
                    ASSERT_LE(result.errorOffset, broken.size());
                    for (const Command &command : result.commands) {
                        ASSERT_LE(command.offset + command.length, broken.size());
                        for (const auto &record : command.records) {
                            ASSERT_LE(record.offset + record.length, command.offset + command.length);
                        }
                    }
                }
            }
        }
    }
}

} // namespace

namespace {

// ---- pages one at a time -------------------------------------------------

// What a reader that keeps nothing sees: every command and page as the
// decoder hands them over, and, at each page, how many commands of later
// pages it had been handed by then (none may be: a page's commands come
// before it, and nothing after it waits for it).
struct Handed {
    // Commands and pages are copied as they arrive and compared with a normal decode afterwards.
    // The order between the two lists would be lost that way, so the callbacks judge it on the
    // spot and leave the verdict in the flag.
    std::vector<Command> commands;
    std::vector<inkband::decode::DecodedPage> pages;
    std::vector<int> commandPages;  // the page each command came with, -1 for none
    bool orderKept = true;
};

// The options are taken by value because the keep flags and the callbacks are changed here, while
// the caller uses its own set for the decode it compares with. The callbacks refer to the local
// record, which is valid as they run within the decode call below.
Handed handOver(const Bytes &stream, DecodeOptions options, DecodeResult &result) {
    Handed handed;
    options.keepCommands = false;
    options.keepPages = false;
    options.sink.command = [&](const Command &command, const inkband::decode::DecodedPage *page) {
        handed.commands.push_back(command);
        // The page number is noted just when the page itself came along. A command that belongs to
        // a page but arrives with a null pointer gets -1 and is caught later against the number in
        // the full decode.
        handed.commandPages.push_back(page != nullptr ? command.page : -1);
        // A command of a page handed over already would have waited too long.
        handed.orderKept = handed.orderKept && (command.page < 0 || command.page >= static_cast<int>(handed.pages.size()));
    };
    options.sink.page = [&](size_t index, const inkband::decode::DecodedPage &page) {
        // Pages must come in order without gaps or repeats, so the index has to match the number
        // of pages received so far. The flag is combined with its old value, so one violation is
        // not covered up by later good calls.
        handed.orderKept = handed.orderKept && index == handed.pages.size();
        // Commands outside a page have a negative number and pass this check.
        for (const Command &command : handed.commands) {
            handed.orderKept = handed.orderKept && command.page <= static_cast<int>(index);
        }
        handed.pages.push_back(page);
    };
    result = decodeExact(stream, options);
    return handed;
}

TEST(PagesOneAtATime, HandedOverAsTheWholeResultHoldsThem) {
    const Bytes good = bandWith(8, {{2, {0x00, 0x3C, 0x80}}});
    struct Case {
        const char *name;
        Bytes stream;
        bool strict;
    };
    // The lone headers are the hard part, as what follows decides whether such a header continues
    // the open page or is one of its own, and its commands cannot be assigned before that. The
    // faulty and the lenient streams check that pages which end irregularly are handed over as
    // well.
    const Case cases[] = {
        {"pages and form feeds", cat({page(), planeSet("K"), good, formFeed(), page(), planeSet("CMY"), good, good, good,
                                      skip(2), good, good, good, formFeed()}), true},
        {"lone header alone", cat({page(), planeSet("K"), good, header(), page(), planeSet("K"), good}), true},
        {"lone header at the end", cat({page(), planeSet("K"), good, header()}), true},
        {"lone header inside a page", cat({page(), planeSet("K"), good, header(), good, formFeed()}), true},
        {"lone header opens a page", cat({page(), planeSet("K"), good, formFeed(), header(), good, formFeed()}), true},
        {"two lone headers", cat({header(), header(), page(), planeSet("K"), good}), true},
        {"fault in a band", cat({page(), planeSet("K"), good, formFeed(), page(), planeSet("K"),
                                 command('F', {0x05, 0x01})}), true},
        {"form feeds outside pages", cat({formFeed(), formFeed(), page(), planeSet("K"), good, formFeed(), formFeed()}),
         false},
        {"band cut by a page", cat({page(), planeSet("CMY"), good, page(), planeSet("K"), good}), false},
    };
    for (const Case &c : cases) {
        DecodeOptions options;
        options.strict = c.strict;
        const DecodeResult whole = decodeExact(c.stream, options);
        DecodeResult kept;
        const Handed handed = handOver(c.stream, options, kept);
        EXPECT_TRUE(kept.commands.empty() && kept.pages.empty()) << c.name;
        EXPECT_EQ(kept.ok, whole.ok) << c.name;
        EXPECT_EQ(kept.error, whole.error) << c.name;
        // The counters have to be right although nothing is kept; they are the one place where
        // such a caller finds the totals in the result. The full decode is checked too, so that
        // counter and list agree in both modes.
        EXPECT_EQ(kept.commandCount, whole.commands.size()) << c.name;
        EXPECT_EQ(kept.pageCount, whole.pages.size()) << c.name;
        EXPECT_EQ(whole.commandCount, whole.commands.size()) << c.name;
        EXPECT_TRUE(handed.orderKept) << c.name;
        // The loop indexes both lists by the same number, so a difference in size has to end the
        // test here.
        ASSERT_EQ(handed.commands.size(), whole.commands.size()) << c.name;
        for (size_t i = 0; i < whole.commands.size(); ++i) {
            const Command &a = handed.commands[i];
            const Command &b = whole.commands[i];
            EXPECT_EQ(a.offset, b.offset) << c.name << " command " << i;
            EXPECT_EQ(a.page, b.page) << c.name << " command " << i;
            EXPECT_EQ(handed.commandPages[i], b.page) << c.name << ": command " << i << " came without its page";
            EXPECT_EQ(a.band, b.band) << c.name << " command " << i;
            EXPECT_EQ(a.lonePageHeader, b.lonePageHeader) << c.name << " command " << i;
            EXPECT_EQ(a.records.size(), b.records.size()) << c.name << " command " << i;
        }
        ASSERT_EQ(handed.pages.size(), whole.pages.size()) << c.name;
        for (size_t i = 0; i < whole.pages.size(); ++i) {
            EXPECT_EQ(handed.pages[i].offset, whole.pages[i].offset) << c.name << " page " << i;
            EXPECT_EQ(handed.pages[i].headerOnly, whole.pages[i].headerOnly) << c.name << " page " << i;
            // The mark belongs to the page that was open at the fault, which is the last one.
            // Pages before it were complete, and in a decode that succeeds no page carries it.
            EXPECT_EQ(handed.pages[i].faulted, !whole.ok && i + 1 == whole.pages.size()) << c.name << " page " << i;
            EXPECT_EQ(handed.pages[i].lineCount, whole.pages[i].lineCount) << c.name << " page " << i;
            EXPECT_EQ(handed.pages[i].lines, whole.pages[i].lines) << c.name << " page " << i;
            EXPECT_EQ(handed.pages[i].planeLetters, whole.pages[i].planeLetters) << c.name << " page " << i;
        }
    }
}

// A stream of many pages: the decoder never holds more than the open page's
// commands, counted by what it has read and not yet handed over.
TEST(PagesOneAtATime, HoldsOnePageWhateverThePageCount) {
    // This page has six commands, b, I, J, L, F and the form feed; the factor 6 below depends on
    // it.
    const Bytes one = cat({page(), planeSet("K"), bandWith(8, {{0, {0x00, 0x01, 0x80}}}), formFeed()});
    Bytes stream;
    for (int i = 0; i < 2000; ++i) {
        stream.insert(stream.end(), one.begin(), one.end());
    }
    size_t commands = 0, pages = 0, mostWaiting = 0;
    DecodeOptions options;
    options.keepCommands = false;
    options.keepPages = false;
    // The callbacks count and store nothing, so the test itself does not grow with the stream
    // either.
    options.sink.command = [&](const Command &, const inkband::decode::DecodedPage *) { ++commands; };
    options.sink.page = [&](size_t, const inkband::decode::DecodedPage &page) {
        ++pages;
        // The page's last command (its form feed) ends where the commands handed over end.
        const size_t read = (page.offset + one.size()) / one.size() * 6;
        // For the third page the division gives 3, so 18 commands have been read by its end and as
        // many must have been handed over. The subtraction is unsigned: if commands of a later
        // page had come early, it would wrap around to a huge value, and the comparison with 0
        // fails in that direction as well.
        mostWaiting = std::max(mostWaiting, read - commands);
    };
    const DecodeResult result = decodeExact(stream, options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(pages, 2000u);
    EXPECT_EQ(commands, 2000u * 6);
    EXPECT_EQ(mostWaiting, 0u);
    EXPECT_TRUE(result.commands.empty());
    EXPECT_TRUE(result.pages.empty());
}

} // namespace
