# The web forms, the connections and the refusals attacked.  Sourced by
# scripts/test.d/57-printer-app-security.sh with its server running and its
# users, helpers and options: $port, $work, $admin, $plain, $password,
# $unit, $options, ipp, request, appcmd, start_server, stop_server, fail.
# Clients of other addresses connect from 127.0.0.2 and up (the loopback
# network), so that what they are refused does not reach the step's own.
# shellcheck shell=bash disable=SC2154
attack="$INKBAND_ROOT/tests/printer-app/attacks/attack.py"
base="http://127.0.0.1:$port"

# ---- the web forms: tokens of the one who asked, and of this origin only
token_of() { # token_of PATH [CURL-ARGS...]: the session token of the page's first form
    local path=$1; shift
    curl -s --max-time 30 "$@" "$base$path" | sed -n 's/.*name="session" value="\([^"]*\)".*/\1/p' | head -1
}
anonymous_token=$(token_of /)
admin_token=$(token_of /addprinter -u "$admin:$password")
[ -n "$anonymous_token" ] && [ -n "$admin_token" ] || fail "no form token on the home page or the Add Printer page"
[ "$anonymous_token" != "$admin_token" ] || fail "the anonymous home page has the administrator's form token"
[ "$(token_of /addprinter -u "$admin:$password")" = "$admin_token" ] || fail "the administrator's token changed between pages"
# NAME|TOKEN|HEADER|EXPECTED - the Add Printer form posted with the
# administrator's credentials, as a browser sends it.
for case in "csrfhome|anonymous|Origin: http://attacker.example|refused" \
    "csrfbare|anonymous||refused" \
    "csrforigin|admin|Origin: http://attacker.example|refused" \
    "csrfnull|admin|Origin: null|refused" \
    "csrfreferer|admin|Referer: http://attacker.example/page.html|refused" \
    "csrflookalike|admin|Origin: $base.attacker.example|refused" \
    "csrfown|admin|Origin: $base|added" \
    "csrfownref|admin|Referer: $base/addprinter|added"; do
    IFS='|' read -r printer which header expected <<<"$case"
    token=$anonymous_token
    [ "$which" = admin ] && token=$admin_token
    header_args=()
    [ -z "$header" ] || header_args=(-H "$header")
    curl -s -o /dev/null --max-time 30 -u "$admin:$password" "${header_args[@]}" \
        --data-urlencode "session=$token" --data-urlencode "printer_name=$printer" \
        --data-urlencode "driver_name=inkband_k" --data-urlencode "device_uri=file://$work/out/k" \
        "$base/addprinter" || true
    got=refused
    appcmd printers | grep -qx "$printer" && got=added
    [ "$got" = "$expected" ] || fail "the Add Printer form with the $which token and '$header': $got, expected $expected"
done
# A cross-origin IPP request with the administrator's credentials: refused too.
python3 "$attack" pause-request "$(uri k)" >"$work/pause.ipp"
got=$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 -u "$admin:$password" -H 'Origin: http://attacker.example' \
    -H 'Content-Type: application/ipp' --data-binary @"$work/pause.ipp" "$base/ipp/print/k" || true)
[ "$got" = 403 ] || fail "an IPP request from a page of another origin answered $got"
echo "printer-app-security: form tokens bound to the credentials; forms and requests of another origin refused" >&2

# ---- refusals name their reason; printers added at run time have their id.
# (A document too large is one that is spooled: PDF; raster streams.)
add_refusal() { # add_refusal NAME DRIVER URI: what the add verb says
    appcmd add -d "$1" -m "$2" -v "$3" 2>&1 >/dev/null && echo "(added)" || true
}
mkdir -p "$work/out/ro"
chmod 555 "$work/out/ro"
for case in "inkband_cmy|file:///tmp/out|not inside the directories allowed|the documentation's add line" \
    "inkband_cmy|file://$work/out/../out|without '.' or '..'|a path through .." \
    "inkband_cmy|file://$work/out/etc-link|symbolic links|a device through a link" \
    "inkband_cmy|file://$work/out/ro|cannot write|a directory the server may not write" \
    "inkband_nosuch|file://$work/out/k|Unknown driver 'inkband_nosuch': the drivers are inkband_k|an unknown driver"; do
    IFS='|' read -r driver device expected what <<<"$case"
    said=$(add_refusal refused "$driver" "$device")
    [[ "$said" == *"$expected"* ]] || fail "add with $what said: '$said', expected '$expected'"
