#!/usr/bin/env bash
# The verbs that read a stream hold its bytes and one page, however many
# pages it has: a 5 MB stream of 100,000 small pages read by each of them
# under an address-space cap of 256 MiB (reading every page at once took
# about 92 times the stream's size, 480 MB here, and far more as JSON).
#   bounded_memory_test.sh INKBAND WORKDIR
set -euo pipefail
tool=$1 work=$2
command -v python3 >/dev/null || { echo "python3 not found: skipped"; exit 77; }
command -v prlimit >/dev/null || { echo "prlimit not found: skipped"; exit 77; }
rm -rf "$work" && mkdir -p "$work"
python3 - "$work/many.prn" <<'PY'
import sys
def command(letter, params):
    return b'\x1b(' + letter + bytes([len(params) & 255, len(params) >> 8]) + params
page = command(b'b', b'\x01') + command(b'I', b'\x01') + command(b'J', b'\x08') + command(b'L', b'K')
page += command(b'F', b'\x00\xff\x80' * 7 + b'\x80') + b'\x0c'
open(sys.argv[1], 'wb').write(page * 100000)
PY
failed=0
check() { # name expected-text args...
    local name=$1 expected=$2
    shift 2
    if prlimit --as=$((256 << 20)) "$tool" "$@" >"$work/$name.out" 2>"$work/$name.err" &&
        grep -q -- "$expected" "$work/$name.out"; then
        echo "ok   $name"
    else
        echo "FAIL $name"; tail -n 3 "$work/$name.err"; failed=1
    fi
    rm -f "$work/$name.out"
}
check inspect "600000 commands, 100000 pages" inspect "$work/many.prn"
check inspect-json '"page": 100000' inspect --json "$work/many.prn"
check stats "100000 pages" stats "$work/many.prn"
check stats-json '"pages": 100000' stats --json "$work/many.prn"
check report "pages 1 to 100 of 100000 drawn in full" report "$work/many.prn" -o -
check render-page "PNG" render -q --page 99999 "$work/many.prn" -o -
exit $failed
