#include "ops/layouts/layout_upload.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ops/layouts/counted_texts.h"
#include "ops/layouts/page_order.h"
#include "ops/layouts/payload.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// Entries of to_print that are, or link to, folders, in name-byte order; nothing when the
// folder cannot be listed.
std::vector<fs::path> album_folders(const fs::path& to_print) {
    std::vector<fs::path> out;
    auto entries = fileio::sorted_entries(to_print);
    if (!entries)
        return out;
    for (auto& e : *entries) {
        std::error_code ec;
        if (fs::is_directory(fs::status(e, ec)))
            out.push_back(std::move(e));
    }
    return out;
}

std::string text_or(const std::string& bytes, const char* fallback) {
    if (bytes.empty() || !kev::json::is_valid_utf8(bytes))
        return fallback;
    return bytes;
}

// The page's stem as in the page-number rule, with ".webp" after it.
std::string page_name(const fs::path& page) {
    const std::string name = page.filename().string();
    const auto dot = name.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    return text_or(stem, "page") + ".webp";
}

bool holds_ok(const nlohmann::json& reply) {
    return reply.is_array() && std::any_of(reply.begin(), reply.end(), [](const nlohmann::json& e) {
               return e.is_string() && e == "OK";
           });
}

}  // namespace

void upload_finished_layouts(const api::ApiClient& client, const ActiveOrder& order,
                             const OpSender& sender) {
    const fs::path to_print = order.folder / "album" / "to_print";
    std::error_code ec;
    if (!fs::is_directory(fs::status(to_print, ec))) {
        sender.done_err("Нет album\\to_print — сначала выполните «Экспорт альбомов в JPG».");
        return;
    }
    const auto albums = album_folders(to_print);
    if (albums.empty()) {
        sender.done_err("В album\\to_print нет папок с макетами.");
        return;
    }

    const std::uint64_t n = albums.size();
    sender.progress(0, n);
    std::uint64_t sent_albums = 0;
    std::uint64_t accepted_albums = 0;
    std::uint64_t accepted_pages = 0;
    std::uint64_t k = 0;
    for (const auto& album : albums) {
        ++k;
        const auto pages = pages_in_order(album, collect_files_with_ext(album, {"jpg", "jpeg"}));
        if (pages.empty()) {
            sender.log(fmt::format("В {} нет JPG — пропускаю", album.string()));
            continue;
        }
        nlohmann::json files = nlohmann::json::array();
        for (const auto& page : pages) {
            auto image = encode_webp_payload(page, LAYOUT_PAGE_MAX_SIDE);
            if (!image) {
                sender.log(fmt::format("Файл не читается (пропускаю): {}", page.string()));
                continue;
            }
            files.push_back({{"data", std::move(image->data)}, {"name", page_name(page)}});
        }
        if (files.empty())
            continue;
        const std::string title =
            kev::json::is_valid_utf8(album.filename().string()) ? album.filename().string() : "";
        const std::size_t page_count = files.size();
        ++sent_albums;
        auto reply = client.post_layout_pages(
            order.album_id, nlohmann::json{{"files", std::move(files)}, {"title", title}});
        if (!reply) {
            sender.log(fmt::format("{}: ошибка загрузки: {}", title, reply.error().top()));
        } else if (holds_ok(*reply)) {
            ++accepted_albums;
            accepted_pages += page_count;
            sender.log(pages_accepted_text(title, page_count));
        } else {
            sender.log(fmt::format("{}: сервер ответил unexpectedly: {}", title,
                                   kev::json::dump_compact(*reply)));
        }
        sender.progress(k, n);
    }
    // Nothing went out, or nothing came back accepted: the orders' status did not change, so
    // the success text would tell the user something untrue.
    if (sent_albums == 0) {
        sender.done_err(
            "Не отправлено ни одного макета: в папках album\\to_print нет страниц JPG, которые "
            "можно прочитать, — сначала выполните «Экспорт альбомов в JPG». Статус заказов не "
            "изменён.");
        return;
    }
    if (accepted_albums == 0) {
        sender.done_err(nothing_accepted_text(sent_albums));
        return;
    }
    sender.done_ok(layouts_uploaded_text(accepted_albums, accepted_pages));
}

}  // namespace kev::ops::layouts
