// inkband report without a browser: on streams of every kind the library
// writes (each configuration, several pages, form-feed mode, cut short), the
// page parses, refers to nothing outside itself, and the data it embeds is
// the decoder's view of the stream; its previews and coverage agree with
// `render`'s; and the compare view finds exactly the bands that differ.  The
// program's exit statuses are in cli_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "configs.h"
#include "inkband/stream_decoder.hpp"
#include "images.h"
#include "job.h"
#include "rasters.h"
#include "render.h"
#include "report_model.h"
#include "testpage.h"

namespace {

namespace fs = std::filesystem;
using namespace inkband;
using namespace inkband::cli;
using nlohmann::json;

// ---- streams the library writes -------------------------------------------

PagePlanes testPage(const Configuration &config, int width, int height) {
    return separate(drawTestPage(width, height), config);
}

// Draws every page under the one named configuration and encodes them as a single job. The pages
// may differ in size: "F3 three pages" below goes from 200 x 120 to 96 x 200 to 180 x 64.
Bytes normalJob(const char *name, const std::vector<std::pair<int, int>> &sizes) {
    const Configuration config = findConfiguration(name);
    std::vector<PagePlanes> pages;
    for (const auto &[width, height] : sizes) {
        pages.push_back(testPage(config, width, height));
    }
    return encodeJob(config, pages);
}

// Joins the segments of one output call to the end of the stream, in their order. formFeedJob
// calls this before OutputCompleteThree each time, while it still holds the descriptor's output.
void append(Bytes &stream, const OutputDescriptor *descriptor) {
    for (int16_t i = 0; i < descriptor->segmentCount; ++i) {
        stream.insert(stream.end(), descriptor->segments[i].data,
                      descriptor->segments[i].data + descriptor->segments[i].length);
    }
}

// A form-feed job: pages ended by form feeds, the job by one flush.
Bytes formFeedJob(const char *name, const std::vector<std::pair<int, int>> &sizes) {
    const Configuration config = findConfiguration(name);
    OutputContext *context = nullptr;
    EXPECT_EQ(OutputOpen(&context), rcOpened);
    // The context is first set up for the first page, so `sizes` must not be empty. Each page, the
    // first included, then gets its own parameters through OutputInitPart.
    JobParams params = paramsFor(config, sizes[0].first);
    params.formFeedFlag = 1;
    EXPECT_EQ(OutputInitTwo(&context, &params, inkbandInterfaceNumber), rcOk);
    Bytes stream;
    OutputDescriptor *descriptor = nullptr;
    for (const auto &[width, height] : sizes) {
        const PagePlanes planes = testPage(config, width, height);
        params = paramsFor(config, width);
        params.formFeedFlag = 1;
        EXPECT_EQ(OutputInitPart(&context, &params), rcOk);
        // Declared outside the line loop because `line.planes[p].data` points into these buffers:
        // they have to outlive the OutputProduceThree call that reads them. Each line replaces the
        // packed bytes of the line before.
        std::vector<std::vector<uint8_t>> packed(planes.size());
        for (int y = 0; y < height; ++y) {
            // Value-initialised for each line, so the plane entries this configuration does not
            // use stay zero.
            LineInput line{};
            line.lineNumber = y;
            for (size_t p = 0; p < planes.size(); ++p) {
                packed[p] = packLine(&planes[p].values[static_cast<size_t>(y) * static_cast<size_t>(width)], width,
                                     config.inputPlanes[p].bits);
                line.planes[p].data = packed[p].data();
                line.planes[p].width = static_cast<int16_t>(width);
            }
            EXPECT_EQ(OutputProduceThree(&context, &line, &descriptor), rcOk);
            append(stream, descriptor);
            EXPECT_EQ(OutputCompleteThree(&context), rcOk);
        }
        // The form feed takes the place of a flush between pages and is given the number of lines
        // just sent. Its own output belongs to the stream like that of the lines.
        EXPECT_EQ(OutputFormFeedThree(&context, &descriptor, height), rcOk);
        append(stream, descriptor);
        EXPECT_EQ(OutputCompleteThree(&context), rcOk);
    }
    // One flush for the whole job, after the last form feed. Flushing inside the page loop would
    // turn this into the normal mode that normalJob covers.
    EXPECT_EQ(OutputFlushThree(&context, &descriptor), rcOk);
    append(stream, descriptor);
    EXPECT_EQ(OutputCompleteThree(&context), rcOk);
    OutputClose(&context);
    return stream;
}

// Pages of different configurations: each page a job of its own, one after the other.
Bytes mixedJob() {
    Bytes stream;
    // The order matters: EveryPageHasItsOwnConfiguration expects T3, S1, X1, F3 page by page.
    // Every page has another size as well, so a mix-up of pages shows in the dimensions.
    const std::pair<const char *, std::pair<int, int>> pages[] = {
        {"T3", {160, 90}}, {"S1", {200, 64}}, {"X1", {120, 100}}, {"F3", {180, 72}}};
    for (const auto &[name, size] : pages) {
        const Bytes page = normalJob(name, {size});
        stream.insert(stream.end(), page.begin(), page.end());
    }
    return stream;
}

// A named stream. The name goes into SCOPED_TRACE and is also the file name given to buildReport.
struct Fixture {
    std::string name;
    Bytes bytes;
};

// Encoded once, on first use, and shared by the tests that loop over it, which must take it as
// read-only. LargeStreamsKeepTheHeadsOfTheirCommands takes the first entry, so small.prn has to
// stay in front.
const std::vector<Fixture> &fixtures() {
    static const std::vector<Fixture> all = [] {
        std::vector<Fixture> list;
        // Hand-made: a lone header page, a form feed, plane sets K and CMYK in one page.
        std::ifstream small(std::string(INKBAND_CLI_GOLDEN) + "/small.prn", std::ios::binary);
        list.push_back({"small.prn", Bytes((std::istreambuf_iterator<char>(small)), std::istreambuf_iterator<char>())});
        for (const Configuration &config : namedConfigurations()) {
            list.push_back({config.name, normalJob(config.name.c_str(), {{160, 96}})});
        }
        list.push_back({"F3 three pages", normalJob("F3", {{200, 120}, {96, 200}, {180, 64}})});
        list.push_back({"mixed T3 S1 X1 F3", mixedJob()});
        list.push_back({"X1 form feed", formFeedJob("X1", {{120, 80}, {100, 90}})});
        list.push_back({"F1 form feed", formFeedJob("F1", {{150, 70}, {150, 40}})});
        const Bytes whole = normalJob("T3", {{140, 80}, {120, 72}});
        // Cuts from almost nothing to almost everything: 3 and 20 bytes, a third of the job, and
        // all but the last two bytes. The decoder's faults and incomplete bands reach the report
        // tests through these.
        for (size_t cut : {size_t{3}, size_t{20}, whole.size() / 3, whole.size() - 2}) {
            list.push_back({"T3 cut at " + std::to_string(cut), Bytes(whole.begin(), whole.begin() + static_cast<long>(cut))});
        }
        return list;
    }();
    return all;
}

// ---- the page as HTML -----------------------------------------------------

struct Element {
    std::string name;
    // Kept as a list in page order, so a repeated attribute stays visible here; attribute()
    // returns the first.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string rawText; // script and style
};

// A strict reading of the page: every element but the void ones is closed,
// in order; attribute values are quoted; script and style are raw text.
std::vector<Element> parseHtml(const std::string &html) {
    std::vector<Element> elements;
    std::vector<std::string> open;
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    static const std::vector<std::string> voids = {"meta", "link", "br", "img", "input", "hr"};
    // Starts after the doctype, which would otherwise be read as a tag without a name. From here
    // on `at` is the first position not yet read; text between tags is passed over and not kept.
    size_t at = html.find('>') + 1;
    while ((at = html.find('<', at)) != std::string::npos) {
        if (html.compare(at, 4, "<!--") == 0) {
            at = html.find("-->", at);
            EXPECT_NE(at, std::string::npos) << "unclosed comment";
            continue;
        }
        const bool closing = html[at + 1] == '/';
        // Skips "<" or "</", so that opening and closing tags go through the same name and
        // attribute code.
        size_t i = at + (closing ? 2 : 1);
        std::string name;
        while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i]))) {
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++])));
        }
        EXPECT_FALSE(name.empty()) << "a '<' that opens no tag at " << at << ": " << html.substr(at, 40);
        Element element;
        element.name = name;
        // Runs to the '>' that ends the tag. A '>' inside a quoted value does not end it, because
        // the value is taken whole up to its closing quote. A self-closing slash is read as an
        // attribute named "/" and closes nothing, so elements that are not void need a real
        // closing tag.
        while (i < html.size() && html[i] != '>') {
            if (std::isspace(static_cast<unsigned char>(html[i]))) {
                ++i;
                continue;
            }
            std::string attribute;
            while (i < html.size() && html[i] != '=' && html[i] != '>' && !std::isspace(static_cast<unsigned char>(html[i]))) {
                attribute += html[i++];
            }
            std::string value;
            // An attribute without '=' keeps an empty value. For id="x" `i` stands on the '=', the
            // value starts two characters on, and reading goes on after the closing quote.
            // Character references in values are left undecoded.
            if (html[i] == '=') {
                EXPECT_EQ(html[i + 1], '"') << "unquoted value of " << attribute << " in <" << name << ">";
                const size_t end = html.find('"', i + 2);
                value = html.substr(i + 2, end - i - 2);
                i = end + 1;
            }
            element.attributes.emplace_back(attribute, value);
        }
        at = i + 1;
        if (closing) {
            EXPECT_FALSE(open.empty()) << "</" << name << "> closes nothing";
            // EXPECT_FALSE above does not stop the function, and back() and pop_back() on an empty
            // vector are undefined, hence the second check.
            if (!open.empty()) {
                EXPECT_EQ(open.back(), name) << "</" << name << "> closes <" << open.back() << ">";
                open.pop_back();
            }
            continue;
        }
        // Raw text ends at the first "</script" or "</style", whatever stands around it. A '<' in
        // a script, as in a comparison, is therefore no tag, but embedded data that contained
        // "</script" would be cut there and fail to parse as JSON. These elements are closed on
        // the spot and do not go onto `open`.
        if (name == "script" || name == "style") {
            const size_t end = html.find("</" + name, at);
            EXPECT_NE(end, std::string::npos) << "unclosed <" << name << ">";
            element.rawText = html.substr(at, end - at);
            at = html.find('>', end) + 1;
        } else if (std::find(voids.begin(), voids.end(), name) == voids.end()) {
            open.push_back(name);
        }
        elements.push_back(std::move(element));
    }
    EXPECT_TRUE(open.empty()) << "unclosed <" << (open.empty() ? "" : open.back()) << ">";
    return elements;
}

