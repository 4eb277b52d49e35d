// The inkband program run as its users run it: exit statuses, standard
// streams, golden listings of a small hand-made stream, faults at their
// offsets, and encode-render round trips through files.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "configs.h"
#include "inkband/stream_decoder.hpp"
#include "images.h"
#include "job.h"
#include "rasters.h"
#include "render.h"

namespace {

namespace fs = std::filesystem;
using namespace inkband;
using namespace inkband::cli;

// Drives the built program through a shell, one scratch folder per test, and checks what comes
// out: exit status, both output streams and the files left behind. The fixture's run() gathers
// these into an Outcome, and the tests compare them with golden texts or with results computed
// in-process by the library, such as encodeJob, decodeStream and separate. Streams and images are
// made here by small generators with predictable pixels, so an expected value can be worked out by
// hand. Within a test the runs share one folder and happen in order, so a later run may read, or
// overwrite, what an earlier one wrote.
const fs::path golden = INKBAND_CLI_GOLDEN;

// Binary mode keeps the bytes as they are, zeros included. A file that cannot be opened gives an
// empty string and no error, so a lost golden file shows up as a failed comparison against
// nothing.
std::string readText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Goes through readText, so an unreadable file gives no bytes here too. Where char is signed, the
// conversion wraps modulo 256: the char -1 becomes the byte 0xFF.
Bytes readBytes(const fs::path &path) {
    const std::string text = readText(path);
    return Bytes(text.begin(), text.end());
}

// Replaces what the file held. The stream is closed when it goes out of scope, so the bytes are on
// their way to the file before the next run() opens it.
void writeBytes(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Makes one shell word of any text. Between single quotes the shell takes everything literally
// except the quote itself, which has to close the string, stand escaped and open it again: it's
// becomes 'it'\''s'.
std::string quote(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The status starts at -1, which no exit status can equal, so a program ended by a signal fails
// every comparison with an expected status.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Gives each test an empty folder as the program's working directory. Relative names in the
// arguments and the paths made by path() therefore mean the same files.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name and the process id keep tests running side by side out of each other's
        // folders. Process ids come round again, so a folder kept from an earlier failure is
        // removed before the new one is made.
        dir_ = fs::temp_directory_path() /
               ("inkband-cli-" + std::string(info->name()) + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // After a failure the folder stays, with the inputs, the output files and the last run's
        // stdout.bin and stderr.txt to look at.
        if (!HasFailure()) {
            fs::remove_all(dir_);
        }
    }

    // Runs `inkband ARGS` in the test's folder, standard input from `input`.
    Outcome run(const std::string &args, const std::string &input = "/dev/null") {
        // The arguments go in unquoted so that the shell splits them into words; a caller putting
        // a path in must quote it, as small() does. The redirections belong to the program and not
        // to cd, and are opened after the change of folder, so the two capture files land in the
        // test's folder and a relative input would be looked up there. Each run overwrites the
        // captures of the one before.
        const std::string command = "cd " + quote(dir_.string()) + " && " + quote(INKBAND_CLI) + " " + args + " <" +
                                    quote(input) + " >stdout.bin 2>stderr.txt";
        const int raw = std::system(command.c_str());
        Outcome result;
        // std::system returns a wait status, not an exit status: an exit with 2 arrives as a
        // packed value that WEXITSTATUS takes apart. That is valid only after a normal exit, hence
        // the check first.
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = readText(dir_ / "stdout.bin");
        result.err = readText(dir_ / "stderr.txt");
        return result;
    }

    // Compares with a golden file; INKBAND_UPDATE_GOLDEN=1 rewrites it.
    void expectGolden(const std::string &name, const std::string &actual) {
        // Only the presence of the variable counts, not its value: setting it to 0 rewrites the
        // files as well. In that mode nothing is compared, so such a run says nothing about the
        // text being right.
        if (std::getenv("INKBAND_UPDATE_GOLDEN") != nullptr) {
            std::ofstream(golden / name, std::ios::binary) << actual;
            return;
        }
        EXPECT_EQ(actual, readText(golden / name)) << "golden file " << name;
    }

    fs::path path(const std::string &name) const { return dir_ / name; }
    // Already quoted for use inside run()'s arguments. The golden folder has to be an absolute
    // path, because the program looks it up after cd while readText looks it up from the test's
    // own directory.
    std::string small() const { return quote((golden / "small.prn").string()); }

    fs::path dir_;
};

// ---- usage ---------------------------------------------------------------

TEST_F(Cli, ExitStatusesAndWhereMessagesGo) {
    struct Case {
        std::string args;
        int status;
        const char *err; // part of standard error ("" when it must be empty)
    };
    // Status 2 stands for a command line that is refused, status 1 for a well-formed one whose
    // work fails, here because an input cannot be opened. The two missing-file rows at the end
    // mark that border.
    const Case cases[] = {
        {"--help", 0, ""},
        {"--version", 0, ""},
        {"", 2, "no verb"},
        {"frobnicate", 2, "unknown verb"},
        {"inspect --bogus", 2, "unknown option --bogus"},
        {"inspect a b", 2, "unexpected operand b"},
        {"render x.prn", 2, "--output is required"},
        {"render --width 0 x.prn -o d", 2, "--width"},
        {"render --config Z9 x.prn -o d", 2, "unknown configuration"},
        {"encode -o out.prn", 2, "INPUT is required"},
        {"encode in.pgm", 2, "--output is required"},
        {"encode --config selectCode=54,levelSelect=0 in.pgm -o x", 2, "not supported"},
        {"encode - - -o x", 2, "only once"},
        {"configs extra", 2, "unexpected operand extra"},
        {"demo --width", 2, "--width: 1 required"},
        {"inspect missing.prn", 1, "cannot open missing.prn"},
        {"encode missing.png -o x.prn", 1, "cannot open"},
    };
    for (const Case &c : cases) {
        const Outcome result = run(c.args);
        EXPECT_EQ(result.status, c.status) << c.args << "\n" << result.err;
        // The empty text needs its own branch: find("") succeeds on any string, so the search
        // below would accept any message. The refused cases must also leave standard output empty,
        // since a caller may be piping it onward.
        if (*c.err == '\0') {
            EXPECT_EQ(result.err, "") << c.args;
        } else {
            EXPECT_NE(result.err.find(c.err), std::string::npos) << c.args << ": " << result.err;
            EXPECT_EQ(result.out, "") << c.args;
        }
    }
    // rfind with position 0 can match only at the very start, so it returns 0 or npos. It serves
    // as a "starts with" test in several places here.
    EXPECT_EQ(run("--version").out.rfind("inkband ", 0), 0u);
    // What the build reads is said where a user looks for it.
    for (const char *args : {"--version", "--help"}) {
        EXPECT_NE(run(args).out.find("Reads PDF and PostScript"), std::string::npos) << args;
    }
}

// A usage error names the verb, says what is wrong and points at the verb's
// help, whatever check refused it.
TEST_F(Cli, UsageErrorsNameTheVerbAndPointAtItsHelp) {
    struct Case {
        const char *verb;
        const char *args;
        const char *message; // part of the line after "inkband VERB: "
    };
    // The numeric rows sit one step outside the range where they can, to pin the limits
    // themselves: 256 for a top of 255, 32768 for 32767, 15 for a bottom of 16 and 63 for 64.
    const Case cases[] = {
        // unknown options, also written with a value or as a short form
        {"configs", "--jsno", "unknown option --jsno"},
        {"encode", "--dither=bayer --dithr bayer in.pgm -o x", "unknown option --dithr"},
        {"stats", "-x small.prn", "unknown option -x"},
        // a choice that is not one
        {"encode", "--dither floyd in.pgm -o x", "floyd not in {bayer,blue-noise,error-diffusion}"},
        {"encode", "--intent saturation in.pgm -o x", "saturation not in {perceptual,relative"},
        {"encode", "--icc missing.icc in.pgm -o x", "missing.icc"},
        // numbers out of their range, or no numbers
        {"encode", "--jobs 0 in.pgm -o x", "--jobs: Value 0 not in range 1 to 64"},
        {"encode", "--mono-tolerance 256 in.pgm -o x", "--mono-tolerance: Value 256 not in range 0 to 255"},
        {"render", "--page 0 x.prn -o d", "--page: Value 0 not in range"},
        {"stats", "--width 32768 x.prn", "--width: Value 32768 not in range 1 to 32767"},
        {"report", "--preview-width 15 x.prn -o x.html", "--preview-width: Value 15 not in range 16 to 8192"},
        {"demo", "--height 63", "--height: Value 63 not in range 64 to 100000"},
        {"demo", "--width wide", "--width"},
        // an unknown configuration in the form the verb takes
        {"demo", "--config F3/S3", "unknown configuration"},
        {"stats", "--config F3/Q9 x.prn", "unknown configuration"},
        // operands missing or too many
        {"render", "-o d", "FILE is required"},
        {"report", "-o x.html", "FILE is required"},
        {"report", "--compare a.prn -o x.html", "two FILEs"},
        {"stats", "a.prn b.prn", "unexpected operand b.prn"},
    };
    for (const Case &c : cases) {
        const std::string verb = c.verb;
        const Outcome result = run(verb + " " + c.args);
        EXPECT_EQ(result.status, 2) << c.args << "\n" << result.err;
        EXPECT_EQ(result.out, "") << c.args;
        const std::string prefix = "inkband " + verb + ": ";
        // The leading newline makes the hint a line of its own, and comparing it with the tail of
        // the output makes it the last one. Text printed after it would fail the check.
        const std::string tryLine = "\nTry 'inkband " + verb + " --help'.\n";
        EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << c.args << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args << ": " << result.err;
        // Stops before the subtraction below: the sizes are unsigned, so a shorter output would
        // wrap round to a huge position and substr would throw instead of reporting a failed
        // check.
        ASSERT_GE(result.err.size(), tryLine.size()) << c.args;
        EXPECT_EQ(result.err.substr(result.err.size() - tryLine.size()), tryLine) << c.args << ": " << result.err;
    }
}

// Each verb's help is made from its declarations: every option the verb
// takes is listed with its short form, the choices and ranges with it.
TEST_F(Cli, EveryVerbsHelpListsItsOptions) {
    struct Case {
        const char *verb;
        std::vector<std::string> listed;
    };
    // Each part is looked for anywhere in the help, so the order of options is free, but the
    // spelling is not. Parts such as "=F3", "=1024" and "[1 - 64]" pin defaults and ranges, so
    // changing one of those in the program means changing it here too.
    const Case cases[] = {
        {"configs", {"--all", "--json", "-h,--help"}},
        {"encode",
         {"INPUT", "-o,--output OUT", "-c,--config NAME", "--planes", "--icc FILE|none|default", "--intent",
          "{perceptual,relative,relative-colorimetric}=perceptual", "--dither",
          "{bayer,blue-noise,error-diffusion}=bayer", "--curve", "-j,--jobs", "[1 - 64]", "--auto-mono",
          "--mono-tolerance", "-q,--quiet", "PWG, CUPS or Apple (URF) raster", "PDF", "JPEG", "TIFF", "--media",
          "--scaling", "--orientation", "--pages", "--memory-limit", "plain formula path", "With --planes"}},
        {"inspect", {"FILE", "--hex", "-c,--config NAME[/NAME...]", "--json", "--lenient"}},
        {"render", {"FILE", "-o,--output DIR", "-c,--config NAME[/NAME...]", "--width", "--height", "--crop",
                    "--page", "--lenient", "-q,--quiet", "page-N-preview.png"}},
        {"stats", {"FILE", "-c,--config NAME[/NAME...]", "--width", "--json", "--lenient"}},
        {"report", {"FILE", "-o,--output FILE", "--compare", "-c,--config", "--preview-width", "=800",
                    "--embed-limit", "--lenient", "-q,--quiet", "inkband report --compare"}},
        {"demo", {"-o,--output DIR", "-c,--config NAME", "=F3", "--width", "=1024", "--height", "=724", "-q,--quiet"}},
    };
    for (const Case &c : cases) {
        for (const char *help : {" --help", " -h"}) {
            const Outcome result = run(std::string(c.verb) + help);
            EXPECT_EQ(result.status, 0) << c.verb << help;
            EXPECT_EQ(result.err, "") << c.verb << help;
            for (const std::string &part : c.listed) {
                EXPECT_NE(result.out.find(part), std::string::npos) << c.verb << help << " lacks " << part;
            }
        }
    }
    const Outcome tool = run("help");
    EXPECT_EQ(tool.status, 0);
    // The verb form and the option form must print the same bytes, so neither can gain a line the
    // other lacks.
    EXPECT_EQ(tool.out, run("--help").out);
    for (const char *format : {"PDF", "JPEG", "PNG", "TIFF", "PNM/PAM", "CUPS/PWG raster"}) {
        EXPECT_NE(tool.out.find(format), std::string::npos) << format << "\n" << tool.out;
    }
    EXPECT_EQ(run("-V").out, run("--version").out);
}

TEST_F(Cli, EveryVerbHasHelp) {
    for (const char *verb : {"configs", "encode", "inspect", "render", "stats", "report", "demo"}) {
        const Outcome result = run(std::string(verb) + " --help");
        EXPECT_EQ(result.status, 0) << verb;
        EXPECT_EQ(result.out.rfind(std::string("Usage: inkband ") + verb, 0), 0u) << verb << ": " << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_NE(run("--help").out.find(verb), std::string::npos) << verb;
    }
}

// ---- listings ------------------------------------------------------------

TEST_F(Cli, ConfigsListing) {
    const Outcome result = run("configs");
    ASSERT_EQ(result.status, 0);
    expectGolden("configs.txt", result.out);
    const Outcome all = run("configs --all");
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 175); // a heading and 174 keys
    const Outcome json = run("configs --json");
    EXPECT_EQ(json.out.front(), '[');
    size_t names = 0;
    // The condition assigns the next match to the index and ends at npos; the increment steps past
    // the start of the match just counted, without which the same one would be found for ever.
    for (size_t at = 0; (at = json.out.find("\"name\"", at)) != std::string::npos; ++at) {
        ++names;
    }
    EXPECT_EQ(names, 11u);
}

TEST_F(Cli, InspectAndStatsOfASmallStream) {
    const struct {
        const char *args;
        const char *golden;
    } cases[] = {
        {"inspect", "small-inspect.txt"},
        {"inspect --hex", "small-inspect-hex.txt"},
        {"inspect --json", "small-inspect.json"},
        {"stats", "small-stats.txt"},
        {"stats --config F2 --width 100", "small-stats-f2.txt"},
        {"stats --json", "small-stats.json"},
    };
    for (const auto &c : cases) {
        const Outcome fromFile = run(std::string(c.args) + " " + small());
        ASSERT_EQ(fromFile.status, 0) << c.args << ": " << fromFile.err;
        expectGolden(c.golden, fromFile.out);
        // The same from standard input, with '-' and with no FILE at all.
        const std::string input = (golden / "small.prn").string();
        // The file's own listing is the reference for both runs, so the listing may not mention
        // where the stream came from: a file name printed in it would differ here.
        EXPECT_EQ(run(std::string(c.args) + " -", input).out, fromFile.out) << c.args;
        EXPECT_EQ(run(c.args, input).out, fromFile.out) << c.args;
    }
}

// The small stream leaves its configuration open (page 1 is F2 or F1): the
// golden listings above say so, render and report too; once -c chooses,
// none of them does.
TEST_F(Cli, AnOpenConfigurationIsSaidUntilChosen) {
    EXPECT_NE(run("render " + small() + " -o out").err.find("page 1: planes CMYK, taking configuration F2; ambiguous"),
              std::string::npos);
    EXPECT_NE(run("report " + small() + " -o -").out.find("id=\"config-notice\""), std::string::npos);
    for (const char *verb : {"inspect", "inspect --json", "stats", "stats --json", "report -o -", "render -o out"}) {
        // One name per page, separated by slashes, for the three pages of the small stream. The
        // list settles page 1, which is the open one, and the last name reaches page 3.
        const Outcome chosen = run(std::string(verb) + " -c F1/F1/S1 " + small());
        ASSERT_EQ(chosen.status, 0) << verb << ": " << chosen.err;
        for (const std::string &said : {chosen.out, chosen.err}) {
            EXPECT_EQ(said.find("ambiguous"), std::string::npos) << verb;
            EXPECT_EQ(said.find("config-notice"), std::string::npos) << verb;
            EXPECT_EQ(said.find("\"configAmbiguous\": true"), std::string::npos) << verb;
        }
    }
    // Page 3 would be taken as S3 by itself, as the render test shows, so finding S1 here proves
    // that the third name was applied to the third page and that the candidates shrank to the
    // chosen one.
    const Outcome json = run("inspect --json -c F1/F1/S1 " + small());
    EXPECT_NE(json.out.find("\"config\": \"S1\", \"configCandidates\": [\"S1\"]"), std::string::npos) << json.out;
}

// ---- faults --------------------------------------------------------------

TEST_F(Cli, InspectOfEveryCutReportsTheRightOffset) {
    const Bytes full = readBytes(golden / "small.prn");
    const auto decoded = inkband::decode::decodeStream(full);
    ASSERT_TRUE(decoded.ok);
    // Every length from 0 to one byte short of the whole is tried, one program run each. The
    // commands of the whole stream give the boundaries against which a cut is judged.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        writeBytes(path("cut.prn"), Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        const Outcome result = run("inspect cut.prn");
        // SIZE_MAX means that the cut falls between commands. Both comparisons are strict: for a
        // command at offset 10 with length 6, cuts 11 to 15 split it, while a cut at 10 leaves it
        // out and a cut at 16 leaves it whole.
        size_t inside = SIZE_MAX;
        for (const auto &command : decoded.commands) {
            if (command.offset < cut && cut < command.offset + command.length) {
                inside = command.offset;
            }
        }
        // A cut between commands is not necessarily a good end, since a stream may have to go on
        // from there. The library's decoder settles which cuts are complete, so here the program
        // is held to agree with it.
        const bool complete = inkband::decode::decodeStream(full.data(), cut).ok;
        if (inside == SIZE_MAX && complete) {
            EXPECT_EQ(result.status, 0) << "cut at " << cut << ": " << result.err;
            continue;
        }
        // A split command is reported where it starts, not where the bytes run out. With no
        // command split, the fault is at the end of what is left, which is the cut itself.
        const size_t expected = inside != SIZE_MAX ? inside : cut;
        EXPECT_EQ(result.status, 1) << "cut at " << cut;
        // The " (" after the number keeps a short offset from matching a longer one: "at offset
        // 12" alone would also be found in "at offset 123".
        EXPECT_NE(result.err.find("at offset " + std::to_string(expected) + " ("), std::string::npos)
            << "cut at " << cut << ": " << result.err;
        EXPECT_NE(result.out.find("(stopped at a fault)"), std::string::npos) << "cut at " << cut;
    }
}

