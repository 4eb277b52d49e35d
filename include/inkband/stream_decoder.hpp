// The stream decoder: reads a printer command stream back into its commands
// and into the plane lines of every page.  It is a tool for tests and for the
// `inkband` command-line tool, not part of the shipped library.
//
// Commands.  Every command but the form feed is
//
//     1B 28 <letter> <n: 16-bit little-endian> <n parameter bytes>
//
//     ESC ( b   01 00 01            page start
//     ESC ( I   01 00 01            page header, first half
//     ESC ( J   01 00 h             page header, second half: h lines per band
//     ESC ( L   n 00 <n letters>    plane set: the planes whose band data follow,
//                                   in output plane order: "K", "CMY", "CMYK",
//                                   or C M Y C3 CD D9 (six planes)
//     ESC ( e   02 00 hi lo         skip (hi & 0x7F) * 256 + lo bands (big-endian!)
//     ESC ( F   L0 L1 <L bytes>     band data of one plane: line records
//     0C                            form feed (a single byte)
//
// Line records, inside ESC ( F: a sequence of codes, each starting with a
// count byte k:
//
//     0x00 .. 0x7F   the next k + 1 bytes are line bytes (literal)
//     0x81 .. 0xFF   the next byte stands for 257 - k equal line bytes (repeat)
//     0x80           end of the record
//
// A record decodes to the line's bytes from byte 0 (usually a run of zero
// bytes, then the inked bytes); bytes behind the decoded ones are zero.  The
// record "80" alone is a line without ink.  A band data command holds exactly
// bandHeight records, one per raster line of the band, or none at all
// (1B 28 46 00 00: the plane has no ink in this band).
//
// Pages and bands.  ESC ( b starts a page and is followed by the page header
// ESC ( I, ESC ( J.  The band position is 0 at the start of every page.
// ESC ( e advances it by its count.  ESC ( L announces the plane set; then
// one ESC ( F per announced plane, in the announced order, forms one band
// (band position p holds raster lines p * bandHeight .. p * bandHeight +
// bandHeight - 1), after which the band position advances by 1.  The plane
// set stays in force for later bands until the next ESC ( L.
//
// A page header that does not directly follow ESC ( b (a "lone header") is
// what a page flushed without lines sends.  It starts a new, empty page when
// it is followed by ESC ( b, another lone header, or the end of the stream.
// When it is followed by anything else (plane set, skip, band data, form
// feed) it is a header inside the current page, as form-feed mode sends them;
// if no page is open then, it opens one, which keeps the plane set of the
// page before it.  The form feed 0C ends the current page.
//
// Faults.  Decoding stops at the first fault, and the result holds its
// offset, a message, and everything decoded before it.  Always faults: a byte
// that starts no command, an unknown command letter, a command or a code that
// runs past the bytes that are left, a line longer than maxLineBytes, band
// data outside a page or before any plane set, a page taller than
// maxPageLines or whose lines take more than maxPageBytes (only when lines
// are kept).  Faults in strict mode only:
// parameters other than the ones above, a band data command with a record
// count other than 0 or bandHeight, a band interrupted by another command or
// by the end of the stream, ESC ( b not followed by the page header, ESC ( I
// not followed by ESC ( J (or ESC ( J without ESC ( I), a plane set not
// followed by band data, a plane set that does not fit the page's others
// (K goes with CMYK), a skip of 0 bands, a band height of 0 or one that
// changes within a page, and a form feed outside a page.
//
// Offsets: a command or code that is cut short is reported at its first
// byte; a missing command (an unfinished band, a missing header half) at the
// offset where it was due, which is the input size at the end of the stream.
//
// Nothing is read outside [data, data + size).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace inkband::decode {

// One line record inside a band data command.
struct RecordInfo {
    size_t offset = 0;        // first byte of the record, in the stream
    size_t length = 0;        // encoded bytes, the 0x80 terminator included
    size_t decodedLength = 0; // line bytes it decodes to
};

struct Command {
    size_t offset = 0;  // first byte, in the stream
    size_t length = 0;  // bytes of the whole command
    char letter = 0;    // 'b', 'I', 'J', 'L', 'e', 'F', or '\f' for 0x0C
    std::vector<uint8_t> params; // the parameter bytes (empty for 0x0C)

    // What the decoder made of it.
    int page = -1;       // index into DecodeResult::pages, -1 when outside any page
    int64_t band = -1;   // F: the band it belongs to; e: the band position before the skip
    int64_t skipCount = 0;                // e: bands skipped
    uint8_t plane = 0;                    // F: the plane letter
    int planeIndex = -1;                  // F: position of the plane in the plane set
    std::vector<RecordInfo> records;      // F: its line records
    bool lonePageHeader = false;          // I, J: a header that did not follow ESC ( b
};

