// The finishing commands through the real shell: their confirmations, the template's file
// question, and each operation run to its result line (the export with the real Scribus).
#include <stdlib.h>

#include <fstream>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <fmt/format.h>

#include "orders/desk_fixture.h"
#include "standin/finishing_routes.h"

namespace fs = std::filesystem;
using namespace kev::desktop;

namespace {

// Creates missing parent folders and writes the bytes unchanged. The stream is a temporary, so the
// file is flushed and closed when the statement ends and can be read at once.
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

class FinishingDispatch : public kev::desktop::testing::DeskFixture {
  protected:
    // The base SetUp runs first because base is used right after it. HOME is changed for the whole
    // process and is not put back, so each test sets it again before the desk starts anything that
    // inherits it.
    void SetUp() override {
        DeskFixture::SetUp();
        // Scribus keeps its preferences below HOME: one home per test.
        fs::create_directories(base / "home");
        ::setenv("HOME", (base / "home").c_str(), 1);
    }
    void click(int index) { ctx->hooks.run_command(*ctx, index); }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A timeout
    // therefore marks the test as failed but still returns the folder.
    fs::path activate() {
        const fs::path folder = make_order(77, "4А");
        ctx->hooks.activate_order(*ctx, folder);
        EXPECT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));
        return folder;
    }
    // Returns null unless the newest window is visible and declares ok_text, so a null also proves
    // that no question was opened.
    QQuickWindow* confirm() const {
        QQuickWindow* w = last_window();
        return w != nullptr && w->isVisible() && w->property("ok_text").isValid() ? w : nullptr;
    }
    static void answer(QQuickWindow* dialog, bool ok) {
        QMetaObject::invokeMethod(dialog, "answered", Q_ARG(bool, ok));
    }
    // Confirms the command's dialog (checking its title) and waits for the operation's end.
    void run_confirmed(int index, const std::string& title) {
        click(index);
        QQuickWindow* dialog = confirm();
        ASSERT_NE(dialog, nullptr) << title;
        EXPECT_EQ(dialog->property("title").toString().toStdString(), title);
        // Accepting sets busy before it returns, and the wait below relies on this to see the end
        // of the operation rather than the idle state before it.
        answer(dialog, true);
        // Generous: the export waits for the real Scribus, which a busy machine slows down.
        ASSERT_TRUE(wait_for([&] { return !main().busy(); }, 90000)) << title;
    }
    // Matches the beginning of a line, so a result can be checked without the details that may
    // follow it.
    bool logged_starting(const std::string& start) const {
        for (const auto& l : log_lines()) {
            if (l.rfind(start, 0) == 0)
                return true;
        }
        return false;
    }
};

}  // namespace

TEST_F(FinishingDispatch, ExportUploadAndPrintKitRunToTheirResults) {
    start_desk();
    const fs::path order = activate();
    const fs::path album = order / "album";

    // Left empty on purpose: with no layout to render, the export must end in its error line.
    fs::create_directories(album / "albumlayouts");
    // A page from an earlier export, there to show that a failed export does not clear to_print.
    write(album / "to_print" / "stale" / "x-1.jpg", "old");
    kev::standin::serve_export_script(service.site, kev::standin::scribus_export_script());
    run_confirmed(row_of("export_jpg"), "Экспорт альбомов в JPG");
    // No layout to render: the export says that no page came out, and the old pages stay.
    EXPECT_TRUE(logged_starting("ОШИБКА: Scribus отработал, но не создал ни одной страницы"))
        << main().log_text();
    EXPECT_TRUE(fs::exists(album / "to_print" / "stale" / "x-1.jpg"));

    // The folder name is put together from the mount.json written below: name_album 4А, user_id 3
    // and id_album 77 give "4А_3_77".
    fs::create_directories(album / "to_print" / "4А_3_77");
    QImage page(16, 8, QImage::Format_RGB32);
    page.fill(Qt::gray);
    ASSERT_TRUE(page.save(
        QString::fromStdString((album / "to_print" / "4А_3_77" / "p-1.jpg").string()), "JPG"));
    // The upload sends the order's albums, those of mount.json.
    write(album / "fiolist" / "4А" / "mount.json",
          R"({"name_album":"4А","paper":"glossy","pages":"1","user_id":3,"id_album":77})");
    kev::standin::accept_finished_layouts(service.primary, 77);
    run_confirmed(row_of("upload_layouts"), "Загрузка макетов на сервер");
    EXPECT_TRUE(log_has("4А_3_77: принята 1 стр."));
    // The stale folder is still in to_print but belongs to no album in mount.json, so the count
    // stays at one layout with one page.
    EXPECT_TRUE(logged_starting("Макеты загружены: 1 макет, 1 страница.")) << main().log_text();
    EXPECT_EQ(service.primary.requests_to("/api/77/ltoserver").size(), 1u);

    run_confirmed(row_of("prepare_print"), "Подготовка к печати");
    EXPECT_TRUE(logged_starting("Комплект для печати: 1 файл в 1 группе.")) << main().log_text();
    // The folders of the kit follow mount.json: paper "glossy" and pages "1" lead to glossy/1.
    EXPECT_TRUE(fs::exists(album / "!ready_to_print" / "glossy" / "1" / "001-01.jpg"));
}

