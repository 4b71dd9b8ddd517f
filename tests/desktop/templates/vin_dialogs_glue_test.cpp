// The vignette template and build options dialogs in the signed-in desktop: saved options
// read back, the two build modes, validation kept in the dialog, and the accepted request
// through the confirm dialog to the started operation.
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QQuickWindow>

#include "api/state_files.h"
#include "desktop/shell/qml_window.h"
#include "desktop/templates/build_options_glue.h"
#include "desktop/templates/vin_template_glue.h"
#include "ops/engine/order_folder.h"
#include "orders/desk_fixture.h"
#include "shown_windows.h"
#include "templates/template_dialog_fixture.h"
#include "util/json.h"

using namespace kev::desktop;
using namespace kev::desktop::templates;
using kev::desktop::testing::click;
using kev::desktop::testing::part;
using kev::desktop::testing::settle;
using kev::desktop::testing::ShownWindows;

namespace {

// What a confirmed request handed to its operation, and the order it ran on.
struct Started {
    std::string made;   // the body or options, compact
    std::string extra;  // the token, or the build's kind
    std::filesystem::path folder;
};

// Written by the operation's worker, read by the test on the window's thread.
class StartedLog {
  public:
    // Takes the record by value and moves it in, so nothing is shared with the worker afterwards.
    void push(Started s) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(s));
    }
    // Goes through size(), which takes the lock. Locking here as well would deadlock, because
    // std::mutex is not recursive.
    bool empty() const { return size() == 0; }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }
    // Returns a copy: a reference could dangle once the lock is released and another push makes
    // the vector grow. An index past the end throws std::out_of_range.
    Started at(std::size_t i) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.at(i);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
    }

  private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Started> items_;
};

// Opens the dialogs directly, with a recording operation in place of the real job, so a test sees
// exactly what would have been started. made_count tells how often an operation was built, and
// started tells which ones actually ran; the two differ while a confirmation is open or after it
// is declined.
class VinDialogsGlue : public kev::desktop::testing::DeskFixture {
  protected:
    void SetUp() override {
        DeskFixture::SetUp();
        start_desk();
        // The order is passed to the dialogs by hand and is not activated in the desk. It needs a
        // folder that exists, because a confirmed operation does not start once the folder is
        // gone.
        order = kev::ops::ActiveOrder{base / "order-5", 5};
        std::filesystem::create_directories(order.folder);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the test goes on.
        std::ofstream(order.folder / "album.info") << "{}";
        started = std::make_shared<StartedLog>();
    }

    // An operation that records what it got and ends with "готово".
    kev::ops::OpTask recorder(const nlohmann::json& made, std::string extra) {
        // The task holds its own share of the log and does not capture the fixture, because it
        // runs on a worker thread.
        auto out = started;
        // The JSON is turned into text now, so the worker handles plain strings only.
        std::string text = kev::json::dump_compact(made);
        return [out, text, extra](kev::api::SharedApiClient, kev::ops::ActiveOrder o,
                                  kev::ops::OpSender sender) {
            // Recorded before the operation reports its end, so a test that has seen "готово" in
            // the log also finds the entry.
            out->push({text, extra, o.folder});
            sender.done_ok("готово");
        };
    }
    VinTemplateDialog* open_template() {
        // Counting restarts with each dialog, so made_count refers to the one opened last.
        made_count = 0;
        auto* d = open_vin_template_dialog(
            *ctx, order, [this](nlohmann::json body, std::optional<std::string> token) {
                // Called when the dialog accepts its values, before the confirmation is answered.
                // Refused values do not get here, and the count shows that.
                ++made_count;
                return recorder(body, token.value_or("<no token>"));
            });
        if (d != nullptr)
            settle(d->window());
        return d;
    }
    // The callback receives the mode as well, and the recorder stores it as a word, so a test can
    // check that the right kind of build was asked for.
    BuildOptionsDialog* open_build(bool for_teachers) {
        made_count = 0;
        auto* d = open_build_options_dialog(
            *ctx, order, for_teachers, [this](nlohmann::json options, bool teachers) {
                ++made_count;
                return recorder(options, teachers ? "teachers" : "vignettes");
            });
        if (d != nullptr)
            settle(d->window());
        return d;
    }
    void save(const char* key, const std::string& text) { kev::api::settings_set(base, key, text); }
    std::string saved(const char* key) {
        return kev::api::settings_get(base, key).value_or("<none>");
    }
    void press(QQuickWindow* w, const char* button) {
        // The press may close and delete the window, so settle is given the guarded pointer rather
        // than w.
        QPointer<QQuickWindow> guard = w;
        click(w, part(w, button));
        settle(guard.data());
    }
    QQuickWindow* confirm_window() {
        QQuickWindow* w = last_window();
        // The confirmation is recognised by its ok_text property. If the last window is something
        // else, such as the dialog itself, the result is null.
        return w != nullptr && w->property("ok_text").isValid() ? w : nullptr;
    }
    void answer(bool ok) {
        QQuickWindow* w = confirm_window();
        ASSERT_NE(w, nullptr);
        QMetaObject::invokeMethod(w, "answered", Q_ARG(bool, ok));
        // No window is passed because answering may delete it; the call just lets pending events
        // run.
        settle(nullptr);
    }
    int log_count(const std::string& line) const {
        int n = 0;
        // Compares whole lines, so a longer line that contains the text is not counted.
        for (const auto& l : log_lines())
            n += l == line ? 1 : 0;
        return n;
    }

