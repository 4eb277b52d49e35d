// The stream decoder: a tokenizer that cuts the stream into commands, and a
// page builder that follows pages, plane sets and band positions.  See
// inkband/stream_decoder.hpp for the rules.
#include "inkband/stream_decoder.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <optional>

#include "inkband/configurations.hpp"

namespace inkband::decode {
namespace {

// A check that only the strict decoder makes: returns its fault from the
// enclosing function when the decoder is strict, and lets the lenient one go
// on.
#define INKBAND_RETURN_IF_STRICT(offset, message)                                                                      \
    do {                                                                                                               \
        if (auto strictFault_ = strictFault((offset), (message))) return strictFault_;                                 \
    } while (false)

std::string hexOffset(size_t offset) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%zx", offset);
    return text;
}

std::string hexByte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Joins the letters in the form error messages show them, through planeName: 43 4D CB becomes
// "CMK'".
std::string lettersText(const std::vector<uint8_t> &letters) {
    std::string text;
    for (uint8_t letter : letters) {
        text += planeName(letter);
    }
    return text;
}

// The all-planes set of some configuration.
bool knownPlaneSet(const std::vector<uint8_t> &letters) {
    // Sets are compared as whole vectors, so the order of the letters counts as well as which
    // letters there are.
    const std::vector<Configuration> &named = namedConfigurations();
    return std::any_of(named.begin(), named.end(),
                       [&](const Configuration &config) { return config.outputLetters == letters; });
}

// What ends a decode: the stream offset reported and the message. run passes it to fail. Some
// faults end a lenient decode too, others arise only through strictFault.
struct Fault {
    size_t offset;
    std::string message;
};

// A state machine over one stream, good for a single run because the result is moved out at the
// end. Each command is read, queued, then placed on a page. Commands of an open page stay queued
// until the page closes, so that the sink sees them together with the finished page.
class Decoder {
public:
    Decoder(const uint8_t *data, size_t size, const DecodeOptions &options)
        : data_(data), size_(size), options_(options) {}

    DecodeResult run() {
        size_t pos = 0;
        while (pos < size_) {
            Command command;
            // A command that cannot be read is never queued or counted; the commands before it are
            // still handed over by fail.
            if (auto fault = readCommand(pos, command)) {
                return fail(*fault);
            }
            pos += command.length;
            // The command is queued before it is placed, since placing may have to reach it by
            // index through commandAt. The reference passed to place points into the deque and
            // survives pops of the commands before it.
            pending_.push_back(std::move(command));
            placing_ = result_.commandCount++;
            if (auto fault = place(pending_.back())) {
                return fail(*fault);
            }
            // From here the command counts as placed, so deliver no longer stops at it.
            placing_ = SIZE_MAX;
            if (current_ < 0) {
                deliver(-1); // outside a page: nothing more to learn about it
            }
        }
        if (auto fault = finish()) {
            return fail(*fault);
        }
        deliver(-1, true);
        return std::move(result_);
    }

private:
    // ---- tokenizer ------------------------------------------------------

    std::optional<Fault> readCommand(size_t pos, Command &command) {
        command.offset = pos;
        const uint8_t first = data_[pos];
        if (first == 0x0C) {
            command.letter = '\f';
            command.length = 1;
            return std::nullopt;
        }
        if (first != 0x1B) {
            return Fault{pos, "byte " + hexByte(first) + " starts no command (expected ESC or form feed)"};
        }
        const size_t left = size_ - pos;
        // Five bytes are the shortest ESC command: ESC, '(', the letter and a two-byte count.
        // Passing this check also makes the reads up to pos + 4 and the later left - 5 valid.
        if (left < 5) {
            return Fault{pos, "command cut short: " + std::to_string(left) + " of at least 5 bytes left"};
        }
        if (data_[pos + 1] != 0x28) {
            return Fault{pos, "ESC followed by " + hexByte(data_[pos + 1]) + " instead of '('"};
        }
        const uint8_t letter = data_[pos + 2];
        // place relies on this list: any letter its switch does not name is taken for a form feed.
        if (letter != 'b' && letter != 'I' && letter != 'J' && letter != 'L' && letter != 'e' && letter != 'F') {
            const bool printable = letter >= 0x20 && letter < 0x7F;
            return Fault{pos, std::string("unknown command ESC ( ") +
                                  (printable ? std::string(1, static_cast<char>(letter)) : hexByte(letter))};
        }
        command.letter = static_cast<char>(letter);
        // The count has its low byte first: 02 01 means 258 parameter bytes. The skip command
        // stores its number the other way round.
        const size_t count = data_[pos + 3] | (size_t{data_[pos + 4]} << 8);
        if (count > left - 5) {
            return Fault{pos, std::string(commandName(command.letter)) + " command (ESC ( " +
                                  static_cast<char>(letter) + ") declares " + std::to_string(count) +
                                  " parameter bytes but only " + std::to_string(left - 5) + " are left"};
        }
        command.length = 5 + count;
        command.params.assign(data_ + pos + 5, data_ + pos + 5 + count);
        return std::nullopt;
    }

