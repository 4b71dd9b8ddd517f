#include "cli/receive_loop.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace kev::cli {

namespace {

// Lines wait here while more messages are queued and go out together before the loop waits
// again: written one by one, the progress lines of a large catalog's restore were 18,000
// writes. The lines keep their order, also between the two streams.
class LineBatch {
  public:
    void add(std::ostream& to, std::string_view line) {
        if (to_ != &to || text_.size() >= FLUSH_AT)
            flush();
        to_ = &to;
        text_.append(line);
        text_ += '\n';
    }
    void flush() {
        if (to_ != nullptr && !text_.empty())
            *to_ << text_ << std::flush;
        text_.clear();
    }

  private:
    static constexpr std::size_t FLUSH_AT = 64 * 1024;
    std::ostream* to_ = nullptr;
    std::string text_;
};

// Holds back the progress values that come sooner than the pace allows; the newest one held
// back goes out when the operation ends.
class ProgressGate {
  public:
    explicit ProgressGate(const ProgressPace& pace) : pace_(pace) {}

    // The line to show now, if any.
    std::optional<std::string> take(std::uint64_t done, std::uint64_t total) {
        held_ = {done, total};
        if (shown_ && pace_.now() - last_ < pace_.period)
            return std::nullopt;
        return take_held();
    }
    // How long the value held back still waits for its turn; nothing when none is held.
    std::optional<std::chrono::milliseconds> due_in() const {
        if (!held_)
            return std::nullopt;
        const auto left = pace_.period - (pace_.now() - last_);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left);
        return std::max(wait, std::chrono::milliseconds(1));
    }
    // The value held back, when it is a finished count: it is shown before the line that
    // follows it (often the step's summary). Held back otherwise.
    std::optional<std::string> take_finished() {
        if (!held_ || held_->first != held_->second)
            return std::nullopt;
        return take_held();
    }
    std::optional<std::string> take_held() {
        if (!held_)
            return std::nullopt;
        const auto [done, total] = *held_;
        held_.reset();
        shown_ = true;
        last_ = pace_.now();
        return text(done, total);
    }

  private:
    static std::string text(std::uint64_t done, std::uint64_t total) {
        return fmt::format("прогресс: {}/{}", done, total);
    }
    const ProgressPace& pace_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
    std::optional<std::pair<std::uint64_t, std::uint64_t>> held_;
};

}  // namespace

CliResult receive_op_result(ops::OpReceiver& receiver, std::ostream& out, std::ostream& err,
                            const ProgressPace& pace) {
    CliResult result = fail(Error(NO_RESULT_TEXT));
    LineBatch lines;
    ProgressGate progress(pace);
    const auto add_progress = [&](std::optional<std::string> line) {
        if (line)
            lines.add(err, *line);
    };
    for (;;) {
        std::optional<ops::OpMessage> message = receiver.try_recv();
        // While the operation is quiet, a value held back is shown once its time has come.
        while (!message) {
            lines.flush();
            const auto due = progress.due_in();
            if (!due) {
                message = receiver.recv();
                break;
            }
            message = receiver.recv_for(*due);
            if (message || receiver.closed())
                break;
            add_progress(progress.take_held());
        }
        if (!message)
            break;
        std::visit(
            [&](auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, ops::DoneOk>) {
                    add_progress(progress.take_held());
                    result = std::move(m.text);
                } else if constexpr (std::is_same_v<M, ops::DoneErr>) {
                    add_progress(progress.take_held());
                    result = fail(Error(std::move(m.text)));
                } else if constexpr (std::is_same_v<M, ops::LogMsg>) {
                    add_progress(progress.take_finished());
                    lines.add(out, m.text);
                } else if constexpr (std::is_same_v<M, ops::StatusMsg>) {
                    add_progress(progress.take_finished());
                    lines.add(err, m.text);
                } else {
                    add_progress(progress.take(m.done, m.total));
                }
            },
            *message);
    }
    add_progress(progress.take_held());
    lines.flush();
    return result;
}

}  // namespace kev::cli
