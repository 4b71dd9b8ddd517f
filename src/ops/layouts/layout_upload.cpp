#include "ops/layouts/layout_upload.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ops/layouts/album_pages.h"
#include "ops/layouts/counted_texts.h"
#include "ops/layouts/export_record.h"
#include "ops/layouts/export_staging.h"
#include "ops/layouts/job_runner.h"
#include "ops/layouts/order_albums.h"
#include "ops/layouts/page_order.h"
#include "ops/layouts/page_stamps.h"
#include "ops/layouts/payload.h"
#include "platform/operation_lock.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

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

// How the upload names itself to a second layout run on the order.
constexpr const char* UPLOAD_JOB_NAME = "Загрузить готовые альбомы на сервер";

struct UploadAlbum {
    fs::path folder;
    std::vector<fs::path> pages;  // in page order
};

// The folders of the order's albums (by the current mount.json files), each with its pages;
// the other folders are named in the log and left. Fails when an album's pages are not of its
// current layout, or it has fewer readable pages than the order has: the service would take
// an old or a short album as the finished one.
Result<std::vector<UploadAlbum>, std::string> order_albums_in(const fs::path& order_folder,
                                                              const std::vector<fs::path>& folders,
                                                              const OpSender& sender) {
    std::map<std::string, MountFields> albums;
    for (const auto& mount : mount_files(order_folder / "album" / "fiolist")) {
        auto f = read_mount(mount);
        if (f && !f->name_album.empty())
            albums.emplace(album_folder_name(*f), std::move(*f));
    }
    std::vector<UploadAlbum> out;
    std::vector<std::string> names;
    std::string short_lines;
    const PageStamps checked = read_page_stamps(order_folder / "album" / "to_print");
    for (const auto& folder : folders) {
        const std::string name = folder.filename().string();
        const auto it = albums.find(name);
        if (it == albums.end()) {
            sender.log(fmt::format(
                "{}: такого альбома нет среди mount.json в album\\fiolist — не отправляю.",
                text::utf8_lossy(name)));
            continue;
        }
        auto pages = album_pages(folder);
        if (!pages.empty()) {
            if (auto line = incomplete_album_line(name, it->second, pages,
                                                  unreadable_pages(pages, checked)))
                short_lines += *line + "\n";
        }
        names.push_back(name);
        out.push_back({folder, std::move(pages)});
    }
    if (const auto stale = stale_layout_lines(order_folder / "album", names); !stale.empty()) {
        std::string lines;
        for (const auto& line : stale)
            lines += line + "\n";
        return fail("Макеты не загружены — страницы не от текущих макетов:\n" + lines +
                    "Статус заказов не изменён.");
    }
    if (!short_lines.empty()) {
        return fail("Макеты не загружены — не хватает страниц:\n" + short_lines +
                    "Статус заказов не изменён.");
    }
    return out;
}

Result<std::string, std::string> upload(const api::ApiClient& client, const ActiveOrder& order,
                                        const OpSender& sender) {
    settle_stopped_export(order.folder / "album", sender);
    const fs::path to_print = order.folder / "album" / "to_print";
    std::error_code ec;
    if (!fs::is_directory(fs::status(to_print, ec)))
        return fail(
            std::string("Нет album\\to_print — сначала выполните «Экспорт альбомов в JPG»."));
    const auto folders = album_folders(to_print);
    if (folders.empty())
        return fail(std::string("В album\\to_print нет папок с макетами."));
    auto albums = order_albums_in(order.folder, folders, sender);
    if (!albums)
        return fail(albums.error());
    if (albums->empty()) {
        return fail(std::string(
            "Не отправлено ни одного макета: ни одна папка в album\\to_print не совпадает с "
            "альбомами заказа (mount.json в album\\fiolist) — выполните «Экспорт альбомов в JPG». "
            "Статус заказов не изменён."));
    }

    const std::uint64_t n = albums->size();
    sender.progress(0, n);
    std::uint64_t sent_albums = 0;
    std::uint64_t accepted_albums = 0;
    std::uint64_t accepted_pages = 0;
    std::uint64_t k = 0;
    for (const auto& [album, pages] : *albums) {
        ++k;
        if (pages.empty()) {
            sender.log(fmt::format("В {} нет JPG — пропускаю", album.string()));
            continue;
        }
        // Every page was checked above; one that stopped reading since leaves the album out
        // whole, never sent short.
        nlohmann::json files = nlohmann::json::array();
        bool whole = true;
        for (const auto& page : pages) {
            auto image = encode_webp_payload(page, LAYOUT_PAGE_MAX_SIDE);
            if (!image) {
                sender.log(
                    fmt::format("Файл не читается — альбом не отправлен: {}", page.string()));
                whole = false;
                break;
            }
            files.push_back({{"data", std::move(image->data)}, {"name", page_name(page)}});
        }
        if (!whole)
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
        return fail(std::string(
            "Не отправлено ни одного макета: в папках album\\to_print нет страниц JPG, которые "
            "можно прочитать, — сначала выполните «Экспорт альбомов в JPG». Статус заказов не "
            "изменён."));
    }
    if (accepted_albums == 0)
        return fail(nothing_accepted_text(sent_albums));
    return layouts_uploaded_text(accepted_albums, accepted_pages);
}

}  // namespace

void upload_finished_layouts(const api::ApiClient& client, const ActiveOrder& order,
                             const OpSender& sender) {
    auto outcome = [&]() -> Result<std::string, std::string> {
        // One layout step at a time on the order: an export replacing the pages, or a kit.
        const auto lock =
            platform::OperationLock::try_take(order.folder / LAYOUT_JOB_LOCK_FILE, UPLOAD_JOB_NAME);
        if (lock.busy())
            return fail(layout_job_busy_text(lock.holder()));
        return upload(client, order, sender);
    }();
    // The lock is let go before the Done: a command queued behind this one finds the order free.
    if (outcome)
        sender.done_ok(std::move(outcome).value());
    else
        sender.done_err(std::move(outcome).error());
}

}  // namespace kev::ops::layouts