    // ---- page builder ---------------------------------------------------

    std::optional<Fault> strictFault(size_t offset, std::string message) {
        // A lenient decoder gets nullopt here, and the calling code then carries on with whatever
        // repair follows the check.
        if (options_.strict) {
            return Fault{offset, std::move(message)};
        }
        return std::nullopt;
    }

    DecodedPage *page() { return current_ < 0 ? nullptr : &open_; }

    // A command not yet handed over, by its index in the stream.
    Command &commandAt(size_t index) { return pending_[index - delivered_]; }

    // Hands over the commands that are settled, in stream order: those
    // before the one being placed and before a lone header that waits,
    // and the one being placed once it belongs to `closing` (the page
    // being closed); with `all`, every one left.
    void deliver(int closing, bool all = false) {
        // The index of the first command of a waiting lone header. Nothing from there on may leave
        // the queue, because its page is still to be decided.
        const size_t lone = loneHeader_ && !all ? loneCommands_.front() : SIZE_MAX;
        while (!pending_.empty() && delivered_ < lone) {
            Command &command = pending_.front();
            // The command being placed stays unless it already carries the closing page's number.
            // A form feed therefore leaves with the page it ends, while a page start, not yet
            // numbered, waits for its own page.
            if (!all && delivered_ >= placing_ && !(closing >= 0 && command.page == closing)) {
                break;
            }
            if (options_.sink.command) {
                // The sink runs before the move below, while the command is still whole. The page
                // pointer refers to open_, so it is good only during the call.
                options_.sink.command(command, closing >= 0 && command.page == closing ? &open_ : nullptr);
            }
            if (options_.keepCommands) {
                result_.commands.push_back(std::move(command));
            }
            pending_.pop_front();
            // Must move in step with pop_front, since commandAt turns a stream index into a queue
            // position by subtracting it.
            ++delivered_;
        }
    }

    void openPage(size_t offset, bool pageStart, int bandHeight) {
        // Closing comes first because it hands over the old page from the very fields that are
        // reset below.
        closePage();
        open_ = DecodedPage{};
        open_.offset = offset;
        open_.pageStart = pageStart;
        open_.bandHeight = bandHeight;
        current_ = static_cast<int>(result_.pageCount++);
        keptBytes_ = 0;
        position_ = 0;
        bandsCovered_ = 0;
        // Only ESC ( b forgets the plane set. A page opened by a lone header keeps the last one,
        // so its band data may come without a new plane-set command.
        if (pageStart) {
            planeSet_.clear();
        }
    }