TEST_F(FinishingDispatch, TemplateUploadAsksForTheFileFirst) {
    start_desk();
    activate();
    struct Question {
        std::string title;
        fs::path start;
        std::string filter, extension;
    };
    std::vector<Question> asked;
    // Two questions are expected, the first cancelled and the second answered. A third would find
    // the deque empty, which front() does not allow.
    std::deque<std::optional<fs::path>> answers = {std::nullopt, base / "шаблон.sla"};
    // Replaces the picker on the running desk and records what it was asked. It captures locals by
    // reference, so it must not be called after the test body ends.
    desk->options.pickers.file = [&](QWindow*, const std::string& title, const fs::path& start,
                                     const std::string& filter, const std::string& ext) {
        asked.push_back({title, start, filter, ext});
        auto a = answers.front();
        answers.pop_front();
        return a;
    };

    click(row_of("upload_template"));
    EXPECT_EQ(log_lines().back(), "Загрузка шаблона отменена: файл не выбран (Esc).");
    // The file is asked for before the confirmation, so cancelling the picker ends the command
    // without a second question.
    EXPECT_EQ(confirm(), nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Шаблон альбома для загрузки в заказ");
    EXPECT_EQ(asked[0].filter, "Scribus-шаблон");
    EXPECT_EQ(asked[0].extension, "sla");
    // Without album/albumlayouts yet the order folder; then the folder the template jobs fill.
    EXPECT_EQ(asked[0].start, ctx->order_slot->get()->folder);

    write(base / "шаблон.sla", "<SCRIBUSUTF8NEW/>");
    kev::standin::accept_templates(service.primary, 77);
    // Creating this folder is the only change that affects where the picker opens: the first
    // question started in the order folder, the next one must start here.
    fs::create_directories(ctx->order_slot->get()->folder / "album" / "albumlayouts");
    click(row_of("upload_template"));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].start, ctx->order_slot->get()->folder / "album" / "albumlayouts");
    QQuickWindow* dialog = confirm();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("title").toString().toStdString(), "Загрузка шаблона в заказ");
    // The question names the chosen file by its full path, while the result line further down
    // gives just the file name.
    EXPECT_EQ(dialog->property("text").toString().toStdString(),
              fmt::format("Файл «{}» будет загружен в заказ и заменит прежний шаблон на сервере.",
                          (base / "шаблон.sla").string()));
    answer(dialog, true);
    ASSERT_TRUE(wait_log("Шаблон шаблон.sla загружен в заказ 77 (шаблон принят)."))
        << main().log_text();
    const auto got = service.primary.requests_to("/api/77/uploadtemplate");
    ASSERT_EQ(got.size(), 1u);
    // The first part of the upload must hold the file's bytes exactly as they were written above.
    EXPECT_EQ(got[0].parts.at(0).content, "<SCRIBUSUTF8NEW/>");
}
