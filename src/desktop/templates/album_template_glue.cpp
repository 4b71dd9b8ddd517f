/*
 * Opens the album template form and turns its create signal into an operation awaiting
 * confirmation. Opening registers the window with the shell, fills the form from the saved options
 * and connects the signal before the window is shown. A create request is saved, then checked by
 * building the job body: a failure goes back to the form as text, a success closes the dialog and
 * hands the task on. The context captured at opening joins the two halves, carrying the order, the
 * window's token and a guarded dialog pointer.
 */
#include "desktop/templates/album_template_glue.h"

#include <memory>
#include <mutex>

#include "api/state_files.h"
#include "desktop/commands/command_table.h"
#include "desktop/shell/dialog_views.h"
#include "desktop/shell/qml_window.h"
#include "desktop/templates/album_template_job.h"
#include "desktop/templates/dialog_confirm.h"
#include "desktop/templates/dialog_options.h"
#include "desktop/templates/form_window.h"
#include "ops/registry/operations.h"
#include "util/json.h"

namespace kev::desktop::templates {

using shell::live_main;
using shell::qs;
using shell::ShellContext;
using shell::us;

namespace {

constexpr const char* ALBUM_CONFIRM_TEXT =
    "Новый шаблон альбома сохранится в папке заказа и перезапишет прежний.";

void apply_saved_options(AlbumTemplateDialog& dialog, const std::filesystem::path& base_folder) {
    auto saved = saved_dialog_options(base_folder, ALBUM_TEMPLATE_SETTINGS_KEY);
    if (!saved) {
        return;  // the dialog keeps its initial values, which are the defaults
    }
    dialog.set_values(album_template_settings_from_json(*saved));
}

}  // namespace

AlbumTemplateDialog* create_album_template_dialog(QQmlEngine& engine) {
    return create_form_dialog<AlbumTemplateDialog>(
        engine, QStringLiteral("AlbumTemplateDialog.qml"), "окно шаблона");
}

void open_album_template_dialog(ShellContext& ctx, const ops::ActiveOrder& order) {
    open_album_template_dialog(ctx, order, {});
}

AlbumTemplateDialog* open_album_template_dialog(ShellContext& ctx, const ops::ActiveOrder& order,
                                                AlbumTemplateTaskMaker make_task) {
    // Callers get null when there is no live main window or no engine; nothing has been created by
    // then.
    if (live_main(ctx) == nullptr || !ctx.engine) {
        return nullptr;
    }
    // Used without a null check, because a failed creation stops the program.
    AlbumTemplateDialog* dialog = create_album_template_dialog(*ctx.engine);
    QQuickWindow* window = dialog->window();
    // The token must be obtained before the context below is built: the create handler needs it to
    // close this same dialog.
    const std::uint32_t token = shell::keep_window_and_show(
        ctx, window, std::string(commands::command_label("tmpl_album")));
    // Applied before the window is shown, so it first appears with the saved options in place.
    apply_saved_options(*dialog, ctx.base_folder);

    // The shell is held weakly and the dialog by a guarded pointer, so the connection keeps
    // neither alive and the handler has to check both. The order is a copy: switching the active
    // order while the dialog is open does not redirect its job.
    AlbumTemplateContext context{
        ctx.weak_from_this(), ctx.base_folder, order, QPointer<AlbumTemplateDialog>(dialog), token,
        std::move(make_task)};
    // The dialog is also the connection's context object, so the connection ends when the dialog
    // is destroyed.
    QObject::connect(dialog, &AlbumTemplateDialog::create_template, dialog,
                     [context](int type, const QString& border, int children, const QString& color,
                               int common, int common_n, int cover, int cover_n, bool left_only,
                               int loc, int pages, int pages_n, bool papka_cover, bool papka_spread,
                               int teacher, int teacher_n, int vin) {
                         handle_album_template_create(
                             context, album_template_request(
                                          type, border, children, color, common, common_n, cover,
                                          cover_n, left_only, loc, pages, pages_n, papka_cover,
                                          papka_spread, teacher, teacher_n, vin));
                     });
    shell::schedule_place_dialog(ctx, window);
    window->show();
    // show() reports no failure, so the visibility is asked for afterwards.
    if (!window->isVisible()) {
        shell::fatal_stop("окно шаблона не показалось");
    }
    return dialog;
}

AlbumTemplateValues album_template_request(int type, const QString& border, int children,
                                           const QString& color, int common, int common_n,
                                           int cover, int cover_n, bool left_only, int loc,
                                           int pages, int pages_n, bool papka_cover,
                                           bool papka_spread, int teacher, int teacher_n, int vin) {
    // Filled by field name and not by position, so the order of the fields in the struct does not
    // matter here.
    AlbumTemplateValues v;
    v.type = type;
    v.border = us(border);
    v.children = children;
    v.color = us(color);
    v.common = common;
    v.common_n = common_n;
    v.cover = cover;
    v.cover_n = cover_n;
    v.left_only = left_only;
    v.loc = loc;
    v.pages = pages;
    v.pages_n = pages_n;
    v.papka_cover = papka_cover;
    v.papka_spread = papka_spread;
    v.teacher = teacher;
    v.teacher_n = teacher_n;
    v.vin = vin;
    return v;
}

std::optional<std::string> session_token_now(ShellContext& ctx) {
    if (ctx.client) {
        // The lock is only tried, because an operation may hold the client for long and this runs
        // on the UI thread. When the lock is obtained the client's answer is final, even if it is
        // no token; the file is read only when the mutex is busy or there is no shared client.
        std::unique_lock lock(ctx.client->mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            return ctx.client->client ? ctx.client->client->token() : std::nullopt;
        }
    }
    auto stored = api::read_token_file(ctx.base_folder / "token.dat");
    if (!stored) {
        return std::nullopt;
    }
    return *stored;
}

void handle_album_template_create(const AlbumTemplateContext& context,
                                  const AlbumTemplateValues& values) {
    // The strong pointer keeps the shell context alive until the handler returns.
    auto ctx = context.shell.lock();
    if (!shell::on_ui_thread() || !ctx || live_main(*ctx) == nullptr) {
        return;
    }
    // Saved before any check, so that a rejected request comes back as it was typed.
    api::settings_set(context.base_folder, ALBUM_TEMPLATE_SETTINGS_KEY,
                      kev::json::dump_compact(album_template_settings_json(values)));

    auto body = album_template_job_body(values);
    if (!body) {
        if (context.dialog) {
            context.dialog->set_error_text(qs(body.error()));
        }
        return;
    }
    // Taken before the confirmation, so the task carries the session held when the create button
    // was pressed.
    std::optional<std::string> token = session_token_now(*ctx);

    // The guarded pointer is read once: two reads may differ, as far as the compiler knows.
    auto* dialog = context.dialog.data();
    // If the dialog is already gone, the window is null and close_dialog is given the token with
    // no window.
    QQuickWindow* window = dialog != nullptr ? dialog->window() : nullptr;
    shell::close_dialog(*ctx, window, context.token);

    // Only one branch runs, so body and token are each moved once. The argument orders differ: the
    // maker takes the body first, op_task_album_template the token first.
    ops::OpTask task = context.make_task
                           ? context.make_task(std::move(*body), std::move(token))
                           : op_task_album_template(std::move(token), std::move(*body));
    // Nothing has been started up to here; the task goes along with the order captured at opening.
    confirm_then_start(*ctx, context.order, std::string(ops::operations().step("tmplalbum")),
                       ALBUM_CONFIRM_TEXT, std::move(task));
}

}  // namespace kev::desktop::templates
