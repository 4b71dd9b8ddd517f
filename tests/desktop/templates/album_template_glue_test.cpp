// The album template dialog in the signed-in desktop: saved options read back, validation kept
// in the dialog, and the accepted request through the confirm dialog to the started job.
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QQuickWindow>

#include "api/state_files.h"
#include "desktop/shell/qml_window.h"
#include "desktop/templates/album_template_glue.h"
#include "orders/desk_fixture.h"
#include "shown_windows.h"
#include "templates/template_dialog_fixture.h"
#include "util/json.h"

using namespace kev::desktop;
using namespace kev::desktop::shell;
using namespace kev::desktop::templates;
using kev::desktop::testing::click;
using kev::desktop::testing::part;
using kev::desktop::testing::settle;
using kev::desktop::testing::ShownWindows;

namespace {

// What the confirmed request handed to the operation.
struct StartedJob {
    // Compact JSON text rather than the parsed value, so it can be compared character for
    // character with the text kept in made.
    std::string body;
    std::optional<std::string> token;
    std::filesystem::path folder;
};

// Opens the real dialog over a started desk but swaps the job for a recorder. A request leaves two
// traces: made gets its body when the operation is built, started gets it when the operation runs.
// The gap between the two is what the confirmation tests look at.
class AlbumTemplateGlue : public kev::desktop::testing::DeskFixture {
  protected:
    void SetUp() override {
        DeskFixture::SetUp();
        start_desk();
        // Folder and number are both set, and the folder has to exist before the file below can be
        // written into it.
        order = kev::ops::ActiveOrder{base / "order-5", 5};
        std::filesystem::create_directories(order.folder);
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk before a test opens the dialog.
        std::ofstream(order.folder / "album.info") << "{}";
    }

    // Returns null when the dialog could not be opened, so callers check it with ASSERT_NE before
    // they use the member. The vectors are new on each call, and the callbacks hold their own
    // shared pointers to them. A test can therefore keep an earlier started aside, and a late job
    // still writes into the vector of its own dialog.
    AlbumTemplateDialog* open() {
        made = std::make_shared<std::vector<std::string>>();
        started = std::make_shared<std::vector<StartedJob>>();
        auto made_bodies = made;
        auto started_jobs = started;
        dialog = open_album_template_dialog(
            *ctx, order,
            [made_bodies, started_jobs](nlohmann::json body, std::optional<std::string> token) {
                // Recorded when the request is turned into an operation, whatever the confirmation
                // answers later.
                made_bodies->push_back(kev::json::dump_compact(body));
                // Body and token are copied into the task because it runs after this callback has
                // returned. The folder is taken from the order handed to the task, not from the
                // fixture, which lets a test check which order was passed on.
                return kev::ops::OpTask([started_jobs, body, token](kev::api::SharedApiClient,
                                                                    kev::ops::ActiveOrder o,
                                                                    kev::ops::OpSender sender) {
                    // The worker hands the record to the UI thread through the channel's
                    // Done, which the test reads back in the log.
                    started_jobs->push_back({kev::json::dump_compact(body), token, o.folder});
                    sender.done_ok("шаблон готов");
                });
            });
        if (dialog != nullptr) {
            settle(dialog->window());
        }
        return dialog;
    }
    // Writes the raw text past the dialog, so a test can store text that the dialog itself would
    // never produce.
    void save(const std::string& text) {
        kev::api::settings_set(base, ALBUM_TEMPLATE_SETTINGS_KEY, text);
    }
    // The marker keeps a key that was never written apart from one saved as an empty string.
    std::string saved() {
        return kev::api::settings_get(base, ALBUM_TEMPLATE_SETTINGS_KEY).value_or("<none>");
    }
    // An accepted request drops the window while the click's events run.
    void press_create() {
        // The guarded pointer turns null if the click destroys the window, so settle gets either a
        // live window or null and never a dangling address.
        QPointer<QQuickWindow> w = dialog->window();
        click(w, part(w, "createButton"));
        settle(w.data());
    }
    // Recognises the confirm dialog by its ok_text property. If the last window is another one,
    // such as the album dialog after a rejected request, the result is null, which the tests read
    // as "no confirmation was asked".
    QQuickWindow* confirm_window() {
        QQuickWindow* w = last_window();
        return w != nullptr && w->property("ok_text").isValid() ? w : nullptr;
    }
    // Answers by invoking the window's answered by name, without clicking a button. The ASSERT
    // leaves only this helper, so a calling test goes on after a missing window, though already
    // marked as failed.
    void answer(bool ok) {
        QQuickWindow* w = confirm_window();
        ASSERT_NE(w, nullptr);
        QMetaObject::invokeMethod(w, "answered", Q_ARG(bool, ok));
        settle(nullptr);
    }
    // Counts whole lines that match exactly; a line that merely contains the text is not counted.
    int log_count(const std::string& line) const {
        int n = 0;
        for (const auto& l : log_lines()) {
            n += l == line ? 1 : 0;
        }
        return n;
    }

