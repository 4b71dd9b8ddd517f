#!/usr/bin/env bash
# screenshots.sh against a program that signs in but never opens a window: the first step
# fails with its name within its bounded wait and the script stops there, no program is left
# running, and it ends with status 1 instead of waiting for a mouse click.
#
#   tests/desktop/screenshots_test.sh   (exit 77: a tool the script needs is not installed)
set -euo pipefail
for tool in xvfb-run xdotool import convert timeout; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/kev-shots-test.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"
export KEV_STUB_PIDS="$tmp/pids"
cat >"$tmp/bin/kevrolin-client" <<'STUB'
#!/bin/sh
[ "${1:-}" = login ] && exit 0
echo $$ >>"$KEV_STUB_PIDS"
exec sleep 600
STUB
cat >"$tmp/bin/kevrolin-demo-standin" <<'STUB'
#!/bin/sh
while [ $# -gt 0 ]; do
    [ "$1" = --config-dir ] && echo '{}' >"$2/kevrolin.json"
    shift
done
echo READY
exec cat >/dev/null
STUB
chmod 0755 "$tmp/bin/kevrolin-client" "$tmp/bin/kevrolin-demo-standin"

fail() {
    echo "FAIL: $*" >&2
    sed 's/^/  stderr: /' "$tmp/stderr" >&2
    exit 1
}

set +e
KEV_SHOT_WAIT=1 timeout 900 "$here/screenshots.sh" "$tmp/bin" "$tmp/out" \
    >"$tmp/stdout" 2>"$tmp/stderr"
rc=$?
set -e
[ "$rc" -ne 124 ] || fail "the script did not end"
[ "$rc" -eq 1 ] || fail "status $rc, expected 1"

# The main window never comes: the first step fails by name and the script stops there
# rather than wait out every later step, each of which needs that window too.
grep -Fqx "step failed: login-view" "$tmp/stderr" || fail "the first step is not named"
grep -Fqx 'window not found: Kevrolin client' "$tmp/stderr" || fail "the main window is not named"
grep -Fqx "the main window never appeared in step login-view: stopping, every later step needs it" \
    "$tmp/stderr" || fail "no word on stopping"
grep -Fqx 'failed steps: login-view' "$tmp/stderr" || fail "no summary of the failed step"
if grep -q '^step failed: work-area' "$tmp/stderr"; then fail "a later step still ran"; fi

# Each client that was started has been ended with its session (a signalled process may take
# a moment to go).
[ -s "$KEV_STUB_PIDS" ] || fail "the client was never started"
while read -r pid; do
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        fail "client $pid still runs"
    fi
done <"$KEV_STUB_PIDS"
echo "ok: stopped at the first step, status $rc"