TEST_F(Cli, InspectOfCorruptedStreams) {
    const Bytes full = readBytes(golden / "small.prn");
    const auto decoded = inkband::decode::decodeStream(full);
    // The n-th command with a letter.
    const auto nth = [&](char letter, int n) {
        for (const auto &command : decoded.commands) {
            if (command.letter == letter && n-- == 0) {
                return command;
            }
        }
        ADD_FAILURE() << "no command " << letter;
        return decoded.commands[0];
    };
    struct Case {
        const char *name;
        size_t at;      // the byte to change
        uint8_t value;
        size_t offset;  // the fault
        const char *message;
    };
    const auto firstBand = nth('F', 0);
    const auto cyanBand = nth('F', 1);
    // A command here is two lead bytes, its letter and a two-byte length with the low byte first,
    // so offset + 3 and offset + 4 are the length and offset + 5 is the first parameter byte. 0xFF
    // in the high length byte declares at least 65280 bytes. The row for a record too many raises
    // the length by one, so the band swallows the first byte of the next command; only the low
    // byte is written, so the payload size plus one must not carry into the high one.
    const Case cases[] = {
        {"band data longer than the stream", firstBand.offset + 4, 0xFF, firstBand.offset, "declares"},
        {"plane set one letter longer", nth('L', 1).offset + 3, 5, nth('L', 1).offset, "unknown plane set"},
        {"skip count with bit 15", nth('e', 0).offset + 5, 0x80, nth('e', 0).offset, "bit 15"},
        {"terminator turned into a literal", cyanBand.offset + cyanBand.length - 1, 0x7F,
         cyanBand.offset + cyanBand.length - 1, "runs past"},
        {"a record too many", firstBand.offset + 3, static_cast<uint8_t>(firstBand.length - 5 + 1),
         firstBand.offset + firstBand.length, "more than 8"},
        {"stray byte", nth('b', 1).offset, 0x00, nth('b', 1).offset, "starts no command"},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case keeps the changes from adding up, so the fault found is the
        // one this row made.
        Bytes broken = full;
        broken[c.at] = c.value;
        writeBytes(path("broken.prn"), broken);
        const Outcome result = run("inspect broken.prn");
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_NE(result.err.find("at offset " + std::to_string(c.offset) + " ("), std::string::npos)
            << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
        const Outcome json = run("inspect --json broken.prn");
        EXPECT_EQ(json.status, 1);
        EXPECT_NE(json.out.find("\"offset\": " + std::to_string(c.offset) + ", \"message\""), std::string::npos)
            << c.name;
        // render and stats refuse it as well.
        EXPECT_EQ(run("stats broken.prn").status, 1) << c.name;
        EXPECT_EQ(run("render broken.prn -o out").status, 1) << c.name;
    }
}