// A missing attribute and one with an empty value both give "", which expectSelfContained takes as
// no reference. Names are compared as written, in lower and upper case.
std::string attribute(const Element &element, const std::string &name) {
    for (const auto &[key, value] : element.attributes) {
        if (key == name) {
            return value;
        }
    }
    return "";
}

// Nothing the page refers to lies outside it.
void expectSelfContained(const std::string &html, const std::vector<Element> &elements) {
    bool policy = false;
    for (const Element &element : elements) {
        // The attributes that make a browser load or go somewhere. They may be absent or empty,
        // hold a data: URI, or point to a fragment of the same page.
        for (const char *name : {"src", "href", "action", "srcset", "poster"}) {
            const std::string value = attribute(element, name);
            EXPECT_TRUE(value.empty() || value.rfind("data:", 0) == 0 || value[0] == '#')
                << "<" << element.name << " " << name << "=\"" << value.substr(0, 60) << "\">";
        }
        EXPECT_NE(element.name, "link");
        EXPECT_NE(element.name, "iframe");
        if (element.name == "script") {
            // Stricter than the check above: a script may not even come from a data: URI, its code
            // has to be inline.
            EXPECT_EQ(attribute(element, "src"), "");
            // A plain text search over the script, the embedded data included, so a mention in a
            // string or a comment fails as well.
            for (const char *call : {"fetch(", "XMLHttpRequest", "WebSocket", "import(", "EventSource", "sendBeacon"}) {
                EXPECT_EQ(element.rawText.find(call), std::string::npos) << call;
            }
        }
        if (element.name == "style") {
            EXPECT_EQ(element.rawText.find("@import"), std::string::npos);
            EXPECT_EQ(element.rawText.find("url("), std::string::npos);
            EXPECT_EQ(element.rawText.find("@font-face"), std::string::npos);
        }
        // One such meta element is enough. Only the start of the policy is fixed, and further
        // directives may follow it.
        policy = policy || (element.name == "meta" && attribute(element, "http-equiv") == "Content-Security-Policy" &&
                            attribute(element, "content").rfind("default-src 'none'", 0) == 0);
    }
    EXPECT_TRUE(policy) << "no content security policy that forbids loading";
    // The only address in the page is the SVG namespace, which names and loads nothing.
    for (size_t at = html.find("//"); at != std::string::npos; at = html.find("//", at + 2)) {
        if (at >= 5 && html.compare(at - 5, 5, "http:") == 0) {
            // The closing quote is part of the comparison, so a longer address that merely begins
            // with the namespace fails too. A "//" with neither "http:" nor "https:" in front,
            // such as a script comment, passes.
            const std::string svgNamespace = "http://www.w3.org/2000/svg'";
            EXPECT_EQ(html.compare(at - 5, svgNamespace.size(), svgNamespace), 0) << html.substr(at - 5, 60);
        }
        EXPECT_FALSE(at >= 6 && html.compare(at - 6, 6, "https:") == 0) << html.substr(at - 6, 60);
    }
}

