# Least privilege in printing, attacked.  Sourced by
# scripts/test.d/57-printer-app-security.sh with its server running and its
# users and helpers: $port, $work, $admin, $plain, $password, ipp, request,
# uri, fail.  Guesses and job floods come from addresses of their own on the
# loopback network (127.0.0.4, 127.0.0.5), so that what slows them does not
# slow the step's own clients.
# shellcheck shell=bash disable=SC2154
attack="$INKBAND_ROOT/tests/printer-app/attacks/attack.py"

# ---- a job submitted with credentials is acted on with credentials only
job_of() { # job_of USER:PASSWORD JOBNAME: Create-Job with the credentials sent at once, the job's id
    timeout 30 python3 "$attack" create-job "$port" "$(uri k)" "$1" "$2" || true
}
sed "s/requesting-user-name \$user/requesting-user-name $plain/" "$work/cancel.test" >"$work/cancel-as-plain.test"
secret=$(job_of "$plain:$password" "plain-secret-report")
[ -n "$secret" ] || fail "$plain could not create a job with credentials"
got=$(ipp "" /ipp/print/k "$work/cancel-as-plain.test" -d id="$secret")
[ "$got" = client-error-not-authenticated ] || fail "an anonymous client naming $plain cancelled $plain's authenticated job: $got"

# ---- Get-Jobs shows other users' job names to administrators only
names_seen() { # names_seen USERINFO REQUESTING-USER: Get-Jobs' answer, credentials sent at once
    python3 "$attack" jobs-request "$(uri k)" "$2" >"$work/jobs.ipp"
    curl -s --max-time 30 ${1:+-u "$1"} -H 'Content-Type: application/ipp' --data-binary @"$work/jobs.ipp" \
        "http://127.0.0.1:$port/ipp/print/k" | tr -c '[:print:]' '\n' || true
}
# WHO:USERINFO:REQUESTING-USER:SEES
for case in "anonymous stranger:::stranger:no" "anonymous claiming $plain:::$plain:no" \
    "$plain with credentials:$plain:$password:$plain:yes" "the administrator:$admin:$password:$admin:yes"; do
    IFS=: read -r who user pass name sees <<<"$case"
    listed=no
    names_seen "${user:+$user:$pass}" "$name" | grep -q plain-secret-report && listed=yes
    [ "$listed" = "$sees" ] || fail "Get-Jobs by $who lists $plain's job name: $listed, expected $sees"
done
got=$(ipp "$plain:$password" /ipp/print/k "$work/cancel-as-plain.test" -d id="$secret")
# (not-possible: authorized, the job had ended, its document not come in document-wait)
[ "$got" = successful-ok ] || [ "$got" = client-error-not-possible ] ||
    fail "$plain could not cancel its own authenticated job: $got"
echo "printer-app-security: authenticated jobs need their credentials; other users' job names hidden but from administrators" >&2

# ---- password guesses are slowed per user: 40 at once, from an address of their own
guesser="nosuch$$"
python3 "$attack" pause-request "$(uri k)" >"$work/pause.ipp"
before=$(grep -c "Authentication of '$guesser' failed" "$work/server.log" || true)
guesses=()
for _ in $(seq 40); do
    curl -s -o /dev/null --max-time 4 --interface 127.0.0.4 -u "$guesser:guess$RANDOM" \
        -H 'Content-Type: application/ipp' --data-binary @"$work/pause.ipp" "http://127.0.0.1:$port/ipp/print/k" &
    guesses+=("$!")
done
wait "${guesses[@]}" || true # (not a bare wait: the server is a child of this shell too)
checked=$(($(grep -c "Authentication of '$guesser' failed" "$work/server.log" || true) - before))
[ "$checked" -le 12 ] || fail "40 guesses at once: $checked checked by PAM within 4 s"
# A right password still gets in once the guesses stop (no lockout of the user).
got=$(ipp "$admin:$password" /ipp/print/k "$work/pause.test")
[ "$got" = successful-ok ] || fail "the administrator was refused after another user's guesses: $got"
ipp "$admin:$password" /ipp/print/k "$work/resume.test" >/dev/null

# ---- one client holds a share of a printer's job slots, not all of them
statuses=$(timeout 60 python3 "$attack" create-jobs 127.0.0.5 "$port" "$(uri k)" 7 || true)
refused=$(grep -c '^0x050b .*max-client-waiting-jobs' <<<"$statuses" || true)
[ "$refused" -ge 1 ] || fail "7 Create-Jobs from one address on a printer of 8 slots: none refused by name: $statuses"
got=$(timeout 30 ipptool -tv "$(uri k)" "$work/create-job.test" | grep -c 'status-code = successful-ok' || true)
[ "$got" = 1 ] || fail "another client found no job slot after one address's Create-Jobs"
echo "printer-app-security: 40 guesses at once, $checked checked; one address's Create-Jobs capped ($refused of 7 refused)" >&2
