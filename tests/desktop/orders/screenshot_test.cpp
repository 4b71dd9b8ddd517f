// Not a check: shows the order-choice window and then a confirm dialog for a few seconds
// each, so that screenshots.sh can capture them under Xvfb. Run only on request.
#include <QTest>

#include "desktop/commands/choice_dialogs.h"
#include "orders/desk_fixture.h"

using kev::standin::Reply;

namespace {

// Puts four windows on screen one after another and holds each for 3.5 seconds: the order list,
// what the copysort and prepare commands open, and the catalog restore dialog. The order list is
// closed and order 77 activated before the commands run. qWait keeps the event loop turning, so
// the windows are painted while they are held.
class Screens : public kev::desktop::testing::DeskFixture {};

}  // namespace

// GoogleTest skips a name that starts with DISABLED_ unless disabled tests are asked for.
TEST_F(Screens, DISABLED_OrdersWindowThenConfirm) {
    // The page mixes a long title, an empty one and a «Сдан» order, which its id_status of 1 keeps
    // in the list.
    service.site.route("GET", "/api/albums", Reply::json(R"({"data":[
 {"id":1207,"title":"11 «Б» выпуск 2026","org_name":"Гимназия №2","status":"В работе","id_status":1},
 {"id":1184,"title":"4 «А»","org_name":"Школа №5","status":"В работе","id_status":1},
 {"id":1173,"title":"9 «В» — очень длинное название заказа для проверки строки","org_name":"Лицей №1","status":"В работе","id_status":0},
 {"id":1150,"title":"","org_name":"Школа №12","status":"В работе","id_status":1},
 {"id":1099,"title":"1 «Г»","org_name":"Школа №7","status":"Сдан","id_status":1}]})"));
    start_desk();
    main().window()->setPosition(20, 20);
    ctx->hooks.new_order(*ctx);
    QQuickWindow* orders = last_window();
    ASSERT_NE(orders, nullptr);
    QTest::qWait(3500);
    orders->close();

    ctx->hooks.activate_order(*ctx, make_order(77, "4А"));
    ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));
    ctx->hooks.run_command(*ctx, row_of("copysort"));
    QTest::qWait(3500);
    last_window()->close();

    ctx->hooks.run_command(*ctx, row_of("prepare"));
    QTest::qWait(3500);
    last_window()->close();

    // Built directly and filled with fixed texts, since the fixture leaves the catalogrestore
    // operation without a body.
    auto restore = kev::desktop::commands::CatalogRestoreDialogView::create(*ctx->engine);
    ASSERT_TRUE(restore.ok());
    (*restore)->set_title("Восстановить каталог с сервера");
    (*restore)->set_text(
        "На сервере: городов 2, школ 14, учителей 311, фото 1288.\nВ папке уже есть каталожные "
        "файлы.\n\n"
        "«Слить» — дополнить локальный каталог недостающими школами и файлами.\n«Поверх» — "
        "отложить локальные манифесты и журнал в копии .bak и восстановить каталог заново; фото "
        "остаются на месте.");
    (*restore)->window()->setPosition(300, 200);
    (*restore)->window()->show();
    QTest::qWait(3500);
    // Created here and not through a hook, so the test deletes it itself.
    delete (*restore)->window();
}
