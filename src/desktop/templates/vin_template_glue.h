// The shell side of the vignette template dialog: opening it filled from the saved options,
// and its create request (save, check, confirm, start the job). UI thread only.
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
#include "desktop/templates/vin_template_dialog.h"
#include "desktop/templates/vin_template_values.h"
#include "ops/engine/op_task.h"

class QQmlEngine;

namespace kev::desktop::templates {

// Makes the operation for an accepted request; tests replace it to see what would be sent.
using VinTemplateTaskMaker =
    std::function<ops::OpTask(nlohmann::json body, std::optional<std::string> token)>;

// What one dialog's create handler holds from the moment the dialog opened.
struct VinTemplateContext {
    shell::ShellWeak shell;
    std::filesystem::path base_folder;
    ops::ActiveOrder order;  // the order active when the dialog opened
    QPointer<VinTemplateDialog> dialog;
    std::uint32_t token = 0;  // the dialog's open-dialog token
    VinTemplateTaskMaker make_task;
};

// Creates the dialog (its window holds it); stops the program with "окно шаблона виньеток"
// on failure.
VinTemplateDialog* create_vin_template_dialog(QQmlEngine& engine);

// The tmpl_vin command, with the operation maker given (the default sends the job through
// the job runner). Returns the dialog, shown.
VinTemplateDialog* open_vin_template_dialog(shell::ShellContext& ctx, const ops::ActiveOrder& order,
                                            VinTemplateTaskMaker make_task = {});

// The create_template callback's arguments, in the callback's order, each taken into the
// field of its own name.
VinTemplateValues vin_template_request(int format, int aspect, const QString& border, int caption,
                                       const QString& color, int cols, bool klass, int rows,
                                       int side, int tb, int type, int view);

// Saves the options, checks them (errors go to the dialog's error line and the dialog stays),
// then retires the dialog and asks for confirmation; "Выполнить" starts the job.
void handle_vin_template_create(const VinTemplateContext& context, const VinTemplateValues& values);

}  // namespace kev::desktop::templates