// ---- encode and render ---------------------------------------------------

std::string pgm(const PlaneRaster &plane, int maxval) {
    // Writes one raw byte per pixel and only declares maxval; the levels are not scaled to it.
    // Values up to 255 fit, as P5 uses a single byte per sample as long as maxval is below 256.
    std::string out = "P5\n" + std::to_string(plane.width) + " " + std::to_string(plane.height) + "\n" +
                      std::to_string(maxval) + "\n";
    out.append(plane.values.begin(), plane.values.end());
    return out;
}

// The same arguments give the same page every time, and the seed tells pages apart. The last term
// and the shifting left edge make the planes of a page differ, so planes that changed places would
// be noticed.
PagePlanes patternPage(const Configuration &config, int width, int height, int seed) {
    PagePlanes planes;
    for (size_t p = 0; p < config.inputPlanes.size(); ++p) {
        PlaneRaster plane;
        plane.width = width;
        plane.height = height;
        plane.values.resize(static_cast<size_t>(width * height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool blank = (y / 8) % 4 == 2 || x < static_cast<int>(p) * 3;
                // The modulo keeps each value within the plane's levels, which encode insists on.
                // For the first plane with seed 1, x = 5, y = 1 gives (35 + 3 + 5) / 3 = 14, which
                // is level 2 of a three-level plane.
                const int v = (x * 7 + y * 3 + seed * 5 + static_cast<int>(p)) / (1 + x % 3);
                plane.at(x, y) = blank ? 0 : static_cast<uint8_t>(v % config.inputPlanes[p].levels);
            }
        }
        planes.push_back(std::move(plane));
    }
    return planes;
}

