#!/usr/bin/env bash
# Screenshots of the order-choice window, a confirm dialog and the two choice dialogs under Xvfb, taken while
# the desktop tests show them against the stand-in service (127.0.0.1 only).
#
#   tests/desktop/orders/screenshots.sh [TEST_BINARY] [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/../../.."
bin="$(realpath "${1:-build/dev/tests/desktop/orders/test_desktop_orders}")"
out="$(realpath -m "${2:-build/screenshots}")"
mkdir -p "$out"

xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    set -e
    QT_QPA_PLATFORM=xcb "$1" --gtest_also_run_disabled_tests \
        --gtest_filter="Screens.DISABLED_OrdersWindowThenConfirm" >/dev/null 2>&1 &
    run=$!
    sleep 2.8
    import -window root "$2/orders-window.png"
    sleep 3.6
    import -window root "$2/confirm-dialog.png"
    sleep 3.5
    import -window root "$2/photo-source-dialog.png"
    sleep 3.5
    import -window root "$2/catalog-restore-dialog.png"
    wait "$run"
' _ "$bin" "$out"
echo "saved orders-window, confirm-dialog, photo-source-dialog and catalog-restore-dialog PNGs in $out"