// Counters of one plane of one page.
struct PlaneStats {
    int64_t blocks = 0;       // band data commands
    int64_t emptyBlocks = 0;  // of them, without records (1B 28 46 00 00)
    int64_t records = 0;      // line records
    int64_t inkedLines = 0;   // records that decode to a non-zero byte
    uint64_t payloadBytes = 0; // band data bytes behind the 5-byte command heads
    uint64_t decodedBytes = 0; // line bytes the records decode to
    size_t widestLine = 0;     // bytes of the plane's longest decoded line
    std::array<uint64_t, 256> byteHistogram{}; // decoded line bytes by value
};

struct DecodedPage {
    size_t offset = 0;        // first command of the page
    bool pageStart = false;   // opened by ESC ( b (false: by a lone header)
    bool formFed = false;     // ended by 0x0C
    bool headerOnly = false;  // a lone header with nothing after it: a page without lines
    bool faulted = false;     // ended by the fault: what it holds is what came before it
    int bandHeight = 8;       // from ESC ( J
    // Letters of the all-planes set seen on this page ('C','M','Y'; 'C','M',
    // 'Y','K'; C M Y C3 CD D9), or {'K'} when only K was announced; empty
    // when the page sent no plane set.
    std::vector<uint8_t> planeLetters;
    // Per plane letter: raster line number -> decoded bytes of that line
    // (empty: blank or not sent).  Every plane of planeLetters has a vector,
    // all of them sized to cover every band sent on the page.  Empty unless
    // DecodeOptions::keepLines.
    std::map<uint8_t, std::vector<std::vector<uint8_t>>> lines;
    std::map<uint8_t, PlaneStats> planes;
    int64_t bandsSent = 0;    // bands of band data (one command per announced plane)
    int64_t bandsSkipped = 0; // bands skipped by ESC ( e
    int64_t lineCount = 0;    // raster lines covered by the bands sent: (last band + 1) * bandHeight
    size_t widestLine = 0;    // bytes of the longest decoded line
};

// Pages one at a time.  A reader of a long stream (many pages) takes each
// page and its commands as they are settled, and has the decoder keep none
// of them: what it holds is then one page, whatever the stream's length.
// A page is handed over when it ends (form feed, the next page, the end of
// the stream or a fault), after every command up to its end that is
// settled: a lone header waits for the command after it.  Commands come in
// stream order, each exactly once, with the page it belongs to (null for
// none); the page and its commands are valid only during the call.
struct PageSink {
    std::function<void(const Command &, const DecodedPage *page)> command;
    std::function<void(size_t index, const DecodedPage &page)> page;
};

struct DecodeOptions {
    bool strict = true;
    bool keepLines = true;             // fill DecodedPage::lines
    size_t maxLineBytes = 16384;       // a line of 32767 pixels at 4 bits
    int64_t maxPageLines = int64_t{1} << 20; // when keeping lines
    // When keeping lines: the most the lines of one page may take in memory
    // (their bytes and a vector for every line).
    size_t maxPageBytes = SIZE_MAX;
    bool keepCommands = true;          // fill DecodeResult::commands
    bool keepPages = true;             // fill DecodeResult::pages
    PageSink sink{};                   // told of every command and page, kept or not
};

struct DecodeResult {
    bool ok = true;
    size_t errorOffset = 0;
    std::string error;
    std::vector<Command> commands; // unless not kept
    std::vector<DecodedPage> pages; // unless not kept
    size_t commandCount = 0;       // commands decoded, kept or not
    size_t pageCount = 0;          // pages decoded, kept or not
    bool overBudget = false;       // the fault is maxPageBytes reached, not the stream's
};

DecodeResult decodeStream(const uint8_t *data, size_t size, const DecodeOptions &options = {});

inline DecodeResult decodeStream(const std::vector<uint8_t> &bytes, const DecodeOptions &options = {}) {
    return decodeStream(bytes.data(), bytes.size(), options);
}

// Decodes one line record at data[0 .. size): appends the line bytes to
// `line` (when not null) and returns the record's length with its 0x80, or 0
// when a code runs past `size` or no terminator comes; *faultAt then holds
// the offset (from data) of that code or of the missing terminator.
size_t decodeRecord(const uint8_t *data, size_t size, std::vector<uint8_t> *line, size_t *faultAt);

// "page start", "page header", "band height", "plane set", "skip",
// "band data", "form feed", or "unknown".
const char *commandName(char letter);

// Printable name of a plane letter: "C", "K", or "C'" for 0xC3 and the like.
std::string planeName(uint8_t letter);

} // namespace inkband::decode
