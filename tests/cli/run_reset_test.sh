#!/usr/bin/env bash
# scripts/run --reset removes every path the README's table of the demo's folder lists, but
# the program itself and .scripts-run.lock, and nothing the table does not list. The folder
# is filled with one file or folder for each path of the table ("…" taken as a name); stand-in
# and program are stand-ins of their own here, so no build is needed.
set -euo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $1"; exit 1; }

bin="$work/bin"
mkdir -p "$bin"
printf '#!/bin/sh\nexit 0\n' >"$bin/kevrolin-client"
# Says it is ready and ends at once: scripts/run --no-gui then ends with it.
printf '#!/bin/sh\necho "READY 127.0.0.1:9"\necho "ORDER %s"\n' "$work/order" \
    >"$bin/kevrolin-demo-standin"
chmod +x "$bin/kevrolin-client" "$bin/kevrolin-demo-standin"

table="$(sed -n '/^| Path below `~\/.cache\/kevrolin-demo\/`/,/^$/p' "$src/README.md" | tail -n +3)"
[ -n "$table" ] || fail "no table of the demo's folder in the README"
base="$work/base"
mkdir -p "$base"
made=()
while IFS= read -r row; do
    cell="$(cut -d'|' -f2 <<<"$row")"
    first=
    while IFS= read -r name; do
        name="${name//…/x}"
        # The later names of a row whose first one lies in a folder are names in that folder
        # too ("Заказы/…/album/fiolist.layout.json", "album/sotr_photos.layout.json").
        if [ -z "$first" ]; then
            first="$name"
        elif [[ "${first%/}" == */* ]]; then
            name="${first%%/*}/x/$name"
        fi
        case "$name" in
            kevrolin-client | .scripts-run.lock) continue ;;
            */) mkdir -p "$base/$name" ;;
            *) mkdir -p "$(dirname "$base/$name")" && : >"$base/$name" ;;
        esac
        made+=("$name")
    done < <(grep -o '`[^`]*`' <<<"$cell" | tr -d '`')
done <<<"$table"
[ "${#made[@]}" -gt 20 ] || fail "only ${#made[@]} paths read from the README's table"
# A second set-aside store, and a file of the studio's own that no line names.
: >"$base/retouch_pending.json.bad.2"
: >"$base/заметки студии.txt"

env -u KEVROLIN_KEY_DIR KEVROLIN_DEMO_BASE="$base" KEVROLIN_RUN_BIN="$bin" \
    "$src/scripts/run" --reset --no-gui >"$work/out" 2>"$work/err" </dev/null ||
    fail "scripts/run --reset --no-gui: $(cat "$work/err")"
for name in "${made[@]}" retouch_pending.json.bad.2; do
    [ -e "$base/$name" ] && fail "scripts/run --reset left $name"
done
left="$(cd "$base" && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ')"
[ "$left" = "./.scripts-run.lock ./kevrolin-client ./заметки студии.txt " ] ||
    fail "after scripts/run --reset the folder holds: $left"
echo "1 passed, 0 failed"
