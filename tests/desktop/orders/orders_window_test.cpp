// The order-choice window, folder set-up and activation, driven through the real windows.
#include <QQuickItem>
#include <QTest>

#include <fmt/format.h>

#include "api/state_files.h"
#include "desktop/orders/orders_flow.h"
#include "desktop/shell/picker_start.h"
#include "orders/desk_fixture.h"
#include "shown_windows.h"

namespace fs = std::filesystem;
using namespace kev::desktop;
using kev::desktop::testing::ShownWindows;
using kev::standin::Reply;

namespace {

const char* ORDER_PAGE = R"({"data":[
 {"id":7,"title":"7А","org_name":"Школа 1","status":"В работе","id_status":0},
 {"id":12,"title":"11Б","org_name":"Гимназия","status":"Сдан","id_status":1},
 {"id":9,"title":"9В","org_name":"Лицей","status":"в работе","id_status":0},
 {"id":15,"title":"4Г","org_name":"Гимназия №2","status":"В работе","id_status":1}]})";

// The helpers look into the QML window from outside, through its properties, object names and item
// tree, since the tests hold no C++ view object for it.
class OrdersWindowTest : public kev::desktop::testing::DeskFixture {
  protected:
    QQuickWindow* open_window() {
        ctx->hooks.new_order(*ctx);
        QQuickWindow* w = last_window();
        EXPECT_NE(w, nullptr);
        return w;
    }
    // What the list area says while it holds no row.
    std::string notice_text(QQuickWindow* w) {
        // The notice may not exist yet when loading has just ended, so it is waited for; a missing
        // one fails the test and yields an empty text.
        QObject* notice = nullptr;
        EXPECT_TRUE(wait_for([&] {
            notice = w->findChild<QObject*>("ordersEmptyNotice");
            return notice != nullptr;
        }));
        return notice != nullptr ? notice->property("text").toString().toStdString() : "";
    }
    static QAbstractItemModel* rows(QQuickWindow* w) {
        return qobject_cast<QAbstractItemModel*>(w->property("orders").value<QObject*>());
    }
    static QString cell(QQuickWindow* w, int row, const char* role) {
        QAbstractItemModel* m = rows(w);
        const QByteArray name(role);
        // QML knows roles by name but data() wants their numbers, so the number is looked up here.
        // An unknown role gives an empty string, which fails the caller's comparison.
        const auto names = m->roleNames();
        for (auto it = names.begin(); it != names.end(); ++it) {
            if (it.value() == name)
                return m->data(m->index(row, 0), it.key()).toString();
        }
        return {};
    }
    // Double-clicks the middle of the row item showing that index.
    static void double_click_row(QQuickWindow* w, int row) {
        std::vector<QQuickItem*> all{w->contentItem()};
        // Breadth-first walk over the visual tree. The vector grows while it is read, so it is
        // indexed: push_back may invalidate iterators. childItems() is used because list delegates
        // need not be QObject children of the view.
        for (std::size_t i = 0; i < all.size(); ++i) {
            for (QQuickItem* child : all[i]->childItems())
                all.push_back(child);
        }
        for (QQuickItem* item : all) {
            if (item->property("rowIndex").isValid() && item->property("rowIndex").toInt() == row) {
                const QPointF centre =
                    item->mapToScene(QPointF(item->width() / 3, item->height() / 2));
                QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
                return;
            }
        }
        ADD_FAILURE() << "no row " << row;
    }
};

}  // namespace