    void closePage() {
        DecodedPage *open = page();
        if (open == nullptr) {
            return;
        }
        // Trailing skips add no lines. At height 8, a band, a skip of 3 and another band cover 5
        // bands, so 40 lines; a further skip of 10 leaves it at 40.
        open->lineCount = bandsCovered_ * open->bandHeight;
        if (options_.keepLines) {
            // Starts from the page's plane sets and adds planes that have lines but no entry
            // there, as happens when a page uses a plane set carried over from before. Working on
            // a copy keeps the map unchanged while it is being walked.
            std::vector<uint8_t> letters = open->planeLetters;
            for (const auto &entry : open->lines) {
                if (std::find(letters.begin(), letters.end(), entry.first) == letters.end()) {
                    letters.push_back(entry.first);
                }
            }
            for (uint8_t letter : letters) {
                // Gives every plane the same number of lines. Lines never sent become empty, and
                // lines of a band that a fault cut off before its end are dropped.
                open->lines[letter].resize(static_cast<size_t>(open->lineCount));
            }
        }
        // The order matters: commands first, with a pointer to open_, then the page itself, and
        // only then the move that empties it.
        deliver(current_);
        if (options_.sink.page) {
            options_.sink.page(static_cast<size_t>(current_), open_);
        }
        if (options_.keepPages) {
            result_.pages.push_back(std::move(open_));
        }
        open_ = DecodedPage{};
        current_ = -1;
        // Clears the count of a half-sent band, so a non-zero nextPlane_ implies an open page.
        // endBand depends on that when it uses page().
        nextPlane_ = 0;
    }

    // The pending lone header becomes an empty page of its own.
    void lonePageFromHeader() {
        // loneHeader_ is still set here, so closing the previous page delivers only what came
        // before the header, and the header's commands can still be found by index.
        openPage(loneHeaderOffset_, false, loneBandHeight_);
        page()->headerOnly = true;
        for (size_t index : loneCommands_) {
            commandAt(index).page = current_;
        }
        // Cleared before closePage, or deliver would stop at the header's commands instead of
        // handing them over with this page.
        loneHeader_ = false;
        closePage();
    }

    // The pending lone header belongs to the page that is open, or opens one.
    std::optional<Fault> loneHeaderInPage() {
        loneHeader_ = false;
        // With no page open, the header starts one even though there was no ESC ( b, and the plane
        // set in force stays.
        if (page() == nullptr) {
            openPage(loneHeaderOffset_, false, loneBandHeight_);
        } else if (loneBandHeight_ != page()->bandHeight) {
            if (page()->bandsSent > 0 || page()->bandsSkipped > 0) {
                INKBAND_RETURN_IF_STRICT(loneJOffset_,
                    "band height changes from " + std::to_string(page()->bandHeight) + " to " +
                    std::to_string(loneBandHeight_) + " within a page");
            }
            page()->bandHeight = loneBandHeight_;
        }
        for (size_t index : loneCommands_) {
            commandAt(index).page = current_;
        }
        return std::nullopt;
    }

    std::optional<Fault> bandInterrupted(size_t offset, const char *by) {
        // Zero means the stream stands between two bands, where any command may come.
        if (nextPlane_ == 0) {
            return std::nullopt;
        }
        const std::string message = "band " + std::to_string(position_) + " incomplete: " +
                                    std::to_string(nextPlane_) + " of " + std::to_string(planeSet_.size()) +
                                    " band data commands (" + lettersText(planeSet_) + ") before " + by;
        INKBAND_RETURN_IF_STRICT(offset, message);
        // The lenient decoder counts the partial band as sent, so the next band data starts a new
        // band at the first plane of the set.
        endBand();
        return std::nullopt;
    }

    void endBand() {
        nextPlane_ = 0;
        ++position_;
        // Only a sent band moves this up to the position. Skips advance position_ alone, and
        // closePage takes the page length from this field.
        bandsCovered_ = position_;
        ++page()->bandsSent;
    }