TEST_F(Cli, EncodeThenRenderGivesBackThePlanes) {
    for (const char *name : {"F2", "X1", "T1", "S3"}) {
        const Configuration config = findConfiguration(name);
        // Neither number is a multiple of 8, so the last byte of a line and the last eight lines
        // are only partly used. Render is given the same two numbers later so that the padding is
        // not drawn as part of the page.
        const int width = 37, height = 29;
        std::vector<PagePlanes> pages = {patternPage(config, width, height, 1), patternPage(config, width, height, 2)};
        // Files for page 1, and all of page 2 as one PNM stream on standard input.
        std::string args = std::string("encode -q --planes --config ") + name;
        std::string stream2;
        for (size_t p = 0; p < pages[0].size(); ++p) {
            const std::string file = "p1-" + std::to_string(p) + ".pgm";
            // Page 1 declares the top level as its maxval and page 2 declares 255 for the same
            // kind of values. Both must be taken as plain levels: an encoder that scaled by maxval
            // would spoil one of them.
            std::ofstream(path(file), std::ios::binary) << pgm(pages[0][p], config.inputPlanes[p].levels - 1);
            args += " " + file;
            stream2 += pgm(pages[1][p], 255);
        }
        std::ofstream(path("page2.pnm"), std::ios::binary) << stream2;
        const Outcome encoded = run(args + " - -o -", path("page2.pnm").string());
        ASSERT_EQ(encoded.status, 0) << name << ": " << encoded.err;
        EXPECT_EQ(encoded.err, "");
        std::ofstream(path("job.prn"), std::ios::binary) << encoded.out;

        // The same job in-process gives the same bytes.
        const Bytes direct = encodeJob(config, pages);
        // Comparing with the library's bytes separates the two halves of the round trip: a
        // difference here lies in how the program reads or groups its inputs, not in the rendering
        // checked below.
        EXPECT_EQ(Bytes(encoded.out.begin(), encoded.out.end()), direct) << name;

        const Outcome rendered =
            run(std::string("render -q --config ") + name + " --width 37 --height 29 - -o out", path("job.prn").string());
        ASSERT_EQ(rendered.status, 0) << name << ": " << rendered.err;
        for (size_t page = 0; page < 2; ++page) {
            for (size_t p = 0; p < config.inputPlanes.size(); ++p) {
                // The fixed "00" before the digit holds for fewer than ten pages. For plane mode 4
                // the levels that went in are in the files marked "-in-", and these are the ones
                // to compare.
                const std::string plane = std::string(1, config.inputPlanes[p].letter);
                const std::string file = "out/page-00" + std::to_string(page + 1) +
                                         (config.planeMode == 4 ? "-in-" : "-") + plane + ".png";
                const std::vector<Image> images = readImages(readBytes(path(file)), file);
                ASSERT_EQ(images.size(), 1u);
                ASSERT_EQ(images[0].width, width) << file;
                ASSERT_EQ(images[0].height, height) << file;
                // Image samples are 16 bits wide and are narrowed for the comparison; the levels
                // are small enough to lose nothing. The images hold the levels themselves, not
                // shades of gray, which is why they can be fed back to encode below.
                EXPECT_EQ(std::vector<uint8_t>(images[0].samples.begin(), images[0].samples.end()),
                          pages[page][p].values)
                    << name << " " << file;
            }
            EXPECT_TRUE(fs::exists(path("out/page-00" + std::to_string(page + 1) + "-preview.png")));
        }
        // The rendered plane images go back into encode as they are.
        std::string again = std::string("encode -q --planes --config ") + name;
        for (size_t page = 1; page <= 2; ++page) {
            for (size_t p = 0; p < config.inputPlanes.size(); ++p) {
                again += " out/page-00" + std::to_string(page) + (config.planeMode == 4 ? "-in-" : "-") +
                         std::string(1, config.inputPlanes[p].letter) + ".png";
            }
        }
        const Outcome reencoded = run(again + " -o again.prn");
        ASSERT_EQ(reencoded.status, 0) << reencoded.err;
        EXPECT_EQ(readBytes(path("again.prn")), direct) << name;
    }
}