TEST_F(OrdersWindowTest, ListsOrdersInWorkSearchesAndInitialisesTheChosenOrder) {
    service.site.route("GET", "/api/albums", [](const kev::standin::RecordedRequest&) {
        Reply r = Reply::json(ORDER_PAGE);
        // Holding the reply for 200 ms keeps the window in its loading state long enough to be
        // checked below.
        r.delay = std::chrono::milliseconds(200);
        return r;
    });
    start_desk();
    ShownWindows shown(main().window());
    QQuickWindow* w = open_window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title(), "Выбор заказа");
    EXPECT_EQ(shown.shown(), std::vector<std::string>{"Выбор заказа"});
    EXPECT_EQ(shown.unowned(), std::vector<std::string>{});  // each one owned before it showed
    EXPECT_TRUE(w->property("loading").toBool());
    EXPECT_TRUE(main().dialog_open());
    ASSERT_TRUE(wait_for([&] { return !w->property("loading").toBool(); }));
    // Four orders came, three stay: 9 has id_status 0 and a lower-case status. 7 stays through its
    // status text, 12 through its id_status.
    ASSERT_EQ(rows(w)->rowCount(), 3);
    EXPECT_EQ(cell(w, 0, "id"), "15");
    EXPECT_EQ(cell(w, 1, "id"), "12");
    EXPECT_EQ(cell(w, 2, "id"), "7");
    EXPECT_EQ(service.site.requests_to("/api/albums").front().params.at("page"), "1");

    QMetaObject::invokeMethod(w, "search_changed", Q_ARG(QString, QStringLiteral("  ГИМНАЗИЯ ")));
    // The call runs directly on this thread, so the rows can be counted without waiting; 15 and 12
    // match by school name.
    ASSERT_EQ(rows(w)->rowCount(), 2);

    // Cancelling the folder question keeps the window open and registered.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // After the search the rows are 15 and 12, so index 1 is order 12. No picker answer is queued,
    // which the fixture reports as cancelled.
    double_click_row(w, 1);
    ASSERT_EQ(picker_titles.size(), 1u);
    EXPECT_EQ(picker_titles[0], "Куда сохранить заказ «11Б»");
    // No order chosen yet: the home folder, never the working folder.
    EXPECT_EQ(picker_starts[0], kev::desktop::shell::home_folder());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(main().dialog_open());

    const fs::path target = base / "new order";
    // Ownership and tariff must be routed before the double-click, because accepting the folder
    // goes straight on to activation.
    own(12, R"({"title":"Старт","isfree":0,"isdemo":0,"pay_need":0})");
    picker_answers.push_back(target);
    QPointer<QQuickWindow> weak(w);
    double_click_row(w, 1);
    EXPECT_FALSE(main().dialog_open());
    // The page gives no album_title, hence the empty «». This line is waited for; the ones below
    // are checked at once and so must be logged by the time it appears.
    ASSERT_TRUE(wait_log("Гимназия · макет «» · статус «Сдан»"));
    EXPECT_TRUE(log_has("Готово: 11Б, ID 12"));
    EXPECT_TRUE(log_has("Тариф «Старт»: оплачен, доступ открыт"));
    EXPECT_TRUE(log_has(fmt::format("Инициализирован каталог {}", target.string())));
    EXPECT_TRUE(log_has(fmt::format("Активирую каталог {}…", target.string())));
    EXPECT_TRUE(fs::is_directory(target / "capturedphotos" / "Demo" / "jpg"));
    EXPECT_EQ(kev::api::read_album_info(target)->id, 12u);
    EXPECT_EQ(main().order_title(), "11Б, ID 12");
    EXPECT_EQ(main().order_tariff(), "Тариф «Старт»: оплачен, доступ открыт");
    // The active order is kept in several places, among them the saved active_dir, the order slot
    // and CURRENT_ALBUM_ID, and they have to agree on order 12.
    EXPECT_EQ(kev::api::settings_get(base, "active_dir").value_or(""), target.string());
    ASSERT_TRUE(ctx->order_slot->get().has_value());
    EXPECT_EQ(ctx->order_slot->get()->album_id, 12u);
    EXPECT_EQ(kev::ops::CURRENT_ALBUM_ID.load(), 12u);
    EXPECT_TRUE(wait_for([&] { return weak.isNull(); }));
}

TEST_F(OrdersWindowTest, FailedFetchLeavesAnEmptyWindowAndLogs) {
    service.site.route("GET", "/api/albums", Reply::json(R"({"error":"упал"})", 500));
    start_desk();
    QQuickWindow* w = open_window();
    ASSERT_TRUE(wait_for([&] { return !w->property("loading").toBool(); }));
    EXPECT_EQ(rows(w)->rowCount(), 0);
    EXPECT_TRUE(wait_log("Не удалось получить список заказов: сервер ответил 500: упал"));
    // The window says why it is empty, in place of "no orders in work".
    EXPECT_EQ(notice_text(w), "Не удалось получить список заказов: сервер ответил 500: упал");
    EXPECT_TRUE(w->isVisible());

    // Typing reaches search_changed; Esc from the search field closes the window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Aims at the search field by position, 150 pixels from the right edge and 36 from the top;
    // the «ab» found below proves that the keys landed there.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() - 150, 36));
    QTest::keyClick(w, Qt::Key_A);
    QTest::keyClick(w, Qt::Key_B);
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(rows(w)->rowCount(), 0);
    QObject* field = nullptr;
    for (QObject* o : w->findChildren<QObject*>()) {
        if (o->property("placeholderText").toString() == "поиск по названию или школе")
            field = o;
    }
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), "ab");
    // Esc closes the window and deletes it, possibly before keyClick returns: only the guard
    // is looked at afterwards.
    QPointer<QQuickWindow> weak(w);
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(weak.isNull() || !weak->isVisible());
    EXPECT_FALSE(main().dialog_open());
    EXPECT_TRUE(wait_for([&] { return weak.isNull(); }));
}

