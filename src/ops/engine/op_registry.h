// The operation registry: one row per operation, read by the command line (`op <word>` or a
// command of its own) and by the desktop (a command descriptor names the row's word).
//
// Adding an operation:
//   - built:     a body `void my_op(OpContext&)`, or a plain operation
//                `void my_op(api::ApiClient&, const ActiveOrder&, const OpSender&)` wrapped as
//                `plain_op<my_op>`, and one row in ops/registry/operations.cpp:
//                    {.word = "myword", .body = plain_op<my_op>, .step = "Мой шаг"},
//   - not built: one row without a body; running it reports
//                "Команда «myword» в этой версии ещё не доступна." and the desktop shows its
//                command disabled as unfinished:
//                    {.word = "myword", .step = "Мой шаг"},
//   - `.step` is the step's Russian name, the one title both front ends show for it;
//   - `.front` says which front ends reach it: `op <word>` (the default), a command-line
//     command of its own named in `.cli_command`, or the desktop only;
//   - a row works in the order folder unless `.in_order_folder = false`: its body, its desktop
//     task and the desktop's click on its command refuse once the folder is gone;
//   - `.desktop_task` makes the desktop's task when it must not simply run the body under
//     the client lock (a job that takes no lock, say); `.window` marks a desktop row whose
//     window starts a task of its own, so it needs no body here.
// A body reports through ctx.sender only and ends with exactly one Done.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "api/records.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"
#include "ops/engine/op_task.h"

namespace kev::ops {

// What one run of an operation gets; the caller holds the client for the whole run.
struct OpContext {
    api::ApiClient& client;
    const ActiveOrder& order;
    const OpSender& sender;
    // The command line's argument after the word, or the desktop's choice; empty when none.
    std::string arg;
    // The teachers' catalog folder (setting cat_sotr_path), when one is set.
    std::optional<std::filesystem::path> catalog_dir;
    std::filesystem::path base_dir;
    // The order's record, for the operations that need more of it than its id (the refill).
    std::optional<api::Album> album{};
};

using OpBody = void (*)(OpContext&);

// What the desktop hands over when it starts a row's task; the task gets the order and the
// sender from the shell's operation start.
struct DesktopRun {
    api::SharedApiClient client{};
    std::string arg{};
    std::optional<std::filesystem::path> catalog_dir{};
    std::filesystem::path base_dir{};
    std::optional<api::Album> album{};
};
using DesktopTaskFn = OpTask (*)(const DesktopRun&);

// Which front ends reach a row.
enum class OpFront : unsigned char {
    CliOp,       // the command line's `op <word>`, and the desktop
    CliCommand,  // a command-line command of its own (`cli_command`), and the desktop
    Desktop,     // the desktop only
};

struct OpRow {
    std::string_view word;
    OpBody body = nullptr;  // none: not part of this build
    OpFront front = OpFront::CliOp;
    std::string_view cli_command{};  // with CliCommand: the command line's word
    // The desktop's task, when it is not the body run under the client lock.
    DesktopTaskFn desktop_task = nullptr;
    bool window = false;  // the desktop's window starts the work with a task of its own
    // The row works in the active order's folder: it refuses before anything of it runs, on
    // every front end, once that folder or its album.info is gone. The teachers' catalog rows
    // work in the catalog's folder instead.
    bool in_order_folder = true;
    // The step's Russian name, as the window's log and the command line name it when it fails
    // with an error that begins with a word of the program's own ("copyfilessotr: …"); the
    // desktop's confirm dialog and window take their title from here too.
    std::string_view step{};
};

// Adapts an operation of the plain shape to a registry body.
template <void (*Fn)(api::ApiClient&, const ActiveOrder&, const OpSender&)>
void plain_op(OpContext& ctx) {
    Fn(ctx.client, ctx.order, ctx.sender);
}

class OpRegistry {
  public:
    constexpr explicit OpRegistry(std::span<const OpRow> rows) : rows_(rows) {}

    // Every row in table order (a test's table may start from the program's own).
    std::span<const OpRow> rows() const { return rows_; }
    // The row of a word, or null.
    const OpRow* find(std::string_view word) const;
    // True when the word has a row with a body, or a row its window runs.
    bool built(std::string_view word) const;
    // The command line's `op` words in table order.
    std::vector<std::string> cli_words() const;
    // The row of a command-line command of its own, or null.
    const OpRow* find_cli_command(std::string_view command) const;
    // The step name of a word's row; empty for a word without a row.
    std::string_view step(std::string_view word) const;
    // Runs the word's body; a row without a body ends with the unavailable text. The word
    // must have a row. A row that works in the order folder ends with the refusal of
    // refusal_before_run instead, and its body never starts.
    void run(std::string_view word, OpContext& ctx) const;
    // The desktop's task of a word: the row's own maker, else a task that holds the client
    // lock for the whole run of the body, so two such operations never run side by side.
    // Either refuses as run does when it starts, on its worker.
    OpTask desktop_task(std::string_view word, DesktopRun run) const;
    // Why the word may not start on this order now: its row works in the order folder and
    // the folder or its album.info is gone. Nothing when it may.
    std::optional<std::string> refusal_before_run(std::string_view word,
                                                  const ActiveOrder& order) const;

  private:
    std::span<const OpRow> rows_;
};

// The error of an operation that needs the teachers' catalog folder when none is set.
inline constexpr const char* NO_CATALOG_FOLDER_TEXT =
    "Каталог учителей не указан (в окне — команда «Где каталог учителей»).";

// The error text of an operation that is not part of this build.
std::string op_unavailable_text(std::string_view word);

}  // namespace kev::ops
