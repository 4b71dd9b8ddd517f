// What a click on a command row does: the row checks (kind, disabled reason, busy queue,
// active order), then the command's first step (confirm-then-run, a choice dialog or a
// folder question). UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell/desk_state.h"

namespace kev::desktop::shell {
struct ShellContext;
}  // namespace kev::desktop::shell

namespace kev::desktop::commands {

// handle_run_command: MainWindow.run_command(index).
void handle_run_command(shell::ShellContext& ctx, const shell::DeskPtr& desk, int index);

// The command queue: true when the index was queued already (nothing changes), else appended.
bool enqueue_command(shell::ShellContext& ctx, int index);

// The confirm dialog's title and text of a confirm-then-run command.
struct ConfirmTexts {
    std::string title;
    std::string text;
};
// For the commands with confirm texts in the table; upload_template takes the chosen path and
// catalog_refill the album id, given as `argument`.
std::optional<ConfirmTexts> confirm_texts(std::string_view id, const std::string& argument = {});

// Commands whose first step and operation exist in this build; the others answer as
// unfinished ("debug").
bool command_wired(const shell::DeskState& desk, std::string_view id);
// The same as a predicate for the availability rules: true for commands not wired.
std::function<bool(std::string_view)> unfinished_commands(const shell::DeskPtr& desk);

// The catalog-restore choice text from the server's counts.
std::string catalog_restore_text(const ops::catalog::CatalogRestoreSummary& summary);

// Confirm, then start the operation; an acceptance while another operation runs waits until
// it has ended.
void confirm_and_run(shell::ShellContext& ctx, const shell::DeskPtr& desk, ops::ActiveOrder folder,
                     const std::string& title, const std::string& text, ops::OpTask task,
                     bool silent = false);

}  // namespace kev::desktop::commands
