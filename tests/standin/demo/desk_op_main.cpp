// kevrolin-demo-desk-op: runs one operation word the way the desktop's command runs it, the
// desktop-only words too (prepare, upload, copychildren), so that a headless test can walk the
// steps that only the desktop offers.
//
//   kevrolin-demo-desk-op BASE WORD [ARG]
//
// BASE is the program's base folder (kevrolin.json, token.dat, setup.dat with active_dir and
// cat_sotr_path). Prints like the command line's `op`: Log lines on standard output, Status and
// progress on standard error, then the result; exits with 0 on success, 1 otherwise.
// tmplalbum [PAGES] sends the album template job as the dialog's «Создать шаблон» does, with
// the body the dialog makes of its initial values (a standard album) for that many pages.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "api/state_files.h"
#include "cli/cli_active_order.h"
#include "cli/receive_loop.h"
#include "ops/engine/op_registry.h"
#include "ops/layouts/job_runner.h"
#include "ops/registry/operations.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: kevrolin-demo-desk-op BASE WORD [ARG]\n";
        return 2;
    }
    const std::filesystem::path base = argv[1];
    const std::string word = argv[2];
    const std::string arg = argc == 4 ? argv[3] : "";
    if (!kev::ops::operations().find(word)) {
        std::cerr << "no such operation word: " << word << "\n";
        return 2;
    }
    auto order = kev::cli::cli_active_order(base);
    if (!order) {
        std::cerr << "ОШИБКА: " << order.error().top() << "\n";
        return 1;
    }
    std::optional<std::filesystem::path> catalog_dir;
    if (auto cat = kev::api::settings_get(base, "cat_sotr_path"))
        catalog_dir = *cat;
    auto client = kev::api::ApiClient::create(base);
    auto result = kev::cli::run_on_worker(
        [&](kev::ops::OpSender sender) {
            if (word == "tmplalbum") {
                const nlohmann::json body = {{"album_type", "standard"},
                                             {"common_photo_page", 5},
                                             {"cover_photos", 1},
                                             {"job", "make_album_template"},
                                             {"pages", arg.empty() ? 30 : std::stoi(arg)},
                                             {"portrait_cover", 0},
                                             {"stroke_color", {0, 0, 0}},
                                             {"stroke_width_mm", 0.0},
                                             {"teacher_spread", 0},
                                             {"vin_layout", 0}};
                kev::ops::layouts::run_server_job(
                    kev::ops::layouts::JobServer::from_config(client->config()),
                    kev::ops::layouts::JobKind::AlbumTemplate, body, order->folder, sender,
                    client->token(), kev::ops::layouts::TEMPLATE_JOB_PROFILE);
                return;
            }
            kev::ops::OpContext ctx{*client, *order, sender, arg, catalog_dir, base};
            kev::ops::operations().run(word, ctx);
        },
        std::cout, std::cerr);
    if (!result) {
        std::cerr << "ОШИБКА: " << result.error().top() << "\n";
        return 1;
    }
    std::cout << result.value() << "\n";
    return 0;
}