    kev::ops::ActiveOrder order;
    std::shared_ptr<StartedLog> started;
    int made_count = 0;
};

// Text that is no JSON, or whose root is no object, opens the dialog with defaults and without an
// error. In the last case the good fields are kept, while aspect 2.0 is not an integer and border
// 5 is not text, so those two take their defaults.
TEST_F(VinDialogsGlue, TemplateDialogReadsTheSavedOptions) {
    VinTemplateValues from_saved;
    from_saved.type = 1;
    from_saved.klass = true;
    from_saved.rows = 6;
    from_saved.color = " #00ff00 ";
    const struct {
        const char* text;  // nullptr: nothing saved
        VinTemplateValues expected;
    } cases[] = {
        {nullptr, {}},
        {"not json", {}},
        {"{\"rows\":", {}},
        {"[1,2]", {}},
        {R"({"type":1,"klass":true,"rows":6,"aspect":2.0,"color":" #00ff00 ","border":5})",
         from_saved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "<none>");
        // The case with nothing saved has to come first, since a saved text stays in the settings
        // for the later cases.
        if (c.text)
            save(VIN_TEMPLATE_SETTINGS_KEY, c.text);
        VinTemplateDialog* d = open_template();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->values(), c.expected);
        EXPECT_TRUE(d->error_text().isEmpty());
        EXPECT_TRUE(main().dialog_open());
        d->window()->close();
        // dialog_open() is cleared while events run, so they are processed before it is checked.
        settle(nullptr);
        EXPECT_FALSE(main().dialog_open());
    }
    EXPECT_TRUE(started->empty());
}

TEST_F(VinDialogsGlue, TemplateErrorsStayInTheDialogAndTheValuesAreSavedFirst) {
    VinTemplateDialog* d = open_template();
    ASSERT_NE(d, nullptr);
    d->set_color("#fa0");
    // Both the colour and the type are wrong now. The colour is checked first, so its error is the
    // one shown.
    d->set_type(2);
    press(d->window(), "createButton");
    EXPECT_EQ(d->error_text(), QString("Цвет обводки должен быть в виде #RRGGBB"));
    EXPECT_TRUE(d->window()->isVisible());
    // The values are stored although they were refused, with the bad colour exactly as typed and
    // the border as text.
    EXPECT_EQ(saved(VIN_TEMPLATE_SETTINGS_KEY),
              R"({"aspect":1,"border":"0","caption":12,"color":"#fa0","cols":8,"format":0,)"
              R"("klass":false,"rows":4,"side":8,"tb":8,"type":2,"view":0})");
    // Six digits without a hash are accepted, so the second press gets past the colour and reaches
    // the type error.
    d->set_color("ffaa00");
    press(d->window(), "createButton");
    EXPECT_EQ(d->error_text(), QString("Неизвестный тип шаблона виньеток"));
    EXPECT_TRUE(d->window()->isVisible());
    // Neither press led to a confirmation or built an operation, and the dialog still counts as
    // open.
    EXPECT_EQ(confirm_window(), nullptr);
    EXPECT_EQ(made_count, 0);
    EXPECT_TRUE(main().dialog_open());
}