    std::optional<Fault> place(Command &command) {
        // The stream index of this command, which run stored before the call; a lone header is
        // remembered by it.
        const size_t index = placing_;
        const char letter = command.letter;

        // What the previous command expects to follow it.
        if (expect_ == 'I' && letter != 'I') {
            // Cleared before the check, so that the lenient decoder reports nothing and goes on as
            // if the header were not awaited.
            expect_ = 0;
            INKBAND_RETURN_IF_STRICT(command.offset, "page start not followed by the page header (ESC ( I)");
        } else if (expect_ == 'J' && letter != 'J') {
            expect_ = 0;
            INKBAND_RETURN_IF_STRICT(command.offset, "ESC ( I not followed by ESC ( J");
        }
        if (expectBandData_ && letter != 'F') {
            expectBandData_ = false;
            INKBAND_RETURN_IF_STRICT(command.offset, "plane-set command not followed by band data");
        }

        // A lone header is settled by the command after it.
        if (loneHeader_ && !(letter == 'J' && expect_ == 'J')) {
            if (letter == 'b' || letter == 'I') {
                lonePageFromHeader();
            } else if (auto fault = loneHeaderInPage()) {
                return fault;
            }
        }

        // Runs after the checks above, so the handlers see a settled page and no stale
        // expectation.
        switch (letter) {
        case 'b': return pageStart(command);
        case 'I': return headerFirst(command, index);
        case 'J': return headerSecond(command, index);
        case 'L': return planeSetCommand(command);
        case 'e': return skip(command);
        case 'F': return bandData(command);
        default: return formFeed(command);
        }
    }

    std::optional<Fault> pageStart(Command &command) {
        if (auto fault = bandInterrupted(command.offset, "a page start")) {
            return fault;
        }
        if (command.params != std::vector<uint8_t>{0x01}) {
            INKBAND_RETURN_IF_STRICT(command.offset, "page start parameters are not 01");
        }
        // Eight lines per band hold until an ESC ( J gives another height. The command gets its
        // page number only afterwards, since opening changes current_ and closes the page before.
        openPage(command.offset, true, 8);
        command.page = current_;
        expect_ = 'I';
        return std::nullopt;
    }

    std::optional<Fault> headerFirst(Command &command, size_t index) {
        if (command.params != std::vector<uint8_t>{0x01}) {
            INKBAND_RETURN_IF_STRICT(command.offset, "page header (ESC ( I) parameters are not 01");
        }
        // place has cleared the expectation if anything came in between, so this is true only
        // directly after a page start.
        if (expect_ == 'I') {
            command.page = current_;
        } else {
            if (auto fault = bandInterrupted(command.offset, "a page header")) {
                return fault;
            }
            command.lonePageHeader = true;
            loneHeader_ = true;
            loneHeaderOffset_ = command.offset;
            // Starting from the open page's height means that a header without an ESC ( J changes
            // nothing when it is joined to that page.
            loneBandHeight_ = page() != nullptr ? page()->bandHeight : 8;
            loneCommands_ = {index};
        }
        expect_ = 'J';
        return std::nullopt;
    }

    std::optional<Fault> headerSecond(Command &command, size_t index) {
        // Read before expect_ is reset, because the choice further down still needs it.
        const bool paired = expect_ == 'J';
        expect_ = 0;
        if (!paired) {
            INKBAND_RETURN_IF_STRICT(command.offset, "ESC ( J without ESC ( I before it");
        }
        int height = 0;
        if (command.params.size() != 1) {
            INKBAND_RETURN_IF_STRICT(command.offset,
                "band height command carries " + std::to_string(command.params.size()) +
                " parameter bytes instead of 1");
        }
        if (!command.params.empty()) {
            height = command.params[0];
        }
        if (height == 0) {
            INKBAND_RETURN_IF_STRICT(command.offset, "band height 0");
            height = 8;
        }
        // For a lone header the height is only noted. The page that may be open keeps its own
        // height until the next command tells whose header this is.
        if (paired && loneHeader_) {
            command.lonePageHeader = true;
            loneBandHeight_ = height;
            loneJOffset_ = command.offset;
            loneCommands_.push_back(index);
        } else if (page() != nullptr) {
            command.page = current_;
            page()->bandHeight = height;
        }
        return std::nullopt;
    }