// Gives the JSON the page's own script works from, found by its id. The parser throws on malformed
// JSON, which gtest reports as a failure of the test.
json embeddedData(const std::vector<Element> &elements) {
    for (const Element &element : elements) {
        if (element.name == "script" && attribute(element, "id") == "inkband-data") {
            EXPECT_EQ(attribute(element, "type"), "application/json");
            return json::parse(element.rawText);
        }
    }
    ADD_FAILURE() << "no embedded data";
    return {};
}

// A small decoder of the test's own, so that the report's encoder is not checked against itself.
// It skips whatever is outside the alphabet and drops leftover bits that do not fill a byte.
Bytes unbase64(const std::string &text) {
    Bytes out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // strchr also finds the terminating zero of the alphabet, so a NUL character would come
        // out as the value 64 without this check.
        const char *found = c ? std::strchr(alphabet, c) : nullptr;
        if (found == nullptr) {
            continue; // padding
        }
        // Six bits are added at the low end, and a byte is taken as soon as eight are waiting. For
        // "TWFu", T is 19 and W is 22: twelve bits, of which the top eight are 0x4D ('M') and four
        // stay. Bits already used remain above them in `buffer`, and the cast to uint8_t cuts them
        // off.
        buffer = buffer << 6 | static_cast<uint32_t>(found - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(buffer >> bits));
        }
    }
    return out;
}

// Checks the prefix, then decodes the rest as an image file. at(0) throws if no image was read, so
// a broken picture fails the test instead of giving an empty image.
Image pngFromDataUri(const std::string &uri) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ(uri.rfind(prefix, 0), 0u);
    return readImages(unbase64(uri.substr(prefix.size())), "preview").at(0);
}

// ---- in-process: the page and its data -------------------------------------

