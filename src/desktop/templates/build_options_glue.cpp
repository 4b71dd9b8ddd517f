/*
 * Opens the build options window for one of two modes and carries its build request through to the
 * confirm dialog. Opening fills the form and connects its build signal to the handler with a
 * context captured by value. That context fixes the order, folder, mode and window token at
 * opening time, so a later change of the active order does not redirect the build. The handler
 * then saves, derives the job's options, closes the window and asks for confirmation.
 */
#include "desktop/templates/build_options_glue.h"

#include <utility>

#include "api/state_files.h"
#include "desktop/commands/command_table.h"
#include "desktop/shell/dialog_views.h"
#include "desktop/shell/qml_window.h"
#include "desktop/templates/dialog_confirm.h"
#include "desktop/templates/dialog_options.h"
#include "desktop/templates/form_window.h"
#include "ops/layouts/op_tasks.h"
#include "util/json.h"

namespace kev::desktop::templates {

using shell::live_main;
using shell::qs;
using shell::ShellContext;
using shell::us;

BuildOptionsDialog* create_build_options_dialog(QQmlEngine& engine) {
    return create_form_dialog<BuildOptionsDialog>(engine, QStringLiteral("BuildOptionsDialog.qml"),
                                                  "окно настроек сборки");
}

// Returns null, with no window created, when there is no live main window or no QML engine.
// Callers must allow for that.
BuildOptionsDialog* open_build_options_dialog(ShellContext& ctx, const ops::ActiveOrder& order,
                                              bool for_teachers, BuildTaskMaker make_task) {
    if (live_main(ctx) == nullptr || !ctx.engine) {
        return nullptr;
    }
    const BuildMode& mode = build_mode(for_teachers);
    BuildOptionsDialog* dialog = create_build_options_dialog(*ctx.engine);
    QQuickWindow* window = dialog->window();
    // The token must be taken before the context below is built, because the handler later passes
    // it to close_dialog together with the window.
    const std::uint32_t token = shell::keep_window_and_show(
        ctx, window, std::string(commands::command_label(mode.command_id)));
    dialog->set_action_text(qs(mode.action_label()));
    dialog->set_title_text(qs(mode.title));
    // When nothing is saved, or the saved text does not parse, the form keeps its initial values.
    if (auto saved = saved_dialog_options(ctx.base_folder, BUILD_OPTIONS_SETTINGS_KEY)) {
        dialog->set_values(build_options_settings_from_json(*saved));
    }
    dialog->set_hint_text(qs(mode.hint));

    // The shell is held weakly and the dialog through a QPointer, so the connection keeps neither
    // alive and the handler can tell when either is gone.
    BuildOptionsContext context{ctx.weak_from_this(),
                                ctx.base_folder,
                                order,
                                QPointer<BuildOptionsDialog>(dialog),
                                token,
                                for_teachers,
                                std::move(make_task)};
    // The dialog is also the connection's context object, so the connection ends when the dialog
    // is destroyed.
    QObject::connect(
        dialog, &BuildOptionsDialog::build, dialog,
        [context](int ai_face, const QString& mult, int portrait_books, const QString& mask) {
            handle_build_options(context,
                                 build_options_request(ai_face, mult, portrait_books, mask));
        });
    shell::schedule_place_dialog(ctx, window);
    window->show();
    if (!window->isVisible()) {
        shell::fatal_stop("окно настроек сборки не показалось");
    }
    return dialog;
}

BuildOptionsValues build_options_request(int ai_face, const QString& mult, int portrait_books,
                                         const QString& mask) {
    BuildOptionsValues v;
    v.ai_face = ai_face != 0;
    v.mult = us(mult);
    v.portrait_books = portrait_books != 0;
    v.mask = us(mask);
    return v;
}

// A request off the UI thread, or after the shell or main window has gone, is dropped before
// anything is saved.
void handle_build_options(const BuildOptionsContext& context, const BuildOptionsValues& values) {
    auto ctx = context.shell.lock();
    if (!shell::on_ui_thread() || !ctx || live_main(*ctx) == nullptr) {
        return;
    }
    // The options are saved as typed, before the job's limits apply: a multiplier of "9" is saved
    // as "9" though the job receives 2.8. In teachers' mode the mask is still saved, although the
    // job gets an empty one.
    api::settings_set(context.base_folder, BUILD_OPTIONS_SETTINGS_KEY,
                      kev::json::dump_compact(build_options_settings_json(values)));
    nlohmann::json options = vin_job_options(values, context.for_teachers);

    // The guarded pointer is read once: two reads may differ, as far as the compiler knows.
    auto* dialog = context.dialog.data();
    QQuickWindow* window = dialog != nullptr ? dialog->window() : nullptr;
    shell::close_dialog(*ctx, window, context.token);

    const BuildMode& mode = build_mode(context.for_teachers);
    // The task is made now but only handed to the confirm step, which starts it on acceptance. An
    // empty make_task, the default, selects the real build operation.
    ops::OpTask task =
        context.make_task
            ? context.make_task(std::move(options), context.for_teachers)
            : ops::layouts::op_task_build_vins(std::move(options), context.for_teachers);
    confirm_then_start(*ctx, context.order, mode.action_label(), mode.confirm_text,
                       std::move(task));
}

}  // namespace kev::desktop::templates
