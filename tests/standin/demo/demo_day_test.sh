#!/usr/bin/env bash
# A studio's whole day against the demo stand-in, headless, with real Scribus: the command
# line's words, and the desktop's own operations (photo preparation, upload, the children's
# copy) through kevrolin-demo-desk-op, which runs them as the desktop's commands do. After
# each step: what landed on disk and what the stand-in received.
#
# After the retouch the copies come again, as on the next day of an order, and once more with
# a reshoot under a retouched frame's name.
#
# The day runs twice. The second time the order has four shoots, so that the photos go up in
# two chunks, and the primary file server goes down after the first one: the reserve must
# take the rest, every photo must reach the service whole, and no photo, frame or catalog
# file of the studio may be lost on the way.
set -euo pipefail
bin="$1"
work="$(mktemp -d)"
standin=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    [ -n "$standin" ] && wait "$standin" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"  # Scribus keeps its preferences there
mkdir -p "$HOME"
export KEVROLIN_KEY_DIR="$work/keys"
export QT_QPA_PLATFORM=offscreen

fail() { echo "FAILED: $*"; [ -f "$work/last" ] && cat "$work/last"; exit 1; }
step() {  # step <command…>: succeeds; its output is in $work/last
    "$@" >"$work/last" 2>&1 || fail "($?) $*"
}
cli() { step "$base/kevrolin-client" "$@"; }
desk() { step "$bin/kevrolin-demo-desk-op" "$base" "$@"; }
said() { grep -qF -- "$1" "$work/last" || fail "no «$1» in the output"; }
received() {  # received <server> <method> <path>: the stand-in got that request
    grep -qxF -- "$1 $2 $3" "$requests" || fail "not received: $*"
}
times_received() { grep -cxF -- "$1 $2 $3" "$requests" || true; }
has() { test -e "$1" || fail "missing: $1"; }
count() { find "$1" -type f -name "$2" | wc -l; }
# "md5  path" of every file below a folder, in name order: equal snapshots, nothing lost.
snapshot() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r md5sum); }
same() { [ "$1" = "$2" ] || fail "$3 changed"; }
# plural <n> <one> <few> <many>: the noun form that agrees with n
plural() {
    local n="$1" tens=$(($1 % 100))
    if [ "$tens" -ge 11 ] && [ "$tens" -le 14 ]; then echo "$4"; return; fi
    case $((n % 10)) in 1) echo "$2" ;; 2 | 3 | 4) echo "$3" ;; *) echo "$4" ;; esac
}
# colour_share <jpg>: the share of a picture's pixels that are coloured (saturation above 30 %),
# 0…1, read from a copy decoded at a quarter of its size or less; text alone, black on white,
# has none
colour_share() {
    convert -define jpeg:size=300x300 "$1" -colorspace HSB -channel G -separate +channel \
        -threshold 30% -format '%[fx:mean]' info:
}
job_id() { sed -n 's/.*Задача №\([0-9]*\) на сервере.*/\1/p' "$work/last" | head -n 1; }
# Scribus documents: their page count, picture references and captions, one a line
sla_pages() { grep -o '<DOCUMENT ANZPAGES="[0-9]*"' "$1" | tr -dc 0-9; }
sla_pictures() { grep -o 'PTYPE="2"[^>]* PFILE="[^"]*"' "$1" | sed 's/.* PFILE="\([^"]*\)"/\1/'; }
sla_captions() { grep -o ' CH="[^"]*"' "$1" | sed 's/ CH="\(.*\)"/\1/'; }
# every caption Russian, every picture a file of album/ that the order holds, and the given
# pictures and captions among them: sla_shows <layout> <picture prefix> <name>…
# json_lines <file> <python expression over d, a list of texts>: one a line (Scribus brings python3)
json_lines() { python3 -S -c 'import json,sys; d=json.load(open(sys.argv[1])); print("\n".join('"$2"'))' "$1"; }
sla_shows() {
    local sla="$1" prefix="$2" dir pictures captions f missing
    shift 2
    dir="$(dirname "$sla")"
    pictures="$(sla_pictures "$sla")"
    captions="$(sla_captions "$sla")"
    LC_ALL=C grep -v $'[\xd0\xd1]' <<<"$captions" && fail "a caption not in Russian: $sla"
    while IFS= read -r f; do
        [[ "$f" == ../* && "$f" != ../../* ]] || fail "a picture outside album/: $f ($sla)"
        [ -f "$dir/$f" ] || fail "a picture the order does not hold: $f ($sla)"
    done <<<"$pictures"
    missing="$(for f in "$@"; do echo "$prefix$f.jpg"; done | grep -vxF -f <(echo "$pictures"))" &&
        fail "no picture of: $missing ($sla)"
    missing="$(printf '%s\n' "$@" | grep -vxF -f <(echo "$captions"))" &&
        fail "no caption: $missing ($sla)"
    return 0
}

# start_demo <folder> [flags…]: a stand-in with its base folder and the ready order there.
start_demo() {
    day="$1"
    shift
    mkdir -p "$day"
    mkfifo "$day/in"
    "$bin/kevrolin-demo-standin" --state "$day/state" --config-dir "$day/base" \
        --orders "$day/orders" --activate --request-log "$day/requests" "$@" \
        <"$day/in" >"$day/out" 2>"$day/err" &
    standin=$!
    exec 3>"$day/in"
    for _ in $(seq 1 900); do grep -q '^READY' "$day/out" && break; sleep 0.1; done
    grep -q '^READY' "$day/out" || { cat "$day/err"; exit 1; }
    order="$(sed -n 's/^ORDER //p' "$day/out")"
    base="$day/base"
    requests="$day/requests"
    install -m 0755 "$bin/kevrolin-client" "$base/kevrolin-client"
    grep -q '"hub_subscriber_key": *"[A-Za-z0-9]\{43\}"' "$base/kevrolin.json"
    grep -q '"retouch_base": *"http://127.0.0.1:' "$base/kevrolin.json"
}
stop_demo() {
    exec 3>&-
    wait "$standin" || true
    standin=""
}

# The same frames under other names in three more shoots, with the first day's prepared
# photos, so that this order's upload needs two chunks.
add_shoots() {
    local from="$1" n f stem
    for n in 2 3 4; do
        local shoot="$order/capturedphotos/Demo $n"
        mkdir -p "$shoot/jpg" "$shoot/cr3" "$shoot/to_site/photos"
        for f in "$order/capturedphotos/Demo/jpg/"*.jpg; do
            stem="$(basename "$f" .jpg)"
            cp "$f" "$shoot/jpg/IMG_$n${stem#IMG_0}.jpg"
            cp "$order/capturedphotos/Demo/cr3/$stem.CR3" "$shoot/cr3/IMG_$n${stem#IMG_0}.CR3"
            cp "$from/$stem.webp" "$shoot/to_site/photos/IMG_$n${stem#IMG_0}.webp"
        done
    done
    mkdir -p "$order/capturedphotos/Demo/to_site/photos"
    cp "$from/"*.webp "$order/capturedphotos/Demo/to_site/photos/"
}

walk_day() {  # walk_day plain|failover
    local mode="$1"
    local title="11А выпуск 2027"

    cli login studio demo-2026
    received site POST /api/login
    has "$base/token.dat"
    [ "$(cat "$base/login.name")" = studio ] || fail "login.name"
    cli albums
    received site GET /api/albums
    said "  4101  $title"

    # init lays the order out and keeps what the shoot holds; neither it nor activate
    # chooses the desktop's active order.
    local setup shoot
    setup="$(md5sum <"$base/setup.dat")"
    shoot="$(snapshot "$order/capturedphotos")"
    cli init 4101 "$order"
    said "Инициализировано: ID 4101 «$title»"
    grep -q '"id": *4101' "$order/album.info" || fail "album.info"
    has "$order/capturedphotos/Demo/cr3"
    same "$(snapshot "$order/capturedphotos")" "$shoot" "the shoot after init"
    cli activate "$order"
    said "Активен альбом ID 4101 «$title»"
    received site GET /api/4101/isuseralbum
    received site GET /api/4101/getrights
    same "$(md5sum <"$base/setup.dat")" "$setup" "setup.dat"

    [ "$mode" = failover ] && add_shoots "$first_prepared"
    local frames
    frames="$(count "$order/capturedphotos" '*.CR3')"
    desk prepare raw
    said "Подготовка завершена: webp на выходе — $frames "
    [ "$(count "$order/capturedphotos" '*.webp')" = "$frames" ] || fail "prepared photos"
    local photos
    photos="$(snapshot "$order/capturedphotos")"

    desk upload
    said "Загрузка завершена: отправлено $frames фото."
    received primary POST /api/4101/ptoserver
    if [ "$mode" = failover ]; then
        said "srv2 недоступен, работаю через резервный канал srv3"
        received reserve POST /api/4101/ptoserver
    fi
    # every prepared photo reached the service, byte for byte
    local f shoot_name
    for f in "$order"/capturedphotos/*/to_site/photos/*.webp; do
        shoot_name="${f%/to_site/photos/*}"
        cmp -s "$f" "$day/state/uploads/4101/${shoot_name##*/}~${f##*/}" ||
            fail "not on the service whole: $f"
    done
    [ "$(count "$day/state/uploads/4101" '*.webp')" = "$frames" ] || fail "uploads"

    # copy lists: children's, teachers', the selection layout and the teachers' portraits
    desk copychildren
    said "Копирование завершено: файлов скопировано — $((2 * frames)), отсутствующих источников — 0."
    received site GET /api/4101/copyfiles
    cli op copyteachers
    said "Копирование завершено: файлов — 4, отсутствующих — 0."
    local last_two
    last_two="$(ls "$order/capturedphotos/Demo/jpg" | tail -2)"
    cmp -s "$order/capturedphotos/Demo/jpg/$(head -1 <<<"$last_two")" "$order/album/jpg/Учитель Смирнова Е.В.jpg" ||
        fail "the teacher's frame"
    has "$order/album/cr3/Учитель Орлов П.С.CR3"
    [ "$(count "$order/album/jpg" '*.jpg')" = "$((frames + 2))" ] || fail "frames in album/jpg"
    cli op copysort
    said "Раскладка готова: фото — $frames, mount.json — 1, отсутствующих — 0."
    has "$order/album/fiolist/$title/mount.json"
    # each frame under a child's name of its own: as many files as the log says
    [ "$(count "$order/album/fiolist/$title" '*.jpg')" = "$frames" ] || fail "files in the selection"
    grep -q "повторно" "$work/last" && fail "a child's name named twice"
    local mount="$order/album/fiolist/$title/mount.json" children album_pages_n
    # its page count, then the children's names, one a line
    mapfile -t children < <(json_lines "$mount" '[str(d["pages"])] + d["children"]')
    album_pages_n="${children[0]}"
    children=("${children[@]:1}")
    [ "${#children[@]}" = "$frames" ] || fail "children in mount.json"
    cli op copysotr
    said "Портреты готовы: скопировано — 2, скачано с сервера — 1"
    has "$order/album/sotr_photos/makevins.json"
    has "$order/album/sotr_photos/Смирнова Елена Викторовна.jpg"
    received site GET "/cat/teachers/Орлов Павел Сергеевич.jpg"

    # retouch: every frame comes back changed under its name, every original in reserve
    local before
    before="$(snapshot "$order/album/jpg")"
    cli op retouch
    said "Ретушь готова: $((frames + 2)) кадр"
    received retouch POST /retouch/submit
    same "$(snapshot "$order/album/jpg.bak")" "$before" "the originals in album/jpg.bak"
    same "$(ls "$order/album/jpg")" "$(ls "$order/album/jpg.bak")" "the frame names"
    for f in "$order/album/jpg/"*; do
        cmp -s "$f" "$order/album/jpg.bak/$(basename "$f")" && fail "unchanged by the retouch: $f"
    done
    # the service's own AI processing: its square crop replaces the frame of that name. The
    # processed files lie at the primary server's root, which has no reserve: while it is
    # down the photo stays waiting, unconfirmed, and the frame stays as it was.
    local retouched_frame
    retouched_frame="$(md5sum <"$order/album/jpg/IMG_0001.jpg")"
    if [ "$mode" = failover ]; then
        cli op aidownload
        said "Не скачано IMG_0001.jpg: нет связи с сервером"
        said "Скачано обработанных фото: 0 в album\jpg."
        received reserve GET /api/4101/jpg/ready
        [ "$(times_received reserve POST /api/jpg/consumed)" = 0 ] || fail "confirmed, not downloaded"
        same "$(md5sum <"$order/album/jpg/IMG_0001.jpg")" "$retouched_frame" "the frame that was not downloaded"
        kill -USR1 "$standin"  # the primary file server comes back
        for _ in $(seq 1 100); do grep -q '^PRIMARY BACK' "$day/out" && break; sleep 0.1; done
        grep -q '^PRIMARY BACK' "$day/out" || fail "the primary did not come back"
    fi
    cli op aidownload
    said "Скачано обработанных фото: 1 в album\jpg."
    received primary GET /ai/out/4101/IMG_0001.jpg
    received primary POST /api/jpg/consumed
    local side
    side="$(identify -format '%w %h' "$order/album/jpg/IMG_0001.jpg")"
    [ "${side% *}" = "${side#* }" ] || fail "not the processed photo: $side"
    local frames_after
    frames_after="$(snapshot "$order/album/jpg")"

    # the next day the same copies come again: every retouched frame and the service's photo
    # stay, since their shots are the originals in the reserve; the RAW files are copied anew
    local aside="$order/album/jpg.replaced" set_aside
    set_aside="$(snapshot "$aside")"  # the retouched frame the service's photo replaced
    desk copychildren
    said "Копирование завершено: файлов скопировано — $frames, отсутствующих источников — 0."
    said "$frames $(plural "$frames" "обработанный кадр" "обработанных кадра" "обработанных кадров") $(plural "$frames" оставлен оставлены оставлены) как есть."
    said "Кадр IMG_0001.jpg уже обработан — оставлен как есть."
    cli op copyteachers
    said "Копирование завершено: файлов — 2, отсутствующих — 0."
    said "2 обработанных кадра оставлены как есть."
    same "$(snapshot "$order/album/jpg")" "$frames_after" "the retouched frames after a second copy"
    same "$(snapshot "$order/album/jpg.bak")" "$before" "the originals after a second copy"
    same "$(snapshot "$aside")" "$set_aside" "the frames set aside after a second copy"
    cli op retouch
    said "Все кадры уже обработаны — повторная отправка не нужна."
    # a reshoot under a retouched frame's name: the retouched frame and its old original are
    # set aside, and the next retouch sends the new shot alone
    local reshoot="$order/capturedphotos/Demo/jpg/IMG_0002.jpg"
    cp "$order/album/jpg/IMG_0002.jpg" "$work/retouched_0002.jpg"
    cp "$order/album/jpg.bak/IMG_0002.jpg" "$work/original_0002.jpg"
    convert "$reshoot" -flop "$work/reshoot.jpg"
    cp "$work/reshoot.jpg" "$reshoot"
    photos="$(snapshot "$order/capturedphotos")"
    desk copychildren
    said "Копирование завершено: файлов скопировано — $((frames + 1)), отсутствующих источников — 0."
    said "Кадр IMG_0002.jpg переснят: обработанный кадр сохранён как album\jpg.replaced\IMG_0002 (заменён).jpg."
    said "Кадр IMG_0002.jpg переснят: прежний снимок из резерва сохранён как album\jpg.replaced\IMG_0002 (прежний снимок).jpg; новый уйдёт на ретушь."
    cmp -s "$aside/IMG_0002 (заменён).jpg" "$work/retouched_0002.jpg" || fail "the retouched frame set aside"
    cmp -s "$aside/IMG_0002 (прежний снимок).jpg" "$work/original_0002.jpg" || fail "the old original set aside"
    cmp -s "$order/album/jpg/IMG_0002.jpg" "$reshoot" || fail "the reshoot in album/jpg"
    cli op retouch
    said "Ретушь готова: 1 кадр записан"
    said "повторно ($((frames + 1))): "
    cmp -s "$order/album/jpg.bak/IMG_0002.jpg" "$reshoot" || fail "the reshoot in the reserve"
    cmp -s "$order/album/jpg/IMG_0002.jpg" "$reshoot" && fail "the reshoot not retouched"
    # only the reshoot's frame and original changed
    same "$(snapshot "$order/album/jpg" | grep -v ' ./IMG_0002.jpg$')" \
        "$(grep -v ' ./IMG_0002.jpg$' <<<"$frames_after")" "the other frames after the reshoot"
    same "$(snapshot "$order/album/jpg.bak" | grep -v ' ./IMG_0002.jpg$')" \
        "$(grep -v ' ./IMG_0002.jpg$' <<<"$before")" "the other originals after the reshoot"
    side="$(identify -format '%w %h' "$order/album/jpg/IMG_0001.jpg")"
    [ "${side% *}" = "${side#* }" ] || fail "the processed photo after the copies: $side"
    frames_after="$(snapshot "$order/album/jpg")"
    before="$(snapshot "$order/album/jpg.bak")"
    set_aside="$(snapshot "$aside")"

    # the teachers' catalog from the service; "Поверх" keeps the old files aside
    local catalog="$base/Каталог учителей"
    cli catalog-restore
    said "городов +2, школ +3, учителей +4, фото +5"
    received site GET /api/getcat
    received site GET /cat/Тверь/101.webp
    has "$catalog/catalog_journal.json"
    has "$catalog/Тверь/Гимназия № 5/catalog.json"
    [ "$(count "$catalog" '*.webp')" = 5 ] || fail "catalog photos"
    local catalog_photos
    catalog_photos="$(cd "$catalog" && find . -name '*.webp' -print0 | LC_ALL=C sort -z | xargs -0 md5sum)"
    cli catalog-restore --over
    has "$catalog/catalog_journal.json.bak"
    has "$catalog/Москва/Лицей № 2/catalog.json.bak"
    has "$catalog/Москва/Лицей № 2/catalog.json"

    # the template jobs: each kind answers with the template its dialog's note names, and
    # each job has an id of its own
    local layouts="$order/album/albumlayouts" ids=""
    rm -f "$layouts/"template*.sla
    desk tmplalbum 12
    ids+=" $(job_id)"
    has "$layouts/template.sla"
    [ "$(sla_pages "$layouts/template.sla")" = 12 ] || fail "album template pages"
    cli op tmplvin
    ids+=" $(job_id)"
    has "$layouts/template_vin.sla"
    # the command line's 4 × 8 grid, on both pages of a spread
    [ "$(sla_pages "$layouts/template_vin.sla")" = 2 ] || fail "vignette template pages"
    [ "$(grep -c 'PTYPE="2"' "$layouts/template_vin.sla")" = 64 ] || fail "vignette template grid"
    cli op tmplvin teacher
    ids+=" $(job_id)"
    received primary POST /api/jobsmkalbtmpl
    received primary POST /api/jobsmkvintmpl
    for f in template.sla template_vin.sla template_vin_uch.sla; do
        grep -q '<SCRIBUSUTF8NEW' "$layouts/$f" || fail "no Scribus template: $f"
    done
    [ "$(ls "$layouts")" = "$(printf '%s\n' template.sla template_vin.sla template_vin_uch.sla)" ] ||
        fail "the template jobs left: $(ls "$layouts")"

    # the layout jobs over the event hub, with real Scribus documents as results
    cli op buildvins
    ids+=" $(job_id)"
    cli op buildsotrvin
    ids+=" $(job_id)"
    cli op buildalbums
    ids+=" $(job_id)"
    received primary POST /api/jobsvin
    received primary POST /api/jobsotrvin
    received primary POST /api/jobs
    [ "$(times_received primary GET /.well-known/mercure)" -ge 6 ] || fail "hub subscriptions"
    for f in vignettes.sla teachers_spread.sla "${title}_77_4101.sla"; do
        grep -q '<SCRIBUSUTF8NEW' "$layouts/$f" || fail "no Scribus layout: $f"
    done
    # the vignettes: every child of mount.json with the photo copied under that name, 32 to a
    # page (the template's grid)
    sla_shows "$layouts/vignettes.sla" "../fiolist/$title/" "${children[@]}"
    [ "$(sla_pictures "$layouts/vignettes.sla" | wc -l)" = "$frames" ] || fail "vignette photos"
    local vin_pages=$(((frames + 31) / 32))
    [ "$(sla_pages "$layouts/vignettes.sla")" = "$vin_pages" ] || fail "vignette pages"
    # the teachers' spread: the portraits of album/sotr_photos with makevins.json's names and roles
    local teachers
    mapfile -t teachers < <(json_lines "$order/album/sotr_photos/makevins.json" '[t["name"] for t in d["teachers"]]')
    sla_shows "$layouts/teachers_spread.sla" "../sotr_photos/" "${teachers[@]}"
    sla_captions "$layouts/teachers_spread.sla" | grep -qxF "Классный руководитель" || fail "no role"
    # the album: as many pages as the order has, each of the selected (retouched) frames on them
    local album_sla="$layouts/${title}_77_4101.sla"
    [ "$(sla_pages "$album_sla")" = "$album_pages_n" ] || fail "album pages: $(sla_pages "$album_sla")"
    sla_shows "$album_sla" "../fiolist/$title/" "${children[@]}"
    [ "$(tr ' ' '\n' <<<"$ids" | grep -c .)" = 6 ] || fail "job ids: $ids"
    [ "$(tr ' ' '\n' <<<"$ids" | grep . | sort -u | wc -l)" = 6 ] || fail "job ids repeat: $ids"

    # JPG export: every page a real JPG
    cli op exportjpg
    received site POST /api/getsc
    local to_print="$order/album/to_print" pages folders size
    pages="$(count "$to_print" '*.jpg')"
    folders="$(find "$to_print" -mindepth 1 -maxdepth 1 -type d | wc -l)"
    said "Экспорт завершён: $pages JPG в album\\to_print."
    # the finished layouts only, not the templates beside them
    [ "$folders" = 3 ] || fail "exported layouts: $(ls "$to_print")"
    [ "$pages" = $((vin_pages + 1 + album_pages_n)) ] || fail "exported pages: $pages"
    # pages a person can look at: at least 1000 pixels on the long side
    local w h
    while IFS= read -r -d '' f; do
        size="$(identify -format '%m %w %h' "$f")" || fail "does not decode: $f"
        [[ "$size" =~ ^JPEG\ [1-9][0-9]*\ [1-9][0-9]*$ ]] || fail "not a JPG page: $f ($size)"
        read -r _ w h <<<"$size"
        [ "$(((w > h ? w : h) >= 1000))" = 1 ] || fail "a thumbnail page: $f ($size)"
    done < <(find "$to_print" -name '*.jpg' -print0)
    local album_pages="$to_print/${title}_77_4101"
    [ "$(count "$album_pages" '*.jpg')" = "$album_pages_n" ] || fail "album pages"
    # the pages show the order's photos: a page of captions alone has no colour at all (the
    # sparsest, three portraits in a 4 × 8 grid, has a few tenths of a per cent)
    local colour
    while IFS= read -r -d '' f; do
        colour="$(colour_share "$f")"
        awk -v c="$colour" 'BEGIN { exit !(c > 0.001) }' || fail "a page without photos ($colour colour): $f"
    done < <(find "$to_print" -name '*.jpg' -print0)

    # a new teacher's folder goes to the service with a picture of its own (an exported page);
    # the next sync has nothing to send
    local newcomer="$catalog/Тверь/Гимназия № 5/Новикова Ольга"
    mkdir -p "$newcomer"
    cp "$(find "$to_print" -name '*.jpg' | LC_ALL=C sort | head -n 1)" "$newcomer/portrait.jpg"
    cli catalog-sync
    received site POST /api/cattree_batch
    received site POST /api/upload_teacher_photos
    said "; отправлено: создано: городов 0, школ 0, учителей 1; фото отправлено 1 (новых 1)"
    cli catalog-sync
    said "; отправлено: создано: городов 0, школ 0, учителей 0; фото отправлено 0 (новых 0)"
    has "$newcomer/portrait.jpg"

    # the teachers photographed in this order go into the catalog, to be sent by the next sync
    cli catalog-refill 4101
    received site GET /api/4101/copysortfilessotr
    said "пополнено: 2 фото (пропущено дублей/отсутствующих: 0)"
    has "$catalog/Тверь/Гимназия № 5/Соколова Анна Игоревна/Соколова Анна Игоревна_1.jpg"

    # only the order's albums (those of mount.json) go; the vignette and teachers' pages are named
    # and stay
    cli op uploadlayouts
    said "Макеты загружены: 1 макет, $album_pages_n $(plural "$album_pages_n" страница страницы страниц)."
    [ "$(grep -c "такого альбома нет среди mount.json в album" "$work/last")" = $((folders - 1)) ] ||
        fail "the folders not sent"
    [ "$(times_received primary POST /api/4101/ltoserver)" = 1 ] || fail "ltoserver"
    # the service took the layouts: the order's status is the one the upload announced
    cli albums
    grep -q "^ *4101  $title .* Макет загружен$" "$work/last" || fail "the order's status"

    # the print kit: the album's pages by paper and page count, as many as the order has
    cli op prepareprint
    said "Комплект для печати: $album_pages_n $(plural "$album_pages_n" файл файла файлов) в 1 группе."
    local kit="$order/album/!ready_to_print/глянец/$album_pages_n" page
    [ "$(count "$kit" '*.jpg')" = "$album_pages_n" ] || fail "kit pages"
    for page in $(seq 1 "$album_pages_n"); do
        cmp -s "$album_pages/${title}_77_4101-$page.jpg" "$kit/001-$(printf %02d "$page").jpg" ||
            fail "kit page $page"
    done

    cli logout
    test ! -e "$base/token.dat" || fail "token.dat after logout"

    # nothing the studio had was lost on the way
    same "$(snapshot "$order/capturedphotos")" "$photos" "the shoot"
    same "$(snapshot "$order/album/jpg")" "$frames_after" "the retouched frames"
    same "$(snapshot "$order/album/jpg.bak")" "$before" "the originals"
    same "$(snapshot "$order/album/jpg.replaced")" "$set_aside" "the frames set aside"
    same "$(cd "$catalog" && find . -name '*.webp' -print0 | LC_ALL=C sort -z | xargs -0 md5sum)" \
        "$catalog_photos" "the catalog photos"
}

start_demo "$work/day"
walk_day plain
stop_demo
first_prepared="$work/prepared"
cp -r "$order/capturedphotos/Demo/to_site/photos" "$first_prepared"
echo "the day passed"

start_demo "$work/failover" --refuse-primary-after 1
walk_day failover
stop_demo
echo "the day with the primary file server down passed"