// A list refused because the session has expired sends the window to its login view; the
// list goes with it, so the first click on «Войти» signs in.
TEST_F(OrdersWindowTest, AListRefusedForAnExpiredSessionLeavesTheLoginFormFree) {
    service.site.route("GET", "/api/albums", Reply::json(R"({"error":"expired"})", 401));
    service.site.route("POST", "/api/login", Reply::json(R"({"token":"new-token"})"));
    start_desk();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main().window()));
    // Filled in while still signed in, so that the login form has its values ready when it
    // appears.
    main().set_login_name("studio");
    main().set_password("pw");
    QPointer<QQuickWindow> w = open_window();
    ASSERT_TRUE(wait_for([&] { return !main().logged_in(); }));
    EXPECT_TRUE(log_has("Не удалось получить список заказов: сессия истекла — нужно войти заново"));
    EXPECT_TRUE(w.isNull() || !w->isVisible());
    EXPECT_FALSE(main().dialog_open());

    QQuickItem* button = nullptr;
    ASSERT_TRUE(wait_for([&] {
        // The button can be found before it is laid out; with a width of 0 its centre would be no
        // place to click.
        button = main().window()->findChild<QQuickItem*>("loginButton");
        return button != nullptr && button->width() > 0;
    }));
    QTest::qWait(50);  // the login view's first layout
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(main().window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    ASSERT_TRUE(wait_for([&] { return !service.site.requests_to("/api/login").empty(); }, 4000));
    ASSERT_TRUE(wait_for([&] { return main().logged_in(); }));
}

TEST_F(OrdersWindowTest, ClosingBeforeTheListArrivesDropsTheResult) {
    service.site.route("GET", "/api/albums", [](const kev::standin::RecordedRequest&) {
        // An error is used because a failed fetch leaves a line in the log, so a result handled
        // after closing would be seen.
        Reply r = Reply::json(R"({"error":"x"})", 500);
        r.delay = std::chrono::milliseconds(150);
        return r;
    });
    start_desk();
    QQuickWindow* w = open_window();
    w->close();
    EXPECT_FALSE(main().dialog_open());
    // Outlasts the 150 ms hold, so that the late answer has time to arrive.
    QTest::qWait(400);
    for (const auto& line : log_lines())
        EXPECT_EQ(line.find("Не удалось получить список заказов"), std::string::npos);
}

class Activation : public kev::desktop::testing::DeskFixture {};