    std::optional<Fault> planeSetCommand(Command &command) {
        if (auto fault = bandInterrupted(command.offset, "a plane-set command")) {
            return fault;
        }
        // A fault in lenient mode too, as there is no page to hold the set.
        if (page() == nullptr) {
            return Fault{command.offset, "plane-set command outside a page"};
        }
        command.page = current_;
        const std::vector<uint8_t> &letters = command.params;
        if (letters.empty()) {
            INKBAND_RETURN_IF_STRICT(command.offset, "plane-set command names no plane");
            // With the set emptied, band data that follows is refused until another plane-set
            // command names planes.
            planeSet_.clear();
            return std::nullopt;
        }
        if (!knownPlaneSet(letters)) {
            INKBAND_RETURN_IF_STRICT(command.offset, "unknown plane set \"" + lettersText(letters) + "\"");
        }
        // The page's all-planes set: K alone goes with a set that holds K.
        std::vector<uint8_t> &all = page()->planeLetters;
        const std::vector<uint8_t> black{'K'};
        const auto holdsBlack = [](const std::vector<uint8_t> &set) {
            return std::find(set.begin(), set.end(), 'K') != set.end();
        };
        bool fits = true;
        // The first set is taken as it is. K followed by CMYK widens the page's set to CMYK, and
        // CMYK followed by K leaves it at CMYK; both fit.
        if (all.empty()) {
            all = letters;
        } else if (all == black) {
            fits = letters == black || holdsBlack(letters);
            all = letters;
        } else if (letters != all) {
            fits = letters == black && holdsBlack(all);
            // The lenient decoder merges sets that do not fit: CM followed by CY makes the page's
            // set CMY.
            if (!fits) {
                for (uint8_t letter : letters) {
                    if (std::find(all.begin(), all.end(), letter) == all.end()) {
                        all.push_back(letter);
                    }
                }
            }
        }
        if (!fits) {
            INKBAND_RETURN_IF_STRICT(command.offset,
                "plane set \"" + lettersText(letters) + "\" does not fit the page's other plane sets");
        }
        // The letters' order is the order in which the band data commands of each band are
        // assigned to planes. nextPlane_ is 0 here because bandInterrupted ended any band under
        // way.
        planeSet_ = letters;
        expectBandData_ = true;
        return std::nullopt;
    }

    std::optional<Fault> skip(Command &command) {
        if (auto fault = bandInterrupted(command.offset, "a skip")) {
            return fault;
        }
        if (page() == nullptr) {
            return Fault{command.offset, "skip outside a page"};
        }
        command.page = current_;
        // The band number recorded is the position before the skip, that is, the first band
        // skipped.
        command.band = position_;
        // Without exactly two bytes there is no count to trust, so the lenient decoder leaves the
        // position alone.
        if (command.params.size() != 2) {
            INKBAND_RETURN_IF_STRICT(command.offset,
                "skip carries " + std::to_string(command.params.size()) + " parameter bytes instead of 2");
            return std::nullopt;
        }
        if (command.params[0] & 0x80) {
            INKBAND_RETURN_IF_STRICT(command.offset, "skip count with bit 15 set");
        }
        // High byte first, with bit 15 masked off: 01 02 skips 258 bands.
        const int64_t count = ((command.params[0] & 0x7F) << 8) | command.params[1];
        if (count == 0) {
            INKBAND_RETURN_IF_STRICT(command.offset, "skip of 0 bands");
        }
        command.skipCount = count;
        position_ += count;
        page()->bandsSkipped += count;
        return std::nullopt;
    }

    // Where a band's lines go when the lines are kept: the plane's lines of
    // the page, grown to hold the band; null when they are not kept.
    std::vector<std::vector<uint8_t>> *keptLines(const Command &command, DecodedPage &open, int64_t firstLine) {
        // Empty band data grows nothing; closePage later fills the plane with empty lines up to
        // the page's length.
        if (!options_.keepLines || command.params.empty()) {
            return nullptr;
        }
        std::vector<std::vector<uint8_t>> *lines = &open.lines[command.plane];
        const auto end = static_cast<size_t>(firstLine + open.bandHeight);
        if (lines->size() < end) {
            // An empty line still costs its vector object, so a band far down the page after a
            // long skip is charged for all the lines above it.
            keptBytes_ += (end - lines->size()) * sizeof(std::vector<uint8_t>);
            lines->resize(end);
        }
        return lines;
    }

