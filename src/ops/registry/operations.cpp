#include "ops/registry/operations.h"

#include <array>
#include <mutex>

#include "ops/catalog/catalog_operations.h"
#include "ops/files/children_copy.h"
#include "ops/files/selection_layout.h"
#include "ops/files/teacher_copy.h"
#include "ops/files/teacher_portraits.h"
#include "ops/files/upload.h"
#include "ops/layouts/builds.h"
#include "ops/layouts/jpg_export.h"
#include "ops/layouts/layout_upload.h"
#include "ops/layouts/op_tasks.h"
#include "ops/layouts/print_kit.h"
#include "ops/layouts/template_upload.h"
#include "ops/layouts/vin_template_job.h"
#include "ops/photos/prepare_photos.h"
#include "ops/retouch/ai_download.h"
#include "ops/retouch/run.h"
#include "ops/retouch/session.h"

namespace kev::ops {

namespace {

void copysotr(OpContext& ctx) {
    if (!ctx.catalog_dir) {
        ctx.sender.done_err(NO_CATALOG_FOLDER_TEXT);
        return;
    }
    files::prepare_teacher_portraits(ctx.client, ctx.order, *ctx.catalog_dir, ctx.sender);
}

// The desktop's source choice: "jpg" or "raw".
void prepare(OpContext& ctx) {
    photos::prepare_photos(ctx.order.folder, ctx.sender,
                           ctx.arg == "jpg" ? photos::PhotoSource::Jpg : photos::PhotoSource::Raw);
}

layouts::JobServer job_server(const OpContext& ctx) {
    return layouts::JobServer::of_client(ctx.client);
}

// The layout jobs post with the session token of the client that the caller holds.
void buildvins(OpContext& ctx) {
    layouts::build_vignette_layouts(job_server(ctx), layouts::cli_vin_job_options(),
                                    ctx.order.folder, ctx.sender, ctx.client.token());
}
void buildalbums(OpContext& ctx) {
    layouts::build_album_layouts(job_server(ctx), ctx.order.folder, ctx.sender, ctx.client.token());
}
// The desktop's album build takes no client lock: the token is copied when the command is
// confirmed, under the token's own small lock, so the UI thread never waits for an operation
// that holds the client.
OpTask buildalbums_desktop(const DesktopRun& run) {
    return layouts::op_task_build_albums(run.client->client->token_copy());
}
void buildsotrvin(OpContext& ctx) {
    layouts::build_teacher_spread_layouts(ctx.client, layouts::cli_vin_job_options(), ctx.order,
                                          ctx.sender);
}
void tmplvin(OpContext& ctx) {
    layouts::run_server_job(job_server(ctx), layouts::JobKind::VinTemplate,
                            layouts::vin_template_job(ctx.arg), ctx.order.folder, ctx.sender,
                            ctx.client.token());
}

void aidownload(OpContext& ctx) {
    retouch::download_ai_results(ctx.client, ctx.order, ctx.sender);
}

// The command line's retouch: the order becomes the active one for the run, the jobs of an
// earlier session are finished and unsent originals come back before new frames go out.
// The desktop starts its retouch from the retouch window instead.
void retouch_run(OpContext& ctx) {
    CURRENT_ALBUM_ID.store(ctx.order.album_id);
    const auto resumed =
        retouch::open_retouch_session(ctx.client, ctx.base_dir, ctx.order, ctx.sender);
    retouch::run_retouch_op(ctx.client, ctx.order, nullptr, ctx.base_dir, ctx.sender, {}, resumed);
}

void exportjpg(OpContext& ctx) {
    layouts::export_layouts_to_jpg(ctx.client, ctx.order.folder, ctx.base_dir, ctx.sender);
}

void uploadlayouts(OpContext& ctx) {
    layouts::upload_finished_layouts(ctx.client, ctx.order, ctx.sender);
}

void prepareprint(OpContext& ctx) {
    layouts::make_print_kit(ctx.order.folder, ctx.sender);
}

// The desktop's choice: the path of the template file.
void uploadtemplate(OpContext& ctx) {
    layouts::op_task_upload_template(ctx.client, ctx.arg, ctx.order, ctx.sender);
}

// The catalog operations return their result; it becomes the one Done here.
void send_catalog_result(const OpSender& sender, catalog::CatalogResult result) {
    if (result) {
        sender.done_ok(std::move(result).value());
    } else {
        sender.done_err(std::move(result).error());
    }
}

// The argument "over": erase the local manifests and journal and restore afresh; else merge.
void catalogrestore(OpContext& ctx) {
    if (!ctx.catalog_dir) {
        ctx.sender.done_err(NO_CATALOG_FOLDER_TEXT);
        return;
    }
    send_catalog_result(ctx.sender, catalog::run_restore_catalog(ctx.client, *ctx.catalog_dir,
                                                                 ctx.arg != "over", ctx.sender));
}

// An album id of 0 is no active order: the synchronisation then runs without its quotas.
void catalogsync(OpContext& ctx) {
    if (!ctx.catalog_dir) {
        ctx.sender.done_err(NO_CATALOG_FOLDER_TEXT);
        return;
    }
    std::optional<std::uint64_t> album_id;
    if (ctx.order.album_id != 0)
        album_id = ctx.order.album_id;
    send_catalog_result(
        ctx.sender, catalog::run_sync_catalog(ctx.client, *ctx.catalog_dir, album_id, ctx.sender));
}

// The order's record comes with the context: the command line finds it in the account's
// orders, the desktop reads the active order's album.info.
void catalogrefill(OpContext& ctx) {
    if (!ctx.catalog_dir) {
        ctx.sender.done_err(NO_CATALOG_FOLDER_TEXT);
        return;
    }
    if (!ctx.album) {
        ctx.sender.done_err("Нет данных заказа для пополнения каталога.");
        return;
    }
    send_catalog_result(ctx.sender,
                        catalog::run_refill_catalog(ctx.client, *ctx.catalog_dir, *ctx.album,
                                                    ctx.order.folder, ctx.sender));
}

// The desktop's order is the folder of album.info; the refill is given the order's album
// folder, which stays unambiguous even for an order folder that is itself named "album".
OpTask catalogrefill_desktop(const DesktopRun& run) {
    return [run](api::SharedApiClient client, ActiveOrder order, OpSender sender) {
        std::lock_guard lock(client->mutex);
        order.folder /= "album";
        OpContext ctx{*client->client, order,        sender,   run.arg,
                      run.catalog_dir, run.base_dir, run.album};
        catalogrefill(ctx);
    };
}

constexpr OpRow cli_op(std::string_view word, OpBody body, std::string_view step) {
    return OpRow{.word = word, .body = body, .step = step};
}
// The teachers' catalog commands work in the catalog's folder; the refill reads the order's
// portraits from the folder it is given.
constexpr OpRow cli_command(std::string_view word, OpBody body, std::string_view command,
                            std::string_view step) {
    return OpRow{.word = word,
                 .body = body,
                 .front = OpFront::CliCommand,
                 .cli_command = command,
                 .in_order_folder = false,
                 .step = step};
}
constexpr OpRow desktop_only(std::string_view word, OpBody body, std::string_view step) {
    return OpRow{.word = word, .body = body, .front = OpFront::Desktop, .step = step};
}

// The command line lists its `op` words in this order.
constexpr std::array ROWS = {
    cli_op("copyteachers", plain_op<files::copy_teacher_photos>,
           "Копирование выбранных — фото учителей"),
    cli_op("copysort", plain_op<files::copysort_layout>, "Копирование обработанных — фото альбома"),
    cli_op("copysotr", copysotr, "Копирование обработанных — портреты учителей"),
    cli_op("buildvins", buildvins, "Собрать виньетки"),
    OpRow{.word = "buildalbums",
          .body = buildalbums,
          .desktop_task = buildalbums_desktop,
          .step = "Сборка альбомов"},
    cli_op("buildsotrvin", buildsotrvin, "Собрать учительские развороты"),
    cli_op("uploadlayouts", uploadlayouts, "Загрузка макетов на сервер"),
    cli_op("prepareprint", prepareprint, "Подготовка к печати"),
    cli_op("exportjpg", exportjpg, "Экспорт альбомов в JPG"),
    cli_op("tmplvin", tmplvin, "Создание шаблона виньеток"),
    cli_op("aidownload", aidownload, "Скачать обработанные"),
    cli_op("retouch", retouch_run, "AI Ретушь"),
    // Commands of their own on the command line.
    cli_command("catalogrestore", catalogrestore, "catalog-restore",
                "Восстановление каталога с сервера"),
    cli_command("catalogsync", catalogsync, "catalog-sync", "Синхронизация каталога с сервером"),
    OpRow{.word = "catalogrefill",
          .body = catalogrefill,
          .front = OpFront::CliCommand,
          .cli_command = "catalog-refill",
          .desktop_task = catalogrefill_desktop,
          .in_order_folder = false,
          .step = "Пополнение каталога из заказа"},
    // Desktop only.
    desktop_only("prepare", prepare, "Подготовка фото к загрузке"),
    desktop_only("upload", plain_op<files::upload_photos>, "Загрузка фото на сервер"),
    desktop_only("copychildren", plain_op<files::copy_children_photos>,
                 "Копирование выбранных — фото детей"),
    // Its dialog builds the job and starts it (desktop/templates).
    OpRow{.word = "tmplalbum",
          .front = OpFront::Desktop,
          .window = true,
          .step = "Создание шаблона альбома"},
    desktop_only("uploadtemplate", uploadtemplate, "Загрузка шаблона в заказ"),
};

constexpr OpRegistry REGISTRY{ROWS};

}  // namespace

const OpRegistry& operations() {
    return REGISTRY;
}

}  // namespace kev::ops
