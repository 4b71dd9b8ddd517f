// The real main window driven by the shell: the "Файл" popup, the dialog overlay, the command
// rows' clickability and the log's new-lines badge.
#include <gtest/gtest.h>

#include <QQuickItem>

#include "shell_fixture.h"

namespace kev::desktop::testing {
namespace {

class ShellMainWindow : public ShellFixture {
  protected:
    void open_signed_in(const std::string& order_title = "5А, ID 17") {
        start([this](ShellContext& c) {
            c.hooks.run_command = [this](ShellContext&, int index) { commands.push_back(index); };
        });
        main().set_logged_in(true);
        main().set_order_title(order_title);
        main().window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main().window()));
        QTest::qWait(50);
    }

    template <class T = QQuickItem>
    T* find(const char* name) {
        return main().window()->findChild<T*>(name);
    }

    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(main().window(), Qt::LeftButton, Qt::NoModifier, c.toPoint());
        QTest::qWait(30);
    }

    QQuickItem* row(int index) {
        auto* list = find("commandList");
        if (list == nullptr)
            return nullptr;
        list->setProperty("contentY", 0);
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index),
                                  Q_ARG(int, 1 /* ListView.Contain */));
        QTest::qWait(20);
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item),
                                  Q_ARG(int, index));
        return item;
    }

    bool popup_open() {
        QObject* popup = find<QObject>("fileMenuPopup");
        return popup != nullptr && popup->property("opened").toBool();
    }

    std::vector<int> commands;
};

TEST_F(ShellMainWindow, FileMenuOpensClosesAndSignsOut) {
    open_signed_in();
    click(find("fileMenu"));
    ASSERT_TRUE(wait_for([&] { return popup_open(); }));
    // A second click on "Файл" only closes the menu.
    click(find("fileMenu"));
    ASSERT_TRUE(wait_for([&] { return !popup_open(); }));
    EXPECT_TRUE(main().logged_in());

    // A click outside closes it and reaches nothing beneath.
    click(find("fileMenu"));
    ASSERT_TRUE(wait_for([&] { return popup_open(); }));
    click(row(9));
    ASSERT_TRUE(wait_for([&] { return !popup_open(); }));
    EXPECT_TRUE(commands.empty());

    click(find("fileMenu"));
    ASSERT_TRUE(wait_for([&] { return popup_open(); }));
    click(find("menuLogout"));
    EXPECT_FALSE(main().logged_in());
    EXPECT_EQ(log_lines().back(),
              "Вы вышли из учётной записи. Введите логин и пароль, чтобы продолжить.");
}

TEST_F(ShellMainWindow, OverlayBlocksClicksWhileADialogIsOpen) {
    open_signed_in();
    open_about_window(*ctx);
    QTest::qWait(30);
    ASSERT_NE(find("dialogOverlay"), nullptr);
    click(row(9));
    EXPECT_TRUE(commands.empty());
    ASSERT_FALSE(ctx->kept_windows.empty());
    ctx->kept_windows.back()->close();  // the About window's frame button
    QTest::qWait(30);
    EXPECT_FALSE(main().dialog_open());
    EXPECT_EQ(find("dialogOverlay"), nullptr);
    click(row(9));
    EXPECT_EQ(commands, std::vector<int>{9});
}

TEST_F(ShellMainWindow, RowsReactByOrderBusyAndKind) {
    open_signed_in("");
    click(row(9));  // no active order: every row is inactive
    EXPECT_TRUE(commands.empty());

    main().set_order_title("5А, ID 17");
    main().set_busy(true);
    click(row(9));
    click(row(16));  // retouch still reacts while busy
    EXPECT_EQ(commands, std::vector<int>{16});

    main().set_busy(false);
    CommandRow disabled = *ctx->command_model->row(12);
    disabled.disabled = true;
    disabled.reason = "тариф";
    ctx->command_model->set_row(12, disabled);
    click(row(12));  // a disabled row still reaches the shell, which tells why
    click(row(0));   // a header is not a command
    EXPECT_EQ(commands, (std::vector<int>{16, 12}));
}

TEST_F(ShellMainWindow, LogBadgeCountsUpdatesWhileReadingBack) {
    open_signed_in();
    for (int i = 0; i < 200; ++i) {
        append_log(*ctx, "строка " + std::to_string(i));
    }
    auto* area = find("workArea");
    auto* view = find("logView");
    ASSERT_NE(area, nullptr);
    ASSERT_NE(view, nullptr);
    // Under load the text may still be laid out: scrolling up before the log has grown would
    // be undone by its growth.
    auto number = [](QObject* o, const char* name) { return o->property(name).toDouble(); };
    ASSERT_TRUE(wait_for([&] {
        return number(view, "contentHeight") > 3 * number(view, "height") &&
               area->property("log_at_end").toBool();
    }));
    view->setProperty("contentY", 0);
    ASSERT_TRUE(wait_for([&] { return !area->property("log_at_end").toBool(); }));
    for (int i = 0; i < 5; ++i) {
        append_log(*ctx, "новая " + std::to_string(i));
        append_log(*ctx, "в тот же ход");  // counted with the line above
        // The count follows one event-loop turn later, however long that takes.
        ASSERT_TRUE(wait_for([&] { return area->property("log_new_lines").toInt() >= i + 1; }));
    }
    EXPECT_EQ(area->property("log_new_lines").toInt(), 5);
    auto* badge = find("newLinesBadge");
    ASSERT_NE(badge, nullptr);
    click(badge);
    EXPECT_EQ(area->property("log_new_lines").toInt(), 0);
    EXPECT_TRUE(area->property("log_at_end").toBool());
}

}  // namespace
}  // namespace kev::desktop::testing