    // Decodes the record at payload offset `pos` into `line`: its length, or
    // the fault of a record that does not end inside the band data or
    // decodes to too long a line.
    std::optional<Fault> readRecord(const Command &command, size_t pos, std::vector<uint8_t> &line,
                                    size_t &length) const {
        // The payload starts after the five bytes of ESC, '(', letter and count. These are the
        // same bytes as command.params, read in place so that offsets refer to the stream.
        const uint8_t *payload = data_ + command.offset + 5;
        const size_t payloadSize = command.params.size();
        const size_t recordOffset = command.offset + 5 + pos;
        // decodeRecord appends, so the line left from the previous record must go first.
        line.clear();
        size_t faultAt = 0;
        length = decodeRecord(payload + pos, payloadSize - pos, &line, &faultAt);
        // A valid record has at least its 0x80, so length 0 can only mean a fault.
        if (length == 0) {
            const size_t at = recordOffset + faultAt;
            // decodeRecord sets the fault position to the size it was given when the data ran out
            // with no 0x80. Any smaller value is the position of a code whose bytes are cut off.
            if (faultAt == payloadSize - pos) {
                return Fault{at, "line record at " + hexOffset(recordOffset) +
                                     " not terminated by 0x80 before the end of its band data"};
            }
            return Fault{at, "line record code " + hexByte(payload[pos + faultAt]) +
                                 " runs past the end of its band data"};
        }
        // Checked after decoding, which the payload itself bounds: 65535 bytes hold at most 32767
        // runs of 128, about 4.2 million bytes.
        if (line.size() > options_.maxLineBytes) {
            return Fault{recordOffset, "line record decodes to " + std::to_string(line.size()) + " bytes, more than " +
                                           std::to_string(options_.maxLineBytes)};
        }
        return std::nullopt;
    }

    // Counts a decoded line into its plane's figures and the page's.
    static void countLine(const std::vector<uint8_t> &line, PlaneStats &stats, DecodedPage &open) {
        // An empty line counts as a record but adds no bytes and no ink.
        ++stats.records;
        stats.decodedBytes += line.size();
        bool inked = false;
        for (uint8_t value : line) {
            ++stats.byteHistogram[value];
            inked = inked || value != 0;
        }
        stats.inkedLines += inked;
        open.widestLine = std::max(open.widestLine, line.size());
        stats.widestLine = std::max(stats.widestLine, line.size());
    }

