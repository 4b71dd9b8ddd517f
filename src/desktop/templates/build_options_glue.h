// The shell side of the build options dialog: opening it in the mode of its command (vignettes
// or teachers' spreads) filled from the saved options, and its build request (save, make the
// job's options, confirm, start the build). UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include "desktop/shell/shell_context.h"
#include "desktop/templates/build_options_dialog.h"
#include "desktop/templates/build_options_values.h"
#include "ops/engine/op_task.h"

class QQmlEngine;

namespace kev::desktop::templates {

// Makes the operation for a confirmed build; tests replace it to see what would be sent.
using BuildTaskMaker = std::function<ops::OpTask(nlohmann::json options, bool for_teachers)>;

// What one window's build handler holds from the moment the window opened.
struct BuildOptionsContext {
    shell::ShellWeak shell;
    std::filesystem::path base_folder;
    ops::ActiveOrder order;  // the order active when the window opened
    QPointer<BuildOptionsDialog> dialog;
    std::uint32_t token = 0;  // the window's open-dialog token
    bool for_teachers = false;
    BuildTaskMaker make_task;
};

// Creates the window (it holds the dialog object); stops the program with "окно настроек
// сборки" on failure.
BuildOptionsDialog* create_build_options_dialog(QQmlEngine& engine);

// The build_vins (for_teachers false) and build_sotrvins commands. Returns the dialog, shown.
BuildOptionsDialog* open_build_options_dialog(shell::ShellContext& ctx,
                                              const ops::ActiveOrder& order, bool for_teachers,
                                              BuildTaskMaker make_task = {});

// The build callback's arguments, in the callback's order, each taken into the field of its
// own name (a flag is set for any value other than 0).
BuildOptionsValues build_options_request(int ai_face, const QString& mult, int portrait_books,
                                         const QString& mask);

// Saves the options, makes the job's options, retires the window and asks for confirmation;
// "Выполнить" starts the build. Rejects nothing.
void handle_build_options(const BuildOptionsContext& context, const BuildOptionsValues& values);

}  // namespace kev::desktop::templates
