# inkband report in a real browser: Debian's chromium, headless, driven by
# puppeteer-core (installed with npm into the build folder, no browser
# download).  Opens the report of a mixed-configuration job and the compare view of
# that job against a copy with one band changed, and checks what they show
# (tests/cli/browser/report_browser.mjs).  Screenshots stay in
# build/gcc/report-browser/out; INKBAND_UPDATE_SCREENSHOTS=1 also copies them
# into docs/.  Skipped, with a message, only where no chromium can be
# installed.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_test_packages
need_packages chromium nodejs || echo "could not install chromium and nodejs from Debian" >&2
# Debian's nodejs comes without npm; other builds of node bring their own.
command -v npm >/dev/null || need_packages npm || echo "could not install npm from Debian" >&2
for tool in chromium node npm; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: no $tool and none can be installed here; the report was not checked in a browser" >&2
        exit 0
    fi
done

build="$INKBAND_ROOT/build/gcc"
cmake -S "$INKBAND_ROOT" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_WERROR="${INKBAND_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$INKBAND_JOBS" --target inkband_cli
cli="$build/tools/cli/inkband"

work="$build/report-browser"
out="$work/out"
mkdir -p "$work"
rm -rf "$out"
mkdir -p "$out"
cp "$INKBAND_ROOT/tests/cli/browser/package.json" "$INKBAND_ROOT/tests/cli/browser/package-lock.json" \
    "$INKBAND_ROOT/tests/cli/browser/report_browser.mjs" "$work/"
# puppeteer-core from the npm registry, as the lockfile pins it; no browser download.
if ! cmp -s "$work/package-lock.json" "$work/node_modules/.inkband-installed" 2>/dev/null; then
    (cd "$work" && PUPPETEER_SKIP_DOWNLOAD=1 timeout 300 npm ci --no-audit --no-fund --loglevel=error)
    cp "$work/package-lock.json" "$work/node_modules/.inkband-installed"
fi

# The job: three pages of the test page, of different sizes and
# configurations (four planes, three planes, six planes); the pages of a
# mixed job are independent, each one a job of its own.
fixtures="$out/fixtures"
mkdir -p "$fixtures"
page=0
for fixture in F3:1100x780 T3:900x1200 X1:760x540; do
    page=$((page + 1))
    config=${fixture%%:*} size=${fixture#*:}
    "$cli" demo -q -o "$fixtures/$page" -c "$config" --width "${size%x*}" --height "${size#*x}"
    "$cli" encode -q -c "$config" "$fixtures/$page/demo-preview.png" -o "$fixtures/page-$page.prn"
done
cat "$fixtures"/page-*.prn >"$out/job.prn"

docs=()
[ -n "${INKBAND_UPDATE_SCREENSHOTS:-}" ] && docs=(--docs "$INKBAND_ROOT/docs")
status=0
# The browser is puppeteer's child in a process group of its own; its pid is
# written down so that nothing is left running whatever happens to node.
timeout --kill-after=10 240 node "$work/report_browser.mjs" --cli "$cli" --job "$out/job.prn" --out "$out" \
    --pid-file "$out/chromium.pid" "${docs[@]}" || status=$?
if [ -s "$out/chromium.pid" ]; then
    pid=$(cat "$out/chromium.pid")
    if kill -0 "$pid" 2>/dev/null; then
        echo "chromium ($pid) was still running: stopped" >&2
        kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
        status=1
    fi
fi
echo "screenshots: $out/report.png $out/report-band.png $out/compare.png" >&2
exit $status
