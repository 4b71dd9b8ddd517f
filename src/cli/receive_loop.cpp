#include "cli/receive_loop.h"

#include <optional>
#include <type_traits>
#include <variant>

namespace kev::cli {

CliResult receive_op_result(ops::OpReceiver& receiver, std::ostream& out, std::ostream& err) {
    CliResult result = fail(Error(NO_RESULT_TEXT));
    while (std::optional<ops::OpMessage> message = receiver.recv()) {
        std::visit(
            [&](auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, ops::DoneOk>) {
                    result = std::move(m.text);
                } else if constexpr (std::is_same_v<M, ops::DoneErr>) {
                    result = fail(Error(std::move(m.text)));
                } else if constexpr (std::is_same_v<M, ops::LogMsg>) {
                    out << m.text << '\n' << std::flush;
                } else if constexpr (std::is_same_v<M, ops::StatusMsg>) {
                    err << m.text << '\n' << std::flush;
                } else {
                    err << fmt::format("прогресс: {}/{}", m.done, m.total) << '\n' << std::flush;
                }
            },
            *message);
    }
    return result;
}

}  // namespace kev::cli