    kev::ops::ActiveOrder order;
    // Points to the dialog of the latest open(). After an accepted request the tests leave it
    // alone until open() assigns it again.
    AlbumTemplateDialog* dialog = nullptr;
    std::shared_ptr<std::vector<std::string>> made;
    std::shared_ptr<std::vector<StartedJob>> started;
};

TEST_F(AlbumTemplateGlue, NothingUsableSavedKeepsTheInitialValues) {
    // Covers an empty string, text that does not parse, JSON cut off in the middle, and valid JSON
    // whose root is an array, a number or null. Each must open the dialog with the plain defaults.
    for (const char* text : {"", "not json", "{\"type\":", "[1,2]", "42", "null"}) {
        SCOPED_TRACE(text);
        save(text);
        ASSERT_NE(open(), nullptr);
        EXPECT_EQ(dialog->values(), AlbumTemplateValues{});
        EXPECT_EQ(dialog->window()->height(), 630);
        // Closed inside the loop so that the next round opens a dialog of its own.
        dialog->window()->close();
    }
}

TEST_F(AlbumTemplateGlue, SavedOptionsAreReadBackFieldByField) {
    // Good and bad fields are mixed on purpose. The float 12.0, the number 1 for papka_cover, the
    // number 7 for border and the string "0" for loc have the wrong JSON type and fall back to
    // their defaults, while "Type" differs in case and is not taken for "type". None of them
    // spoils its neighbours.
    save(R"({"type":1,"pages":12.0,"pages_n":12,"children":44,"cover_n":1,"common_n":9,)"
         R"("teacher_n":1,"left_only":true,"papka_cover":1,"color":" #00ff00 ","border":7,)"
         R"("Type":2,"loc":"0"})");
    ASSERT_NE(open(), nullptr);
    AlbumTemplateValues expected;
    expected.type = 1;
    expected.pages_n = 12;
    expected.children = 44;
    expected.cover_n = 1;
    expected.common_n = 9;
    expected.teacher_n = 1;
    expected.left_only = true;
    expected.color = " #00ff00 ";
    EXPECT_EQ(dialog->values(), expected);
    QQuickWindow* w = dialog->window();
    // Type 1 with teacher_n 1 gives 628, so the height follows the values read back and not the
    // defaults, which give 630.
    EXPECT_EQ(w->height(), 628);
    EXPECT_TRUE(part(w, "leftOnlyCheck")->property("checked").toBool());
    EXPECT_EQ(part(w, "colorField")->property("text").toString(), QString(" #00ff00 "));
    EXPECT_TRUE(main().dialog_open());
}

TEST_F(AlbumTemplateGlue, RejectedValuesStayInTheDialogAndAreSaved) {
    ASSERT_NE(open(), nullptr);
    // Colour and type are both wrong here: the colour has five digits instead of six. Only the
    // colour message appears, because the colour is checked first.
    dialog->set_color("#12345");
    dialog->set_type(9);
    press_create();
    EXPECT_EQ(dialog->error_text(), QString("Цвет обводки должен быть в виде #RRGGBB"));
    ASSERT_NE(part(dialog->window(), "errorLine"), nullptr);
    EXPECT_TRUE(dialog->window()->isVisible());
    EXPECT_EQ(confirm_window(), nullptr);
    EXPECT_TRUE(made->empty());
    // The options are stored even though the request was rejected, which is what lets the next
    // dialog show them.
    EXPECT_NE(saved().find(R"("color":"#12345")"), std::string::npos);

    // A colour without the leading # is accepted, so this attempt gets as far as the type check
    // and fails there.
    dialog->set_color("00FF00");
    press_create();
    EXPECT_EQ(dialog->error_text(), QString("Неизвестный тип альбома"));
    EXPECT_TRUE(dialog->window()->isVisible());

    // The next dialog shows what was typed last, rejected or not.
    dialog->window()->close();
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(dialog->color(), QString("00FF00"));
    EXPECT_EQ(dialog->type(), 9);
    // The typed values carry over to the new dialog, but the old message does not.
    EXPECT_EQ(dialog->error_text(), QString(""));
}

TEST_F(AlbumTemplateGlue, EveryArgumentReachesTheSavedOptionsUnderItsOwnName) {
    ASSERT_NE(open(), nullptr);
    // The integers all differ from one another, so two of them swapped on the way to the saved
    // options would show up in the comparison.
    AlbumTemplateValues v;
    v.type = 2;
    v.border = "b-sentinel";
    v.children = 61;
    v.color = "c-sentinel";
    v.common = 13;
    v.common_n = 7;
    v.cover = 101;
    v.cover_n = 102;
    v.left_only = true;
    v.loc = 103;
    v.pages = 17;
    v.pages_n = 23;
    v.papka_cover = false;
    v.papka_spread = true;
    v.teacher = 105;
    v.teacher_n = 106;
    v.vin = 104;
    // Straight through the callback with a distinct value per position.
    emit dialog->create_template(v.type, qs(v.border), v.children, qs(v.color), v.common,
                                 v.common_n, v.cover, v.cover_n, v.left_only, v.loc, v.pages,
                                 v.pages_n, v.papka_cover, v.papka_spread, v.teacher, v.teacher_n,
                                 v.vin);
    EXPECT_EQ(album_template_settings_from_json(nlohmann::json::parse(saved())), v);
    // And from the window's own button.
    v.left_only = false;
    v.papka_cover = true;
    v.papka_spread = false;
    dialog->set_values(v);
    settle(dialog->window());
    press_create();
    EXPECT_EQ(album_template_settings_from_json(nlohmann::json::parse(saved())), v);
}

TEST_F(AlbumTemplateGlue, AcceptedRequestRetiresTheDialogAndRunsTheJobOnConfirm) {
    // Created before open() so that it sees both the album dialog and the confirm dialog being
    // shown.
    ShownWindows shown(main().window());
    ASSERT_NE(open(), nullptr);
    // Taken before the click, since the window may be gone afterwards. The check below accepts a
    // destroyed window as well as a hidden one.
    QPointer<QQuickWindow> window = dialog->window();
    dialog->set_type(2);
    dialog->set_papka_spread(true);
    dialog->set_border("0,5");
    settle(window);
    press_create();

    EXPECT_TRUE(!window || !window->isVisible());
    QQuickWindow* confirm = confirm_window();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(shown.shown().size(), 2u);
    EXPECT_EQ(shown.unowned(), std::vector<std::string>{});  // each one owned before it showed
    EXPECT_EQ(confirm->property("title").toString(), QString("Создание шаблона альбома"));
    EXPECT_EQ(confirm->property("text").toString(),
              QString("Новый шаблон альбома сохранится в папке заказа и перезапишет прежний."));
    ASSERT_EQ(made->size(), 1u);
    // The border "0,5" is read with a decimal comma and becomes 0.5, the spread flag becomes 1,
    // and the untouched default colour becomes [0,0,0].
    EXPECT_EQ((*made)[0], R"({"album_type":"papka","job":"make_album_template","portrait_cover":0,)"
                          R"("portrait_spread":1,"stroke_color":[0,0,0],"stroke_width_mm":0.5})");

    // The request goes to the order of the dialog, whatever is active by now.
    ctx->order_slot->set(kev::ops::ActiveOrder{base / "other", 6});
    answer(true);
    // The job records itself before it reports done, so once this line is in the log the started
    // vector is complete and can be read from the test's thread.
    ASSERT_TRUE(wait_log("шаблон готов"));
    ASSERT_EQ(started->size(), 1u);
    EXPECT_EQ((*started)[0].token, std::optional<std::string>("tok-1"));
    EXPECT_EQ((*started)[0].folder, order.folder);
    EXPECT_EQ((*started)[0].body, (*made)[0]);
    EXPECT_FALSE(main().dialog_open());
}

TEST_F(AlbumTemplateGlue, RefusedOrClosedConfirmationStartsNothing) {
    const std::string cancelled = "⛏ «Создание шаблона альбома»: отменено пользователем.";
    ASSERT_NE(open(), nullptr);
    press_create();
    answer(false);
    EXPECT_EQ(log_count(cancelled), 1);
    // Keeps the vector of the refused request, because the next open() puts a new one into
    // started.
    const auto refused = started;

    ASSERT_NE(open(), nullptr);
    press_create();
    QQuickWindow* confirm = confirm_window();
    ASSERT_NE(confirm, nullptr);
    // Closing the confirmation without an answer counts as a refusal and writes the same log line,
    // hence the count of two.
    confirm->close();
    settle(nullptr);
    EXPECT_EQ(log_count(cancelled), 2);
    const auto closed = started;
    EXPECT_FALSE(main().busy());
    EXPECT_FALSE(main().dialog_open());

    // An accepted request runs to its end afterwards; an operation either answer above had
    // started would have run before it.
    ASSERT_NE(open(), nullptr);
    press_create();
    answer(true);
    ASSERT_TRUE(wait_log("шаблон готов"));
    EXPECT_TRUE(refused->empty());
    EXPECT_TRUE(closed->empty());
    // Belongs to the third dialog only; the two earlier vectors are checked separately above.
    EXPECT_EQ(started->size(), 1u);
    EXPECT_EQ(log_count(cancelled), 2);
}

TEST_F(AlbumTemplateGlue, TokenIsReadWithoutWaitingForARunningOperation) {
    EXPECT_EQ(session_token_now(*ctx), std::optional<std::string>("tok-1"));
    // Held until the end of the test, so the second read has to come up with the token without
    // getting this mutex.
    std::lock_guard busy(ctx->client->mutex);  // an operation holding the client for hours
    EXPECT_EQ(session_token_now(*ctx), std::optional<std::string>("tok-1"));
}

TEST_F(AlbumTemplateGlue, ClosingTheDialogSavesNothing) {
    ASSERT_NE(open(), nullptr);
    dialog->set_pages(12);
    dialog->window()->close();
    settle(nullptr);
    // The key was never written at all: the changed page count is lost, because saving belongs to
    // the create button and not to closing.
    EXPECT_EQ(saved(), "<none>");
    EXPECT_FALSE(main().dialog_open());
}

}  // namespace
