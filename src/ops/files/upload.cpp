#include "ops/files/upload.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "ops/engine/order_folder.h"
#include "ops/files/chunk_in_flight.h"
#include "ops/files/copy_lock.h"
#include "ops/files/photo_chunk.h"
#include "ops/files/portrait_search_owed.h"
#include "ops/files/service_lists.h"
#include "ops/photos/photos_lock.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t CHUNK_MAX_PHOTOS = 50;
constexpr std::uint64_t CHUNK_CLOSE_BYTES = 5'500'000;

struct UploadCandidate {
    std::string key;
    fs::path file;
    std::string shoot;
    std::string name;
    bool hide = false;
};

// A photo the service holds under the other folder kind: moved between photos and photos.hide
// after its upload. Sent again it would be a second copy, the first keeping its visibility.
struct MovedPhoto {
    std::string key;
    const char* held_kind;  // where the service holds it
};

struct Listing {
    std::vector<UploadCandidate> candidates;
    std::vector<MovedPhoto> moved;
};

Listing list_candidates(const fs::path& order_folder, const std::set<std::string>& uploaded) {
    Listing out;
    auto shoots = fileio::sorted_entries(order_folder / "capturedphotos");
    if (!shoots) {
        return out;
    }
    for (const auto& shoot_dir : *shoots) {
        std::error_code ec;
        if (!fs::is_directory(shoot_dir, ec)) {
            continue;
        }
        const std::string shoot = text::name_utf8(shoot_dir);
        for (const auto& [kind, other, hide] : {std::tuple{"photos", "photos.hide", false},
                                                std::tuple{"photos.hide", "photos", true}}) {
            auto photos = fileio::sorted_entries(shoot_dir / "to_site" / kind);
            if (!photos) {
                continue;
            }
            for (const auto& file : *photos) {
                if (file.filename().extension().native() != ".webp") {
                    continue;
                }
                const std::string name = text::name_utf8(file);
                std::string key = upload_key(shoot, kind, name);
                if (uploaded.contains(key)) {
                    continue;
                }
                if (uploaded.contains(upload_key(shoot, other, name))) {
                    out.moved.push_back({std::move(key), other});
                    continue;
                }
                out.candidates.push_back({std::move(key), file, shoot, name, hide});
            }
        }
    }
    return out;
}

// The closing line for the photos not sent again because they were moved; empty for none.
std::string moved_note(const std::vector<MovedPhoto>& moved) {
    if (moved.empty()) {
        return {};
    }
    return fmt::format(
        "\nНе отправлены снова {} фото, перенесённые между photos и photos.hide после "
        "загрузки: их видимость измените на сервере.",
        moved.size());
}

// The lines that close the check of an earlier chunk: how many of the photos the list was
// asked about the service holds, and what is sent again.
std::string settled_line(const ChunkInFlight& noted, std::size_t asked, std::size_t still) {
    if (!noted.readable) {
        if (still == 0)
            return fmt::format("Сервер уже хранит все {} фото — отправлять их не нужно.", asked);
        if (still < asked)
            return fmt::format("Сервер уже хранит {} из них; остальные {} отправлю.", asked - still,
                               still);
        return fmt::format("Сервер не хранит ни одного из них — отправлю их ({}).", still);
    }
    if (still == 0)
        return fmt::format("Сервер сохранил все {} фото того чанка.", asked);
    if (still < asked)
        return fmt::format("Сервер сохранил {} фото того чанка; остальные {} отправлю.",
                           asked - still, still);
    return fmt::format("Сервер не сохранил фото того чанка — отправлю их ({}).", still);
}

