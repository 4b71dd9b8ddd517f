// The shell side of the album template dialog: opening it filled from the saved options, and
// its create request (save, check, confirm, start the job). UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include "desktop/shell/shell_context.h"
#include "desktop/templates/album_template_dialog.h"
#include "desktop/templates/album_template_values.h"
#include "ops/engine/op_task.h"

namespace kev::desktop::templates {

// Makes the operation for an accepted request; tests replace it to see what would be sent.
using AlbumTemplateTaskMaker =
    std::function<ops::OpTask(nlohmann::json body, std::optional<std::string> token)>;

// What one dialog's create handler holds from the moment the dialog opened.
struct AlbumTemplateContext {
    shell::ShellWeak shell;
    std::filesystem::path base_folder;
    ops::ActiveOrder order;  // the order active when the dialog opened
    QPointer<AlbumTemplateDialog> dialog;
    std::uint32_t token = 0;  // the dialog's open-dialog token
    AlbumTemplateTaskMaker make_task;
};

// Creates the dialog (its window holds it); stops the program with "окно шаблона" on failure.
AlbumTemplateDialog* create_album_template_dialog(QQmlEngine& engine);

// The tmpl_album command and the KEVROLIN_TESTWIN=tmpl hook.
void open_album_template_dialog(shell::ShellContext& ctx, const ops::ActiveOrder& order);
// The same with the operation maker given (empty: op_task_album_template). Returns the
// dialog, shown.
AlbumTemplateDialog* open_album_template_dialog(shell::ShellContext& ctx,
                                                const ops::ActiveOrder& order,
                                                AlbumTemplateTaskMaker make_task);

// The create_template callback's arguments, each taken into the field of its own name.
AlbumTemplateValues album_template_request(int type, const QString& border, int children,
                                           const QString& color, int common, int common_n,
                                           int cover, int cover_n, bool left_only, int loc,
                                           int pages, int pages_n, bool papka_cover,
                                           bool papka_spread, int teacher, int teacher_n, int vin);

// Saves the options, checks them (errors go to the dialog's error line and the dialog stays),
// then retires the dialog and asks for confirmation; "Выполнить" starts the job.
void handle_album_template_create(const AlbumTemplateContext& context,
                                  const AlbumTemplateValues& values);

// The session token as the client holds it now, without waiting for an operation that holds
// the client: then the token file, which holds the same session, is read instead.
std::optional<std::string> session_token_now(shell::ShellContext& ctx);

}  // namespace kev::desktop::templates
