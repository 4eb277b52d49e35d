#!/usr/bin/env bash
# Reads the export and import tables of inkband.dll and checks them:
#  - exactly the fourteen entry points are exported, under these names with
#    these ordinals (names in alphabetical order, ordinals 1 to 14), and
#    nothing else (no DllMain, no runtime symbols);
#  - the DLL imports from KERNEL32.dll and the C runtime only (msvcrt.dll, or
#    with a UCRT toolchain ucrtbase.dll and its api-ms-win-crt-* sets):
#    the C++ runtime and libgcc are linked in, no libstdc++, libgcc or
#    winpthread DLL is needed;
#  - the heap comes from KERNEL32's GlobalAlloc and GlobalFree.
#   check_dll.sh DLL [OBJDUMP]
set -euo pipefail
dll=$1
objdump=${2:-x86_64-w64-mingw32-objdump}

expected_exports="1 OutputClose
2 OutputComplete
3 OutputCompleteThree
4 OutputFlush
5 OutputFlushThree
6 OutputFormFeed
7 OutputFormFeedThree
8 OutputInit
9 OutputInitPart
10 OutputInitTwo
11 OutputOpen
12 OutputProduce
13 OutputProduceThree
14 OutputProduceTwo"
allowed_dlls='^(KERNEL32\.dll|msvcrt\.dll|ucrtbase\.dll|api-ms-win-crt-[a-z0-9-]+\.dll)$'
required_imports="KERNEL32.dll:GlobalAlloc KERNEL32.dll:GlobalFree"

table=$("$objdump" -p "$dll")

# "ORDINAL NAME" per exported name: a name's entry in the name table gives its
# index into the export address table, whose entry gives index + base.
exports=$(awk '
    /^Ordinal Base/ { base = $3 }
    /^Export Address Table -- Ordinal Base/ { section = "eat"; next }
    /^\[Ordinal\/Name Pointer\] Table/ { section = "names"; next }
    /^$/ { section = "" }
    section == "eat" && /\+base\[/ {
        line = $0
        gsub(/[][+]/, " ", line)
        split(line, f, " ")      # f[1] index, f[2] "base", f[3] ordinal
        ordinal[f[1]] = f[3]
        entries++
    }
    section == "names" && /^\t\[/ {
        line = $0
        gsub(/[][]/, " ", line)
        n = split(line, f, " ")
        index_of[f[n]] = f[1]
        names++
    }
    END {
        if (entries != names) { print "address table has " entries " entries, name table " names; exit 1 }
        for (name in index_of) {
            i = index_of[name]
            if (!(i in ordinal) || ordinal[i] != i + base) { print "bad ordinal for " name; exit 1 }
            print ordinal[i], name
        }
    }' <<<"$table" | sort -n)

# "DLL:FUNCTION" per imported function, and the DLL names.
imports=$(awk '
    /^The Import Tables/ { section = 1; next }
    /^The (Export|Function) Table/ || /^There is an export table/ { section = 0 }
    section && /DLL Name:/ { dll = $3; dlls[dll] = 1; next }
    section && dll != "" && /^\t[0-9a-f]+\t/ { print dll ":" $3 }
    END { for (d in dlls) print "DLL " d }' <<<"$table" | sort -u)

status=0
if [ "$exports" != "$expected_exports" ]; then
    echo "check_dll: the export table differs" >&2
    diff <(echo "$expected_exports") <(echo "$exports") >&2 || true
    status=1
fi
dlls=$(sed -n 's/^DLL //p' <<<"$imports")
for d in $dlls; do
    if ! [[ "$d" =~ $allowed_dlls ]]; then
        echo "check_dll: imports from $d:" >&2
        grep "^$d:" <<<"$imports" | head -5 | sed "s/^/    /" >&2
        status=1
    fi
done
for needed in $required_imports; do
    if ! grep -qx "$needed" <<<"$imports"; then
        echo "check_dll: $needed is not imported" >&2
        status=1
    fi
done
if [ $status -eq 0 ]; then
    echo "check_dll: $(basename "$dll"): 14 exports with ordinals 1-14; imports only from $(echo $dlls)" >&2
fi
exit $status
