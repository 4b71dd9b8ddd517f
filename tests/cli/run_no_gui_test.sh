#!/usr/bin/env bash
# scripts/run --no-gui as a newcomer uses it: the stand-in comes up, the day is printed in
# order, and walking the printout line by line works on the ready order, which is the active
# one. The printed window steps are taken by kevrolin-demo-desk-op, which runs them as the
# window's commands do. Then the base folder holds nothing the README's table leaves out.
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
export HOME="$work/home"  # Scribus keeps its preferences there
mkdir -p "$HOME"
export QT_QPA_PLATFORM=offscreen
export KEVROLIN_DEMO_BASE="$work/base" KEVROLIN_RUN_BIN="$bin" KEVROLIN_KEY_DIR="$work/keys"
"$src/scripts/run" --no-gui >"$work/out" 2>"$work/err" &
run_pid=$!
for _ in $(seq 1 900); do  # the stand-in's first start has Scribus make the layouts
    grep -q 'Ctrl+C' "$work/out" 2>/dev/null && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
done
fail() { echo "FAILED: $1"; cat "$work/out" "$work/err"; [ -f "$work/last" ] && cat "$work/last"; exit 1; }
grep -q 'Ctrl+C' "$work/out" || fail "scripts/run --no-gui did not come up"
if grep -qF '«Новый заказ» для списка заказов' "$work/out"; then
    fail "the window's hint is printed"
fi
grep -qF -- "activate <папка> только проверяет и показывает заказ" "$work/out" ||
    fail "no word on activate"
# A second demo on the same folder is refused while the first runs, before it touches a file.
refused=0
"$src/scripts/run" --no-gui >"$work/second.out" 2>"$work/second.err" </dev/null || refused=$?
[ "$refused" = 1 ] || fail "a second scripts/run on the same folder was not refused ($refused)"
grep -qF "Демо в $work/base уже запущено другим scripts/run" "$work/second.err" ||
    fail "the second scripts/run does not say why: $(cat "$work/second.err")"
base="$work/base"
cli="$base/kevrolin-client"
order="$(sed -n 's/^  готовый заказ с фотографиями: //p' "$work/out")"
[ -d "$order" ] || fail "no ready order printed"
said() { grep -qF -- "$1" "$work/last" || fail "no «$1» in the output"; }

# What the demo made before the day (its ready order): the day's own paths are checked against
# the README below.
(cd "$base" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort) >"$work/before"

# What the printout used to lead a newcomer into: the selection layout before the window's
# steps lays out nothing and says which steps come first, and the album build then names the
# step that is missing rather than the one just done.
"$cli" login studio demo-2026 >"$work/last" 2>&1 || fail "login"
"$cli" op copysort >"$work/last" 2>&1 && fail "op copysort laid out nothing and succeeded"
said "ОШИБКА: Ничего не разложено: в album\fiolist не скопировано ни одного фото"
said "сначала выполните «Фото детей» и «AI Ретушь»"
"$cli" op buildalbums >"$work/last" 2>&1 && fail "op buildalbums without photos succeeded"
said "сначала выполните «Фото детей» и «AI Ретушь», затем снова «Выбранные фотографии»."

# The walk: every step line of the printout, in its order; each must succeed.
steps=0
while IFS= read -r line; do
    case "$line" in
        "  \"$cli\" "*)
            eval "${line#  }" >"$work/last" 2>&1 || fail "($?) ${line#  }"
            ;;
        "  в окне: «"*"»")
            label="${line#  в окне: «}"
            label="${label%»}"
            case "$label" in
                "Подготовить фото к загрузке") word=(prepare raw) ;;
                "Загрузить фото на сервер") word=(upload) ;;
                "Фото детей") word=(copychildren) ;;
                *) fail "a window step this walk cannot take: «$label»" ;;
            esac
            "$bin/kevrolin-demo-desk-op" "$base" "${word[@]}" >"$work/last" 2>&1 ||
                fail "($?) в окне: «$label»"
            ;;
        *) continue ;;
    esac
    steps=$((steps + 1))
    printf '%s\n' "$line" >>"$work/walked"
    cat "$work/last" >>"$work/walk.log"