// A job whose pages use different configurations: each page is rendered
// with its own planes, by guess from the planes it announces or by a
// --config list, and gives back its own levels.
TEST_F(Cli, RenderAndStatsTakeEveryPagesOwnConfiguration) {
    const char *names[] = {"T3", "S1", "X1", "F3"};
    const int width = 23, height = 17;
    // The pages of a mixed job are independent, each opened by its page
    // start: the stream is that of one job per page, one after the other.
    Bytes stream;
    std::vector<PagePlanes> pages;
    for (const char *name : names) {
        const Configuration config = findConfiguration(name);
        // The size is read before the page is added, so the seeds run from 1 to 4 and no two pages
        // share a pattern offset.
        pages.push_back(patternPage(config, width, height, static_cast<int>(pages.size()) + 1));
        const Bytes page = encodeJob(config, {pages.back()});
        stream.insert(stream.end(), page.begin(), page.end());
    }
    writeBytes(path("mixed.prn"), stream);

    const Outcome guessed = run("render mixed.prn -o guessed");
    ASSERT_EQ(guessed.status, 0) << guessed.err;
    EXPECT_NE(guessed.err.find("page 2: planes K, taking configuration S1"), std::string::npos) << guessed.err;
    for (const char *file : {"page-001-C.png", "page-002-K.png", "page-003-C2.png", "page-003-in-Y.png",
                             "page-004-K.png", "page-004-C.png"}) {
        EXPECT_TRUE(fs::exists(path("guessed") / file)) << file;
    }
    // These planes belong to neighbouring pages in the job. Finding one of them would mean that a
    // page had been drawn with another page's configuration.
    for (const char *file : {"page-001-K.png", "page-002-C.png", "page-004-C2.png"}) {
        EXPECT_FALSE(fs::exists(path("guessed") / file)) << file;
    }

    const Outcome rendered = run("render -q --config T3/S1/X1/F3 --width 23 --height 17 mixed.prn -o out");
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    for (size_t page = 0; page < pages.size(); ++page) {
        const Configuration config = findConfiguration(names[page]);
        for (size_t p = 0; p < config.inputPlanes.size(); ++p) {
            const std::string file = "out/page-00" + std::to_string(page + 1) +
                                     (config.planeMode == 4 ? "-in-" : "-") + std::string(1, config.inputPlanes[p].letter) + ".png";
            const std::vector<Image> images = readImages(readBytes(path(file)), file);
            ASSERT_EQ(images.size(), 1u);
            EXPECT_EQ(std::vector<uint8_t>(images[0].samples.begin(), images[0].samples.end()), pages[page][p].values)
                << file;
        }
    }

    const Outcome stats = run("stats --config T3/S1/X1/F3 mixed.prn");
    ASSERT_EQ(stats.status, 0) << stats.err;
    EXPECT_NE(stats.out.find("configuration per page\n"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("page 2: 16 lines x 24 pixels, band height 8, bands sent 2, skipped 0, configuration S1\n"),
              std::string::npos)
        << stats.out;
    EXPECT_NE(stats.out.find(", configuration F3\n"), std::string::npos) << stats.out;
    // One unknown name in the list is enough to refuse the whole command line, although the first
    // name is good.
    EXPECT_EQ(run("stats --config T3/QQ mixed.prn").status, 2);
}

// The plain formula path (no colour management, the Bayer dither) gives the
// streams of the per-pixel reference separation, `separate`.
TEST_F(Cli, ThePlainFormulaPathSeparatesLikeThePerPixelReference) {
    // The picture is built twice from the same values: as bytes for the PNG that the program
    // reads, and as an Image for the reference separation. A difference in the streams then comes
    // from the separation and not from the input.
    Image image;
    image.width = 50;
    image.height = 20;
    image.color = ColorKind::rgb;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const uint8_t v = static_cast<uint8_t>((x * 5 + y * 11 + c * 80) % 256);
                rgb.push_back(v);
                image.samples.push_back(v);
            }
        }
    }
    writeBytes(path("in.png"), writeRgbPng(image.width, image.height, rgb));
    // The same picture given twice makes a job of two pages. No configuration or dither is named,
    // so the comparison with F3 below also pins the program's defaults.
    const Outcome result = run("encode --icc none in.png in.png -o out.prn");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("2 pages"), std::string::npos) << result.err; // progress and summary on stderr
    EXPECT_EQ(result.out, "");
    const Configuration config = findConfiguration("F3");
    EXPECT_EQ(readBytes(path("out.prn")), encodeJob(config, {separate(image, config), separate(image, config)}));
}

TEST_F(Cli, EncodeRefusesPlanesOutsideTheirLevels) {
    // A text image of two pixels, 0 and 3. Its maxval of 255 makes 3 a legal sample of the file,
    // so the refusal has to come from the levels of the plane.
    std::ofstream(path("bad.pgm"), std::ios::binary) << "P2 2 1 255 0 3\n";
    const Outcome result = run("encode --planes --config S3 bad.pgm -o out.prn");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("pixel (1, 0) of plane K has value 3"), std::string::npos) << result.err;
    const Outcome count = run("encode --planes --config F3 bad.pgm -o out.prn");
    EXPECT_EQ(count.status, 1);
    EXPECT_NE(count.err.find("takes 4 plane images per page"), std::string::npos) << count.err;
}

