#!/usr/bin/env bash
# The main job: builds the command-line tool and runs `inkband demo`, which
# draws a test page, encodes it into demo.prn and renders demo-preview.png
# back from the stream; then prints the demo document, a three-page PDF the
# build makes from the project's PostScript, the whole way: read through
# Ghostscript, placed on A4, encoded into demo-document.prn, rendered back
# into demo-document/ and shown in demo-document-report.html.  Extra
# arguments go to `inkband demo`.  Only the tool is built (the CUPS filter,
# the printer application and the tests are left out), and only what it is
# built from and prints with is installed.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_cli_packages
build="$INKBAND_ROOT/build/release"
cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DINKBAND_TESTS=OFF -DINKBAND_BENCH=OFF \
    -DINKBAND_CUPS=OFF -DINKBAND_PRINTER_APP=OFF >&2
cmake --build "$build" -j "$INKBAND_JOBS" --target inkband_cli inkband_demo_document >&2
inkband="$build/tools/cli/inkband"
"$inkband" demo "$@"
# The document is printed in one configuration, which the stream does not
# name: render and report are told it rather than left to guess it.
config=F3
document="$build/tools/cli/demo-document.pdf"
"$inkband" encode -c "$config" --media A4 "$document" -o demo-document.prn
"$inkband" render -q -c "$config" demo-document.prn -o demo-document
"$inkband" report -q -c "$config" demo-document.prn -o demo-document-report.html
echo "inkband demo: $document printed into demo-document.prn, rendered into demo-document/," \
    "reported in demo-document-report.html" >&2
