#!/usr/bin/env bash
# scripts/run --no-gui as a studio starts it for the command line: the stand-in comes up, the
# command line's path is printed (not the window's menu hint), and the printed commands work
# on the ready order, which is the active one.
set -euo pipefail
src="$1"
bin="$2"
work="$(mktemp -d)"
run_pid=
cleanup() {
    if [ -n "$run_pid" ]; then
        kill "$run_pid" 2>/dev/null || true
        wait "$run_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
export KEVROLIN_DEMO_BASE="$work/base" KEVROLIN_RUN_BIN="$bin" KEVROLIN_KEY_DIR="$work/keys"
"$src/scripts/run" --no-gui >"$work/out" 2>"$work/err" &
run_pid=$!
for _ in $(seq 1 900); do  # the stand-in's first start has Scribus make the layouts
    grep -q 'Ctrl+C' "$work/out" 2>/dev/null && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
done
fail() { echo "$1"; cat "$work/out" "$work/err"; exit 1; }
grep -q 'Ctrl+C' "$work/out" || fail "scripts/run --no-gui did not come up"
if grep -qF '«Новый заказ» для списка заказов' "$work/out"; then
    fail "the window's hint is printed"
fi
cli="$work/base/kevrolin-client"
for line in "\"$cli\" login studio demo-2026" "\"$cli\" op copysort" \
    "activate <папка> только проверяет и показывает заказ"; do
    grep -qF -- "$line" "$work/out" || fail "missing «$line»"
done
"$cli" login studio demo-2026 >/dev/null
got="$("$cli" op copysort 2>&1)" || fail "op copysort failed: $got"
grep -qF "Раскладка готова" <<<"$got" || fail "op copysort: $got"
echo "1 passed, 0 failed"
