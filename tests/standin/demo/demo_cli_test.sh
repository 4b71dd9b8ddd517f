#!/usr/bin/env bash
# The demo's stand-in part, headless: start it as the run script does, sign in with the demo
# account through the command line and look at what albums, activate, status and op give.
set -euo pipefail
bin="$1"
work="$(mktemp -d)"
trap 'exec 3>&- 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/in"
"$bin/kevrolin-demo-standin" --state "$work/state" --config-dir "$work/base" \
    --orders "$work/orders" --activate <"$work/in" >"$work/out" 2>"$work/err" &
exec 3>"$work/in"
for _ in $(seq 1 900); do grep -q '^READY' "$work/out" && break; sleep 0.1; done
grep -q '^READY' "$work/out" || { cat "$work/err"; exit 1; }
order="$(sed -n 's/^ORDER //p' "$work/out")"
install -m 0755 "$bin/kevrolin-client" "$work/base/kevrolin-client"
cli="$work/base/kevrolin-client"
export KEVROLIN_KEY_DIR="$work/keys"  # keep the test away from the real per-user key

expect() {  # expect <needle> <command…>: the command succeeds and prints the needle
    local needle="$1"; shift
    local got
    got="$("$@" 2>&1)" || { echo "FAILED ($?): $*"; echo "$got"; exit 1; }
    grep -qF -- "$needle" <<<"$got" || { echo "missing «$needle» in: $*"; echo "$got"; exit 1; }
}

if "$cli" login studio wrong >/dev/null 2>"$work/login.err"; then
    echo "a wrong password signed in"; exit 1
fi
grep -qF "ОШИБКА: Неверный логин или пароль." "$work/login.err"

expect "Вход выполнен, токен сохранён." "$cli" login studio demo-2026
expect "  4101  11А выпуск 2027" "$cli" albums
expect "Архив" "$cli" albums 1
expect "Активен альбом ID 4101 «11А выпуск 2027» (Гимназия № 5)" "$cli" activate "$order"
expect "Остаток 0 → доступ открыт" "$cli" activate "$order"
expect "Активный заказ: ID 4101 · 11А выпуск 2027" "$cli" status
expect "Права: тариф «Стандарт», к оплате 9800.00, оплачено 9800, остаток 0 → доступ ОТКРЫТ" "$cli" status
# Nothing uploaded and nothing copied yet: the layout has no photo to lay out, says so and
# names the steps that come first; its folder and mount.json are there for the next run.
if "$cli" op copysort >"$work/copysort.out" 2>&1; then
    echo "op copysort laid out no photo and succeeded"; cat "$work/copysort.out"; exit 1
fi
grep -qF "ОШИБКА: Ничего не разложено: в album\fiolist не скопировано ни одного фото (mount.json — 1, отсутствующих — 0)." \
    "$work/copysort.out" || { cat "$work/copysort.out"; exit 1; }
test -f "$order/album/fiolist/11А выпуск 2027/mount.json"
expect "Копирование завершено: файлов — 4, отсутствующих — 0." "$cli" op copyteachers
test -f "$order/album/jpg/Учитель Смирнова Е.В.jpg"
# The refill: the teacher photographed in the order goes into the restored school's folder.
mkdir -p "$order/album/jpg"
cp "$order/capturedphotos/Demo/jpg/IMG_0001.jpg" "$order/album/jpg/"
expect "городов +2" "$cli" catalog-restore
expect "пополнено: 2 фото (пропущено дублей/отсутствующих: 0)" "$cli" catalog-refill 4101
test -f "$work/base/Каталог учителей/Тверь/Гимназия № 5/Соколова Анна Игоревна/Соколова Анна Игоревна_1.jpg"
expect "пополнено: 0 фото (пропущено дублей/отсутствующих: 2)" \
    "$cli" catalog-refill 4101 --album-root "$order/album"
expect "Токен удалён." "$cli" logout
echo "1 passed, 0 failed"
