/*
 * Gathers what an operation needs, such as the catalog folder, the order and the album, then runs
 * it on a worker thread while the calling thread prints its messages. Missing settings or a wrong
 * order id are reported before any worker starts. The client moves from the context into the
 * worker, so a command must finish its own requests first and can start only one run. The WebP
 * conversion is the exception and runs directly on the calling thread.
 */
#include "cli/worker_commands.h"

#include <fmt/format.h>

#include "api/state_files.h"
#include "cli/cli_active_order.h"
#include "cli/order_id.h"
#include "cli/receive_loop.h"
#include "cli/run_cli_op.h"
#include "ops/photos/webp_to_jpeg.h"
#include "ops/registry/operations.h"

namespace kev::cli {

namespace {

// Shared by the catalog commands, which cannot work without this folder. cmd_op reads the same
// setting itself because there it may be absent.
Result<std::filesystem::path> catalog_folder(const std::filesystem::path& base_dir) {
    auto folder = api::settings_get(base_dir, "cat_sotr_path");
    if (!folder)
        return fail(Error(ops::NO_CATALOG_FOLDER_TEXT));
    return std::filesystem::path(*folder);
}

// What a catalog command hands to its registry row.
struct CatalogRun {
    ops::ActiveOrder order;  // album id 0: no active order
    std::filesystem::path catalog;
    std::string arg{};
    // Filled only by catalog-refill, which has already looked the album up; the other catalog
    // commands leave it empty.
    std::optional<api::Album> album{};
};

// Runs the registry row of a command of its own (ctx.args[0]) on the worker.
CliResult run_command_row(CommandContext& ctx, CatalogRun run) {
    const ops::OpRow* row = ops::operations().find_cli_command(ctx.args[0]);
    if (row == nullptr)
        return fail(Error(ops::op_unavailable_text(ctx.args[0])));
    // The lambda owns the client, run and base_dir, so everything put into the operation's context
    // lives until the operation has returned, whatever the caller's variables do.
    return run_on_worker(
        [client = std::move(ctx.client), word = row->word, run = std::move(run),
         base_dir = ctx.base_dir](ops::OpSender sender) mutable {
            ops::OpContext op{*client,     run.order, sender,   run.arg,
                              run.catalog, base_dir,  run.album};
            ops::operations().run(word, op);
            // Gone before the sender: the channel closes only once the client is dropped.
            client.reset();
        },
        ctx.out, ctx.err);
}

// NotOnPage lets the search go on to the next page; Stop means the page request failed and ends
// the search.
enum class PageSearch { Found, NotOnPage, Stop };

PageSearch find_album_on_page(const api::ApiClient& client, std::uint32_t page, std::uint64_t id,
                              api::Album& found) {
    auto list = client.albums(page);
    if (!list)
        return PageSearch::Stop;
    for (auto& a : *list) {
        if (a.id == id) {
            found = std::move(a);
            return PageSearch::Found;
        }
    }
    return PageSearch::NotOnPage;
}

}  // namespace

namespace {
constexpr const char* NO_NEW_AI_RESULTS_TEXT = "Новых обработанных фото на сервере нет.";
}  // namespace

// An active order is required here, and its error is returned before the client is moved. The word
// is not checked at this point: run_cli_op does that on the worker and reports an unknown one as
// the result.
CliResult cmd_op(CommandContext& ctx) {
    auto order = cli_active_order(ctx.base_dir);
    if (!order)
        return fail(std::move(order).error());

    std::optional<std::filesystem::path> cat_sotr_path;
    if (auto cat = api::settings_get(ctx.base_dir, "cat_sotr_path"))
        cat_sotr_path = *cat;

    // ctx.args[1] is copied into the lambda, not moved, because it is read again after the run.
    // ctx.arg(2) gives an empty text when no further argument was typed.
    auto result = run_on_worker(
        [client = std::move(ctx.client), word = ctx.args[1], order = std::move(order).value(),
         base_dir = ctx.base_dir, arg = ctx.arg(2),
         cat_sotr_path = std::move(cat_sotr_path)](ops::OpSender sender) mutable {
            run_cli_op(CliOpRequest{
                .sender = std::move(sender),
                .client = std::move(client),
                .word = std::move(word),
                .order = std::move(order),
                .base_dir = std::move(base_dir),
                .arg = std::move(arg),
                .cat_sotr_path = std::move(cat_sotr_path),
            });
        },
        ctx.out, ctx.err);
    // The download ends without a text when the server holds nothing new: a terminal gets
    // the line the window's log does without.
    if (result && result->empty() && ctx.args[1] == "aidownload")
        return std::string(NO_NEW_AI_RESULTS_TEXT);
    return result;
}

// Merging is the default, and only the exact word --over changes it. The operation receives the
// choice as its argument: empty for merging, "over" for rebuilding.
CliResult cmd_catalog_restore(CommandContext& ctx) {
    bool merge = true;
    for (std::size_t i = 1; i < ctx.args.size(); ++i) {
        if (ctx.args[i] == "--over")
            merge = false;
    }
    auto catalog = catalog_folder(ctx.base_dir);
    if (!catalog)
        return fail(std::move(catalog).error());
    return run_command_row(
        ctx, {.order = {}, .catalog = std::move(catalog).value(), .arg = merge ? "" : "over"});
}

CliResult cmd_catalog_sync(CommandContext& ctx) {
    auto catalog = catalog_folder(ctx.base_dir);
    if (!catalog)
        return fail(std::move(catalog).error());
    // Without a usable active order the synchronisation still runs, only without its quotas.
    ops::ActiveOrder order;
    if (auto active = cli_active_order(ctx.base_dir))
        order = std::move(active).value();
    return run_command_row(ctx, {.order = std::move(order), .catalog = std::move(catalog).value()});
}

// Settles the id, the order folder, the album and the catalog folder in that order, each failure
// returning at once. The album search needs ctx.client, so it has to come before run_command_row,
// which moves the client away.
CliResult cmd_catalog_refill(CommandContext& ctx) {
    auto id = parse_order_id(ctx.args[1]);
    if (!id)
        return fail(std::move(id).error());

    std::optional<std::filesystem::path> order_folder;
    // The shortest form with the option has four arguments, the word and the id included. The
    // value after the option is skipped by the extra step, and a repeated option replaces the
    // earlier folder.
    if (ctx.args.size() >= 4) {
        for (std::size_t i = 2; i < ctx.args.size(); ++i) {
            if (ctx.args[i] == "--album-root" && i + 1 < ctx.args.size()) {
                order_folder = ctx.args[i + 1];
                ++i;
            }
        }
    }
    if (!order_folder) {
        auto order = cli_active_order(ctx.base_dir);
        if (!order)
            return fail(std::move(order).error());
        // The active order's folder may stand in only for its own id; otherwise the catalog would
        // be filled from one order's folder under another order's number.
        if (order->album_id != *id) {
            return fail(Error(
                fmt::format("заказ №{} не активен — укажите --album-root <папка заказа>", *id)));
        }
        order_folder = order->folder;
    }

    std::optional<api::Album> album;
    // Makes one request per page and ends at the first match, at a failed request or after
    // MAX_ORDER_PAGES pages. An order listed further down therefore ends in the not-found error
    // below.
    for (std::uint32_t page = 1; page <= MAX_ORDER_PAGES && !album; ++page) {
        api::Album found;
        const PageSearch outcome = find_album_on_page(*ctx.client, page, *id, found);
        if (outcome == PageSearch::Stop)
            break;
        if (outcome == PageSearch::Found)
            album = std::move(found);
    }
    if (!album)
        return fail(Error(fmt::format("заказ №{} не найден среди ваших заказов", *id)));

    auto catalog = catalog_folder(ctx.base_dir);
    if (!catalog)
        return fail(std::move(catalog).error());
    // Copied out first because the call below moves album into the run, while the order needs the
    // id as well.
    const std::uint64_t album_id = album->id;
    return run_command_row(ctx, {.order = {std::move(*order_folder), album_id},
                                 .catalog = std::move(catalog).value(),
                                 .album = std::move(album)});
}

// Uses neither the client nor any setting, so it works without an active order or a catalog
// folder.
CliResult cmd_webp2jpg(CommandContext& ctx) {
    const std::string& src = ctx.args[1];
    const std::string& dst = ctx.args[2];
    if (auto converted = ops::photos::webp_to_jpeg(src, dst); !converted) {
        return fail(std::move(converted).error());
    }
    return fmt::format("{} → {}", src, dst);
}

}  // namespace kev::cli