done
# PAPPL's "outside" wording is the application's: file-directories named.
said=$(add_refusal refused inkband_cmy file:///tmp/out)
[[ "$said" == *file-directories* ]] || fail "the refusal of file:///tmp/out does not name file-directories: $said"
appcmd add -d runtime -m inkband_cmy -v "file://$work/out/k" >/dev/null || fail "could not add the printer 'runtime'"
id=$(timeout 30 ipptool -tv "ipp://127.0.0.1:$port/ipp/print/runtime" get-printer-attributes.test 2>/dev/null |
    sed -n 's/.*printer-id (integer) = \([0-9]*\).*/\1/p' | head -1)
[ -n "$id" ] && [ "$id" -gt 0 ] || fail "a printer added at run time has printer-id '$id'"
said=$(appcmd delete -d runtime 2>&1) || fail "delete -d runtime: $said"
appcmd printers | grep -qx runtime && fail "delete -d runtime left the printer"
got=$(timeout 120 ipptool -tv -f "$work/docs/big.pwg" -d filetype=application/pdf -d jobname=big "$(uri k)" \
    "$work/print.test" 2>&1 | sed -n 's/^ *status-message (textWithoutLanguage) = //p' | head -1 || true)
[[ "$got" == *max-file-size* ]] || fail "a document past max-file-size was refused with: '$got'"
echo "printer-app-security: refusals name their reason (devices, drivers, document size); printer-id $id from the start" >&2

# ---- connections: a cap per client address, time limits on headers and bodies
# The server restarted with short time limits to try them (the defaults are
# the options' documented ones).
tasks=$(sed -n 's/^TasksMax=//p' "$unit")
[ -n "$tasks" ] || fail "the unit sets no TasksMax"
stop_server
start_server "${options[@]}" header-timeout=2 body-timeout=3
base="http://127.0.0.1:$port"
# The unit's TasksMax leaves the jobs' threads room beside the clients' own.
clients=$(sed -n 's/.*Serving up to \([0-9]*\) clients at once.*/\1/p' "$work/server.log" | tail -1)
[ -n "$clients" ] && [ "$((clients * 2))" -le "$tasks" ] || fail "up to '$clients' client threads under TasksMax=$tasks"
coproc holder { python3 "$attack" hold 127.0.0.2 "$port" 300; }
read -r -t 120 held <&"${holder[0]}" || fail "the 300 idle connections did not open"
got=$(curl -s -o /dev/null -w '%{http_code}' --max-time 20 "$base/" || true)
[ "$got" = 200 ] || fail "with 300 idle connections from 127.0.0.2 the home page answered '$got'"
got=$(ipp "" /ipp/print/k "$work/cancel.test" -d id=99999)
[ "$got" = client-error-not-found ] || fail "with 300 idle connections from 127.0.0.2 IPP answered '$got'"
[ "$held" -le 16 ] || fail "$held of 300 idle connections from one address were kept (max-client-connections 16)"
exec {holder[1]}>&-
wait "$holder_PID" 2>/dev/null || true
grep -q 'Unable to create client thread' "$work/server.log" && fail "the server ran out of threads for its clients"
for case in slow-body slow-headers; do
    got=$(timeout 60 python3 "$attack" "$case" 127.0.0.3 "$port" 20 || true)
    [ "$got" = closed ] || fail "$case: the connection was $got after 20 s"
done
echo "printer-app-security: 300 idle connections from one address ($held kept) lock no one out (up to $clients clients, TasksMax=$tasks); slow headers and bodies cut off" >&2
stop_server
start_server "${options[@]}"