// A chunk an earlier upload sent and never heard back about (it was killed, or lost its
// connection for good) may still be stored by the service, which lists it only once done: its
// photos that the list lacks are held back, the list asked again, until the list shows them or
// the grace since the chunk left has passed; those the service took meanwhile leave the
// candidates. A note that does not read says no more than that a chunk was in flight: every
// photo about to go is asked about. An error when the list cannot be had; the note then stays
// for the next upload to ask again.
Status settle_earlier_chunk(const api::ApiClient& client, const ActiveOrder& order,
                            std::vector<UploadCandidate>& candidates, const OpSender& sender,
                            const ChunkSettle& settle) {
    const auto noted = chunk_in_flight(order.folder);
    if (!noted)
        return ok_status();
    auto in_flight = [&noted](const UploadCandidate& c) { return noted->may_hold(c.key); };
    const auto lacking = [&] {
        return static_cast<std::size_t>(
            std::count_if(candidates.begin(), candidates.end(), in_flight));
    };
    const std::size_t was_lacking = lacking();
    if (was_lacking > 0) {
        sender.log(noted->readable
                       ? fmt::format("Прошлая загрузка не дождалась ответа на чанк из {} фото — "
                                     "сверяю со списком сервера, чтобы не отправить их дважды…",
                                     noted->keys.size())
                       : fmt::format("Прошлая загрузка не дождалась ответа на чанк, а её запись "
                                     "о нём не читается — сверяю со списком сервера все {} фото, "
                                     "чтобы не отправить дважды те, что ушли с ним…",
                                     was_lacking));
        const auto until = settle.held_until(noted->left_at);
        std::size_t still = was_lacking;
        if (settle.now() < until) {
            sender.log(fmt::format(
                "Сервер пока не показывает {} фото — не отправляю их, пока он их не покажет "
                "или не пройдёт две минуты с отправки того чанка.",
                still));
        }
        while (still > 0 && settle.now() < until) {
            settle.wait_before_next_list(until);
            auto reply = client.get_order_list(order.album_id, "getalbumphotos");
            if (!reply) {
                return fail(fmt::format("Не удалось получить список уже загруженных фото: {}",
                                        api::user_error_text(reply.error())));
            }
            const auto held = uploaded_set(*reply);
            std::erase_if(candidates, [&](const UploadCandidate& c) {
                return in_flight(c) && held.contains(c.key);
            });
            still = lacking();
        }
        sender.log(settled_line(*noted, was_lacking, still));
    }
    clear_chunk_in_flight(order.folder);
    return ok_status();
}

// Starts the service's search for unique portraits; the order's note that it is owed is
// cleared only once the service confirmed it.
bool start_portrait_search(api::ApiClient& client, const ActiveOrder& order, const OpSender& sender,
                           const char* failure_line) {
    auto search = client.start_portrait_search(order.album_id);
    if (!search) {
        sender.log(fmt::format(fmt::runtime(failure_line), search.error().full()));
        return false;
    }
    settle_portrait_search(order.folder);
    sender.log("Поиск уникальных портретов запущен на сервере.");
    return true;
}

}  // namespace

