#!/usr/bin/env bash
# screenshots.sh against a program that signs in but never opens a window: every step that
# waits for a window fails with its name within its bounded wait, no program is left running,
# and the script ends with status 1 instead of waiting for a mouse click.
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

# Every window step, by the name it was given; the progress window's test is not built here.
for name in login-view work-area file-menu about-window confirm-dialog command-list-end \
            command-list-end-min file-menu-min photo-source-dialog photo-source-dialog-min \
            folder-dialog orders-window catalog-restore-dialog no-active-order \
            operation-running template-cancelled folder-dialog-c folder-typed-dialog-c \
            save-order-dialog-c teachers-folder-dialog-c progress-window \
            dialogs-after-main-click retouch-window; do
    grep -Fqx "step failed: $name" "$tmp/stderr" || fail "no failure named $name"
done
grep -Fqx 'window not found: Kevrolin client' "$tmp/stderr" || fail "the main window is not named"
grep -Fqx 'window not found: ^AI Ретушь$' "$tmp/stderr" || fail "the retouch window is not named"
grep -q '^failed steps: login-view ' "$tmp/stderr" || fail "no summary of the failed steps"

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
echo "ok: $(grep -c '^step failed: ' "$tmp/stderr") steps failed by name, status $rc"