TEST_F(VinDialogsGlue, AcceptedTemplateConfirmsThenStartsTheJobOnce) {
    // Created before the dialog opens so that it sees both windows, the dialog and then the
    // confirmation.
    ShownWindows shown(main().window());
    VinTemplateDialog* d = open_template();
    ASSERT_NE(d, nullptr);
    // An error left from an earlier try must not stop a good set of values from being accepted.
    d->set_error_text("прежняя ошибка");
    d->set_type(1);
    d->set_klass(true);
    d->set_border("0,5");
    QPointer<QQuickWindow> w = d->window();
    press(w, "createButton");
    EXPECT_TRUE(w.isNull() || !w->isVisible());
    // The operation is already built while the confirmation waits; it runs only after the answer.
    ASSERT_EQ(made_count, 1);
    QQuickWindow* confirm = confirm_window();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(shown.shown().size(), 2u);
    EXPECT_EQ(shown.unowned(), std::vector<std::string>{});  // each one owned before it showed
    EXPECT_EQ(confirm->property("title").toString(), QString("Создание шаблона виньеток"));
    EXPECT_EQ(confirm->property("text").toString(),
              QString("Новый шаблон виньеток сохранится в папке заказа и перезапишет прежний."));
    EXPECT_EQ(confirm->property("ok_text").toString(), QString("Выполнить"));
    answer(true);
    ASSERT_TRUE(wait_log("готово"));
    ASSERT_EQ(started->size(), 1u);
    // Type 1 becomes "teacher", klass becomes 1 and the typed "0,5" becomes 0.5. The colour was
    // not touched and goes as three zeros.
    EXPECT_EQ(started->at(0).made,
              R"({"aspect_ratio":0.75,"caption_height_mm":12,"class_teacher_on_page":1,"cols":8,)"
              R"("job":"make_vin_template","rows":4,"side_margin_mm":8,"stroke_color":[0,0,0],)"
              R"("stroke_width_mm":0.5,"tb_margin_mm":8,"template_type":"teacher",)"
              R"("view":"razvorot"})");
    EXPECT_EQ(started->at(0).extra, "tok-1");
    EXPECT_EQ(started->at(0).folder, order.folder);
    EXPECT_FALSE(main().dialog_open());
}

// The cancellation is logged under the confirmation's title. The values remain saved even so,
// because saving happens when the dialog is accepted.
TEST_F(VinDialogsGlue, CancelledTemplateLogsOnceAndSendsNothing) {
    VinTemplateDialog* d = open_template();
    ASSERT_NE(d, nullptr);
    press(d->window(), "createButton");
    answer(false);
    EXPECT_EQ(log_count("⛏ «Создание шаблона виньеток»: отменено пользователем."), 1);
    EXPECT_TRUE(started->empty());
    EXPECT_NE(saved(VIN_TEMPLATE_SETTINGS_KEY), "<none>");
}

// The folder renamed while the confirmation stood open: the job neither starts nor makes the
// folder again at its old path.
TEST_F(VinDialogsGlue, ATemplateConfirmedAfterTheOrderFolderMovedStartsNothing) {
    VinTemplateDialog* d = open_template();
    ASSERT_NE(d, nullptr);
    press(d->window(), "createButton");
    const std::filesystem::path moved = base / "order-5 (переименован)";
    // Renamed after the dialog was accepted, so the check that catches it has to run after the
    // answer.
    std::filesystem::rename(order.folder, moved);
    answer(true);
    // The expected text is asked for after the rename, when the old path is gone and there is a
    // message to dereference.
    ASSERT_TRUE(wait_log("ОШИБКА: " + *kev::ops::order_folder_moved_text(order.folder)));
    EXPECT_TRUE(started->empty());
    // The old path must not come back, for instance through a step that creates missing folders
    // before it writes.
    EXPECT_FALSE(std::filesystem::exists(order.folder));
    EXPECT_TRUE(std::filesystem::exists(moved / "album.info"));
}

TEST_F(VinDialogsGlue, BuildDialogOpensInTheModeOfItsCommand) {
    for (bool teachers : {false, true}) {
        SCOPED_TRACE(teachers);
        // Made anew in each pass, so the list holds the window of this mode alone.
        ShownWindows shown(main().window());
        BuildOptionsDialog* d = open_build(teachers);
        ASSERT_NE(d, nullptr);
        const BuildMode& mode = build_mode(teachers);
        EXPECT_EQ(shown.shown(), std::vector<std::string>{mode.title});
        EXPECT_EQ(shown.unowned(), std::vector<std::string>{});  // each one owned before it showed

        EXPECT_EQ(d->window()->title(), QString::fromUtf8(mode.title));
        EXPECT_EQ(d->action_text(), QString::fromStdString(mode.action_label()));
        EXPECT_EQ(part(d->window(), "buildLabel")->property("text").toString(),
                  QString::fromStdString(mode.action_label()));
        EXPECT_EQ(d->hint_text(), QString::fromUtf8(mode.hint));
        // The hint line exists in the teachers' mode only; the vignette mode has an empty hint and
        // no such item.
        EXPECT_EQ(part(d->window(), "hintLine") != nullptr, teachers);
        // The mask field is shown in both modes, even though the teachers' job does not use it.
        EXPECT_TRUE(part(d->window(), "maskField")->isVisible());
        d->window()->close();
        settle(nullptr);
    }
}

