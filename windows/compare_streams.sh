#!/usr/bin/env bash
# Compares the job runner's output of two platforms: the same files, each
# byte for byte the same (the streams and results.txt).
#   compare_streams.sh DIR_A DIR_B
set -euo pipefail
a=$1
b=$2
if [ ! -s "$a/results.txt" ] || [ ! -s "$b/results.txt" ]; then
    echo "compare_streams: results.txt missing in $a or $b" >&2
    exit 1
fi
if ! diff <(cd "$a" && ls) <(cd "$b" && ls) >&2; then
    echo "compare_streams: $a and $b hold different files" >&2
    exit 1
fi
status=0
files=0
bytes=0
for path in "$a"/*; do
    name=$(basename "$path")
    if ! cmp "$path" "$b/$name" >&2; then
        status=1
    fi
    files=$((files + 1))
    bytes=$((bytes + $(stat -c %s "$path")))
done
if [ $status -ne 0 ]; then
    echo "compare_streams: $a and $b differ" >&2
    diff "$a/results.txt" "$b/results.txt" >&2 || true
    exit 1
fi
echo "compare_streams: $files files, $bytes bytes, identical" >&2
sed 's/^/    /' "$a/results.txt" >&2