TEST(Report, PageParsesIsSelfContainedAndHoldsTheDecodersView) {
    for (const Fixture &fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        const ReportResult report = buildReport({{fixture.name, fixture.bytes}}, {});
        const std::vector<Element> elements = parseHtml(report.html);
        expectSelfContained(report.html, elements);
        const json doc = embeddedData(elements);
        ASSERT_EQ(doc["streams"].size(), 1u);
        const json &s = doc["streams"][0];
        // Decoded again here, apart from the report, so that the page is held against the decoder
        // and not against buildReport's own result.
        const inkband::decode::DecodeResult decoded = inkband::decode::decodeStream(fixture.bytes);
        EXPECT_EQ(unbase64(s["bytes"]), fixture.bytes);
        EXPECT_EQ(s["ok"], decoded.ok);
        if (!decoded.ok) {
            EXPECT_EQ(s["fault"]["offset"], decoded.errorOffset);
            EXPECT_EQ(s["fault"]["message"], decoded.error);
        }
        const json &c = s["commands"];
        // Asserted, not just expected, because the loop below indexes every column by the
        // decoder's command count. The data holds the commands as columns: `letter` is one string
        // with a character per command, the others are arrays.
        ASSERT_EQ(c["offset"].size(), decoded.commands.size());
        const std::string letters = c["letter"];
        uint64_t commandBytes = 0;
        for (size_t i = 0; i < decoded.commands.size(); ++i) {
            const inkband::decode::Command &command = decoded.commands[i];
            EXPECT_EQ(c["offset"][i], command.offset);
            EXPECT_EQ(c["length"][i], command.length);
            EXPECT_EQ(letters[i], command.letter);
            EXPECT_EQ(c["page"][i], command.page);
            EXPECT_EQ(c["band"][i], command.band);
            EXPECT_EQ(c["plane"][i], command.plane);
            EXPECT_EQ(c["skip"][i], command.skipCount);
            EXPECT_EQ(c["records"][i], command.records.size());
            commandBytes += command.length;
        }
        // The breakdown by kind has to account for every command byte. It is compared with the sum
        // over the commands, not with the stream's size, because a stream cut short may end in
        // bytes that belong to no command.
        uint64_t kindBytes = 0;
        for (const json &kind : s["kinds"]) {
            kindBytes += kind["bytes"].get<uint64_t>();
        }
        EXPECT_EQ(kindBytes, commandBytes);
        ASSERT_EQ(s["pages"].size(), decoded.pages.size());
        for (size_t p = 0; p < decoded.pages.size(); ++p) {
            const json &page = s["pages"][p];
            EXPECT_EQ(page["bandsSent"], decoded.pages[p].bandsSent);
            EXPECT_EQ(page["bandsSkipped"], decoded.pages[p].bandsSkipped);
            EXPECT_EQ(page["formFed"], decoded.pages[p].formFed);
            // Bands cut short by a fault are listed too, as incomplete.
            const json &complete = page["bands"]["complete"];
            // The listing also holds a band broken off by a fault, so the count of complete
            // entries, not the length of the list, has to equal bandsSent. The next check allows
            // one entry more, and only when decoding failed.
            EXPECT_EQ(std::count(complete.begin(), complete.end(), true), decoded.pages[p].bandsSent);
            EXPECT_LE(complete.size() - static_cast<size_t>(decoded.pages[p].bandsSent), decoded.ok ? 0u : 1u);
            // Every band data command of the page lies in the listing of its band.
            const json &bands = page["bands"];
            for (size_t i = 0; i < decoded.commands.size(); ++i) {
                const auto &command = decoded.commands[i];
                // Only band data ('F') of this page is looked up. The other commands need not
                // belong to any band.
                if (command.letter != 'F' || command.page != static_cast<int>(p)) {
                    continue;
                }
                const auto found = std::find(bands["band"].begin(), bands["band"].end(), command.band);
                ASSERT_NE(found, bands["band"].end()) << "band " << command.band;
                const size_t at = static_cast<size_t>(found - bands["band"].begin());
                // `first` and `last` are command indices into the whole stream, not into the page,
                // so they compare directly with i.
                EXPECT_LE(bands["first"][at].get<size_t>(), i);
                EXPECT_GE(bands["last"][at].get<size_t>(), i);
            }
        }
    }
}

