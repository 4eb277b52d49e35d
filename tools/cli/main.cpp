// inkband: see, check and make printer streams.  See docs/cli.md.
#include "verbs.h"

int main(int argc, char **argv) {
    return inkband::cli::runTool(inkband::cli::Args(argv + 1, argv + argc));
}
