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
// current layout, or when its readable pages are not as many as the order has (none, as for
// an album the order names that was never exported, included): the service would take an
// old, a short or a missing album as the finished one.
Result<std::vector<UploadAlbum>, std::string> order_albums_in(const fs::path& order_folder,
                                                              const std::vector<fs::path>& folders,
                                                              const OpSender& sender) {
    std::map<std::string, MountFields> albums;
    for (const auto& mount : mount_files(order_folder / "album" / "fiolist")) {
        auto f = read_mount(mount);
        if (f && !f->name_album.empty())
            albums.emplace(album_folder_name(*f), std::move(*f));
    }
    std::map<std::string, fs::path> exported;
    for (const auto& folder : folders) {
        const std::string name = folder.filename().string();
        if (albums.count(name)) {
            exported.emplace(name, folder);
            continue;
        }
        sender.log(
            fmt::format("{}: такого альбома нет среди mount.json в album\\fiolist — не отправляю.",
                        text::utf8_lossy(name)));
    }
    std::vector<UploadAlbum> out;
    std::vector<std::string> names;
    PageCountCheck counts;
    const PageStamps checked = read_page_stamps(order_folder / "album" / "to_print");
    // By folder name, as the folders are sent.
    for (const auto& [name, f] : albums) {
        const auto folder = exported.find(name);
        if (folder == exported.end()) {
            if (names_album_whole(f) && is_single_folder_name(f.name_album))
                counts.add(name, f, {}, {});
            continue;
        }
        auto pages = album_pages(folder->second);
        counts.add(name, f, pages, unreadable_pages(pages, checked));
        names.push_back(name);
        out.push_back({folder->second, std::move(pages)});
    }
    if (const auto stale = stale_layouts_refusal(order_folder / "album", names))
        return fail("Макеты не загружены — " + *stale + "Статус заказов не изменён.");
    if (!counts.whole())
        return fail("Макеты не загружены — " + counts.refusal() + "Статус заказов не изменён.");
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
    // "{title}: why" for each album that did not go or was not accepted.
    std::vector<std::string> not_accepted;
    for (const auto& [album, pages] : *albums) {
        ++k;
        const std::string title =
            kev::json::is_valid_utf8(album.filename().string()) ? album.filename().string() : "";
        // Every page was checked above; one that stopped reading since leaves the album out
        // whole, never sent short.
        nlohmann::json files = nlohmann::json::array();
        for (const auto& page : pages) {
            auto image = encode_webp_payload(page, LAYOUT_PAGE_MAX_SIDE);
            if (!image) {
                sender.log(
                    fmt::format("Файл не читается — альбом не отправлен: {}", page.string()));
                not_accepted.push_back(fmt::format("{}: не отправлен — не читается страница {}",
                                                   text::utf8_lossy(album.filename().string()),
                                                   page.string()));
                files = nullptr;
                break;
            }
            files.push_back({{"data", std::move(image->data)}, {"name", page_name(page)}});
        }
        if (files.is_null())
            continue;
        const std::size_t page_count = files.size();
        ++sent_albums;
        auto reply = client.post_layout_pages(
            order.album_id, nlohmann::json{{"files", std::move(files)}, {"title", title}});
        if (!reply) {
            const std::string line =
                fmt::format("{}: ошибка загрузки: {}", title, reply.error().top());
            sender.log(line);
            not_accepted.push_back(line);
        } else if (holds_ok(*reply)) {
            ++accepted_albums;
            accepted_pages += page_count;
            sender.log(pages_accepted_text(title, page_count));
        } else {
            const std::string line = fmt::format("{}: сервер ответил unexpectedly: {}", title,
                                                 kev::json::dump_compact(*reply));
            sender.log(line);
            not_accepted.push_back(line);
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
    // The print lab would get part of the order: the run is done only when every album went.
    if (!not_accepted.empty()) {
        std::string lines;
        for (const auto& line : not_accepted)
            lines += "\n" + line;
        return fail((accepted_albums == 0 ? nothing_accepted_text(sent_albums)
                                          : not_all_accepted_text(accepted_albums, n)) +
                    lines);
    }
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