// The previews (at one preview pixel per page pixel) and coverage figures
// against `render`, which rebuilds every pixel from the kept lines.
TEST(Report, PreviewsAndCoverageAgreeWithRender) {
    for (const Fixture &fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        ReportOptions wide;
        wide.previewWidth = 8192; // every fixture's page at one preview pixel per page pixel
        const json doc = embeddedData(parseHtml(buildReport({{fixture.name, fixture.bytes}}, wide).html));
        inkband::decode::DecodeOptions options;
        options.strict = true;
        const inkband::decode::DecodeResult decoded = inkband::decode::decodeStream(fixture.bytes, options);
        for (size_t p = 0; p < decoded.pages.size(); ++p) {
            const json &page = doc["streams"][0]["pages"][p];
            // A page has no preview only if it has no lines; there is then nothing to render or to
            // measure.
            if (page["preview"].is_null()) {
                EXPECT_EQ(decoded.pages[p].lineCount, 0);
                continue;
            }
            // Rendered under the configuration the report chose, so a difference below comes from
            // the drawing and not from the choice, which has a test of its own.
            const Configuration config = findConfiguration(page["config"].get<std::string>());
            const RenderedPage rendered = renderPage(decoded.pages[p], config);
            ASSERT_EQ(page["preview"]["scale"], 1);
            const Image preview = pngFromDataUri(page["preview"]["png"]);
            ASSERT_EQ(preview.width, rendered.width);
            ASSERT_EQ(preview.height, rendered.height);
            int worst = 0;
            for (int y = 0; y < preview.height; ++y) {
                for (int x = 0; x < preview.width; ++x) {
                    for (int channel = 0; channel < 3; ++channel) {
                        // render's preview is interleaved, three channels a pixel, row after row.
                        // In a page 100 wide, channel 1 of the pixel x = 2, y = 1 is at (100 + 2)
                        // * 3 + 1 = 307.
                        const int expected = rendered.preview[(static_cast<size_t>(y) * static_cast<size_t>(preview.width) +
                                                               static_cast<size_t>(x)) * 3 + static_cast<size_t>(channel)];
                        worst = std::max(worst, std::abs(preview.at(x, y, channel) - expected));
                    }
                }
            }
            EXPECT_LE(worst, 1) << "page " << p + 1; // float against double rounding
            // The report lists only the planes the page holds, while render gives all planes of
            // the configuration. `reported` therefore advances only for a plane that is present:
            // if render's second plane is missing, its third is compared with the report's second.
            size_t reported = 0;
            for (size_t q = 0; q < rendered.outputPlanes.size(); ++q) {
                const uint8_t letter = rendered.outputLetters[q];
                if (decoded.pages[p].planes.count(letter) == 0) {
                    continue;
                }
                const json &plane = page["planes"][reported++];
                ASSERT_EQ(plane["letter"], letter);
                // The value that counts as full ink. In plane mode 4 it is 12 for the first three
                // planes and 13 for the rest; otherwise it is the highest level, so with 4 levels
                // a value of 3 counts as 1.0 and a value of 1 as a third.
                const double full = config.planeMode == 4 ? (q < 3 ? 12.0 : 13.0) : config.inputPlanes[q].levels - 1;
                double coverage = 0;
                for (uint8_t value : rendered.outputPlanes[q].values) {
                    coverage += value / full;
                }
                coverage /= static_cast<double>(rendered.outputPlanes[q].values.size());
                EXPECT_NEAR(plane["coverage"].get<double>(), coverage, 1e-9) << "plane " << int(letter);
            }
        }
    }
}

