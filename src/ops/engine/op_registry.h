// The operation registry: one row per operation word, read by the command line (`op <word>`)
// and by the desktop (a command descriptor names its word).
//
// Adding an operation:
//   - built:     a body `void my_op(OpContext&)`, or a plain operation
//                `void my_op(api::ApiClient&, const ActiveOrder&, const OpSender&)` wrapped as
//                `plain_op<my_op>`, and one row in ops/registry/operations.cpp:
//                    {"myword", plain_op<my_op>},
//   - not built: one row without a body; running it reports
//                "Команда «myword» в этой версии ещё не доступна." and the desktop shows its
//                command disabled as unfinished:
//                    {"myword", nullptr},
//   - a row with `.cli = false` runs from the desktop only and is no `op` word.
// A body reports through ctx.sender only and ends with exactly one Done.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"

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
};

using OpBody = void (*)(OpContext&);

struct OpRow {
    std::string_view word;
    OpBody body = nullptr;  // none: not part of this build
    bool cli = true;        // an `op` word of the command line
};

// Adapts an operation of the plain shape to a registry body.
template <void (*Fn)(api::ApiClient&, const ActiveOrder&, const OpSender&)>
void plain_op(OpContext& ctx) {
    Fn(ctx.client, ctx.order, ctx.sender);
}

class OpRegistry {
  public:
    constexpr explicit OpRegistry(std::span<const OpRow> rows) : rows_(rows) {}

    // The row of a word, or null.
    const OpRow* find(std::string_view word) const;
    // True when the word has a row with a body.
    bool built(std::string_view word) const;
    // The command line's words in table order.
    std::vector<std::string> cli_words() const;
    // Runs the word's body; a row without a body ends with the unavailable text. The word
    // must have a row.
    void run(std::string_view word, OpContext& ctx) const;

  private:
    std::span<const OpRow> rows_;
};

// The error of an operation that needs the teachers' catalog folder when none is set.
inline constexpr const char* NO_CATALOG_FOLDER_TEXT =
    "Каталог учителей не указан (в окне — команда «Где каталог учителей»).";

// The error text of an operation that is not part of this build.
std::string op_unavailable_text(std::string_view word);

}  // namespace kev::ops
