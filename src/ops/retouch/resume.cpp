#include "ops/retouch/resume.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "ops/retouch/file_safety.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/path_text.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/service_client.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::retouch {

using nlohmann::json;

namespace {

std::string text_of(const json& item, const char* key) {
    auto it = item.find(key);
    return (it != item.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

bool plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ea;
    std::error_code eb;
    const auto ca = std::filesystem::weakly_canonical(a, ea);
    const auto cb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

struct Expired {
    std::string id;
    std::string name;
    std::filesystem::path dst;
    std::optional<std::filesystem::path> bak;
};

std::uint64_t count_expiry(const std::filesystem::path& base_dir, const std::string& name) {
    const auto path = base_dir / EXPIRED_COUNTS_NAME;
    json counts = json::object();
    if (auto text = fileio::read_file(path)) {
        if (auto v = kev::json::parse(*text); v && v->is_object()) {
            counts = std::move(*v);
        }
    }
    std::uint64_t old = 0;
    if (auto it = counts.find(name); it != counts.end() && it->is_number_unsigned()) {
        old = it->get<std::uint64_t>();
    }
    counts[name] = old + 1;
    (void)fileio::write_file_atomic(path, kev::json::dump_pretty(counts, 2));
    return old + 1;
}

}  // namespace

std::string restored_original_line(const std::string& name) {
    return fmt::format("Оригинал {} возвращён из album\\jpg.bak — кадр не был отправлен на ретушь.",
                       name);
}

ResumeCounts resume_pending_retouch(const api::ApiClient& client,
                                    const std::filesystem::path& base_dir, const ActiveOrder& order,
                                    const OpSender& sender, unsigned fetch_failure_limit) {
    const std::uint64_t album_id = order.album_id;
    if (running_jobs_contains(album_id)) {
        return {};
    }
    auto run_lock = FileLock::try_acquire(order_run_lock_path(base_dir, album_id));
    if (!run_lock) {
        return {};
    }
    const auto store = load_pending_retouch(base_dir);
    if (!store) {
        return {};
    }
    const auto jobs = album_pending_items(*store, album_id);
    if (jobs.empty()) {
        return {};
    }
    sender.log(fmt::format("Проверяю сервер по заказу {}: незавершённых кадров: {}…", album_id,
                           jobs.size()));
    const RetouchService service(client, retouch_base_of(client));
    std::vector<std::string> ids;
    for (const auto& [id, item] : jobs) {
        ids.push_back(id);
    }
    auto reply = service.status(ids);
    if (!reply) {
        sender.log(
            fmt::format("Сервер ретуши не отвечает ({}) — незавершённые кадры заказа "
                        "проверю при следующем его открытии.",
                        service_error_text(reply.error())));
        return {};
    }
    const json items = status_items(*reply);
    const auto frame_folder = order.folder / "album" / "jpg";
    ResumeCounts counts;
    std::vector<std::pair<std::string, json>> kept;
    std::vector<Expired> expired;
    for (const auto& [id, item] : jobs) {
        const std::string name = text_of(item, "name");
        const std::string dst = text_of(item, "dst");
        if (name.empty() || dst.empty()) {
            continue;
        }
        if (!plain_file_name(name) || !same_folder(dst, frame_folder)) {
            sender.log(fmt::format("Кадр {}: папка назначения {} вне папки заказа — задание снято.",
                                   name, dst));
            continue;
        }
        std::optional<std::filesystem::path> bak;
        const auto expected_bak = reserve_folder_of(frame_folder) / name;
        if (const std::string b = text_of(item, "bak");
            !b.empty() && same_folder(b, expected_bak)) {
            bak = expected_bak;
        }
        auto st = items.find(id);
        std::string state;
        if (st != items.end() && st->is_object()) {
            state = text_of(*st, "state");
        }
        if (state == "queued" || state == "processing") {
            ++counts.in_work;
            kept.emplace_back(id, item);
            continue;
        }
        if (state == "error") {
            sender.log(
                fmt::format("Кадр {}: обработка прервана (ошибка сервера), кадр не "
                            "отправлялся повторно; оригинал оставлен в .bak.",
                            name));
            continue;
        }
        if (state != "done") {
            sender.log(
                fmt::format("Кадр {}: сервер о задании не знает (перезапуск сервиса?) — "
                            "обработка прервана, кадр не отправлялся повторно; оригинал "
                            "оставлен в .bak.",
                            name));
            continue;
        }
        const std::string out = text_of(*st, "out");
        if (out.empty()) {
            sender.log(
                fmt::format("Кадр {}: сервер сообщил «готов», но не прислал путь — проверю "
                            "при следующем открытии заказа.",
                            name));
            kept.emplace_back(id, item);
            continue;
        }
        std::error_code made;
        std::filesystem::create_directories(frame_folder, made);
        const auto fetched = service.fetch_result(out, frame_folder, name);
        switch (fetched.kind) {
            case FetchOutcome::Kind::Expired:
                expired.push_back({id, name, frame_folder, bak});
                break;
            case FetchOutcome::Kind::WriteFailed:
                sender.log(
                    fmt::format("Кадр {}: не удалось записать файл — попробую при следующем "
                                "открытии заказа.",
                                name));
                kept.emplace_back(id, item);
                break;
            case FetchOutcome::Kind::Failed: {
                std::uint64_t failures = 1;
                if (auto f = item.find(FETCH_FAILURES_KEY);
                    f != item.end() && f->is_number_unsigned()) {
                    failures = f->get<std::uint64_t>() + 1;
                }
                if (failures >= fetch_failure_limit) {
                    sender.log(fmt::format(
                        "Кадр {}: результат не скачивается уже {} раз подряд ({}) — задание "
                        "снято, оригинал возвращён в album\\jpg.",
                        name, failures, fetched.error));
                    if (bak) {
                        restore_from_reserve(name, *bak, frame_folder, sender, false);
                    }
                    break;
                }
                sender.log(
                    fmt::format("Кадр {}: скачивание не удалось ({}) — попробую при "
                                "следующем открытии заказа.",
                                name, fetched.error));
                json counted = item;
                counted[FETCH_FAILURES_KEY] = failures;
                kept.emplace_back(id, std::move(counted));
                break;
            }
            case FetchOutcome::Kind::Written:
                ++counts.downloaded;
                if (fetched.beside) {
                    sender.log(
                        fmt::format("Кадр {}: в album\\jpg под этим именем лежит другой файл — он "
                                    "оставлен, результат записан как {}.",
                                    name, fetched.written_name));
                }
                sender.log(
                    fmt::format("Готово за прошлый сеанс: {} — записан в папку оригинала.", name));
                break;
        }
    }
    update_pending_retouch(base_dir, [&](std::optional<json> now) -> std::optional<json> {
        json next = now.value_or(json::object());
        for (const auto& [id, item] : jobs) {
            next.erase(id);
        }
        for (const auto& [id, item] : kept) {
            next[id] = item;
        }
        return next;
    });
    std::uint64_t repeated = 0;
    for (const auto& e : expired) {
        remove_pending_retouch_item(base_dir, e.id);
        if (count_expiry(base_dir, e.name) > 1) {
            ++repeated;
        }
        if (e.bak) {
            restore_from_reserve(e.name, *e.bak, e.dst, sender, true);
        }
    }
    if (!expired.empty()) {
        const std::string again =
            repeated > 0 ? fmt::format(
                               " {} из них теряются уже повторно — отправьте их вручную "
                               "или сообщите в поддержку.",
                               repeated)
                         : std::string();
        sender.log(
            fmt::format("{} {} уже нет на сервере (срок хранения истёк) — оригиналы "
                        "возвращены, кадры будут отправлены заново при ближайшей "
                        "обработке.{}",
                        expired.size(), frames_word_genitive(expired.size()), again));
    }
    if (counts.downloaded > 0) {
        sender.log(fmt::format("Готово за прошлый сеанс: {} {} восстановлено.", counts.downloaded,
                               frames_word(counts.downloaded)));
    }
    if (counts.in_work > 0) {
        sender.log(
            fmt::format("Ещё {} {} заказа обрабатываются на сервере — докачаем, когда заказ "
                        "будет открыт.",
                        counts.in_work, frames_word(counts.in_work)));
    }
    return counts;
}

std::vector<std::string> restore_unsent_originals(const ActiveOrder& order,
                                                  const std::filesystem::path& base_dir) {
    std::vector<std::string> moved;
    const auto frame_folder = order.folder / "album" / "jpg";
    std::error_code ec;
    if (!std::filesystem::is_directory(frame_folder, ec)) {
        return moved;
    }
    if (running_jobs_contains(order.album_id)) {
        return moved;
    }
    auto run_lock = FileLock::try_acquire(order_run_lock_path(base_dir, order.album_id));
    if (!run_lock) {
        return moved;
    }
    std::set<std::string> pending_names;
    if (auto store = load_pending_retouch(base_dir)) {
        for (const auto& [id, item] : album_pending_items(*store, order.album_id)) {
            if (auto n = item.find("name"); n != item.end() && n->is_string()) {
                pending_names.insert(n->get<std::string>());
            }
        }
    }
    const auto reserve = reserve_folder_of(frame_folder);
    std::vector<std::string> names;
    std::filesystem::directory_iterator it(reserve, ec);
    if (ec) {
        return moved;
    }
    for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        names.push_back(it->path().filename().native());
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        struct stat st {};
        if (::lstat((reserve / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (!kev::json::is_valid_utf8(name)) {
            continue;
        }
        const std::string lower = text::ascii_lower(name);
        const bool jpeg =
            (lower.size() >= 4 && lower.ends_with(".jpg")) || lower.ends_with(".jpeg");
        if (!jpeg) {
            continue;
        }
        struct stat there {};
        if (::lstat((frame_folder / name).c_str(), &there) == 0) {
            continue;
        }
        if (pending_names.count(name) > 0) {
            continue;
        }
        // Never over a frame that appeared since the check.
        if (move_no_replace(reserve / name, frame_folder / name)) {
            moved.push_back(name);
        }
    }
    return moved;
}

}  // namespace kev::ops::retouch