    // One band data command: the next plane of the band, its records read
    // one by one.
    std::optional<Fault> bandData(Command &command) {
        // Cleared before the checks: this command is what the plane-set command was waiting for.
        expectBandData_ = false;
        if (page() == nullptr) {
            return Fault{command.offset, "band data outside a page"};
        }
        // Happens after a page start with no plane set yet, or after one that named no plane.
        // Without a letter the data has no plane, so both modes stop.
        if (planeSet_.empty()) {
            return Fault{command.offset, "band data before any plane-set command"};
        }
        DecodedPage &open = *page();
        command.page = current_;
        command.band = position_;
        command.planeIndex = nextPlane_;
        // The index is in range because nextPlane_ returns to 0 on reaching the set's size, and
        // every change of the set ends the band first.
        command.plane = planeSet_[static_cast<size_t>(nextPlane_)];
        PlaneStats &stats = open.planes[command.plane];
        ++stats.blocks;
        stats.payloadBytes += command.params.size();

        const int64_t height = open.bandHeight;
        const int64_t firstLine = position_ * height;
        // Must come before keptLines, which resizes the plane up to this band: a few skips could
        // otherwise ask for a huge number of lines.
        if (options_.keepLines && firstLine + height > options_.maxPageLines) {
            return Fault{command.offset, "band " + std::to_string(position_) + " reaches beyond line " +
                                             std::to_string(options_.maxPageLines) +
                                             ", the decoder's limit for a page"};
        }
        std::vector<std::vector<uint8_t>> *lines = keptLines(command, open, firstLine);
        std::vector<uint8_t> line;
        for (size_t pos = 0; pos < command.params.size();) {
            const size_t recordOffset = command.offset + 5 + pos;
            // The band already has all its lines and bytes remain. The lenient decoder goes on and
            // counts the extra records in the statistics, but does not keep them.
            if (static_cast<int64_t>(command.records.size()) == height) {
                INKBAND_RETURN_IF_STRICT(recordOffset,
                    "band data holds more than " + std::to_string(height) + " line records");
            }
            size_t length = 0;
            if (auto fault = readRecord(command, pos, line, length)) {
                return fault;
            }
            const auto lineInBand = static_cast<int64_t>(command.records.size());
            command.records.push_back(RecordInfo{recordOffset, length, line.size()});
            // At least 1 after a successful read, so the loop always ends.
            pos += length;
            countLine(line, stats, open);
            if (lines != nullptr && lineInBand < height) {
                std::vector<uint8_t> &kept = (*lines)[static_cast<size_t>(firstLine + lineInBand)];
                // Only the difference is charged, as a slot can be filled twice when a set names a
                // letter twice. Replacing 100 bytes by 60 takes off 40; the unsigned subtraction
                // wraps, but the sum comes out right.
                keptBytes_ += line.size() - kept.size();
                if (keptBytes_ > options_.maxPageBytes) {
                    // Lets the caller tell this limit from a fault in the stream's syntax.
                    result_.overBudget = true;
                    return Fault{recordOffset, "the page's lines take more than " +
                                                   std::to_string(options_.maxPageBytes >> 20) +
                                                   " MiB, the memory the decoder may keep for a page"};
                }
                kept = line;
            }
        }
        const auto records = static_cast<int64_t>(command.records.size());
        // Band data with no records is accepted in strict mode as well, unlike a count between 1
        // and the height. Its lines stay empty.
        if (records == 0) {
            ++stats.emptyBlocks;
        } else if (records < height) {
            INKBAND_RETURN_IF_STRICT(command.offset,
                "band data holds " + std::to_string(records) + " line records instead of " + std::to_string(height));
        }
        // The band is complete once each letter of the set has had its command. The set stays in
        // force, so the next band needs no new plane-set command.
        if (++nextPlane_ == static_cast<int>(planeSet_.size())) {
            endBand();
        }
        return std::nullopt;
    }

    std::optional<Fault> formFeed(Command &command) {
        if (auto fault = bandInterrupted(command.offset, "a form feed")) {
            return fault;
        }
        if (page() == nullptr) {
            // The lenient decoder ignores it, and run then hands the command over without a page.
            return strictFault(command.offset, "form feed outside a page");
        }
        // Set before closing, since deliver lets the command being placed go only if it carries
        // the closing page's number.
        command.page = current_;
        page()->formFed = true;
        // This hands over and pops the form feed itself, so `command` must not be used after the
        // call.
        closePage();
        return std::nullopt;
    }

    std::optional<Fault> finish() {
        // Faults found here are placed at the stream's size, one past its last byte.
        if (expect_ == 'I') {
            INKBAND_RETURN_IF_STRICT(size_, "stream ends after a page start without the page header");
        } else if (expect_ == 'J') {
            INKBAND_RETURN_IF_STRICT(size_, "stream ends after ESC ( I without ESC ( J");
        }
        if (expectBandData_) {
            INKBAND_RETURN_IF_STRICT(size_, "stream ends after a plane-set command without band data");
        }
        if (page() != nullptr) {
            if (auto fault = bandInterrupted(size_, "the end of the stream")) {
                return fault;
            }
        }
        if (loneHeader_) {
            // No command came to claim the header, so it becomes an empty page. This also closes a
            // page still open before it, and the closePage below then finds nothing to do.
            lonePageFromHeader();
        }
        closePage();
        return std::nullopt;
    }

    DecodeResult fail(const Fault &fault) {
        // What was decoded before the fault is kept: the open page is marked and closed in the
        // usual way, then the rest of the queue goes out without a page, including a lone header
        // never settled.
        if (DecodedPage *open = page()) {
            open->faulted = true;
        }
        closePage();
        deliver(-1, true);
        result_.ok = false;
        result_.errorOffset = fault.offset;
        result_.error = fault.message;
        return std::move(result_);
    }