// Broken JSON, a wrong root and wrong kinds all give the defaults. In the last case the empty mask
// is text like any other and is kept as saved.
TEST_F(VinDialogsGlue, BuildDialogReadsTheSavedOptions) {
    const struct {
        const char* text;
        BuildOptionsValues expected;
    } cases[] = {
        {"{", {}},
        {"[true]", {}},
        {R"({"ai_face":"yes","portrait_books":1,"mult":2.5})", {}},
        {R"({"ai_face":false,"portrait_books":true,"mult":"2,5","mask":""})",
         {false, "", "2,5", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case overwrites the text of the one before, so the order of the cases does not
        // matter here.
        save(BUILD_OPTIONS_SETTINGS_KEY, c.text);
        BuildOptionsDialog* d = open_build(false);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->values(), c.expected);
        d->window()->close();
        settle(nullptr);
    }
}

// The same input goes through both modes. The two jobs differ in the mask and in the kind passed
// to the callback.
TEST_F(VinDialogsGlue, ConfirmedBuildStartsWithTheOptionsOfItsMode) {
    const struct {
        bool teachers;
        const char* options;
    } cases[] = {
        {false, R"({"ai_face":1,"face_height_mult":2.5,"portrait_books":1,"vin_mask":" m "})"},
        {true, R"({"ai_face":1,"face_height_mult":2.5,"portrait_books":1,"vin_mask":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.teachers);
        // Drops the record of the previous mode, so entry 0 below belongs to this one.
        started->clear();
        BuildOptionsDialog* d = open_build(c.teachers);
        ASSERT_NE(d, nullptr);
        d->set_portrait_books(true);
        d->set_mult("2,5");
        d->set_mask(" m ");
        QPointer<QQuickWindow> w = d->window();
        press(w, "buildButton");
        EXPECT_TRUE(w.isNull() || !w->isVisible());
        // The mask is saved with its spaces in both modes, so a teachers' build does not erase it
        // for the next vignette build. This is checked before the confirmation is answered.
        EXPECT_EQ(saved(BUILD_OPTIONS_SETTINGS_KEY),
                  R"({"ai_face":true,"mask":" m ","mult":"2,5","portrait_books":true})");
        QQuickWindow* confirm = confirm_window();
        ASSERT_NE(confirm, nullptr);
        const BuildMode& mode = build_mode(c.teachers);
        // The confirmation is titled with the action label, not with the title of the dialog that
        // led to it.
        EXPECT_EQ(confirm->property("title").toString(),
                  QString::fromStdString(mode.action_label()));
        EXPECT_EQ(confirm->property("text").toString(), QString::fromUtf8(mode.confirm_text));
        answer(true);
        // The entry is pushed before the operation ends, so the test also waits until the desk is
        // idle; otherwise the next mode would open during this build.
        ASSERT_TRUE(wait_for([&] { return !started->empty() && !main().busy(); }));
        ASSERT_EQ(started->size(), 1u);
        EXPECT_EQ(started->at(0).made, c.options);
        EXPECT_EQ(started->at(0).extra, c.teachers ? "teachers" : "vignettes");
        EXPECT_EQ(started->at(0).folder, order.folder);
    }
}

// There are two places to cancel, with different labels: the dialog logs the command's name and
// the confirmation logs the action's. Each line must appear once and must not bring the other with
// it.
TEST_F(VinDialogsGlue, CancellingTheBuildLogsTheDialogOrTheConfirmationOnce) {
    BuildOptionsDialog* d = open_build(false);
    ASSERT_NE(d, nullptr);
    QPointer<QQuickWindow> w = d->window();
    press(w, "cancelButton");
    EXPECT_TRUE(w.isNull() || !w->isVisible());
    EXPECT_FALSE(main().dialog_open());
    // Cancelling the dialog saves nothing, unlike accepting it and then declining the
    // confirmation, as the end of this test shows.
    EXPECT_EQ(saved(BUILD_OPTIONS_SETTINGS_KEY), "<none>");
    EXPECT_EQ(confirm_window(), nullptr);
    // Under the label of the command that opens the dialog.
    EXPECT_EQ(log_count("⛏ «Виньетки»: отменено пользователем."), 1);
    // The start-up lines may still arrive; none of them is about a build.
    for (const auto& line : log_lines()) {
        // "Собрать" begins the confirmation's label, so finding it here would mean that the
        // confirmation logged something too.
        EXPECT_EQ(line.find("Собрать"), std::string::npos) << line;
    }

    d = open_build(false);
    ASSERT_NE(d, nullptr);
    press(d->window(), "buildButton");
    answer(false);
    EXPECT_EQ(log_count("⛏ «Собрать виньетки»: отменено пользователем."), 1);
    // The accepted dialog went without a cancellation of its own.
    EXPECT_EQ(log_count("⛏ «Виньетки»: отменено пользователем."), 1);
    // Declining leaves the operation built but not run, while the options from the accepted dialog
    // stay saved.
    EXPECT_TRUE(started->empty());
    EXPECT_NE(saved(BUILD_OPTIONS_SETTINGS_KEY), "<none>");
}

}  // namespace
