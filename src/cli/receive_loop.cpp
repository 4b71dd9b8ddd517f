#include "cli/receive_loop.h"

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

}  // namespace

CliResult receive_op_result(ops::OpReceiver& receiver, std::ostream& out, std::ostream& err) {
    CliResult result = fail(Error(NO_RESULT_TEXT));
    LineBatch lines;
    for (;;) {
        std::optional<ops::OpMessage> message = receiver.try_recv();
        if (!message) {
            lines.flush();
            message = receiver.recv();
            if (!message)
                break;
        }
        std::visit(
            [&](auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, ops::DoneOk>) {
                    result = std::move(m.text);
                } else if constexpr (std::is_same_v<M, ops::DoneErr>) {
                    result = fail(Error(std::move(m.text)));
                } else if constexpr (std::is_same_v<M, ops::LogMsg>) {
                    lines.add(out, m.text);
                } else if constexpr (std::is_same_v<M, ops::StatusMsg>) {
                    lines.add(err, m.text);
                } else {
                    lines.add(err, fmt::format("прогресс: {}/{}", m.done, m.total));
                }
            },
            *message);
    }
    lines.flush();
    return result;
}

}  // namespace kev::cli
