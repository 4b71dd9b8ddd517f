/*
 * Opens the vignette template dialog and carries its create request through to a job. Opening
 * registers the window, applies the saved options, connects the create signal and then shows the
 * window. The signal's arguments are packed back into a record and handed to the handler with a
 * context captured at opening time. The handler saves the record, turns it into a job body, closes
 * the dialog and asks for confirmation, passing the finished task along. A body that cannot be
 * built stops this before the dialog closes.
 */
#include "desktop/templates/vin_template_glue.h"

#include <utility>

#include "api/state_files.h"
#include "desktop/commands/command_table.h"
#include "desktop/shell/dialog_views.h"
#include "desktop/shell/qml_window.h"
#include "desktop/templates/dialog_confirm.h"
#include "desktop/templates/dialog_options.h"
#include "desktop/templates/form_window.h"
#include "ops/layouts/op_tasks.h"
#include "ops/registry/operations.h"
#include "util/json.h"

namespace kev::desktop::templates {

using shell::live_main;
using shell::qs;
using shell::ShellContext;
using shell::us;

namespace {

constexpr const char* VIN_CONFIRM_TEXT =
    "Новый шаблон виньеток сохранится в папке заказа и перезапишет прежний.";

}  // namespace

VinTemplateDialog* create_vin_template_dialog(QQmlEngine& engine) {
    return create_form_dialog<VinTemplateDialog>(engine, QStringLiteral("VinTemplateDialog.qml"),
                                                 "окно шаблона виньеток");
}

VinTemplateDialog* open_vin_template_dialog(ShellContext& ctx, const ops::ActiveOrder& order,
                                            VinTemplateTaskMaker make_task) {
    // Without a live main window or an engine there is nothing to attach a dialog to; callers must
    // expect null here.
    if (live_main(ctx) == nullptr || !ctx.engine) {
        return nullptr;
    }
    VinTemplateDialog* dialog = create_vin_template_dialog(*ctx.engine);
    QQuickWindow* window = dialog->window();
    // The token identifies this opening of the dialog; the create handler gives it back to
    // close_dialog together with the window.
    const std::uint32_t token =
        shell::keep_window_and_show(ctx, window, std::string(commands::command_label("tmpl_vin")));
    // Applied before the window is shown, so it appears with the saved choices. With nothing
    // stored, or text that is not JSON, the record's defaults stay.
    if (auto saved = saved_dialog_options(ctx.base_folder, VIN_TEMPLATE_SETTINGS_KEY)) {
        dialog->set_values(vin_template_settings_from_json(*saved));
    }

    // The shell is held weakly and the dialog through a guarded pointer, so this context keeps
    // neither alive; the handler must test both. The order is a copy, so the job goes to the order
    // given at opening even if another becomes active later.
    VinTemplateContext context{
        ctx.weak_from_this(), ctx.base_folder, order, QPointer<VinTemplateDialog>(dialog), token,
        std::move(make_task)};
    // The dialog is also the receiver, so the connection, and the context copied into it, goes
    // away with the dialog.
    QObject::connect(
        dialog, &VinTemplateDialog::create_template, dialog,
        [context](int format, int aspect, const QString& border, int caption, const QString& color,
                  int cols, bool klass, int rows, int side, int tb, int type, int view) {
            handle_vin_template_create(
                context, vin_template_request(format, aspect, border, caption, color, cols, klass,
                                              rows, side, tb, type, view));
        });
    shell::schedule_place_dialog(ctx, window);
    window->show();
    if (!window->isVisible()) {
        shell::fatal_stop("окно шаблона виньеток не показалось");
    }
    return dialog;
}

// Assigns by name because the parameter order differs from the field order; filling the record by
// position would put format into type.
VinTemplateValues vin_template_request(int format, int aspect, const QString& border, int caption,
                                       const QString& color, int cols, bool klass, int rows,
                                       int side, int tb, int type, int view) {
    VinTemplateValues v;
    v.format = format;
    v.aspect = aspect;
    v.border = us(border);
    v.caption = caption;
    v.color = us(color);
    v.cols = cols;
    v.klass = klass;
    v.rows = rows;
    v.side = side;
    v.tb = tb;
    v.type = type;
    v.view = view;
    return v;
}

void handle_vin_template_create(const VinTemplateContext& context,
                                const VinTemplateValues& values) {
    auto ctx = context.shell.lock();
    if (!shell::on_ui_thread() || !ctx || live_main(*ctx) == nullptr) {
        return;
    }
    // Saved before any check, so that a rejected request comes back as it was typed.
    api::settings_set(context.base_folder, VIN_TEMPLATE_SETTINGS_KEY,
                      kev::json::dump_compact(vin_template_settings_json(values)));

    // Built before the dialog is closed, because an error needs the dialog's error line to be
    // shown in.
    auto body = vin_template_job_body(values);
    if (!body) {
        if (context.dialog) {
            context.dialog->set_error_text(qs(body.error()));
        }
        return;
    }
    // The job takes no client lock; the token is copied under the token's own small lock, so
    // an operation holding the client does not freeze the window here.
    std::optional<std::string> token = ctx->client->client->token_copy();

    // The guarded pointer is read once: two reads may differ, as far as the compiler knows.
    auto* dialog = context.dialog.data();
    QQuickWindow* window = dialog != nullptr ? dialog->window() : nullptr;
    // The window is null here if the dialog is already gone; the request still goes on to the
    // confirmation.
    shell::close_dialog(*ctx, window, context.token);

    // An empty maker selects the standard operation. The two take their arguments in opposite
    // order: body then token for the maker, token then body for the standard one.
    ops::OpTask task = context.make_task
                           ? context.make_task(std::move(*body), std::move(token))
                           : ops::layouts::op_task_vin_template(std::move(token), std::move(*body));
    // The task is already complete at this point, with its own body and token, so it needs nothing
    // from the closed dialog.
    confirm_then_start(*ctx, context.order, std::string(ops::operations().step("tmplvin")),
                       VIN_CONFIRM_TEXT, std::move(task));
}

}  // namespace kev::desktop::templates
