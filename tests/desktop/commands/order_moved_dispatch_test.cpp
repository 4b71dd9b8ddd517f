// The active order's folder renamed, or its album.info deleted, between two steps of one
// window session: every command that works in the order folder refuses at the click, before
// any question or window, names the move, sends nothing and makes nothing at the old path; an
// order that moves while its confirmation is open refuses when the confirmation is accepted.
#include <QQuickWindow>

#include <algorithm>
#include <functional>

#include "api/state_files.h"
#include "desktop/commands/command_table.h"
#include "desktop/retouch/retouch_glue.h"
#include "ops/engine/order_folder.h"
#include "ops/registry/operations.h"
#include "orders/desk_fixture.h"

namespace fs = std::filesystem;
using namespace kev::desktop;

namespace {

std::vector<fs::path> paths_below(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

class OrderMovedDispatch : public kev::desktop::testing::DeskFixture {
  protected:
    void SetUp() override {
        DeskFixture::SetUp();
        // A download an earlier test left in flight no longer runs.
        retouch::BACKGROUND_DOWNLOAD_RUNNING.store(false);
        operations = &kev::ops::operations();
        fs::create_directories(base / "catalog");
        kev::api::settings_set(base, "cat_sotr_path", (base / "catalog").string());
    }
    void click(int index) { ctx->hooks.run_command(*ctx, index); }
    QQuickWindow* confirm() const {
        QQuickWindow* w = last_window();
        return w != nullptr && w->isVisible() && w->property("ok_text").isValid() ? w : nullptr;
    }
    static void answer(QQuickWindow* dialog, bool ok) {
        QMetaObject::invokeMethod(dialog, "answered", Q_ARG(bool, ok));
    }
    // The order made active, once the first background download that activation starts has
    // ended, so that every later request is a step's.
    fs::path activate() {
        const fs::path folder = make_order(4101, "11А выпуск 2027");
        ctx->hooks.activate_order(*ctx, folder);
        EXPECT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));
        EXPECT_TRUE(wait_for([] { return !retouch::BACKGROUND_DOWNLOAD_RUNNING.load(); }));
        return folder;
    }
    void forget_requests() {
        service.site.clear_requests();
        service.primary.clear_requests();
        service.reserve.clear_requests();
    }
    std::size_t requests() const {
        return service.site.requests().size() + service.primary.requests().size() +
               service.reserve.requests().size();
    }
};

}  // namespace

TEST_F(OrderMovedDispatch, EveryStepOfTheOrderFolderRefusesAtTheClick) {
    start_desk();
    const fs::path order = activate();
    // The first step finds the folder in place and runs to its own result.
    click(row_of("prepare_print"));
    ASSERT_NE(confirm(), nullptr);
    answer(confirm(), true);
    ASSERT_TRUE(wait_for([&] { return !main().busy(); }));
    ASSERT_TRUE(wait_log(
        "ОШИБКА: Нет mount.json в album\\fiolist — сначала выполните «Выбранные фотографии»."))
        << main().log_text();

    const fs::path renamed = base / "order-4101 (переименован)";
    struct Case {
        const char* label;
        std::function<void()> change;
        fs::path left;  // what the steps must leave as it is
    };
    const Case cases[] = {
        {"renamed", [&] { fs::rename(order, renamed); }, renamed},
        {"album.info deleted",
         [&] {
             fs::rename(renamed, order);
             fs::remove(order / "album.info");
         },
         order},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.change();
        const auto refusal = kev::ops::order_folder_moved_text(order);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_NE(refusal->find("заказ переименован или перемещён"), std::string::npos);
        const auto left = paths_below(c.left);
        forget_requests();
        int steps = 0;
        for (const auto& def : commands::command_table()) {
            if (!def.needs_order || !kev::ops::operations().find(def.op)->in_order_folder)
                continue;
            SCOPED_TRACE(std::string(def.id));
            const std::size_t windows = ctx->kept_windows.size();
            click(row_of(def.id));
            ASSERT_FALSE(log_lines().empty());
            EXPECT_EQ(log_lines().back(), "ОШИБКА: " + *refusal);
            EXPECT_EQ(ctx->kept_windows.size(), windows);  // no question, no window
            EXPECT_FALSE(main().busy());
            EXPECT_EQ(fs::exists(order), c.left == order);
            ++steps;
        }
        EXPECT_EQ(steps, 16);
        EXPECT_TRUE(picker_titles.empty());
        EXPECT_EQ(requests(), 0u);
        EXPECT_EQ(paths_below(c.left), left);
    }
}

TEST_F(OrderMovedDispatch, AStepConfirmedAfterTheFolderMovedRefusesWhenItStarts) {
    start_desk();
    const fs::path order = activate();
    for (const char* id : {"copy_children", "build_albums"}) {
        SCOPED_TRACE(id);
        click(row_of(id));
        QQuickWindow* dialog = confirm();
        ASSERT_NE(dialog, nullptr);
        fs::rename(order, base / "moved");
        forget_requests();
        answer(dialog, true);
        ASSERT_TRUE(wait_for([&] { return !main().busy(); }));
        ASSERT_TRUE(wait_log("ОШИБКА: " + *kev::ops::order_folder_moved_text(order)))
            << main().log_text();
        EXPECT_FALSE(fs::exists(order));
        EXPECT_EQ(requests(), 0u);
        fs::rename(base / "moved", order);
    }
}