// Damaged streams, strict and lenient: the report is still made, parses,
// and says where the fault is (the sanitizer builds watch every read).
TEST(Report, DamagedStreamsStillGiveAReport) {
    const Bytes job = normalJob("X1", {{80, 40}, {64, 24}});
    // Damages about 80 places spread over the job. The lower bound of 1 keeps the loop moving if
    // the job is ever shorter than 80 bytes.
    const size_t step = std::max<size_t>(1, job.size() / 80);
    for (size_t at = 0; at < job.size(); at += step) {
        // One flip changes only the lowest bit, the other inverts the whole byte: 0x41 becomes
        // 0x40 or 0xBE. Neither can leave the byte as it was.
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0xFF}}) {
            Bytes damaged = job;
            damaged[at] ^= flip;
            for (bool strict : {true, false}) {
                ReportOptions options;
                options.strict = strict;
                // The damaged stream goes in beside the whole one, so the compare view has to cope
                // with it too. As one byte always differs, `identical` must be false even if both
                // decode to the same pixels.
                const ReportResult report = buildReport({{"damaged", damaged}, {"job", job}}, options);
                const json doc = embeddedData(parseHtml(report.html));
                const json &s = doc["streams"][0];
                EXPECT_EQ(s["ok"], report.decoded[0].ok) << at;
                EXPECT_EQ(s["commands"]["offset"].size(), report.decoded[0].commands.size()) << at;
                EXPECT_FALSE(report.identical);
                // Stops at the first bad case; otherwise one fault could be reported again for
                // hundreds of damaged streams.
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

// A stream over the embedding limit keeps the first 64 bytes of each command.
TEST(Report, LargeStreamsKeepTheHeadsOfTheirCommands) {
    const Fixture &fixture = fixtures().front();
    ReportOptions options;
    // With a limit of 0 even the small fixture is over it, so no large stream has to be made.
    options.embedLimit = 0;
    const json doc = embeddedData(parseHtml(buildReport({{fixture.name, fixture.bytes}}, options).html));
    const json &s = doc["streams"][0];
    EXPECT_TRUE(s["bytes"].is_null());
    Bytes expected;
    for (const auto &command : inkband::decode::decodeStream(fixture.bytes).commands) {
        // A command shorter than the head length is kept whole: with a head length of 64, a
        // command of 100 bytes gives 64 and one of 10 bytes gives 10. The heads follow each other
        // without separators, so a reader needs the commands' lengths to tell them apart.
        const size_t kept = std::min<size_t>(command.length, s["headLength"].get<size_t>());
        expected.insert(expected.end(), fixture.bytes.begin() + static_cast<long>(command.offset),
                        fixture.bytes.begin() + static_cast<long>(command.offset + kept));
    }
    EXPECT_EQ(unbase64(s["heads"]), expected);
}

// Each page of a mixed job is shown under its own configuration: the one
// its bytes fit best (as render chooses it), or as given.
TEST(Report, EveryPageHasItsOwnConfiguration) {
    const Bytes job = mixedJob();
    // With no option the configuration is chosen page by page. A list is taken in page order, and
    // its last name serves the pages left over: "T3/S1/X1" reads the fourth page as X1 although it
    // was written as F3.
    const struct {
        const char *option;
        std::vector<std::string> configs;
    } cases[] = {
        {"", {"T3", "S1", "X1", "F3"}},
        {"T3/S1/X1/F3", {"T3", "S1", "X1", "F3"}},
        {"T3/S1/X1", {"T3", "S1", "X1", "X1"}},
    };
    for (const auto &c : cases) {
        ReportOptions options;
        options.config = c.option;
        const json doc = embeddedData(parseHtml(buildReport({{"mixed", job}}, options).html));
        std::vector<std::string> configs;
        for (const json &page : doc["streams"][0]["pages"]) {
            configs.push_back(page["config"]);
        }
        EXPECT_EQ(configs, c.configs) << c.option;
    }
}

// A configuration the stream leaves open is said in a banner above
// everything else, in the page itself (scripts or not), naming the
// candidates and -c; a stream only one configuration fits, or one read as
// given, has none.  The test page at the width of an A4 page at 600 dpi.
TEST(Report, AnOpenConfigurationIsSaidInABanner) {
    const struct {
        const char *name;
        const char *option;
        std::vector<std::string> named; // in the banner; none: no banner
    } cases[] = {
        {"F2", "", {"taking configuration F2", "F1 reads the planes at other bits or levels", "-c NAME"}},
        {"S3", "", {"taking configuration S3", "F3 reads the planes alike, S1, S2, F2 and F1 read them at other", "-c NAME"}},
        {"F1", "", {}},
        {"F2", "F2", {}},
    };
    for (const auto &c : cases) {
        const Bytes stream = normalJob(c.name, {{4960, 1200}});
        ReportOptions options;
        options.config = c.option;
        const std::string html = buildReport({{c.name, stream}}, options).html;
        const json doc = embeddedData(parseHtml(html));
        const size_t banner = html.find("<div class=\"banner diff\" id=\"config-notice\"");
        // Checked for every case, so the flag in the data and the banner in the page cannot
        // disagree.
        EXPECT_EQ(doc["streams"][0]["configAmbiguous"], !c.named.empty()) << c.name << " " << c.option;
        if (c.named.empty()) {
            EXPECT_EQ(banner, std::string::npos) << c.name << " " << c.option;
            continue;
        }
        ASSERT_NE(banner, std::string::npos) << c.name;
        EXPECT_LT(banner, html.find("<main")) << c.name;
        // Takes the banner up to the first "</div>", so the expected words must come before any
        // nested div closes.
        const std::string text = html.substr(banner, html.find("</div>", banner) - banner);
        for (const std::string &words : c.named) {
            EXPECT_NE(text.find(words), std::string::npos) << c.name << ": " << words << " in " << text;
        }
    }
}

// Large pages are shown scaled down by a power of two; each preview pixel
// is the ink model of `render` applied to the mean coverage of its page
// pixels, checked here from render's full-size planes.
TEST(Report, LargePagesAreScaledDownToTheMeanOfTheirPixels) {
    const struct {
        const char *config;
        int width, height, scale;
    } cases[] = {
        {"S1", 2000, 40, 4},  // eight pixels a byte, a cell of half a byte
        {"F3", 2000, 40, 4},  // four pixels a byte, a byte a cell
        {"T1", 9000, 600, 16}, // eight pixels a byte, two bytes a cell
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        const Bytes job = normalJob(c.config, {{c.width, c.height}});
        ReportOptions options;
        options.config = c.config; // K alone would be read as S3, at 2 bits
        const json doc = embeddedData(parseHtml(buildReport({{"wide", job}}, options).html));
        const json &page = doc["streams"][0]["pages"][0];
        const json &preview = page["preview"];
        // Taken from the report, because the page in the stream need not be exactly as wide as the
        // drawing. The check below only asks for more than nine tenths of it, 1800 of 2000.
        const int width = page["width"], lines = page["lines"];
        EXPECT_GT(width, c.width * 9 / 10);
        ASSERT_EQ(preview["scale"], c.scale);
        // Rounded up, so that a cell only partly covered still gets a pixel: 600 lines at scale 16
        // give (600 + 15) / 16 = 38 rows, the last one made from 8 lines.
        ASSERT_EQ(preview["width"], (width + c.scale - 1) / c.scale);
        ASSERT_EQ(preview["height"], (lines + c.scale - 1) / c.scale);

        const Configuration config = findConfiguration(c.config);
        const RenderedPage rendered = renderPage(inkband::decode::decodeStream(job).pages.at(0), config);
        ASSERT_EQ(rendered.width, width);
        const Image image = pngFromDataUri(preview["png"]);
        int worst = 0;
        for (int cy = 0; cy < image.height; ++cy) {
            for (int cx = 0; cx < image.width; ++cx) {
                // The light left in red, green and blue, starting from white paper. Each plane
                // takes its share away below.
                double light[3] = {1, 1, 1};
                for (size_t p = 0; p < rendered.outputPlanes.size(); ++p) {
                    double sum = 0;
                    int pixels = 0;
                    // The bounds stop at the edge of the page, and `pixels` counts what was really
                    // summed. Dividing by scale * scale instead would make the cells at the right
                    // and lower edges too light.
                    for (int y = cy * c.scale; y < std::min(lines, (cy + 1) * c.scale); ++y) {
                        for (int x = cx * c.scale; x < std::min(width, (cx + 1) * c.scale); ++x) {
                            sum += rendered.outputPlanes[p].at(x, y);
                            ++pixels;
                        }
                    }
                    // The mean value as a share of the highest level: with 4 levels, a sum of 24
                    // over 16 pixels is 1.5, or half coverage. It is held to 1 so that the light
                    // cannot turn negative.
                    const double coverage = std::min(1.0, sum / pixels / (config.inputPlanes[p].levels - 1));
                    const char letter = static_cast<char>(rendered.outputLetters[p]);
                    for (int channel = 0; channel < 3; ++channel) {
                        // Cyan takes light from red, magenta from green, yellow from blue, and
                        // black from all three. With C at 0.5 and K at 0.2, red keeps 0.5 * 0.8 =
                        // 0.4, which is 102 of 255, and green keeps 0.8, which is 204.
                        if (letter == "CMY"[channel] || letter == 'K') {
                            light[channel] *= 1 - coverage;
                        }
                    }
                }
                for (int channel = 0; channel < 3; ++channel) {
                    worst = std::max(worst, std::abs(image.at(cx, cy, channel) -
                                                     static_cast<int>(std::lround(light[channel] * 255))));
                }
            }
        }
        // One step of 255 is allowed for rounding; a cell averaged over the wrong pixels may
        // differ by far more.
        EXPECT_LE(worst, 1);
    }
}

// ---- compare ------------------------------------------------------------------

// Changes one literal byte inside band `band` of page `page` (both from 0).
Bytes withOneBandChanged(const Bytes &stream, int page, int64_t band) {
    // Decoded first to find where the band's records lie, so the change hits image data and not a
    // command's header.
    const auto decoded = inkband::decode::decodeStream(stream);
    for (const auto &command : decoded.commands) {
        if (command.letter != 'F' || command.page != page || command.band != band) {
            continue;
        }
        for (const auto &record : command.records) {
            size_t at = record.offset;
            // Walks the packed runs of a record. A control byte below 0x80 is followed by literal
            // bytes, and one above it by a single repeated byte, so such a pair is stepped over by
            // 2. At 0x80 the walk ends and the next record is tried.
            while (at < record.offset + record.length && stream[at] != 0x80) {
                if (stream[at] < 0x80) {
                    Bytes changed = stream;
                    // Changes the first literal byte and leaves its control byte alone. The stream
                    // keeps its length and all its commands, and because the mask is not zero,
                    // exactly one byte differs.
                    changed[at + 1] ^= 0x21;
                    return changed;
                }
                at += 2;
            }
        }
    }
    ADD_FAILURE() << "no literal in band " << band;
    return stream;
}

// A job of two pages against itself, against a copy with one band changed,
// and against itself cut short; in normal and in form-feed mode (where the
// decoder reads the pages one below the other, as one page ended by 0C: band
// 5 of the second page is band 20).
struct CompareCase {
    bool formFeed;
    int page;          // of the changed band
    int64_t band;      // the changed band
    int64_t firstCut;  // cutting the last 30 bytes touches no band before this one
};

class CompareReport : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareReport, FindsExactlyTheBandsThatDiffer) {
    const CompareCase &param = GetParam();
    const std::vector<std::pair<int, int>> sizes = {{200, 120}, {180, 96}};
    const Bytes a = param.formFeed ? formFeedJob("F3", sizes) : normalJob("F3", sizes);
    const Bytes b = withOneBandChanged(a, param.page, param.band);
    // Far enough to damage the end of the last page, yet short enough to leave the bands before
    // `firstCut` whole.
    const Bytes cut(a.begin(), a.begin() + static_cast<long>(a.size() - 30));
    struct Case {
        const char *name;
        // Points at one of the streams above. The loop compares this address with &b and &cut to
        // know which case it is in.
        const Bytes *b;
        bool identical;
        std::vector<std::pair<int, int64_t>> bands; // empty for "cut short": checked apart
    };
    const Case cases[] = {
        {"same", &a, true, {}},
        {"one band changed", &b, false, {{param.page, param.band}}},
        {"cut short", &cut, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ReportResult report = buildReport({{"a.prn", a}, {"b.prn", *c.b}}, {});
        EXPECT_EQ(report.identical, c.identical);
        const std::vector<Element> elements = parseHtml(report.html);
        expectSelfContained(report.html, elements);
        const json doc = embeddedData(elements);
        EXPECT_EQ(doc["mode"], "compare");
        const json &compare = doc["compare"];
        EXPECT_EQ(compare["identical"], c.identical);
        std::vector<std::pair<int, int64_t>> bands;
        for (const json &band : compare["bands"]) {
            bands.emplace_back(band["page"].get<int>(), band["band"].get<int64_t>());
        }
        if (c.b == &cut) {
            // Only the last bands of the last page are lost or cut.
            ASSERT_FALSE(bands.empty());
            for (const auto &[page, band] : bands) {
                // In form-feed mode the decoder sees a single page, so what is lost from the
                // second page is reported on page 0.
                EXPECT_EQ(page, param.formFeed ? 0 : 1);
                EXPECT_GE(band, param.firstCut);
            }
        } else {
            // The whole list is compared, so a band reported too often or on the wrong page fails
            // just like a missing one.
            EXPECT_EQ(bands, c.bands);
        }
        if (c.identical) {
            EXPECT_TRUE(compare["firstCommand"].is_null());
            continue;
        }
        if (c.b == &b) {
            size_t firstByte = 0;
            // Needs no end check only because withOneBandChanged has changed a byte and kept the
            // length.
            while (a[firstByte] == b[firstByte]) {
                ++firstByte;
            }
            EXPECT_EQ(compare["firstByte"], firstByte);
            // The first differing command holds that byte, and the difference
            // image of page 2 is red in the changed band only.
            const size_t i = compare["firstCommand"]["index"];
            const json &commands = doc["streams"][0]["commands"];
            // Together with the next check this puts the byte inside the command, from its offset
            // up to but not including its end.
            EXPECT_LE(commands["offset"][i].get<size_t>(), firstByte);
            EXPECT_GT(commands["offset"][i].get<size_t>() + commands["length"][i].get<size_t>(), firstByte);
            const Image diff = pngFromDataUri(compare["pages"][static_cast<size_t>(param.page)]["diff"]);
            int redRows = 0;
            for (int y = 0; y < diff.height; ++y) {
                bool red = false;
                for (int x = 0; x < diff.width; ++x) {
                    // Red marks a difference: 220 in the red channel with no green. One such pixel
                    // is enough to count the line.
                    red = red || (diff.at(x, y, 0) == 220 && diff.at(x, y, 1) == 0);
                }
                if (red) {
                    EXPECT_EQ(y / 8, param.band) << "red in line " << y;
                    ++redRows;
                }
            }
            // Without this, an image with no red at all would pass the loop above.
            EXPECT_GE(redRows, 1);
            // Only in normal mode is there another page, and it has to come out without a
            // differing cell. In form-feed mode page 0 is the one that holds the change.
            if (!param.formFeed) {
                EXPECT_TRUE(compare["pages"][0]["cells"] == 0);
            }
        }
    }
}

// The first page has 120 lines, or 15 bands, so the form-feed figures are the normal ones plus 15:
// 5 becomes 20 and 9 becomes 24. The second page has 96 lines, or 12 bands, so the cut may reach
// only its last three.
INSTANTIATE_TEST_SUITE_P(Modes, CompareReport,
                         ::testing::Values(CompareCase{false, 1, 5, 9}, CompareCase{true, 0, 20, 24}),
                         [](const ::testing::TestParamInfo<CompareCase> &mode) {
                             // gtest makes this part of the test's name, so each mode needs its
                             // own, made of letters, digits and underscores.
                             return mode.param.formFeed ? "formFeed" : "normal";
                         });

} // namespace

namespace {

// A stream of more pages than are drawn in full: the first ones are, with
// their commands, and the figures still count every page and command.
TEST(Report, DrawsTheFirstPagesInFullAndCountsThemAll) {
    const Bytes job = normalJob("F3", {{64, 24}, {48, 16}, {80, 40}, {32, 8}, {64, 24}});
    const inkband::decode::DecodeResult whole = inkband::decode::decodeStream(job);
    ASSERT_TRUE(whole.ok) << whole.error;
    ReportOptions all, two;
    two.fullPages = 2;
    const std::string full = buildReport({{"job", job}}, all).html;
    const ReportResult capped = buildReport({{"job", job}}, two);
    const json a = embeddedData(parseHtml(full))["streams"][0];
    const json b = embeddedData(parseHtml(capped.html))["streams"][0];
    EXPECT_EQ(full.find("pages-notice"), std::string::npos);
    EXPECT_NE(capped.html.find("pages 1 to 2 of 5 drawn in full."), std::string::npos);
    ASSERT_EQ(b["pages"].size(), 2u);
    EXPECT_EQ(b["pageCount"], 5);
    EXPECT_EQ(b["commandCount"], whole.commands.size());
    EXPECT_FALSE(a.contains("pageCount")); // all drawn: nothing more to say
    for (const char *figure : {"kinds", "bandsSent", "bandsSkipped", "rawBytes", "planeBytes", "size"}) {
        EXPECT_EQ(a[figure], b[figure]) << figure;
    }
    for (size_t page = 0; page < 2; ++page) {
        EXPECT_EQ(a["pages"][page], b["pages"][page]) << page;
    }
    // The table of commands stops at the end of page 2.
    const size_t shown = b["commands"]["offset"].size();
    ASSERT_EQ(capped.decoded[0].commands.size(), shown);
    EXPECT_EQ(b["commands"]["page"][shown - 1], 1);
    EXPECT_EQ(whole.commands[shown].page, 2);
}

} // namespace