    // Not owned: the caller's bytes must stay in place for the whole run, as records are decoded
    // from them directly.
    const uint8_t *data_;
    size_t size_;
    DecodeOptions options_;
    DecodeResult result_;

    std::deque<Command> pending_; // commands read and not yet handed over
    size_t delivered_ = 0;        // commands handed over: the index of pending_.front()
    size_t placing_ = SIZE_MAX;   // the command being placed
    DecodedPage open_;            // the open page
    size_t keptBytes_ = 0;        // what the open page's kept lines take

    int current_ = -1;        // open page, or -1
    int64_t position_ = 0;    // band position on the open page
    int64_t bandsCovered_ = 0; // bands up to the last one sent
    // The letters of the set in force; it outlives a page unless the next one opens with ESC ( b.
    std::vector<uint8_t> planeSet_;
    int nextPlane_ = 0;       // band data commands of the band so far
    char expect_ = 0;         // 'I' after ESC ( b, 'J' after ESC ( I
    bool expectBandData_ = false;

    bool loneHeader_ = false; // a lone header waits for the command after it
    size_t loneHeaderOffset_ = 0;
    size_t loneJOffset_ = 0;
    int loneBandHeight_ = 8;
    std::vector<size_t> loneCommands_;
};

} // namespace

// Decodes one run-length record and returns its length with the closing 0x80, or 0 on a fault. 02
// 41 42 43 FE 00 80 copies three bytes, repeats 00 three times and returns 7. A null `line` only
// measures; `faultAt` is written on every fault and must not be null. After a fault `line` may
// hold part of the record.
size_t decodeRecord(const uint8_t *data, size_t size, std::vector<uint8_t> *line, size_t *faultAt) {
    size_t pos = 0;
    while (pos < size) {
        const uint8_t k = data[pos];
        if (k == 0x80) {
            return pos + 1;
        }
        if (k < 0x80) {
            const size_t count = size_t{k} + 1;
            // Written as a subtraction from what is left, which cannot go below zero because pos <
            // size.
            if (count > size - pos - 1) {
                *faultAt = pos;
                return 0;
            }
            if (line != nullptr) {
                line->insert(line->end(), data + pos + 1, data + pos + 1 + count);
            }
            pos += 1 + count;
        } else {
            if (size - pos < 2) {
                *faultAt = pos;
                return 0;
            }
            if (line != nullptr) {
                // Codes 81 to FF give 128 down to 2 copies: 257 - 0x81 is 128 and 257 - 0xFF is 2.
                line->insert(line->end(), size_t{257} - k, data[pos + 1]);
            }
            pos += 2;
        }
    }
    *faultAt = size;
    // The data ended between two codes without a 0x80; a fault position equal to the size tells
    // the caller so.
    return 0;
}

DecodeResult decodeStream(const uint8_t *data, size_t size, const DecodeOptions &options) {
    // A null pointer is read as an empty stream, so the loop in run never touches it.
    if (data == nullptr) {
        size = 0;
    }
    return Decoder(data, size, options).run();
}

const char *commandName(char letter) {
    switch (letter) {
    case 'b': return "page start";
    case 'I': return "page header";
    case 'J': return "band height";
    case 'L': return "plane set";
    case 'e': return "skip";
    case 'F': return "band data";
    case '\f': return "form feed";
    default: return "unknown";
    }
}

std::string planeName(uint8_t letter) {
    if (letter >= 0x20 && letter < 0x7F) {
        return std::string(1, static_cast<char>(letter));
    }
    // Letters with the top bit set are shown as the plain letter and a quote mark: CB gives K'.
    // Whatever is still not printable appears in hex, so 05 gives <05>.
    const uint8_t base = letter & 0x7F;
    if ((letter & 0x80) && base >= 0x20 && base < 0x7F) {
        return std::string(1, static_cast<char>(base)) + "'";
    }
    char text[8];
    std::snprintf(text, sizeof text, "<%02X>", letter);
    return text;
}

} // namespace inkband::decode