done <"$work/out"
[ "$steps" -gt 0 ] || fail "no step printed"

# The walk went through the whole day: in the window's order, with what each part leaves.
order_of() { grep -nF -- "$1" "$work/walked" | head -n 1 | cut -d: -f1; }
previous=0
for step in "login studio demo-2026" "в окне: «Подготовить фото к загрузке»" \
    "в окне: «Загрузить фото на сервер»" "в окне: «Фото детей»" "op retouch" "op copysort" \
    "op buildalbums" "op exportjpg" "op uploadlayouts" "op prepareprint"; do
    at="$(order_of "$step")"
    [ -n "$at" ] || fail "the printout has no step «$step»"
    [ "$at" -gt "$previous" ] || fail "«$step» is printed out of order"
    previous="$at"
done
grep -qF "Раскладка готова: фото — " "$work/walk.log" || fail "the selection was not laid out"
grep -qF "Раскладка готова: фото — 0," "$work/walk.log" && fail "the selection laid out no photo"
title="11А выпуск 2027"
[ -f "$order/album/albumlayouts/${title}_77_4101.sla" ] || fail "no album layout"
ls "$order/album/!ready_to_print/"*/*/*.jpg >/dev/null 2>&1 || fail "no print kit"

# Every file and folder the day left in the base folder is in the README's table of it, and
# so is every path the day wrote below it: in the order folder and the teachers' catalog too.
table="$(sed -n '/^| Path below `~\/.cache\/kevrolin-demo\/`/,/^$/p' "$src/README.md")"
[ -n "$table" ] || fail "no table of the base folder in the README"
for entry in "$base"/* "$base"/.[!.]*; do
    [ -e "$entry" ] || continue
    name="${entry##*/}"
    grep -qF -- "\`$name" <<<"$table" || fail "the README's table of the base folder leaves out $name"
done
# The table's names as patterns ("…", "{…}" and "<…>" any text); the later names of a row
# whose first one lies in a folder are names in that folder too, and a name ending in "/" holds
# all below it. Every file the day wrote (the folders hold them) must match one.
patterns=()
while IFS= read -r row; do
    cell="$(cut -d'|' -f2 <<<"$row")"
    first=
    while IFS= read -r name; do
        if [ -z "$first" ]; then
            first="$name"
        elif [[ "${first%/}" == */* && "$name" != "${first%%/*}/"* ]]; then
            name="${first%%/*}/…/$name"
        fi
        # "{album id}", "<layout>": any text too.
        patterns+=("$(sed 's/{[^}]*}/…/g; s/<[^>]*>/…/g' <<<"$name" | sed 's/…/*/g')")
    done < <(grep -o '`[^`]*`' <<<"$cell" | tr -d '`')
done < <(tail -n +3 <<<"$table")
listed() {
    local p
    for p in "${patterns[@]}"; do
        # shellcheck disable=SC2053 # the table's names are patterns
        [[ "$1" == $p || "$1/" == $p || ( "$p" == */ && "$1" == $p* ) ]] && return 0
    done
    return 1
}
while IFS= read -r path; do
    listed "$path" || fail "the README's table of the program's files leaves out $path"
done < <(cd "$base" && find . -mindepth 1 ! -type d ! -path './standin-state*' |
    sed 's|^\./||' | LC_ALL=C sort | grep -vxFf "$work/before")
# --reset forgets what a cut export, retouch or update left, once the first demo has ended.
kill "$run_pid"
wait "$run_pid" 2>/dev/null || true
run_pid=
left=(scribus_export.py retouch_pending.json.tmp kevrolin-update.sh kevrolin-client.update
    .kevrolin-client.update.0123456789abcdef.part .kev-0123.tmp)
for name in "${left[@]}"; do : >"$base/$name"; done
"$src/scripts/run" --reset --no-gui >"$work/reset.out" 2>"$work/reset.err" &
run_pid=$!
for _ in $(seq 1 300); do
    gone=yes
    for name in "${left[@]}"; do [ -e "$base/$name" ] && gone=no; done
    [ "$gone" = yes ] && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
done
for name in "${left[@]}"; do
    [ -e "$base/$name" ] && fail "scripts/run --reset left $name"
done
echo "1 passed, 0 failed"