TEST_F(Cli, RenderPreviewToStandardOutput) {
    const Outcome result = run("render -q --crop --page 3 " + small() + " -o -");
    ASSERT_EQ(result.status, 0) << result.err;
    // Reading all of standard output as an image shows that nothing but the picture was written
    // there; a progress line mixed in would break it.
    const std::vector<Image> images = readImages(Bytes(result.out.begin(), result.out.end()), "preview");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].color, ColorKind::rgb);
    EXPECT_EQ(images[0].height, 8);
    // Page 3 read as S3: K is 2 bits, the widest line of page 3 is one byte.
    EXPECT_EQ(images[0].width, 4);
    EXPECT_EQ(run("render -q --page 2 " + small() + " -o -").status, 1); // a page without bands
    // The small stream ends with page 3, so asking for a page past the end is a failure and not an
    // empty success.
    EXPECT_EQ(run("render -q --page 4 " + small() + " -o -").status, 1);
}

// A page is drawn a band at a time, but its decoded lines are held: a
// page whose lines take more than --memory-limit is refused with the
// figure, the pages before it written.
TEST_F(Cli, RenderRefusesAPageBeyondItsMemoryLimit) {
    // Builds one command: the two lead bytes, the letter, the parameter count with its low byte
    // first, then the parameters. The count has 16 bits, so at most 65535 bytes fit; the largest
    // band here has 8 records of 257 bytes, 2056 in all.
    const auto command = [](char letter, const Bytes &params) {
        Bytes out{0x1B, 0x28, static_cast<uint8_t>(letter), static_cast<uint8_t>(params.size() & 0xFF),
                  static_cast<uint8_t>(params.size() >> 8)};
        out.insert(out.end(), params.begin(), params.end());
        return out;
    };
    Bytes record; // a line of 16384 bytes: 128 runs of 128
    // In this run-length coding a first byte n above 0x80 repeats the next byte 257 - n times, so
    // 0x81 gives 128 copies. Two bytes thus stand for 128, and the 0x80 added after the loop ends
    // the line.
    for (int run = 0; run < 128; ++run) {
        record.insert(record.end(), {0x81, 0x55});
    }
    record.push_back(0x80);
    Bytes band;
    for (int line = 0; line < 8; ++line) {
        band.insert(band.end(), record.begin(), record.end());
    }
    Bytes stream = readBytes(golden / "small.prn");
    for (const Bytes &part : {command('b', {1}), command('I', {1}), command('J', {8}), command('L', {'K'})}) {
        stream.insert(stream.end(), part.begin(), part.end());
    }
    const Bytes data = command('F', band);
    // 1040 lines of 16384 bytes are 17039360 bytes, just over the 16777216 of a 16 MiB limit,
    // which 1024 lines would fill exactly. The stream itself stays below 300 kB, so it is the
    // decoded size that must be counted, not the input's.
    for (int i = 0; i < 130; ++i) { // 1040 lines: 17 MB
        stream.insert(stream.end(), data.begin(), data.end());
    }
    writeBytes(path("wide.prn"), stream);
    const Outcome refused = run("render -q --crop --memory-limit 16 wide.prn -o out");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("page 4: the page's lines take more than 16 MiB"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("(--memory-limit 16; give more to render it)"), std::string::npos) << refused.err;
    // Page 3 was finished before page 4 was refused, so its file has to be there although the run
    // as a whole ends with status 1.
    EXPECT_TRUE(fs::exists(path("out/page-003-preview.png")));
    EXPECT_FALSE(fs::exists(path("out/page-004-preview.png")));
}

TEST_F(Cli, RenderWritesEveryPageAndPlane) {
    const Outcome result = run("render --crop " + small() + " -o out");
    ASSERT_EQ(result.status, 0) << result.err;
    // Page 1's K holds bytes FF, 2-bit pixels of 3, which F3's three levels
    // never take: it is F2 (or F1), with K at 1 bit.
    EXPECT_NE(result.err.find("page 1: planes CMYK, taking configuration F2; ambiguous: F1 reads the planes at other bits or levels"),
              std::string::npos)
        << result.err;
    for (const char *file : {"page-001-C.png", "page-001-M.png", "page-001-Y.png", "page-001-K.png",
                             "page-001-preview.png", "page-003-K.png", "page-003-preview.png"}) {
        EXPECT_TRUE(fs::exists(path("out") / file)) << file;
    }
    // Page 2 has no bands, so it gets no picture, and the numbering of the files still follows the
    // pages: page 3 does not move up.
    EXPECT_FALSE(fs::exists(path("out/page-002-preview.png")));
    // Page 3 announces only K: it is taken as a one-plane page.
    EXPECT_NE(result.err.find("page 3: planes K, taking configuration S3"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(path("out/page-003-C.png")));
    const Image k = readImages(readBytes(path("out/page-001-K.png")), "K").at(0);
    EXPECT_EQ(k.height, 32);       // bands 0 .. 3 (2 skipped, 2 sent)
    EXPECT_EQ(k.width, 128 * 8);   // the 128-byte run at 1 bit
    EXPECT_EQ(k.at(0, 24, 0), 1);  // band 3, line 0: 0xFF
    // Band 2, line 0: FE 00 01 1B E4 -> 00 00 00 1B E4, byte 3 = 0001 1011.
    for (const auto &[x, level] : std::vector<std::pair<int, int>>{{23, 0}, {26, 0}, {27, 1}, {29, 0}, {30, 1}, {31, 1}}) {
        EXPECT_EQ(k.at(x, 16, 0), level) << x;
    }
}

// By default a page is drawn whole, margins included: the smallest common
// sheet that holds its ink, here the A4 page at 600 dpi that encode wrote
// (blank margins all round, so its widest line and last band fall short of
// the page).
TEST_F(Cli, RenderDrawsTheWholeSheetUnlessCropped) {
    const int width = 4960, height = 7015;
    const Configuration config = findConfiguration("S2");
    PlaneRaster plane{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 0)};
    // Ink fills columns 118 to 4719 of every seventh line. The last such line is 120 + 942 * 7 =
    // 6714, which together with the right edge gives the cropped sizes expected below.
    for (int y = 120; y < height - 300; y += 7) {
        for (int x = 118; x < width - 240; ++x) {
            plane.at(x, y) = 1;
        }
    }
    writeBytes(path("a4.prn"), encodeJob(config, {{plane}}));
    const struct {
        const char *options;
        int width, height;
        const char *note;
    } cases[] = {
        {"", width, height, "4960 x 7015 pixels (A4 at 600 dpi"},
        {"--crop", (width - 240) / 8 * 8, (height - 300) / 8 * 8 + 8, "pixels, out"},
        {"--width 5000", 5000, height, "A4 at 600 dpi"},
        {"--crop --height 200", (width - 240) / 8 * 8, 200, "pixels, out"},
    };
    for (const auto &c : cases) {
        // Each case writes the same file names, so the folder is emptied first; otherwise a
        // picture from the case before could pass for this one's.
        fs::remove_all(path("out"));
        const Outcome rendered = run(std::string("render ") + c.options + " a4.prn -o out");
        ASSERT_EQ(rendered.status, 0) << c.options << ": " << rendered.err;
        EXPECT_NE(rendered.err.find(c.note), std::string::npos) << c.options << ": " << rendered.err;
        const Image k = readImages(readBytes(path("out/page-001-K.png")), "K").at(0);
        EXPECT_EQ(k.width, c.width) << c.options;
        ASSERT_EQ(k.height, c.height) << c.options;
        EXPECT_EQ(k.at(117, 120, 0), 0) << c.options;
        EXPECT_EQ(k.at(118, 120, 0), 1) << c.options; // the ink where it was: the top left margin kept
    }
}

