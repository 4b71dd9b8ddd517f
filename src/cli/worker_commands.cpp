#include "cli/worker_commands.h"

#include <fmt/format.h>

#include "api/state_files.h"
#include "cli/cli_active_order.h"
#include "cli/order_id.h"
#include "cli/receive_loop.h"
#include "cli/run_cli_op.h"
#include "ops/catalog/catalog_operations.h"
#include "ops/engine/op_registry.h"
#include "ops/photos/webp_to_jpeg.h"

namespace kev::cli {

namespace {

Result<std::filesystem::path> catalog_folder(const std::filesystem::path& base_dir) {
    auto folder = api::settings_get(base_dir, "cat_sotr_path");
    if (!folder)
        return fail(Error(ops::NO_CATALOG_FOLDER_TEXT));
    return std::filesystem::path(*folder);
}

// Runs a catalog operation on the worker; its returned result becomes the one Done.
template <class Op>
CliResult run_catalog_operation(CommandContext& ctx, Op op) {
    return run_on_worker(
        [client = std::move(ctx.client), op = std::move(op)](ops::OpSender sender) mutable {
            ops::catalog::CatalogResult result = op(*client, sender);
            client.reset();
            if (result) {
                sender.done_ok(std::move(result).value());
            } else {
                sender.done_err(std::move(result).error());
            }
        },
        ctx.out, ctx.err);
}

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

CliResult cmd_op(CommandContext& ctx) {
    auto order = cli_active_order(ctx.base_dir);
    if (!order)
        return fail(std::move(order).error());

    std::optional<std::filesystem::path> cat_sotr_path;
    if (auto cat = api::settings_get(ctx.base_dir, "cat_sotr_path"))
        cat_sotr_path = *cat;

    return run_on_worker(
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
}

CliResult cmd_catalog_restore(CommandContext& ctx) {
    bool merge = true;
    for (std::size_t i = 1; i < ctx.args.size(); ++i) {
        if (ctx.args[i] == "--over")
            merge = false;
    }
    auto catalog = catalog_folder(ctx.base_dir);
    if (!catalog)
        return fail(std::move(catalog).error());
    return run_catalog_operation(ctx, [catalog = std::move(catalog).value(), merge](
                                          api::ApiClient& client, const ops::OpSender& sender) {
        return ops::catalog::run_restore_catalog(client, catalog, merge, sender);
    });
}

CliResult cmd_catalog_sync(CommandContext& ctx) {
    auto catalog = catalog_folder(ctx.base_dir);
    if (!catalog)
        return fail(std::move(catalog).error());
    // Without a usable active order the synchronisation still runs, only without its quotas.
    std::optional<std::uint64_t> album_id;
    if (auto order = cli_active_order(ctx.base_dir))
        album_id = order->album_id;
    return run_catalog_operation(ctx, [catalog = std::move(catalog).value(), album_id](
                                          api::ApiClient& client, const ops::OpSender& sender) {
        return ops::catalog::run_sync_catalog(client, catalog, album_id, sender);
    });
}

CliResult cmd_catalog_refill(CommandContext& ctx) {
    auto id = parse_order_id(ctx.args[1]);
    if (!id)
        return fail(std::move(id).error());

    std::optional<std::filesystem::path> order_folder;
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
        if (order->album_id != *id) {
            return fail(Error(
                fmt::format("заказ №{} не активен — укажите --album-root <папка заказа>", *id)));
        }
        order_folder = order->folder;
    }

    std::optional<api::Album> album;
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
    return run_catalog_operation(
        ctx,
        [catalog = std::move(catalog).value(), album = std::move(*album),
         folder = std::move(*order_folder)](api::ApiClient& client, const ops::OpSender& sender) {
            return ops::catalog::run_refill_catalog(client, catalog, album, folder, sender);
        });
}

CliResult cmd_webp2jpg(CommandContext& ctx) {
    const std::string& src = ctx.args[1];
    const std::string& dst = ctx.args[2];
    if (auto converted = ops::photos::webp_to_jpeg(src, dst); !converted) {
        return fail(std::move(converted).error());
    }
    return fmt::format("{} → {}", src, dst);
}

}  // namespace kev::cli
