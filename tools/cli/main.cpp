// inkband: see, check and make printer streams.  See docs/cli.md.
#include <cstdio>
#include <exception>
#include <string>

#include "cli_support.h"
#include "verbs.h"

#ifndef INKBAND_VERSION
#define INKBAND_VERSION "0"
#endif

namespace {

const char usage[] =
    "Usage: inkband VERB [options] [arguments]\n"
    "\n"
    "See and check what goes to the printer, and print images through the\n"
    "inkband output stage.\n"
    "\n"
    "Verbs:\n"
    "  configs   list the supported configurations\n"
    "  encode    turn PNG, PNM or PAM images into a printer stream\n"
    "  inspect   list every command of a stream\n"
    "  render    turn a stream back into plane images and a colour preview\n"
    "  stats     bytes per command kind, bands, ink coverage\n"
    "  report    one HTML page that shows a stream, or compares two\n"
    "  demo      draw a test page, encode it to demo.prn, render demo-preview.png\n"
    "\n"
    "Options:\n"
    "  -h, --help     this help; 'inkband VERB --help' for a verb\n"
    "  -V, --version  the version\n"
    "\n"
    "'-' stands for standard input or output.  Exit status: 0 success,\n"
    "1 error, 2 usage error.\n";

} // namespace

int main(int argc, char **argv) {
    using namespace inkband::cli;
    const std::string verb = argc > 1 ? argv[1] : "";
    const Args args(argv + (argc > 1 ? 2 : 1), argv + argc);
    if (verb == "-h" || verb == "--help" || verb == "help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (verb == "-V" || verb == "--version") {
        std::printf("inkband %s\n", INKBAND_VERSION);
        return 0;
    }
    try {
        if (verb == "configs") {
            return runConfigs(args);
        }
        if (verb == "encode") {
            return runEncode(args);
        }
        if (verb == "inspect") {
            return runInspect(args);
        }
        if (verb == "render") {
            return runRender(args);
        }
        if (verb == "stats") {
            return runStats(args);
        }
        if (verb == "report") {
            return runReport(args);
        }
        if (verb == "demo") {
            return runDemo(args);
        }
        std::fprintf(stderr, "inkband: %s\n%s", verb.empty() ? "no verb given" : ("unknown verb '" + verb + "'").c_str(),
                     "Try 'inkband --help'.\n");
        return 2;
    } catch (const UsageError &error) {
        std::fprintf(stderr, "inkband %s: %s\nTry 'inkband %s --help'.\n", verb.c_str(), error.what(), verb.c_str());
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "inkband %s: %s\n", verb.c_str(), error.what());
        return 1;
    }
}