TEST_F(Cli, DemoWritesAStreamAndAPreview) {
    const Outcome result = run("demo");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const Bytes stream = readBytes(path("demo.prn"));
    const auto decoded = inkband::decode::decodeStream(stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.pages.size(), 1u);
    EXPECT_EQ(decoded.pages[0].planeLetters, (std::vector<uint8_t>{'C', 'M', 'Y', 'K'}));
    const Image preview = readImages(readBytes(path("demo-preview.png")), "preview").at(0);
    EXPECT_EQ(preview.width, 1024);
    EXPECT_EQ(preview.height, 724);
    // Counts dark samples, those in the lower half of the range, and asks for more than one in
    // twenty. This catches a blank preview without tying the test to the demo picture's details.
    size_t inked = 0;
    for (uint16_t sample : preview.samples) {
        inked += sample < 128;
    }
    EXPECT_GT(inked, preview.samples.size() / 20);

    // Neither sub nor sub/dir exists yet, so the program has to make the whole path. With -q it
    // must also stay silent on standard error.
    const Outcome elsewhere = run("demo -q --config X1 --width 300 --height 200 -o sub/dir");
    ASSERT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_EQ(elsewhere.err, "");
    EXPECT_EQ(readImages(readBytes(path("sub/dir/demo-preview.png")), "preview").at(0).width, 300);
    EXPECT_EQ(inkband::decode::decodeStream(readBytes(path("sub/dir/demo.prn"))).pages.at(0).planeLetters.size(), 6u);
}

// ---- report ----------------------------------------------------------------

TEST_F(Cli, ReportWritesAPageAndExitsAsCmpWhenComparing) {
    Bytes changed = readBytes(golden / "small.prn");
    changed[40] ^= 0x01; // a line byte of the first band data
    writeBytes(path("b.prn"), changed);
    // Half of the stream leaves it malformed. The changed byte is still in it, so the cut stream
    // differs from the original as well as ending early.
    changed.resize(changed.size() / 2);
    writeBytes(path("cut.prn"), changed);
    const std::string a = small();
    const struct {
        std::string args;
        int status;
        const char *output; // the page that must exist afterwards ("" none)
    } cases[] = {
        {"report " + a + " -o r.html", 0, "r.html"},
        {"report -o - " + a, 0, "stdout.bin"},
        {"report cut.prn -o cut.html", 1, "cut.html"}, // a malformed stream still gives its report
        {"report --compare " + a + " " + a + " -o same.html", 0, "same.html"},
        {"report --compare " + a + " b.prn -o diff.html", 1, "diff.html"},
        {"report --compare " + a + " cut.prn -o cut-diff.html", 1, "cut-diff.html"},
        {"report --compare " + a + " missing.prn -o x.html", 2, ""},
        {"report --compare " + a + " -o x.html", 2, ""},
        {"report " + a, 2, ""},
        {"report --config Z9 " + a + " -o x.html", 2, ""},
        {"report missing.prn -o x.html", 1, ""},
    };
    for (const auto &c : cases) {
        const Outcome result = run(c.args);
        EXPECT_EQ(result.status, c.status) << c.args << "\n" << result.err;
        if (*c.output) {
            EXPECT_EQ(readText(path(c.output)).rfind("<!DOCTYPE html>", 0), 0u) << c.args;
        }
    }
    EXPECT_NE(run("report cut.prn -o cut.html").err.find("malformed stream at offset"), std::string::npos);
}

} // namespace

// ---- imaging ---------------------------------------------------------------

namespace imagingcases {

// Asks the callback for red, green and blue of each pixel, row by row from the top. Only the low
// eight bits of a value reach the file, so the callbacks have to stay within 0 to 255.
std::string ppm(int width, int height, const std::function<std::array<int, 3>(int, int)> &pixel) {
    std::string out = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int v : pixel(x, y)) out += static_cast<char>(v);
        }
    }
    return out;
}

} // namespace imagingcases