void upload_photos(api::ApiClient& client, const ActiveOrder& order, const OpSender& sender,
                   const ChunkSettle& settle) {
    const auto lock = photos::take_photos_lock(order.folder, photos::LOCK_UPLOAD);
    if (lock.busy()) {
        sender.done_err(photos::photos_busy_text(lock));
        return;
    }
    // What a killed upload left of its notes goes before any note is written again.
    clear_order_temporaries_outside_copies(order.folder);
    // A renamed or unplugged order reads as files gone: the upload stops at it instead, sends
    // nothing more and leaves the portrait search to the whole order.
    const OrderPlace place(order.folder);
    std::uint64_t sent = 0;  // posted only: the final count
    auto ended_as_moved = [&] {
        auto moved = place.moved(sent > 0);
        if (moved)
            sender.done_err(std::move(*moved));
        return moved.has_value();
    };
    auto reply = client.get_order_list(order.album_id, "getalbumphotos");
    if (!reply) {
        sender.done_err(fmt::format("Не удалось получить список уже загруженных фото: {}",
                                    api::user_error_text(reply.error())));
        return;
    }
    if (ended_as_moved())
        return;
    auto [candidates, moved] = list_candidates(order.folder, uploaded_set(*reply));
    for (const auto& photo : moved) {
        sender.log(fmt::format(
            "Фото {} уже на сервере из to_site/{} — не отправляю снова; его видимость измените "
            "на сервере.",
            photo.key, photo.held_kind));
    }
    if (Status settled = settle_earlier_chunk(client, order, candidates, sender, settle);
        !settled) {
        sender.done_err(settled.error().full());
        return;
    }
    if (ended_as_moved())
        return;
    if (candidates.empty()) {
        if (!portrait_search_owed(order.folder)) {
            sender.done_ok("Все фото уже загружены на сервер." + moved_note(moved));
            return;
        }
        sender.log("Поиск уникальных портретов после прошлой загрузки не был запущен — запускаю.");
        const bool started = start_portrait_search(
            client, order, sender,
            "Поиск портретов не подтверждён: {} — он будет запущен при следующей загрузке.");
        sender.done_ok(fmt::format("Все фото уже загружены на сервер. {}{}",
                                   started ? "Поиск уникальных портретов запущен."
                                           : "Поиск уникальных портретов не подтверждён.",
                                   moved_note(moved)));
        return;
    }
    const std::uint64_t total = candidates.size();
    std::uint64_t processed = 0;  // posted or skipped as unreadable: drives the progress
    sender.progress(0, total);
    sender.log(fmt::format("Загрузка {} {} чанками до 5.5 МБ на сервер…", total,
                           text::count_form(total, "фотографии", "фотографий", "фотографий")));

    ChunkBody chunk;
    std::uint64_t chunk_bytes = 0;
    // From the first chunk on, the client's channel notices (and those of earlier operations
    // still waiting) go into this log as they are raised; the portrait search is past it.
    std::optional<api::ScopedNoticeSink> notices;
    auto post_chunk = [&]() -> bool {
        if (ended_as_moved())
            return false;
        if (!notices) {
            notices.emplace(client, [&sender](const std::string& text) { sender.log(text); });
            // Before anything can reach the service: a run that stops from here on still
            // owes the search.
            owe_portrait_search(order.folder);
        }
        // Each request of the chunk is noted before it leaves: a run killed before its reply
        // leaves the note to the next one.
        auto posted =
            post_photo_chunk_halving(client, order.album_id, chunk, sender, settle,
                                     [&order](const std::vector<std::string>& keys,
                                              std::chrono::system_clock::time_point left_at) {
                                         note_chunk_in_flight(order.folder, keys, left_at);
                                     });
        if (posted || !chunk_outcome_unknown(posted.error()))
            clear_chunk_in_flight(order.folder);
        if (!posted) {
            sender.done_err(fmt::format("Ошибка загрузки чанка: {}", posted.error().full()));
            return false;
        }
        processed += chunk.size();
        sent += chunk.size();
        chunk.clear();
        chunk_bytes = 0;
        return true;
    };

    for (const auto& candidate : candidates) {
        auto bytes = fileio::read_file(candidate.file, fileio::os_error_text);
        if (!bytes) {
            if (ended_as_moved())
                return;
            sender.log(fmt::format("Файл не найден, пропускаем: {} ({})", candidate.key,
                                   bytes.error().full()));
            ++processed;
            continue;
        }
        const std::size_t before = chunk.size();
        const std::uint64_t size = bytes->size();
        chunk.add(*bytes, candidate.hide, candidate.name, candidate.shoot, candidate.key);
        if (before + 1 >= CHUNK_MAX_PHOTOS || chunk_bytes + size >= CHUNK_CLOSE_BYTES) {
            if (!post_chunk()) {
                return;
            }
            sender.progress(std::min(total, processed), total);
        } else {
            chunk_bytes += size;
        }
    }
    if (!chunk.empty() && !post_chunk()) {
        return;
    }
    notices.reset();
    if (ended_as_moved())
        return;
    start_portrait_search(client, order, sender, "Запущено, но поиск портретов не подтверждён: {}");
    sender.done_ok(
        fmt::format("Загрузка завершена: отправлено {} фото.{}", sent, moved_note(moved)));
}

void upload_photos(api::ApiClient& client, const ActiveOrder& order, const OpSender& sender) {
    upload_photos(client, order, sender, ChunkSettle{});
}

void op_task_upload(api::SharedApiClient client, ActiveOrder order, OpSender sender) {
    std::lock_guard lock(client->mutex);
    upload_photos(*client->client, order, sender);
}

}  // namespace kev::ops::files
