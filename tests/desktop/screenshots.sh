#!/usr/bin/env bash
# Screenshots of the desktop under Xvfb: the login view, the work area with the demo order
# (signed in on the command line, with its account name), the open "Файл" menu, the About
# window, the confirm dialog, the command list scrolled to its end (also at the main window's
# minimum size), the photo-source dialog (also at its minimum width), the folder picker, the
# order list, the catalog-restore choice, the main window signed in without an order and with
# a running operation, the log after a template dialog closed with Esc; the three folder
# pickers («Выбрать активный альбом», also with a typed path; «Куда сохранить заказ…»; «Где
# каталог учителей…») under LANG=C.UTF-8, which must still read in Russian;
# the same windows (and the album template dialog and the retouch window) on a 1024 × 600
# screen; then the progress window as the offscreen tests draw it, the album template dialog (its
# three sections), the vignette template dialog (each kind) and the build options dialog (each
# mode), the dialogs and the retouch window also at their minimum sizes; the About window and a
# confirm dialog after a click on the main window under a window manager (openbox); the retouch row after
# a finished batch and once another order is active. Every capture waits
# for the window's first frame. Runs against the demo stand-in service on 127.0.0.1 only.
#
#   tests/desktop/screenshots.sh [BIN_DIR] [OUT_DIR]
#
# BIN_DIR holds kevrolin-client and kevrolin-demo-standin (default build/dev/bin);
# the PNGs go to OUT_DIR (default build/screenshots). Each step waits at most KEV_SHOT_WAIT
# seconds (default 15) for each of its windows; a step whose window does not come fails with
# its name, the other steps still run, and the script ends with status 1 listing the failures.
# When the main window itself never appears, the script stops at that first step, naming it:
# every later step needs the main window too.
#
# Which build each step needs: the program's own steps need kevrolin-client and
# kevrolin-demo-standin (what scripts/run builds); progress-window and dialogs-after-main-click
# need test_desktop_shell, album-template and vin-template (with the build options dialog)
# need test_desktop_templates, retouch-row needs test_desktop_retouch (all three built by
# scripts/test, or: cmake --build --preset dev --target test_desktop_shell
# test_desktop_templates test_desktop_retouch). A step whose test program is missing is
# skipped with a line that names the program.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="$(realpath "${1:-build/dev/bin}")"
out="$(realpath -m "${2:-build/screenshots}")"
mkdir -p "$out"

work="$(mktemp -d "${TMPDIR:-/tmp}/kevrolin-shots.XXXXXX")"
standin_pid=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
# Left by a step whose main window never appeared.
export KEV_NO_MAIN_WINDOW="$work/no-main-window"

# The base folder is the executable's folder, so each shot gets its own copy.
login_base="$work/login"
order_base="$work/order"
signed_base="$work/signed"  # signed in, no order chosen yet
mkdir -p "$login_base" "$order_base" "$signed_base" "$work/state"
for base in "$login_base" "$order_base" "$signed_base"; do
    install -m 0755 "$bin/kevrolin-client" "$base/kevrolin-client"
done

mkfifo "$work/stdin"
"$bin/kevrolin-demo-standin" --state "$work/state" --config-dir "$order_base" \
    --orders "$work/Заказы" --activate <"$work/stdin" >"$work/standin.out" 2>"$work/standin.err" &
standin_pid=$!
exec 3>"$work/stdin"
for _ in $(seq 1 900); do  # the stand-in prints READY once it listens
    grep -q '^READY' "$work/standin.out" 2>/dev/null && break
    sleep 0.1
done
grep -q '^READY' "$work/standin.out" || { cat "$work/standin.err" >&2; exit 1; }
cp "$order_base/kevrolin.json" "$login_base/kevrolin.json"
cp "$order_base/kevrolin.json" "$signed_base/kevrolin.json"
"$order_base/kevrolin-client" login studio demo-2026 >/dev/null
"$signed_base/kevrolin-client" login studio demo-2026 >/dev/null

