/*
 * Turns the service's getcat reply into a ServerCatalog and counts what a local catalog lacks of
 * it. A reply comes either as a parsed JSON value or as a body streamed in pieces: one thread
 * pushes the pieces into a bounded queue, while the calling thread reads them back through a
 * stream buffer and parses as they arrive. How the transfer ended is judged before what the reader
 * made of the body. The summary then compares service ids with those in the local journal and
 * manifests, 0 standing for no id throughout.
 */
#include "ops/catalog/server_catalog.h"

#include <condition_variable>
#include <deque>
#include <istream>
#include <mutex>
#include <streambuf>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/getcat_reader.h"
#include "util/text.h"

namespace kev::ops::catalog {

namespace {

using nlohmann::json;

// Only a number stored as unsigned counts: a negative, a fraction, a string or a missing key gives
// 0. A json value built in code from a signed int is not unsigned either, so it reads as 0 too.
std::uint64_t u64_of(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::string text_of(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The elements of obj[key] when it is an array; a non-object element reads as defaults.
template <class T, class F>
std::vector<T> list_of(const json& obj, const char* key, F read) {
    std::vector<T> out;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_array())
        return out;
    out.reserve(it->size());
    static const json EMPTY = json::object();
    for (const json& e : *it)
        out.push_back(read(e.is_object() ? e : EMPTY));
    return out;
}

ServerPhoto read_photo(const json& j) {
    ServerPhoto p;
    p.id_photo = u64_of(j, "id_photo");
    p.md5 = text_of(j, "md5");
    p.ihash = text_of(j, "ihash");
    p.w = u64_of(j, "w");
    p.h = u64_of(j, "h");
    // A missing or non-string preview_url stays nullopt, distinct from an empty string the service
    // did send.
    if (auto it = j.find("preview_url"); it != j.end() && it->is_string())
        p.preview_url = it->get<std::string>();
    if (auto it = j.find("orig"); it != j.end() && it->is_boolean())
        p.orig = it->get<bool>();
    return p;
}

// The braces fill the struct by position, so the order here must follow the member order in the
// header; the same holds for the school and the city below.
ServerTeacher read_teacher(const json& j) {
    return {u64_of(j, "id_sotr"), text_of(j, "fio"), list_of<ServerPhoto>(j, "photos", read_photo)};
}

ServerOrg read_org(const json& j) {
    return {u64_of(j, "id_org"), text_of(j, "title"),
            list_of<ServerTeacher>(j, "teachers", read_teacher)};
}

ServerCity read_city(const json& j) {
    return {u64_of(j, "id_city"), text_of(j, "title"), list_of<ServerOrg>(j, "orgs", read_org)};
}

// Pieces of a body on their way from the transfer's thread to the reader's, at most LIMIT
// bytes of them waiting at a time.
class ChunkQueue {
  public:
    static constexpr std::size_t LIMIT = std::size_t{1} << 20;

    // False once the reader has stopped: the transfer then ends.
    bool push(std::string_view piece) {
        std::unique_lock lock(mu_);
        // The limit is tested before the piece is added, so the last one may carry the total past
        // LIMIT. A single piece longer than LIMIT therefore still gets in instead of waiting for
        // ever.
        room_.wait(lock, [&] { return cancelled_ || queued_ < LIMIT; });
        if (cancelled_)
            return false;
        queued_ += piece.size();
        pieces_.emplace_back(piece);
        ready_.notify_one();
        return true;
    }
    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        ready_.notify_one();
    }
    // Wakes only a push waiting for room: the reader is the one who calls this, so nobody is left
    // waiting in pop.
    void cancel() {
        std::lock_guard lock(mu_);
        cancelled_ = true;
        room_.notify_one();
    }
    // The next piece; nothing at the end of the body.
    std::optional<std::string> pop() {
        std::unique_lock lock(mu_);
        // Closing does not discard what is queued: pop hands out the remaining pieces first and
        // reports the end only once the deque is empty.
        ready_.wait(lock, [&] { return closed_ || !pieces_.empty(); });
        if (pieces_.empty())
            return std::nullopt;
        std::string piece = std::move(pieces_.front());
        pieces_.pop_front();
        queued_ -= piece.size();
        room_.notify_one();
        return piece;
    }

  private:
    std::mutex mu_;
    std::condition_variable ready_, room_;
    std::deque<std::string> pieces_;
    // The sum of the sizes in pieces_, kept in step by push and pop under mu_.
    std::size_t queued_ = 0;
    bool closed_ = false;
    bool cancelled_ = false;
};

// Lets an istream read the queue. The get area points straight into piece_, so a piece must stay
// there until its last character is taken.
class ChunkStreamBuf : public std::streambuf {
  public:
    explicit ChunkStreamBuf(ChunkQueue& queue) : queue_(queue) {}