// Activates a good order first, then tries a foreign one and a folder without album.info. The
// slot, the title and the saved active_dir must still belong to order 77 after each failure.
TEST_F(Activation, FailuresChangeNothing) {
    start_desk();
    const fs::path good = make_order(77, "4А");
    ctx->hooks.activate_order(*ctx, good);
    ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));
    const std::string title = main().order_title();

    const fs::path foreign = make_order(78, "5Б");
    // make_order has already routed this path with res 1 through own(), so the refusal must be set
    // after it.
    service.site.route("GET", "/api/78/isuseralbum", Reply::json(R"({"res":0})"));
    const fs::path empty = base / "no-album-info";
    fs::create_directories(empty);
    struct Case {
        fs::path folder;
        std::string line_start;
    };
    const Case cases[] = {
        {foreign, "ОШИБКА: Заказ 78 не принадлежит этой учётной записи."},
        {empty, "ОШИБКА: "},
    };
    for (const auto& c : cases) {
        // Lines logged before this point are skipped. The second case's prefix «ОШИБКА: » would
        // otherwise match the line the first case left behind.
        const auto before = log_lines().size();
        ctx->hooks.activate_order(*ctx, c.folder);
        // Other lines (the start-up update check) may come in between.
        const auto failure_logged = [&] {
            const auto lines = log_lines();
            for (std::size_t i = before; i < lines.size(); ++i) {
                if (lines[i].rfind(c.line_start, 0) == 0)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(wait_for(failure_logged)) << c.line_start;
        EXPECT_EQ(ctx->order_slot->get()->folder, good);
        EXPECT_EQ(main().order_title(), title);
        EXPECT_EQ(kev::api::settings_get(base, "active_dir").value_or(""), good.string());
    }
}

TEST_F(Activation, OnlyTheLatestRequestApplies) {
    start_desk();
    const fs::path slow = make_order(31, "Медленный");
    // Activation needs the ownership answer, so delaying it holds order 31 back while the later
    // request for 32 goes ahead.
    service.site.route("GET", "/api/31/isuseralbum", [](const kev::standin::RecordedRequest&) {
        Reply r = Reply::json(R"({"res":1})");
        r.delay = std::chrono::milliseconds(300);
        return r;
    });
    const fs::path fast = make_order(32, "Быстрый");
    ctx->hooks.activate_order(*ctx, slow);
    ctx->hooks.activate_order(*ctx, fast);
    ASSERT_TRUE(
        wait_for([&] { return service.site.requests_to("/api/32/getrights").size() == 1; }));
    QTest::qWait(200);
    ASSERT_TRUE(ctx->order_slot->get().has_value());
    EXPECT_EQ(ctx->order_slot->get()->album_id, 32u);
    EXPECT_EQ(main().order_title(), "Быстрый, ID 32");
}

TEST_F(Activation, ChooseFolderCancelAndRecheckAfterOutage) {
    start_desk();
    ctx->hooks.choose_order_folder(*ctx);
    EXPECT_EQ(picker_titles.back(), "Выберите каталог заказа (с файлом album.info)");
    EXPECT_EQ(log_lines().back(), "Выбор каталога отменён (Esc).");

    // uch_cat starts at 0 so that the re-check below, which brings 1, makes a visible difference.
    const fs::path order =
        make_order(40, "10А", R"({"title":"Мини","isfree":0,"isdemo":0,"uch_cat":0})");
    picker_answers.push_back(order);
    ctx->hooks.choose_order_folder(*ctx);
    ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));
    // Once an order was active, the folder dialogs open where it lives.
    ctx->hooks.choose_order_folder(*ctx);
    // The queue is empty again, so this question is cancelled, but the fixture has recorded where
    // it opened.
    EXPECT_EQ(picker_starts.back(), order.parent_path());

    own(40, R"({"title":"Макси","isfree":0,"isdemo":0,"uch_cat":1,"pay_need":30})");
    // The operation's folder does not matter: the active order is checked.
    ctx->hooks.rights_recheck(*ctx, base / "catalog");
    ASSERT_TRUE(wait_log("Связь есть — права и тариф проверены заново."));
    // 30 is above the limit of 10; the tariff held in the context has to be renewed along with the
    // shown line.
    EXPECT_EQ(main().order_tariff(), "Тариф «Макси»: требует оплаты, доступ открыт");
    ASSERT_TRUE(ctx->order_tariff.has_value());
    EXPECT_EQ(ctx->order_tariff->uch_cat, 1);

    // A re-check overtaken by a new activation is dropped.
    service.site.route("GET", "/api/40/getrights", [](const kev::standin::RecordedRequest&) {
        Reply r = Reply::json(R"({"data":{"title":"Устаревший"}})");
        r.delay = std::chrono::milliseconds(200);
        return r;
    });
    // This re-check is held for 200 ms at getrights, long enough for order 41 to be activated in
    // between.
    ctx->hooks.rights_recheck(*ctx, order);
    const fs::path other = make_order(41, "11А");
    ctx->hooks.activate_order(*ctx, other);
    ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get()->album_id == 41u; }));
    // Longer than the 200 ms hold: if the late reply were applied, the tariff of order 40 would
    // replace that of order 41.
    QTest::qWait(300);
    EXPECT_EQ(main().order_title(), "11А, ID 41");
    EXPECT_EQ(main().order_tariff(), "Доступ открыт");
}