# Used inside the Xvfb sessions below. find_window prints the id of the first window whose name
# matches the pattern, or fails naming it once the wait is over: an empty id would make import
# wait for a mouse click on some window instead. capture takes a window (or the root) once it
# has drawn a frame: a window not yet drawn is one colour, usually black.
capture_drawn='
find_window() {
    local id
    for _ in $(seq 1 $(( ${KEV_SHOT_WAIT:-15} * 10 ))); do
        id=$(xdotool search --name "$1" 2>/dev/null | head -1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    echo "window not found: $1" >&2
    return 1
}
capture() {
    [ -n "$1" ] || { echo "no window to capture: $2" >&2; return 1; }
    for _ in $(seq 1 50); do
        timeout 20 import -window "$1" "$2"
        [ "$(convert "$2" -format "%[fx:standard_deviation>0]" info:)" = 1 ] && return 0
        sleep 0.2
    done
    echo "no frame drawn: $2" >&2
    return 1
}
'

# Runs one step in a subshell that stops at its first failure; a failed step is named and
# remembered, and the script goes on with the next one.
failed=()
step() {
    local name="$1" rc
    shift
    set +e
    (
        set -e
        "$@"
    )
    rc=$?
    set -e
    if [ "$rc" -ne 0 ]; then
        echo "step failed: $name" >&2
        failed+=("$name")
    fi
}

# One Xvfb session per shot: start the program, wait for its window, then act and capture.
# The session ends the program however it ends, and is itself bounded.
shoot() {
    step "$2" shoot_session "$@"
    if [ -e "$KEV_NO_MAIN_WINDOW" ]; then
        echo "the main window never appeared in step $2: stopping, every later step needs it" >&2
        echo "failed steps: ${failed[*]}" >&2
        exit 1
    fi
}

# A step drawn by a desktop test program runs only when that program was built.
built() {
    [ -x "$1" ] && return 0
    echo "skipped: $2 needs $(basename "$1"), which this build lacks (cmake --build --preset dev --target $(basename "$1"))" >&2
    return 1
}
shoot_session() {
    local base="$1" name="$2" action="$3"
    timeout 300 xvfb-run -a -s "-screen 0 ${KEV_SHOT_SCREEN:-1600x1000}x24" bash -c "$capture_drawn"'
        set -e
        "$1/kevrolin-client" &
        app=$!
        trap "kill $app 2>/dev/null || true" EXIT
        win=$(find_window "Kevrolin client") || { : >"$KEV_NO_MAIN_WINDOW"; exit 1; }
        sleep 2.5
        eval "$(xdotool getwindowgeometry --shell "$win")"
        case "$3" in
            *-min)
                xdotool windowsize "$win" 800 500; sleep 0.8
                eval "$(xdotool getwindowgeometry --shell "$win")" ;;
        esac
        case "$3" in
            rows*)
                # The end of the command list, with its longest statuses.
                xdotool mousemove $((X + 150)) $((Y + 300)); sleep 0.2
                xdotool click --repeat 30 --delay 30 5; sleep 0.8 ;;
            menu-min) xdotool mousemove $((X + 30)) $((Y + 15)) click 1; sleep 0.8 ;;
            source) xdotool mousemove $((X + 99)) $((Y + 388)) click 1; sleep 1.2 ;;
            source-min)
                # The photo-source dialog narrowed to its minimum width.
                xdotool mousemove $((X + 99)) $((Y + 388)) click 1; sleep 1.2
                dlg=$(find_window "^Источник подготовки$")
                eval "$(xdotool getwindowgeometry --shell "$dlg" | sed "s/^/D_/")"
                xdotool windowsize "$dlg" 420 "$D_HEIGHT"; sleep 0.8 ;;
            folder*)
                xdotool mousemove $((X + 30)) $((Y + 15)) click 1; sleep 0.6
                xdotool mousemove $((X + 80)) $((Y + 85)) click 1; sleep 1.5
                # A folder typed into the name field: «Выбрать» can be clicked.
                if [ "$3" = folder-typed ]; then
                    xdotool type --delay 30 "4101 11А выпуск 2027"; sleep 1
                fi ;;
            save-order)
                # Файл → «Новый заказ», a double click on order 4102: where to save it.
                xdotool mousemove $((X + 30)) $((Y + 15)) click 1; sleep 0.6
                xdotool mousemove $((X + 80)) $((Y + 48)) click 1; sleep 2.5
                ow=$(find_window "^Выбор заказа$")
                eval "$(xdotool getwindowgeometry --shell "$ow" | sed "s/^/O_/")"
                xdotool mousemove $((O_X + 160)) $((O_Y + 140)) click --repeat 2 --delay 80 1
                sleep 2 ;;
            teachers-folder) xdotool mousemove $((X + 110)) $((Y + 128)) click 1; sleep 1.5 ;;
            template-esc)
                # «Шаблон виньетки» opened from its row and closed with Esc.
                xdotool mousemove $((X + 150)) $((Y + 300)); sleep 0.2
                xdotool click --repeat 8 --delay 40 5; sleep 0.8
                xdotool mousemove $((X + 70)) $((Y + 236)) click 1; sleep 1.5
                tw=$(find_window "^Шаблон виньеток$")
                eval "$(xdotool getwindowgeometry --shell "$tw" | sed "s/^/T_/")"
                xdotool mousemove $((T_X + T_WIDTH / 2)) $((T_Y + 12)) click 1; sleep 0.3
                xdotool key Escape; sleep 1 ;;
            menu) xdotool mousemove $((X + 30)) $((Y + 15)) click 1; sleep 0.8 ;;
            about) xdotool mousemove $((X + 123)) $((Y + 12)) click 1; sleep 0.8 ;;
            confirm)
                # The row "Загрузить фото на сервер" asks for confirmation first.
                xdotool mousemove $((X + 99)) $((Y + 434)) click 1; sleep 0.8 ;;
            orders)
                # Файл → «Новый заказ»: the order list from the service.
                xdotool mousemove $((X + 30)) $((Y + 15)) click 1; sleep 0.6
                xdotool mousemove $((X + 80)) $((Y + 48)) click 1; sleep 2 ;;
            catalog)
                # «Восстановить каталог с сервера»: the choice between merge and over.
                xdotool mousemove $((X + 110)) $((Y + 175)) click 1; sleep 2 ;;
            busy)
                # Photo preparation from RAW, confirmed: the progress of a running operation.
                xdotool mousemove $((X + 99)) $((Y + 388)) click 1; sleep 1.2
                xdotool mousemove $((X + 680)) $((Y + 406)) click 1; sleep 0.8
                xdotool mousemove $((X + 845)) $((Y + 458)) click 1; sleep 5 ;;
        esac
        capture root "$2"
    ' _ "$base" "$out/$name.png" "$action"
    echo "$out/$name.png"
}

