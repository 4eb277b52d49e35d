// inkband inspect: every command of a stream, with its offset and what it
// means.
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include "command_line.h"
#include "json_layout.h"
#include "output_spool.h"

namespace inkband::cli {
namespace {

// Turns a printer stream into a listing, as text or as one JSON document. declareInspect() binds
// the options to the command line and returns the closure that later runs inspect(). There the
// decoder calls back with each command and page: commandText() and details() word a command for
// the text listing, while jsonCommand() and jsonPage() build the same facts as objects.
// PageChoices links the two passes: it has to see the pages in the first before choiceFor() is
// asked about them in the second.
const VerbHelp help{
    "inspect", "list every command of a stream", "Usage: inkband inspect [options] [FILE]",
    "Lists every command of the printer stream FILE (standard input when FILE\n"
    "is '-' or left out) with its offset, length, name and decoded parameters:\n"
    "page starts, page headers, band height, plane-set letters, skip counts\n"
    "(and the bands they skip), band data with its band, plane, length and its\n"
    "line records (encoded bytes -> line bytes), and form feeds.\n"
    "\n"
    "At the end, the configuration each page is read under: the one its\n"
    "bytes fit best, and the others that fit too (JSON: configAmbiguous,\n"
    "and per page config and configCandidates, the one used first).\n"
    "\n"
    "The check is strict: at the first fault the listing stops and the offset\n"
    "and the fault go to standard error, exit status 1."};

// Filled by the command line parser and read once the verb runs. The defaults stand for whatever
// is not given, so a bare call lists standard input as text, strictly.
struct InspectOptions {
    std::string path = "-";
    std::string config; // empty: each page's own
    bool hex = false;
    bool json = false;
    bool lenient = false;
};

// Joins the plane names in the order the stream sends them, with no separator; an empty set gives
// an empty string.
std::string letters(const std::vector<uint8_t> &set) {
    std::string text;
    for (uint8_t letter : set) {
        text += decode::planeName(letter);
    }
    return text;
}

// Two lower-case digits per byte with single spaces between, none at either end: the bytes 0x1b
// 0x28 give "1b 28", and size 0 gives an empty string.
std::string hexBytes(const uint8_t *data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        if (i) {
            out += ' ';
        }
        // High half first: 0x1b >> 4 is 1 and 0x1b & 15 is 11, which picks 'b'.
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The form feed is the one command shown as a bare byte; the others share the ESC ( prefix. The
// longest result, such as "ESC ( F", has 7 characters and so fits the 8-wide column of the
// listing.
std::string commandBytesName(const decode::Command &command) {
    if (command.letter == '\f') {
        return "0C";
    }
    return std::string("ESC ( ") + command.letter;
}

// Each comparison adds 0 or 1, so a record that decodes to no line bytes counts as blank.
int64_t recordsInked(const decode::Command &command) {
    int64_t inked = 0;
    for (const auto &record : command.records) {
        inked += record.decodedLength > 0;
    }
    return inked;
}

// The meaning of one command, for the listing; `page` is the one it belongs to.
std::string details(const decode::Command &command, const decode::DecodedPage *page) {
    std::ostringstream out;
    // Pages count from 0 in the decoder and from 1 in the listing; a negative number marks a
    // command outside any page.
    const std::string pageText = command.page >= 0 ? "page " + std::to_string(command.page + 1) : "no page";
    out << decode::commandName(command.letter);
    switch (command.letter) {
    case 'b': out << ": " << pageText; break;
    case 'I':
    case 'J':
        if (command.letter == 'J') {
            // The literal 0 makes the whole conditional an int, so a height of 8 prints as the
            // digit 8 and not as the character with that code. Without parameters it prints 0.
            out << " " << (command.params.empty() ? 0 : command.params[0]);
        }
        // Only a lone header names its page here. The separator differs because 'J' has already
        // printed its height: "name: page 1" for 'I', "name 8, page 1" for 'J'.
        if (command.lonePageHeader) {
            const bool empty = page != nullptr && page->headerOnly;
            out << (command.letter == 'I' ? ": " : ", ") << pageText
                << (empty ? " (header alone: a page without lines)" : " (header inside the page)");
        }
        break;
    case 'L': out << " " << letters(command.params); break;
    case 'e':
        out << " " << command.skipCount << (command.skipCount == 1 ? " band" : " bands");
        // Three bands skipped from band 4 print as "bands 4..6", since 4 + 3 - 1 is 6. A count of
        // 0 prints no range, as its end would lie before its start.
        if (command.skipCount == 1) {
            out << ": band " << command.band;
        } else if (command.skipCount > 1) {
            out << ": bands " << command.band << ".." << command.band + command.skipCount - 1;
        }
        break;
    case 'F': {
        const int height = page != nullptr ? page->bandHeight : 8;
        out << ": band " << command.band << ", plane " << decode::planeName(command.plane) << ", "
            << command.params.size() << " bytes, ";
        if (command.records.empty()) {
            out << "no records (no ink in this plane)";
        } else {
            out << command.records.size() << " records (" << recordsInked(command) << " inked), lines "
                << command.band * height << ".." << command.band * height + height - 1;
        }
        break;
    }
    case '\f': out << ": end of " << pageText; break;
    default: break;
    }
    return out.str();
}

std::string recordsLine(const decode::Command &command) {
    std::ostringstream out;
    out << "records (bytes -> line bytes):";
    for (const auto &record : command.records) {
        out << " " << record.length << "->" << record.decodedLength;
    }
    return out.str();
}

std::string commandText(const decode::Command &command, const decode::DecodedPage *page, const Bytes &bytes,
                        bool hex) {
    std::string out;
    char line[160];
    // Only the fixed-width columns go through the buffer. The meaning has no set length, so it is
    // appended as a string and cannot be cut off.
    std::snprintf(line, sizeof line, "0x%08zx %7zu  %-8s ", command.offset, command.length,
                  commandBytesName(command).c_str());
    out += line + details(command, page) + "\n";
    if (command.letter == 'F' && !command.records.empty()) {
        // The indent sets the records under the meaning column, 29 characters in: 10 for the
        // offset, 7 for the length, 8 for the command and the spaces between.
        out += "                             " + recordsLine(command) + "\n";
    }
    if (hex) {
        // Rows of 16 bytes, each with its own stream offset; a command of 20 bytes gives a row of
        // 16 and one of 4. This relies on the command's offset and length lying within the stream.
        for (size_t at = 0; at < command.length; at += 16) {
            const size_t count = std::min<size_t>(16, command.length - at);
            std::snprintf(line, sizeof line, "  0x%08zx  ", command.offset + at);
            out += line + hexBytes(bytes.data() + command.offset + at, count) + "\n";
        }
    }
    return out;
}

// One command as JSON: what every command has, then its own fields.
Json jsonCommand(const decode::Command &c, const Bytes &bytes, bool hex) {
    // The page is given from 1, as in the text listing, so a command with page -1 gets 0 here.
    Json command = {{"offset", c.offset},
                    {"length", c.length},
                    {"command", c.letter == '\f' ? "FF" : std::string(1, c.letter)},
                    {"name", decode::commandName(c.letter)},
                    {"page", c.page + 1}};
    switch (c.letter) {
    case 'J': command["bandHeight"] = c.params.empty() ? 0 : c.params[0]; break;
    case 'L': {
        // An array of names, unlike the "planes" of a page in jsonPage(), which is one joined
        // string.
        Json planes = Json::array();
        for (const uint8_t letter : c.params) {
            planes.push_back(decode::planeName(letter));
        }
        command["planes"] = planes;
        break;
    }
    case 'e':
        command["firstBand"] = c.band;
        command["bands"] = c.skipCount;
        break;
    case 'F': {
        command["band"] = c.band;
        command["plane"] = decode::planeName(c.plane);
        // Counts the data bytes alone, while "length" above is that of the whole command.
        command["dataLength"] = c.params.size();
        Json records = Json::array();
        for (const auto &record : c.records) {
            records.push_back({{"offset", record.offset}, {"length", record.length}, {"lineBytes", record.decodedLength}});
        }
        command["records"] = records;
        break;
    }
    default: break;
    }
    // Written for both headers whether true or false, so a program can rely on the key; the text
    // listing mentions it only when true.
    if (c.letter == 'I' || c.letter == 'J') {
        command["lonePageHeader"] = c.lonePageHeader;
    }
    if (hex) {
        command["hex"] = hexBytes(bytes.data() + c.offset, c.length);
    }
    return command;
}

// The index counts from 0 and is written from 1, matching the "page" of the commands, so the two
// arrays can be joined on it.
Json jsonPage(size_t index, const decode::DecodedPage &page, const ConfigurationChoice &choice) {
    return {{"page", index + 1},
            {"offset", page.offset},
            {"pageStart", page.pageStart},
            {"formFeed", page.formFed},
            {"bandHeight", page.bandHeight},
            {"planes", letters(page.planeLetters)},
            {"bandsSent", page.bandsSent},
            {"bandsSkipped", page.bandsSkipped},
            {"lines", page.lineCount},
            {"config", choice.used.name},
            {"configCandidates", choice.candidates}};
}

// The stream is read twice, a page at a time, and nothing of it is held but
// its bytes and the open page: first for what the listing says of all pages
// before it lists them (the fault, the configurations), then for the
// listing, which goes out as it is made.  What belongs after the commands
// but is made with them (the pages of the JSON, each page's configuration
// line) waits in a temporary file.
int inspect(const InspectOptions &inspectOptions) {
    const std::string &path = inspectOptions.path;
    const bool hex = inspectOptions.hex;
    const Bytes bytes = readInput(path);
    decode::DecodeOptions options;
    options.strict = !inspectOptions.lenient;
    // With lines, commands and pages not kept, the result holds the totals and the fault, and
    // everything else has to be taken in the sinks as it passes.
    options.keepLines = false;
    options.keepCommands = false;
    options.keepPages = false;
    PageChoices choices(inspectOptions.config);
    options.sink.page = [&](size_t index, const decode::DecodedPage &page) { choices.see(index, page); };
    // This result serves to the end: the fault, the counts in the closing line and the exit status
    // all come from it.
    const decode::DecodeResult result = decode::decodeStream(bytes.data(), bytes.size(), options);

    TextOut out;
    TextOut later = TextOut::spooled();
    // Also the switch between the two forms: it is filled only for --json, and the sinks test it.
    std::optional<JsonObjectWriter> json;
    if (inspectOptions.json) {
        json.emplace([&](const std::string &text) { out.put(text); });
        // The writer sends members out as they are made, so what should stand ahead of the
        // commands has to be written before the array opens.
        json->member("ok", result.ok);
        json->member("size", bytes.size());
        json->member("configAmbiguous", choices.ambiguous());
        if (!result.ok) {
            json->member("error", Json{{"offset", result.errorOffset}, {"message", result.error}});
        }
        json->beginArray("commands");
    } else {
        char line[160];
        std::snprintf(line, sizeof line, "%-10s %7s  %-8s %s\n", "offset", "length", "command", "meaning");
        out.put(line);
    }
    bool firstCommand = true;
    // Set only now, so the first pass listed nothing. Both sinks capture locals by reference and
    // are called only during the decode below.
    options.sink.command = [&](const decode::Command &command, const decode::DecodedPage *page) {
        if (json) {
            out.put(layoutElement(jsonCommand(command, bytes, hex), firstCommand));
        } else {
            out.put(commandText(command, page, bytes, hex));
        }
        firstCommand = false;
    };
    // Replaces the sink of the first pass, so no page is fed to the choices twice. In text form a
    // page may have no line to add, and then nothing is spooled.
    options.sink.page = [&](size_t index, const decode::DecodedPage &page) {
        const ConfigurationChoice choice = choices.choiceFor(index, page);
        if (json) {
            later.put(layoutElement(jsonPage(index, page, choice), index == 0));
        } else if (const auto text = choices.pageLine(index, choice, false)) {
            later.put(*text + "\n");
        }
    };
    // The same bytes under the same strictness stop at the same place, so the listing ends where
    // the first result says and this one is dropped.
    decode::decodeStream(bytes.data(), bytes.size(), options);

    if (json) {
        json->endArray();
        json->beginArray("pages");
        // The spooled pages already carry their element layout, so they are copied in as they are,
        // between the opening and the end of the array.
        out.append(later);
        json->endArray();
        json->end();
    } else {
        char line[160];
        std::snprintf(line, sizeof line, "%zu commands, %zu pages, %zu bytes%s\n", result.commandCount,
                      result.pageCount, bytes.size(), result.ok ? "" : " (stopped at a fault)");
        out.put(line);
        for (const std::string &text : choices.streamLines(false)) {
            out.put(text + "\n");
        }
        out.append(later);
    }
    // The listing is completed before the fault is reported, so a faulty stream still gives its
    // commands up to the fault, and valid JSON, along with exit status 1.
    out.finish();
    if (!result.ok) {
        std::fprintf(stderr, "inkband inspect: %s\n", faultText(path, result).c_str());
        return 1;
    }
    return 0;
}

} // namespace

// The parser writes into the options after this function has returned, so they live in a shared
// pointer that the returned closure keeps. The closure must run only after parsing.
VerbRun declareInspect(CLI::App &tool) {
    const auto options = std::make_shared<InspectOptions>();
    CLI::App &verb = addVerb(tool, help);
    addStreamOperand(verb, options->path, "the stream, or - (the default) for standard input");
    verb.add_flag("--hex", options->hex, "add each command's bytes");
    addConfig(verb, options->config, true,
              "the configuration of every page (see 'inkband\n"
              "configs'), or NAME/NAME/... one per page; by default\n"
              "each page's own, chosen from what its bytes allow as\n"
              "in render");
    addJson(verb, options->json, "the listing as JSON, for programs");
    addLenient(verb, options->lenient);
    return [options] { return inspect(*options); };
}

} // namespace inkband::cli
