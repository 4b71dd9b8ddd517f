// The real main window driven by the shell: the "Файл" popup, the dialog overlay, the command
// rows' clickability, and the log: its new-lines badge, its following of the end and its lines.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "shell_fixture.h"

namespace kev::desktop::testing {

using namespace kev::desktop::shell;
namespace {

class ShellMainWindow : public ShellFixture {
  protected:
    void open_signed_in(const std::string& order_title = "5А, ID 17",
                        std::function<void(ShellContext&)> more_hooks = {}) {
        start([this, more_hooks](ShellContext& c) {
            c.hooks.run_command = [this](ShellContext&, int index) { commands.push_back(index); };
            if (more_hooks)
                more_hooks(c);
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

// The entries that open a modal dialog (the folder picker, the order list) act once the menu
// has closed: a modal dialog runs a loop of its own, and the menu stood open behind it.
TEST_F(ShellMainWindow, FileMenuClosesBeforeItsEntryActs) {
    std::vector<std::string> acted;
    std::vector<bool> menu_shown;
    auto record = [&](const char* what) {
        return [&, what](ShellContext&) {
            acted.push_back(what);
            QObject* popup = find<QObject>("fileMenuPopup");
            menu_shown.push_back(popup != nullptr && popup->property("visible").toBool());
        };
    };
    open_signed_in("5А, ID 17", [&](ShellContext& c) {
        c.hooks.choose_order_folder = record("folder");
        c.hooks.new_order = record("orders");
        c.hooks.check_updates = record("updates");
    });
    for (const char* entry : {"menuChooseFolder", "menuNewOrder", "menuUpdates"}) {
        SCOPED_TRACE(entry);
        click(find("fileMenu"));
        ASSERT_TRUE(wait_for([&] { return popup_open(); }));
        const std::size_t before = acted.size();
        click(find(entry));
        ASSERT_TRUE(wait_for([&] { return acted.size() == before + 1; }));
        EXPECT_FALSE(menu_shown.back());
        ASSERT_TRUE(wait_for([&] { return !popup_open(); }));
    }
    EXPECT_EQ(acted, (std::vector<std::string>{"folder", "orders", "updates"}));
}

// An entry shows its hover colour only while the pointer is over it, also on the first
// opening when the pointer has not left "Файл".
TEST_F(ShellMainWindow, FileMenuEntryHoversOnlyUnderThePointer) {
    open_signed_in();
    auto* file = find("fileMenu");
    ASSERT_NE(file, nullptr);
    const QPoint on_file = file->mapToScene(QPointF(file->width() / 2, 12)).toPoint();
    for (int opening = 0; opening < 2; ++opening) {
        QTest::mouseMove(main().window(), on_file);
        QTest::qWait(20);
        click(file);
        ASSERT_TRUE(wait_for([&] { return popup_open(); }));
        QTest::qWait(50);
        for (const char* name : {"menuNewOrder", "menuChooseFolder", "menuLogout"}) {
            auto* entry = find(name);
            ASSERT_NE(entry, nullptr) << name;
            EXPECT_EQ(entry->property("color").value<QColor>().alpha(), 0) << name;
        }
        auto* entry = find("menuChooseFolder");
        QTest::mouseMove(main().window(),
                         entry->mapToScene(QPointF(40, entry->height() / 2)).toPoint());
        QTest::qWait(30);
        EXPECT_EQ(entry->property("color").value<QColor>(), QColor("#eef2f8"));
        EXPECT_EQ(find("menuNewOrder")->property("color").value<QColor>().alpha(), 0);
        click(file);  // outside the popup: closes it
        ASSERT_TRUE(wait_for([&] { return !popup_open(); }));
    }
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

// A status keeps one line where the row has room; where the label and the padlock leave too
// little, it wraps inside the row and never reaches the right padding (the scroll indicator).
TEST_F(ShellMainWindow, CommandStatusStaysInsideTheRow) {
    open_signed_in();
    struct Case {
        const char* label;
        const char* status;
        const char* reason;
        bool one_line;
    };
    const Case cases[] = {
        {"Учительские развороты", "доступно на другом тарифе", "тариф", false},
        {"Учительские развороты", "доступно на другом тарифе", "", false},
        {"Фото детей", "готово ✓", "", true},
        {"Фото детей", "ошибка", "тариф", true},
        {"Сборка", "выполняется…", "server", true},
    };
    const int index = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " / " + c.status + " / " + c.reason);
        CommandRow changed = *ctx->command_model->row(index);
        changed.label = c.label;
        changed.status = c.status;
        changed.reason = c.reason;
        ctx->command_model->set_row(index, changed);
        QTest::qWait(20);
        QQuickItem* r = row(index);
        ASSERT_NE(r, nullptr);
        auto* status = r->findChild<QQuickItem*>("commandStatus");
        ASSERT_NE(status, nullptr);
        const double room_end = r->width() - (std::string(c.reason) == "тариф" ? 34 : 12);
        const QRectF box(status->mapToItem(r, QPointF(0, 0)), status->size());
        EXPECT_LE(box.right(), room_end + 0.5);
        EXPECT_LE(status->implicitHeight(), r->height());
        EXPECT_FALSE(status->property("truncated").toBool());
        EXPECT_EQ(status->property("lineCount").toInt() == 1, c.one_line);
        if (c.one_line) {
            EXPECT_NEAR(box.right(), room_end, 1.0);  // pushed to the right end
        }
    }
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

// A window resized while the reader is at the end of the log keeps showing the end, and the
// lines written afterwards too.
TEST_F(ShellMainWindow, LogFollowsItsEndAcrossResizes) {
    open_signed_in();
    for (int i = 0; i < 200; ++i) {
        append_log(*ctx, "строка журнала номер " + std::to_string(i) + ", довольно длинная");
    }
    auto* area = find("workArea");
    auto* view = find("logView");
    ASSERT_NE(area, nullptr);
    ASSERT_NE(view, nullptr);
    auto number = [](QObject* o, const char* name) { return o->property(name).toDouble(); };
    auto at_end = [&] {
        return std::abs(number(view, "contentY") -
                        (number(view, "contentHeight") - number(view, "height"))) < 1.0;
    };
    ASSERT_TRUE(wait_for(
        [&] { return number(view, "contentHeight") > 3 * number(view, "height") && at_end(); }));
    const QSize sizes[] = {{980, 560}, {1360, 780}, {1000, 900}, {980, 560}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width() * 10000 + size.height());
        main().window()->resize(size);
        QTest::qWait(50);
        EXPECT_TRUE(wait_for(at_end, 2000));
        append_log(*ctx, "после изменения размера");
        QTest::qWait(20);
        EXPECT_TRUE(wait_for(at_end, 2000));
        EXPECT_TRUE(area->property("log_at_end").toBool());
    }
}

// Lines that begin with a glyph of another face (▶, ⛏) stand as far apart as the others: the
// baselines of the log's lines are evenly spaced.
TEST_F(ShellMainWindow, LogLinesKeepOneHeightWhateverTheirGlyphs) {
    open_signed_in();
    const char* lines[] = {
        "обычная строка", "▶ Фото детей", "ещё строка", "⛏ «Фото детей»: отменено пользователем.",
        "строка",         "▶ ⛏ обе",      "конец"};
    for (const char* line : lines) {
        append_log(*ctx, line);
    }
    auto* text = find("logText");
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(wait_for([&] { return text->property("text").toString().endsWith("конец"); }));
    auto* handle = text->property("textDocument").value<QQuickTextDocument*>();
    ASSERT_NE(handle, nullptr);
    QTextDocument* document = handle->textDocument();
    ASSERT_GE(document->blockCount(), 7);
    document->documentLayout()->documentSize();  // lays the text out
    // The baselines of every line of the entries written here, the last seven blocks. A long
    // entry may wrap while the window still takes its width: each of its lines is measured,
    // so the step between lines holds however the text is broken.
    std::vector<double> baselines;
    std::vector<std::string> entries;
    int blocks = 0;
    for (QTextBlock b = document->lastBlock(); b.isValid() && blocks < 7; b = b.previous()) {
        ++blocks;
        const QTextLayout* layout = b.layout();
        ASSERT_GE(layout->lineCount(), 1);
        for (int i = layout->lineCount() - 1; i >= 0; --i) {
            const QTextLine line = layout->lineAt(i);
            baselines.insert(baselines.begin(), layout->position().y() + line.y() + line.ascent());
            entries.insert(entries.begin(), b.text().toStdString());
        }
    }
    ASSERT_GE(baselines.size(), 7u);
    const double step = baselines[1] - baselines[0];
    EXPECT_GT(step, 0.0);
    for (std::size_t i = 1; i < baselines.size(); ++i) {
        SCOPED_TRACE(entries[i]);
        EXPECT_NEAR(baselines[i] - baselines[i - 1], step, 0.01);
    }
}

}  // namespace
}  // namespace kev::desktop::testing
