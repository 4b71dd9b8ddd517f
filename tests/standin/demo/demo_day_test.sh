#!/usr/bin/env bash
# A studio's day with the command line against the demo stand-in, headless, with real Scribus:
# after each step, what landed in the order folder and what the stand-in received.
set -euo pipefail
bin="$1"
work="$(mktemp -d)"
trap 'exec 3>&- 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME="$work/home"  # Scribus keeps its preferences there
mkdir -p "$HOME"
mkfifo "$work/in"
"$bin/kevrolin-demo-standin" --state "$work/state" --config-dir "$work/base" \
    --orders "$work/orders" --activate --request-log "$work/requests" <"$work/in" >"$work/out" 2>"$work/err" &
exec 3>"$work/in"
for _ in $(seq 1 900); do grep -q '^READY' "$work/out" && break; sleep 0.1; done
grep -q '^READY' "$work/out" || { cat "$work/err"; exit 1; }
order="$(sed -n 's/^ORDER //p' "$work/out")"
install -m 0755 "$bin/kevrolin-client" "$work/base/kevrolin-client"
cli="$work/base/kevrolin-client"
export KEVROLIN_KEY_DIR="$work/keys"
export QT_QPA_PLATFORM=offscreen

step() {  # step <command…>: succeeds; its output is in $work/last
    "$@" >"$work/last" 2>&1 || { echo "FAILED ($?): $*"; cat "$work/last"; exit 1; }
}
received() {  # received <server> <method> <path>: the stand-in got that request
    grep -qxF -- "$1 $2 $3" "$work/requests" || { echo "not received: $*"; cat "$work/last"; exit 1; }
}
has() { test -e "$1" || { echo "missing: $1"; cat "$work/last"; exit 1; }; }

grep -q '"hub_subscriber_key": *"[A-Za-z0-9]\{48\}"' "$work/base/kevrolin.json"
grep -q '"retouch_base": *"http://127.0.0.1:' "$work/base/kevrolin.json"

step "$cli" login studio demo-2026
received site POST /api/login
step "$cli" albums
received site GET /api/albums
step "$cli" activate "$order"
received site GET /api/4101/getrights
has "$order/album/albumlayouts/template_vin.sla"

step "$cli" op copysort
has "$order/album/fiolist/11А выпуск 2027/mount.json"
step "$cli" op copyteachers
step "$cli" op copysotr

jpg="$order/album/jpg"
mkdir -p "$jpg"
cp "$order/capturedphotos/Demo/jpg/IMG_0001.jpg" "$jpg/IMG_0001.jpg"
before="$(md5sum <"$jpg/IMG_0001.jpg")"
step "$cli" op retouch
grep -q "^retouch POST" "$work/requests"
test "$(md5sum <"$jpg/IMG_0001.jpg")" != "$before" || { echo "the frame came back unchanged"; exit 1; }
test "$(md5sum <"$order/album/jpg.bak/IMG_0001.jpg")" = "$before"
step "$cli" op aidownload

step "$cli" catalog-restore
received site GET /api/getcat
has "$work/base/Каталог учителей/Тверь/Гимназия № 5/Смирнова Елена Викторовна"

# Photo upload is the desktop's: the selection here is one photo put in by hand.
cp "$order/capturedphotos/Demo/jpg/IMG_0002.jpg" "$order/album/fiolist/11А выпуск 2027/Алексеева Мария.jpg"
for word in buildvins buildsotrvin buildalbums; do
    step "$cli" op "$word"
done
has "$order/album/albumlayouts/album.sla"
step "$cli" op exportjpg
# A new teacher's folder goes to the service with a picture of its own (an exported page: the
# demo's portraits are the catalog's own photographs, which the push rightly calls duplicates);
# the next sync has nothing to send.
newcomer="$work/base/Каталог учителей/Тверь/Гимназия № 5/Новикова Ольга"
mkdir -p "$newcomer"
page="$(find "$order/album/to_print" -name '*.jpg' | sort | head -n 1)"
cp "$page" "$newcomer/portrait.jpg"
step "$cli" catalog-sync
received site POST /api/cattree_batch
received site POST /api/upload_teacher_photos
grep -q "; отправлено: создано: городов 0, школ 0, учителей 1; фото отправлено 1 (новых 1)" "$work/last" \
    || { cat "$work/last"; exit 1; }
step "$cli" catalog-sync
grep -q "; отправлено: создано: городов 0, школ 0, учителей 0; фото отправлено 0 (новых 0)" "$work/last" \
    || { cat "$work/last"; exit 1; }
has "$newcomer/portrait.jpg"
step "$cli" op uploadlayouts
received primary POST /api/4101/ltoserver
step "$cli" op prepareprint
step "$cli" logout
echo "the day passed"