// Bad pages end encode with a message and status 1, and no stream is
// written as if it were whole.
TEST_F(Cli, EncodeRefusesBadPagesAndWritesNoStream) {
    using imagingcases::ppm;
    const std::string good = ppm(8, 4, [](int x, int y) { return std::array<int, 3>{x * 30, y * 60, 90}; });
    std::ofstream(path("good.ppm"), std::ios::binary) << good;
    std::ofstream(path("empty.pgm"), std::ios::binary) << "P5 0 0 255\n";
    // All 40000 samples are there, so the image is sound as a file and only its width can be the
    // reason for the refusal.
    std::ofstream(path("wide.pgm"), std::ios::binary) << "P5 40000 1 255\n" << std::string(40000, '\x80');
    // Five bytes short of its 96 samples. It is given as the second page after a good one, so the
    // failure comes when the job already has a page that could have been written.
    std::ofstream(path("cut.ppm"), std::ios::binary) << good.substr(0, good.size() - 5);
    std::ofstream(path("garbage.icc"), std::ios::binary) << std::string(300, 'x');
    struct Case {
        const char *args;
        const char *message;
    };
    const Case cases[] = {
        {"encode empty.pgm -o out.prn", "0 x 0"},
        {"encode wide.pgm -o out.prn", "at most 32767"},
        {"encode good.ppm cut.ppm -o out.prn", "a PNM image that ends early"},
        {"encode --icc garbage.icc good.ppm -o out.prn", "ICC profile is broken"},
        {"encode --curve garbage.icc good.ppm -o out.prn", "not an ink amount"},
    };
    for (const Case &c : cases) {
        const Outcome result = run(c.args);
        EXPECT_EQ(result.status, 1) << c.args << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args << ": " << result.err;
        // This relies on no earlier case having created out.prn, which is why the file with the
        // word "earlier" is made only after the loop.
        EXPECT_FALSE(fs::exists(path("out.prn"))) << c.args;
    }
    // The stream goes beside the output until it is whole: a failed job
    // leaves an earlier output as it was and no temporary file.
    std::ofstream(path("out.prn"), std::ios::binary) << "earlier";
    EXPECT_EQ(run("encode good.ppm cut.ppm -o out.prn").status, 1);
    EXPECT_EQ(readText(path("out.prn")), "earlier");
    for (const auto &entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
    }
    // An output that is no regular file is written, not replaced.
    EXPECT_EQ(run("encode -q good.ppm -o /dev/null").status, 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // The same name now succeeds, so the earlier content has to give way to the stream. The run
    // after it shows that standard output gets the same bytes as a file.
    ASSERT_EQ(run("encode -q good.ppm -o out.prn").status, 0);
    EXPECT_EQ(run("encode -q good.ppm -o -").out, readText(path("out.prn")));
}

// The stream is the same for any number of worker threads, for every
// halftoning.
TEST_F(Cli, EncodeGivesTheSameStreamForAnyJobCount) {
    using imagingcases::ppm;
    std::ofstream(path("page.ppm"), std::ios::binary)
        << ppm(301, 170, [](int x, int y) { return std::array<int, 3>{(x * 7) % 256, (y * 3) % 256, (x + y) % 256}; });
    for (const char *dither : {"bayer", "blue-noise", "error-diffusion"}) {
        // Holds the stream made with one thread, and the runs with 3 and 16 are compared with it.
        // It starts anew for each dither, since different halftonings are not expected to agree.
        Bytes first;
        for (const char *jobs : {"1", "3", "16"}) {
            const Outcome result = run(std::string("encode -q --dither ") + dither + " -j " + jobs + " page.ppm -o out.prn");
            ASSERT_EQ(result.status, 0) << result.err;
            const Bytes stream = readBytes(path("out.prn"));
            if (first.empty()) {
                first = stream;
            } else {
                EXPECT_EQ(stream, first) << dither << " jobs " << jobs;
            }
        }
    }
}

// --auto-mono: a page without colour goes as the K-only configuration of
// the family, the others as given; the job is the pages' own jobs one after
// the other.
TEST_F(Cli, AutoMonoSendsGrayPagesThroughTheKOnlyConfiguration) {
    using imagingcases::ppm;
    std::ofstream(path("gray.ppm"), std::ios::binary) << ppm(40, 90, [](int x, int y) {
        // In every third column green is one step above red and blue, capped at 255. The page is
        // therefore not strictly neutral and counts as gray only because of the default tolerance.
        const int v = (x * 6 + y) % 256;
        return std::array<int, 3>{v, std::min(255, v + (x % 3 == 0 ? 1 : 0)), v}; // within the tolerance
    });
    std::ofstream(path("colour.ppm"), std::ios::binary) << ppm(40, 90, [](int x, int y) {
        return std::array<int, 3>{200, 200, y == 80 && x == 5 ? 150 : 200}; // one pixel of colour, late
    });
    const Outcome mixed = run("encode --auto-mono -c F3 gray.ppm colour.ppm -o mixed.prn");
    ASSERT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_NE(mixed.err.find("page 1, 90 lines, no colour: S3"), std::string::npos) << mixed.err;
    EXPECT_NE(mixed.err.find("page 2, 90 lines, colour: F3"), std::string::npos) << mixed.err;
    // Each page is encoded alone with the configuration it should have been given. The two streams
    // joined must equal the mixed job byte for byte, which proves more than the progress messages
    // do.
    ASSERT_EQ(run("encode -q -c S3 gray.ppm -o one.prn").status, 0);
    ASSERT_EQ(run("encode -q -c F3 colour.ppm -o two.prn").status, 0);
    Bytes expected = readBytes(path("one.prn"));
    const Bytes two = readBytes(path("two.prn"));
    expected.insert(expected.end(), two.begin(), two.end());
    EXPECT_EQ(readBytes(path("mixed.prn")), expected);
    // The page is gray, yet the command is refused with the status of a usage error: the option
    // cannot be combined with X1, whatever the pages hold.
    EXPECT_EQ(run("encode -q --auto-mono -c X1 gray.ppm -o x.prn").status, 2);
}

// A PNG's own profile is read and used: a page tagged with a linear-light
// RGB profile prints lighter than the same samples untagged (sRGB).
TEST_F(Cli, EncodeUsesThePngsProfile) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 30 * 20; ++i) {
        for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<uint8_t>(60 + (i * (c + 3)) % 100));
    }
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    // These are the sRGB primaries, and the white point is close to sRGB's too, so the tone curve
    // is what sets the profile apart from an untagged page.
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve *linear = cmsBuildGamma(nullptr, 1.0);
    // One curve serves all three channels. The profile keeps its own copies, so the curve is freed
    // once right after; freeing it through each array entry would release it three times.
    cmsToneCurve *curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    cmsUInt32Number size = 0;
    // Called with a null buffer, the function only reports the size needed; the second call fills
    // a buffer of exactly that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    writeBytes(path("plain.png"), writeRgbPng(30, 20, rgb));
    writeBytes(path("linear.png"), writeRgbPng(30, 20, rgb, bytes));
    // Makes sure that the profile really is in the PNG and is read back unchanged. Without this, a
    // lost profile would look like a fault in the colour conversion.
    ASSERT_EQ(readImages(readBytes(path("linear.png")), "linear").at(0).iccProfile, bytes);
    ASSERT_EQ(run("encode -q -c S1 --dither error-diffusion plain.png -o plain.prn").status, 0);
    ASSERT_EQ(run("encode -q -c S1 --dither error-diffusion linear.png -o linear.prn").status, 0);
    const auto plain = inkband::decode::decodeStream(readBytes(path("plain.prn")));
    const auto tagged = inkband::decode::decodeStream(readBytes(path("linear.prn")));
    ASSERT_TRUE(plain.ok && tagged.ok);
    // Sums the levels of the only output plane, which for S1 measures how much ink the page gets.
    // Error diffusion was chosen above so that this total follows the tone of the picture closely.
    const auto dots = [](const inkband::decode::DecodeResult &result) {
        const Configuration config = findConfiguration("S1");
        const RenderedPage page = renderPage(result.pages.at(0), config, 30);
        long count = 0;
        for (const uint8_t v : page.outputPlanes.at(0).values) count += v;
        return count;
    };
    // The same samples in linear light are lighter (fewer dots), clearly.
    EXPECT_LT(dots(tagged) * 10, dots(plain) * 8) << dots(tagged) << " vs " << dots(plain);
}