shoot "$login_base" login-view none
shoot "$order_base" work-area none
shoot "$order_base" file-menu menu
shoot "$order_base" about-window about
shoot "$order_base" confirm-dialog confirm
shoot "$order_base" command-list-end rows
shoot "$order_base" command-list-end-min rows-min
shoot "$order_base" file-menu-min menu-min
shoot "$order_base" photo-source-dialog source
shoot "$order_base" photo-source-dialog-min source-min
shoot "$order_base" folder-dialog folder
shoot "$order_base" orders-window orders
shoot "$order_base" catalog-restore-dialog catalog
shoot "$signed_base" no-active-order none
shoot "$order_base" operation-running busy
shoot "$order_base" template-cancelled template-esc
# The program's own dialogs are Russian whatever the locale.
for shot in folder folder-typed save-order teachers-folder; do
    LANG=C.UTF-8 LC_ALL= shoot "$order_base" "$shot-dialog-c" "$shot"
done

# The same windows on a 1024 × 600 screen, the whole screen in each picture: every window and
# every button of it must lie inside. The album template dialog and the retouch window come
# from the test-window hook, the retouch window over a demo order with its status lines.
for shot in none:work-area menu:file-menu about:about-window confirm:confirm-dialog \
            rows:command-list-end source:photo-source-dialog orders:orders-window \
            catalog:catalog-restore-dialog; do
    KEV_SHOT_SCREEN=1024x600 shoot "$order_base" "${shot#*:}-1024x600" "${shot%%:*}"
