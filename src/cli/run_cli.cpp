/*
 * Picks a command from a table by the first argument and the argument count, runs it with a
 * context built for that call, and turns its result into printed text and an exit status. Both
 * streams are wrapped before the command starts, so its own output and the final line take the
 * same route to the terminal. An unknown word and a wrong number of arguments end alike, as an
 * error that carries the help text.
 */
#include "cli/run_cli.h"

#include <cstddef>
#include <exception>
#include <iostream>
#include <limits>

#include <fmt/format.h>

#include "cli/account_commands.h"
#include "cli/cli_help.h"
#include "cli/shown_output.h"
#include "cli/step_names.h"
#include "cli/worker_commands.h"

namespace kev::cli {

namespace {

constexpr std::size_t ANY_COUNT = std::numeric_limits<std::size_t>::max();

struct CommandEntry {
    const char* word;
    std::size_t min_count;  // arguments including the word
    std::size_t max_count;
    CliResult (*run)(CommandContext&);
};

// The minimums let commands index ctx.args without checking: cmd_op reads args[1] and has minimum
// 2, cmd_webp2jpg reads args[2] and has minimum 3. Lowering one here needs a check added there.
constexpr CommandEntry COMMANDS[] = {
    {"login", 3, 3, cmd_login},
    {"logout", 1, ANY_COUNT, cmd_logout},
    {"status", 1, ANY_COUNT, cmd_status},
    {"albums", 1, ANY_COUNT, cmd_albums},
    {"init", 3, 3, cmd_init},
    {"activate", 2, 2, cmd_activate},
    {"api", 3, ANY_COUNT, cmd_api},
    {"codes", 1, ANY_COUNT, cmd_codes},
    {"op", 2, ANY_COUNT, cmd_op},
    {"catalog-restore", 1, 3, cmd_catalog_restore},
    {"catalog-sync", 1, ANY_COUNT, cmd_catalog_sync},
    {"catalog-refill", 2, ANY_COUNT, cmd_catalog_refill},
    {"webp2jpg", 3, 3, cmd_webp2jpg},
};

const CommandEntry* find_command(const std::vector<std::string>& args) {
    if (args.empty())
        return nullptr;
    for (const auto& c : COMMANDS) {
        if (args[0] == c.word) {
            const bool fits = args.size() >= c.min_count && args.size() <= c.max_count;
            return fits ? &c : nullptr;
        }
    }
    return nullptr;
}

CliResult run_command(const std::vector<std::string>& arguments,
                      const std::filesystem::path& base_dir, std::ostream& out, std::ostream& err) {
    try {
        // Built inside the try so that an exception thrown while creating the client also becomes
        // an error result. This happens before the lookup, so the client is created even when only
        // the help text follows.
        CommandContext ctx{arguments, base_dir, api::ApiClient::create(base_dir), out, err};
        const CommandEntry* command = find_command(arguments);
        if (!command)
            return fail(Error(std::string(CLI_HELP)));
        return command->run(ctx);
    } catch (const std::exception& e) {
        // Modules report failures as values; this only keeps a stray one from aborting.
        return fail(Error(fmt::format("Внутренняя ошибка: {}", e.what())));
    }
}

}  // namespace

int run_cli(const std::vector<std::string>& arguments, const std::filesystem::path& base_dir) {
    return run_cli(arguments, base_dir, std::cout, std::cerr);
}

int run_cli(const std::vector<std::string>& arguments, const std::filesystem::path& base_dir,
            std::ostream& raw_out, std::ostream& raw_err) {
    // Text that a command leaves without a line feed stays in these wrappers until the flush after
    // the result.
    ShownOutput out(raw_out);
    ShownOutput err(raw_err);
    CliResult result = run_command(arguments, base_dir, out, err);
    if (result) {
        out << result.value() << '\n' << std::flush;
        return 0;
    }
    err << "ОШИБКА: " << cli_error_text(arguments, result.error().top()) << '\n' << std::flush;
    return result.error().is_api() ? 2 : 1;
}

}  // namespace kev::cli