  protected:
    int_type underflow() override {
        // A loop and not a single test, since an empty piece leaves the get area empty and there
        // would be no character to return.
        while (gptr() == egptr()) {
            auto next = queue_.pop();
            if (!next)
                return traits_type::eof();
            piece_ = std::move(*next);
            setg(piece_.data(), piece_.data(), piece_.data() + piece_.size());
        }
        return traits_type::to_int_type(*gptr());
    }

  private:
    ChunkQueue& queue_;
    std::string piece_;
};

// "1 байт", "2 байта", "5 байт"; after "из" the genitive: "из 1 байта", "из 2 байт".
std::string bytes_text(std::uint64_t n) {
    return fmt::format("{} {}", n, text::count_form(n, "байт", "байта", "байт"));
}
std::string bytes_of_text(std::uint64_t n) {
    return fmt::format("{} {}", n, text::count_form(n, "байта", "байт", "байт"));
}

// Exact bytes below 1 MiB, then MiB with one decimal: 1572864 gives "1.5 МиБ", and the default
// limit of 1 << 30 gives "1024.0 МиБ".
std::string size_text(std::uint64_t bytes) {
    if (bytes < (std::uint64_t{1} << 20))
        return bytes_text(bytes);
    return fmt::format("{:.1f} МиБ", static_cast<double>(bytes) / double(1 << 20));
}

}  // namespace

// The error is looked for first, so a reply with both a string "error" and "cities" fails. An
// "error" of another type is ignored and "cities" decides.
Result<ServerCatalog, std::string> parse_getcat_reply(const json& reply) {
    if (reply.is_object()) {
        if (auto it = reply.find("error"); it != reply.end() && it->is_string())
            return fail(it->get<std::string>());
    }
    if (!reply.is_object() || !reply.contains("cities") || !reply["cities"].is_array())
        return fail(std::string("getcat: нет поля cities"));
    return ServerCatalog{list_of<ServerCity>(reply, "cities", read_city)};
}

Result<ServerCatalog, std::string> fetch_server_catalog(const api::ApiClient& client,
                                                        std::uint64_t max_bytes) {
    ChunkQueue queue;
    // Written by the feeder thread and read only after the block below, whose end joins that
    // thread, so it needs no lock.
    std::optional<Result<api::CatalogStreamEnd>> transfer;
    GetcatRead read;
    {
        // The transfer feeds the reader from a thread of its own, the queue holding only a few
        // pieces between them; the reader stopping (a syntax error) stops the transfer.
        std::jthread feeder([&] {
            transfer = client.stream_catalog(
                [&](std::string_view piece) { return queue.push(piece); }, max_bytes);
            // Without this the reader would wait in pop for ever after the last piece, also when
            // the transfer failed before sending one.
            queue.close();
        });
        // Declared after feeder and so destroyed before it: the cancel frees a push waiting for
        // room, and only then does the jthread join. In the other order the join could wait for
        // ever on a full queue.
        struct StopFeeder {
            ChunkQueue& q;
            ~StopFeeder() { q.cancel(); }
        } stop{queue};
        ChunkStreamBuf buf(queue);
        std::istream in(&buf);
        read = read_getcat_reply(in);
    }
    if (!*transfer)
        return fail("getcat: " + api::user_error_text(transfer->error()));
    const api::CatalogStreamEnd& end = **transfer;
    using Kind = api::CatalogStreamEnd::Kind;
    // The transfer's end goes first because a body cut off midway also looks like broken JSON to
    // the reader, and the user would be told that instead of the real cause.
    switch (end.kind) {
        case Kind::NotJson:
            return parse_getcat_reply(end.value);
        case Kind::TooLarge:
            if (end.declared)
                return fail(
                    fmt::format("getcat: каталог на сервере слишком большой: {} (предел {})",
                                size_text(*end.declared), size_text(max_bytes)));
            return fail(
                fmt::format("getcat: каталог на сервере больше предела {}", size_text(max_bytes)));
        case Kind::TimedOut:
            return fail(
                fmt::format("getcat: сервер перестал отвечать — каталог получен не полностью ({})",
                            bytes_text(end.received)));
        case Kind::CutShort:
            if (end.declared)
                return fail(fmt::format("getcat: ответ сервера оборвался (получено {} из {})",
                                        end.received, bytes_of_text(*end.declared)));
            return fail(fmt::format("getcat: ответ сервера оборвался (получено {})",
                                    bytes_text(end.received)));
        // Here the transfer has no failure of its own to report, so the reader's result below
        // decides.
        case Kind::Stopped:
        case Kind::Complete:
            break;
    }
    switch (read.kind) {
        case GetcatRead::Kind::Catalog:
            // The move is needed: a member of a local is not moved implicitly on return, and the
            // whole catalog would be copied.
            return std::move(read.catalog);
        case GetcatRead::Kind::ServiceError:
            return fail(std::move(read.text));
        case GetcatRead::Kind::NoCities:
            return fail(std::string("getcat: нет поля cities"));
        case GetcatRead::Kind::NotJson:
            break;
    }
    return fail(std::string("getcat: сервер вернул не JSON"));
}

Result<CatalogRestoreSummary, std::string> catalog_restore_summary(
    const std::filesystem::path& root, const json& reply) {
    auto server = parse_getcat_reply(reply);
    if (!server)
        return fail(std::move(server).error());
    return catalog_restore_summary(root, *server);
}

CatalogRestoreSummary catalog_restore_summary(const std::filesystem::path& root,
                                              const ServerCatalog& server_catalog) {
    const ServerCatalog* server = &server_catalog;
    const Journal journal = read_catalog_journal(root);
    const auto folders = find_catalog_org_folders(root);

    // One set for each kind, since the same number may be a city's id and a photo's. The sets span
    // the whole root, so a teacher recorded under another school still counts as known.
    std::unordered_set<std::uint64_t> cities, orgs, teachers, photos;
    for (const CityDir& c : journal.cities)
        cities.insert(c.city_id);
    for (const CatalogOrgFolder& f : folders) {
        if (f.manifest.org_id != 0)
            orgs.insert(f.manifest.org_id);
        for (const TeacherRec& t : f.manifest.teachers) {
            if (t.sotr_id)
                teachers.insert(*t.sotr_id);
            for (const PhotoRec& p : t.photos) {
                if (p.photo_id != 0)
                    photos.insert(p.photo_id);
            }
        }
    }

    // Items without an id are counted as the pull treats them: skipped with what they hold.
    CatalogRestoreSummary s;
    for (const ServerCity& city : server->cities) {
        if (city.id_city == 0)
            continue;
        s.new_cities += !cities.contains(city.id_city);
        for (const ServerOrg& org : city.orgs) {
            if (org.id_org == 0)
                continue;
            s.new_schools += !orgs.contains(org.id_org);
            for (const ServerTeacher& t : org.teachers) {
                if (t.id_sotr == 0)
                    continue;
                s.new_teachers += !teachers.contains(t.id_sotr);
                // Each test adds 0 or 1: with photo 7 held locally, a teacher listing 7, 8 and 0
                // adds one. The sets are not extended here, so an id listed twice by the service
                // counts twice.
                for (const ServerPhoto& p : t.photos)
                    s.new_photos += p.id_photo != 0 && !photos.contains(p.id_photo);
            }
        }
    }
    std::error_code ec;
    // With the error code given, a path that can't be examined reads as absent instead of
    // throwing; any school folder found is enough by itself.
    s.has_local_files = std::filesystem::exists(root / JOURNAL_FILE, ec) || !folders.empty();
    return s;
}

}  // namespace kev::ops::catalog