done
KEV_SHOT_SCREEN=1024x600 shoot "$login_base" login-view-1024x600 none
small_testwin_shot() {
    local which="$1" title="$2" name="$3"
    KEVROLIN_TESTWIN="$which" timeout 300 xvfb-run -a -s "-screen 0 1024x600x24" \
        bash -c "$capture_drawn"'
        set -e
        "$1/kevrolin-client" &
        app=$!
        trap "kill $app 2>/dev/null || true" EXIT
        find_window "$2" >/dev/null
        sleep 3
        capture root "$3"
    ' _ "$order_base" "$title" "$out/$name.png"
    echo "$out/$name.png"
}
step album-template-1024x600 small_testwin_shot tmpl "Создать шаблон альбома" album-template-1024x600
step retouch-window-1024x600 small_testwin_shot retouch "^AI Ретушь$" retouch-window-1024x600

# Every window placed over the main window on an offscreen 1024 × 600 screen (the vignette
# template and build options dialogs among them), each PNG the window alone, by the test that
# checks their geometry.
small_bin="$(realpath -m "$bin/../tests/desktop/small_screen/test_desktop_small_screen")"
small_screen_shots() {
    KEV_SHOT_DIR="$out" timeout 300 env \
        QT_QPA_PLATFORM="offscreen:configfile=$PWD/tests/desktop/small_screen/screen-1024x600.json" \
        "$small_bin" >/dev/null
    ls "$out"/small-screen-*.png
}
if built "$small_bin" small-screen; then step small-screen small_screen_shots; fi

# The progress window with short and long headings, drawn offscreen by its test.
shell_bin="$(realpath -m "$bin/../tests/desktop/shell/test_desktop_shell")"
progress_shots() {
    KEV_SHOT_DIR="$out" QT_QPA_PLATFORM=offscreen timeout 300 "$shell_bin" \
        --gtest_filter=ShellDialogs.ProgressWindowWidensForLongHeadings >/dev/null
    ls "$out"/progress-window-*.png
}
if built "$shell_bin" progress-window; then step progress-window progress_shots; fi

# Under a window manager: the About window and a confirm dialog still above the main window
# after a click on it, by the desktop test that checks their owner and stacking.
wm_shots() {
    command -v openbox >/dev/null || { echo "not installed: openbox" >&2; return 1; }
    KEV_SHOT_DIR="$out" QT_QPA_PLATFORM=offscreen timeout 300 "$shell_bin" \
        --gtest_filter=UnderWindowManager.DialogsStayAboveTheMainWindowAndComeForwardOnAClick \
        >/dev/null
    ls "$out"/dialogs-after-main-click.png
}
if built "$shell_bin" dialogs-after-main-click; then step dialogs-after-main-click wm_shots; fi

# The album template dialog in its sections, shown by a desktop test: standard (with the
# cover-photo row), normal (with the left-only row and an error line; also at the minimum
# width), folder. The test announces each section once the window has drawn it and waits for
# its capture. Each PNG is the window alone, at its own size.
templates_bin="$(realpath -m "$bin/../tests/desktop/templates/test_desktop_templates")"
album_shots() {
    local sync_dir="$work/album-shots"
    mkdir -p "$sync_dir"
    timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" bash -c "$capture_drawn"'
        set -e
        KEV_SHOT_DIR="$3" QT_QPA_PLATFORM=xcb "$1" --gtest_also_run_disabled_tests \
            --gtest_filter="Screens.DISABLED_AlbumTemplateSections" >/dev/null 2>&1 &
        run=$!
        trap "kill $run 2>/dev/null || true" EXIT
        for name in album-template-standard album-template-normal album-template-normal-min \
                    album-template-folder; do
            for _ in $(seq 1 300); do
                [ -e "$3/$name.ready" ] && break
                sleep 0.1
            done
            [ -e "$3/$name.ready" ] || { echo "not shown: $name" >&2; exit 1; }
            win=$(find_window "Создать шаблон альбома")
            capture "$win" "$2/$name.png"
            cp "$2/$name.png" "$3/$name.png"
            echo "$2/$name.png"
        done
        wait "$run"
    ' _ "$templates_bin" "$out" "$sync_dir"
}
if built "$templates_bin" album-template; then step album-template album_shots; fi

# The vignette template dialog (standard; teachers' spread; with the class teacher on a page
# and an error line) and the build options dialog in both modes, drawn offscreen by a test.
vin_shots() {
    KEV_SHOT_DIR="$out" QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL= timeout 300 \
        "$templates_bin" --gtest_also_run_disabled_tests --gtest_filter=Screens.DISABLED_VinDialogs \
        >/dev/null
    ls "$out"/vin-template-*.png "$out"/build-options-*.png
}
if built "$templates_bin" vin-template; then step vin-template vin_shots; fi

# The retouch window over a demo order whose retouch is under way (new and processed frames,
# frames still in work on the retouching service, its queue, the price), opened by the
# test-window hook; the PNG is the window alone. Its own stand-in and base folder.
retouch_shots() {
    rw="$work/retouch"
    mkdir -p "$rw/base" "$rw/state"
    install -m 0755 "$bin/kevrolin-client" "$rw/base/kevrolin-client"
    mkfifo "$rw/stdin"
    "$bin/kevrolin-demo-standin" --state "$rw/state" --config-dir "$rw/base" \
        --orders "$rw/Заказы" --activate --retouch-frames \
        <"$rw/stdin" >"$rw/standin.out" 2>"$rw/standin.err" &
    rw_pid=$!
    trap 'exec 4>&- 2>/dev/null || true; kill "$rw_pid" 2>/dev/null || true' EXIT
    exec 4>"$rw/stdin"
    for _ in $(seq 1 100); do
        grep -q '^READY' "$rw/standin.out" 2>/dev/null && break
        sleep 0.1
    done
    grep -q '^READY' "$rw/standin.out" || { cat "$rw/standin.err" >&2; exit 1; }
    "$rw/base/kevrolin-client" login studio demo-2026 >/dev/null
    KEVROLIN_TESTWIN=retouch timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" \
        bash -c "$capture_drawn"'
        set -e
        "$1/kevrolin-client" &
        app=$!
        trap "kill $app 2>/dev/null || true" EXIT
        win=$(find_window "^AI Ретушь$")
        # Until the queue and the price lines have come (the window grows for them).
        sleep 3
        capture "$win" "$2.png"
        # Its minimum size, as the window declares it (480 or more with long status lines);
        # twice, since the narrower window wraps its lines and may need more height.
        for _ in 1 2; do
            min=$(xprop -id "$win" WM_NORMAL_HINTS | sed -n "s/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p")
            xdotool windowsize "$win" ${min:-560 480}; sleep 0.8
        done
        capture "$win" "$2-min.png"
    ' _ "$rw/base" "$out/retouch-window"
    echo "$out/retouch-window.png"
    echo "$out/retouch-window-min.png"
}
step retouch-window retouch_shots

# The retouch row of the main window after a finished batch of one order and once another
# order is active, drawn offscreen by a test against its own stand-ins.
retouch_bin="$(realpath -m "$bin/../tests/desktop/retouch/test_desktop_retouch")"
retouch_row_shots() {
    KEV_SHOT_DIR="$out" QT_QPA_PLATFORM=offscreen timeout 300 "$retouch_bin" \
        --gtest_also_run_disabled_tests --gtest_filter=RetouchFlow.DISABLED_RowAcrossAnOrderSwitchShots \
        >/dev/null
    ls "$out"/retouch-row-*.png
}
if built "$retouch_bin" retouch-row; then step retouch-row retouch_row_shots; fi

if [ "${#failed[@]}" -gt 0 ]; then
    echo "failed steps: ${failed[*]}" >&2
    exit 1
fi
