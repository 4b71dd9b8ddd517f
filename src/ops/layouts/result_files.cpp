#include "ops/layouts/result_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ops/layouts/job_event.h"
#include "ops/layouts/result_unpack.h"
#include "util/file_io.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// Why a name may not be written, or nothing when it stays inside the folder.
std::optional<std::string> unsafe_name(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos || name.find(':') != std::string::npos)
        return "недопустимое имя файла";
    if (name.find("..") != std::string::npos || name.front() == '/')
        return "путь ведёт за пределы album\\albumlayouts";
    return std::nullopt;
}

// Why the folders of a name cannot take the file: each must exist and be a real folder.
std::optional<std::string> unusable_parents(const fs::path& folder, const std::string& name) {
    fs::path at = folder;
    const fs::path relative(name);
    for (auto it = relative.begin(); it != relative.end();) {
        const fs::path part = *it;
        if (++it == relative.end())
            break;  // the file itself
        if (part.empty() || part == ".")
            continue;
        at /= part;
        std::error_code ec;
        const auto st = fs::symlink_status(at, ec);
        if (fs::is_symlink(st))
            return fmt::format("папка {} — символическая ссылка", part.string());
        if (ec || !fs::is_directory(st))
            return fmt::format("нет папки {}", part.string());
    }
    return std::nullopt;
}

struct Entry {
    std::string name;  // as received
    std::string file;  // "/" form
    std::optional<std::string> refused;
    std::unique_ptr<ResultEntryWriter> writer;
};

// Where byte c is in bytes[from, to), or `to`.
std::size_t find_byte(std::string_view bytes, char c, std::size_t from, std::size_t to) {
    if (from >= to)
        return to;
    const void* at = std::memchr(bytes.data() + from, c, to - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - bytes.data()) : to;
}

std::string decode_json_string(const std::string& raw) {
    auto v = nlohmann::json::parse("\"" + raw + "\"", nullptr, false);
    return v.is_string() ? v.get<std::string>() : raw;
}

// An earlier version named its temporary files ".{name}.{16 hex digits}.part".
bool is_old_part_name(std::string_view name) {
    constexpr std::size_t tail = 1 + 16 + 5;  // ".{hex}.part"
    if (name.size() < 1 + 1 + tail || name.front() != '.' || !name.ends_with(".part"))
        return false;
    const std::size_t dot = name.size() - tail;
    if (name[dot] != '.')
        return false;
    for (std::size_t i = dot + 1; i < dot + 17; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Flushes the files, several at once (each flush waits for the disk); the errno of each
// failure, 0 for a flushed file.
std::vector<int> flush_files(const std::vector<const fs::path*>& paths) {
    std::vector<int> errors(paths.size(), 0);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < paths.size();) {
            const int fd = ::open(paths[i]->c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fdatasync(fd) != 0)
                errors[i] = errno;
            if (fd >= 0)
                ::close(fd);
        }
    };
    constexpr std::size_t MAX_FLUSHERS = 6;
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < std::min(paths.size(), MAX_FLUSHERS); ++k) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (auto& t : threads)
        t.join();
    return errors;
}

}  // namespace

std::optional<std::uint64_t> folder_free_space(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0)
        return std::nullopt;
    return std::uint64_t{st.f_bavail} * std::uint64_t{st.f_frsize};
}

struct ResultBatch::State {
    fs::path folder;  // album/albumlayouts
    ResultLimits limits;
    std::size_t entries = 0;
    bool too_many = false;
    bool folder_made = false;
    std::optional<std::uint64_t> free_space;  // when it, not the event's limit, is the bound
    std::unique_ptr<UnpackPool> pool;

    void make_folder() {
        if (folder_made)
            return;
        folder_made = true;
        std::error_code ec;
        fs::create_directories(folder, ec);  // a failure shows in the writes
    }
    UnpackPool& writing_pool() {
        if (!pool) {
            std::uint64_t disk = limits.event_bytes;
            if (const auto free = limits.free_space ? limits.free_space(folder) : std::nullopt) {
                const std::uint64_t usable =
                    *free > FREE_SPACE_RESERVE ? *free - FREE_SPACE_RESERVE : 0;
                if (usable < disk) {
                    disk = usable;
                    free_space = *free;
                }
            }
            pool = std::make_unique<UnpackPool>(0, 16 * UnpackPool::BLOCK, UnpackPool::WHOLE_SHARE,
                                                disk);
        }
        return *pool;
    }
    bool count_entry() {
        if (++entries > limits.entries)
            too_many = true;
        return !too_many;
    }
    bool refused() const { return too_many || (pool && pool->disk_exceeded()); }
};

ResultBatch::ResultBatch(fs::path order_folder, ResultLimits limits)
    : state_(std::make_unique<State>()) {
    state_->folder = std::move(order_folder) / "album" / "albumlayouts";
    state_->limits = std::move(limits);
}

ResultBatch::~ResultBatch() = default;

namespace {

std::optional<std::string> refusal_of(const ResultBatch::State& b) {
    if (b.too_many)
        return fmt::format("В результате задачи больше {} файлов — файлы не записаны.",
                           b.limits.entries);
    if (b.pool && b.pool->disk_exceeded()) {
        if (b.free_space)
            return fmt::format(
                "Не хватает места на диске для файлов результата: в album\\albumlayouts "
                "свободно {} МиБ — файлы не записаны.",
                *b.free_space >> 20);
        return fmt::format("Файлы результата вместе больше {} МиБ — файлы не записаны.",
                           b.limits.event_bytes >> 20);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ResultBatch::refusal() const {
    return refusal_of(*state_);
}

struct EventDataReader::State {
    ResultBatch::State* batch = nullptr;
    std::size_t rest_limit;
    std::string rest;

    // Where the reader is in the JSON text.
    std::vector<char> stack;  // '{' or '['
    bool expect_key = false;
    bool in_string = false;
    bool escape = false;
    enum class Role { Plain, TopKey, EntryKey, EntryValue } role = Role::Plain;
    std::string key_raw;
    std::string top_key;     // the member of the top object being read
    bool in_result = false;  // inside the top object's "result" object
    std::string entry_name;  // the member of "result" being read
    bool entry_value_next = false;
    std::string unicode;  // the hex digits of a \u escape in a result text
    bool in_unicode = false;

    std::vector<Entry> entries;
    Entry* current = nullptr;
    // Declared after the entries: its workers stop before the entries go.
    std::unique_ptr<ResultBatch> own_batch;

    std::size_t depth() const { return stack.size(); }

    bool begin_entry_value() {
        if (!batch->count_entry())
            return false;
        batch->make_folder();
        Entry e;
        e.name = entry_name;
        e.file = entry_name;
        std::replace(e.file.begin(), e.file.end(), '\\', '/');
        if (auto why = unsafe_name(e.file))
            e.refused = *why;
        else if (auto bad = unusable_parents(batch->folder, e.file))
            e.refused = *bad;
        else
            e.writer = std::make_unique<ResultEntryWriter>(
                batch->writing_pool(), batch->folder / e.file, batch->limits.file_bytes);
        entries.push_back(std::move(e));
        current = &entries.back();
        return true;
    }
    void end_entry_value() {
        if (current && current->writer)
            current->writer->close();  // the workers finish the file
        current = nullptr;
    }
    void value_char(char c) {
        if (current && current->writer)
            current->writer->append(c);
    }
    bool refuse_non_text() {
        if (!batch->count_entry())
            return false;
        Entry e;
        e.name = entry_name;
        e.file = entry_name;
        e.refused = "содержимое не текст";
        entries.push_back(std::move(e));
        return true;
    }

    bool feed(std::string_view bytes);
};

bool EventDataReader::State::feed(std::string_view bytes) {
    // (The bytes written are checked at the commit: when the workers pass that limit is a
    // matter of timing, and an event must end the same whatever the timing.)
    if (batch->too_many)
        return false;
    // The next quote of these bytes, once looked for: escapes before it ("\/" from some
    // encoders) do not make each run search to it again.
    std::size_t quote_at = 0;
    bool quote_known = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (in_string) {
            if (role == Role::EntryValue) {
                // A result text is long: take the plain run up to the next quote or escape.
                if (!escape && !in_unicode) {
                    if (!quote_known || quote_at < i) {
                        quote_at = find_byte(bytes, '"', i, bytes.size());
                        quote_known = true;
                    }
                    const std::size_t run_end = find_byte(bytes, '\\', i, quote_at);
                    if (current && current->writer)
                        current->writer->append(bytes.data() + i, run_end - i);
                    i = run_end;
                    if (i == bytes.size())
                        break;
                }
                const char d = bytes[i];
                if (in_unicode) {
                    unicode += d;
                    if (unicode.size() == 4) {
                        in_unicode = false;
                        const long code = std::strtol(unicode.c_str(), nullptr, 16);
                        value_char(code < 0x80 ? static_cast<char>(code) : '\x01');
                    }
                } else if (escape) {
                    escape = false;
                    switch (d) {
                        case 'u':
                            in_unicode = true;
                            unicode.clear();
                            break;
                        case '"':
                        case '\\':
                        case '/':
                            value_char(d);
                            break;
                        default:
                            value_char('\x01');  // no base64 character
                    }
                } else if (d == '\\') {
                    escape = true;
                } else if (d == '"') {
                    in_string = false;
                    end_entry_value();
                }
                continue;
            }
            rest += c;
            if (role != Role::Plain)
                key_raw += c;
            if (escape) {
                escape = false;
            } else if (c == '\\') {
                escape = true;
            } else if (c == '"') {
                in_string = false;
                if (role != Role::Plain)
                    key_raw.pop_back();
                if (role == Role::TopKey)
                    top_key = decode_json_string(key_raw);
                else if (role == Role::EntryKey)
                    entry_name = decode_json_string(key_raw);
            }
            if (rest.size() > rest_limit)
                return false;
            continue;
        }
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (entry_value_next && !space) {
            entry_value_next = false;
            if (c == '"') {
                in_string = true;
                role = Role::EntryValue;
                rest += "\"\"";
                if (!begin_entry_value())
                    return false;
                continue;
            }
            if (!refuse_non_text())
                return false;
        }
        rest += c;
        if (rest.size() > rest_limit)
            return false;
        switch (c) {
            case '"': {
                const bool is_key = !stack.empty() && stack.back() == '{' && expect_key;
                in_string = true;
                escape = false;
                key_raw.clear();
                role = Role::Plain;
                if (is_key && depth() == 1)
                    role = Role::TopKey;
                else if (is_key && depth() == 2 && in_result)
                    role = Role::EntryKey;
                break;
            }
            case '{':
                if (depth() == 1 && stack.back() == '{' && top_key == "result")
                    in_result = true;
                stack.push_back('{');
                expect_key = true;
                break;
            case '[':
                stack.push_back('[');
                expect_key = false;
                break;
            case '}':
            case ']':
                if (!stack.empty())
                    stack.pop_back();
                if (depth() == 1)
                    in_result = false;
                expect_key = false;
                break;
            case ',':
                expect_key = !stack.empty() && stack.back() == '{';
                break;
            case ':':
                expect_key = false;
                if (depth() == 2 && in_result)
                    entry_value_next = true;
                break;
            default:
                break;
        }
    }
    return true;
}

EventDataReader::EventDataReader(fs::path order_folder, std::size_t rest_limit, ResultLimits limits)
    : state_(std::make_unique<State>()) {
    state_->own_batch = std::make_unique<ResultBatch>(std::move(order_folder), std::move(limits));
    state_->batch = state_->own_batch->state_.get();
    state_->rest_limit = rest_limit;
}

EventDataReader::EventDataReader(ResultBatch& batch, std::size_t rest_limit)
    : state_(std::make_unique<State>()) {
    state_->batch = batch.state_.get();
    state_->rest_limit = rest_limit;
}

EventDataReader::~EventDataReader() = default;

bool EventDataReader::feed(std::string_view bytes) {
    return state_->feed(bytes);
}

const std::string& EventDataReader::rest() const {
    return state_->rest;
}

std::optional<std::string> EventDataReader::refusal() const {
    return refusal_of(*state_->batch);
}

void EventDataReader::discard() {
    if (state_->batch->pool)
        state_->batch->pool->cancel();
    state_->current = nullptr;
    state_->entries.clear();  // the writers remove their files
}

Result<std::vector<std::string>, std::string> EventDataReader::commit(const OpSender& sender) {
    auto& entries = state_->entries;
    ResultBatch::State& batch = *state_->batch;
    batch.make_folder();
    if (state_->current)
        state_->end_entry_value();  // an unfinished text fails as base64 or gzip
    if (batch.pool)
        batch.pool->wait_idle();
    if (batch.refused()) {
        discard();
        return fail(*refusal_of(batch));
    }
    for (auto& e : entries) {
        if (!e.refused && e.writer) {
            if (auto why = e.writer->outcome()) {
                e.refused = *why;
                e.writer.reset();
            }
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });
    // Of the entries that lead to one file, the last in name order is the one written.
    std::map<std::string_view, std::size_t> kept;  // file name → entry
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].refused && entries[i].writer)
            kept[entries[i].file] = i;
    }
    // A file that replaces an older version is flushed before its rename: after a power cut
    // the folder then holds the old file or the new one, never an empty one. A new name loses
    // nothing if its file is lost.
    std::vector<std::size_t> replacing;
    std::vector<const fs::path*> to_flush;
    for (const auto& [file, i] : kept) {
        struct stat st {};
        if (::lstat(entries[i].writer->target().c_str(), &st) == 0) {
            replacing.push_back(i);
            to_flush.push_back(&entries[i].writer->part());
        }
    }
    const auto flush_errors = flush_files(to_flush);
    for (std::size_t k = 0; k < replacing.size(); ++k) {
        if (flush_errors[k] != 0)
            entries[replacing[k]].refused =
                fmt::format("не записан: {}", fileio::errno_text(flush_errors[k]));
    }
    std::vector<std::string> names;
    names.reserve(kept.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        if (!e.refused && e.writer && kept[e.file] == i) {
            if (::rename(e.writer->part().c_str(), e.writer->target().c_str()) != 0) {
                e.refused = fmt::format("не записан: {}", fileio::errno_text(errno));
            } else {
                e.writer->keep();
                names.push_back(e.file);
            }
        }
        if (e.refused)
            sender.log(fmt::format("Файл результата «{}» пропущен: {}.", e.name, *e.refused));
    }
    entries.clear();  // the entries not kept remove their files
    return names;
}

Result<std::vector<std::string>, std::string> write_result_files(const fs::path& order_folder,
                                                                 std::string_view payload,
                                                                 const OpSender& sender,
                                                                 ResultLimits limits) {
    EventDataReader reader(order_folder, EVENT_BUFFER_LIMIT, std::move(limits));
    if (!reader.feed(payload) || !summarise_job_event(reader.rest())) {
        auto why = reader.refusal();
        reader.discard();
        if (why)
            return fail(*why);
        return std::vector<std::string>{};
    }
    return reader.commit(sender);
}

void remove_leftover_result_files(const fs::path& order_folder) {
    const fs::path folder = order_folder / "album" / "albumlayouts";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        if ((fileio::is_temporary_name(name) || is_old_part_name(name)) &&
            it->symlink_status(type_ec).type() == fs::file_type::regular) {
            std::error_code remove_ec;
            fs::remove(it->path(), remove_ec);
        }
    }
}

Gunzipped gunzip_limited(std::string_view data, std::size_t limit) {
    Gunzipped out;
    z_stream s{};
    if (inflateInit2(&s, 15 + 16) != Z_OK)
        return out;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    char buf[1 << 16];
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(buf);
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        const std::size_t got = sizeof buf - s.avail_out;
        if (out.bytes.size() + got > limit) {
            out.too_large = true;
            break;
        }
        out.bytes.append(buf, got);
        if (rc == Z_BUF_ERROR && s.avail_in == 0)
            break;  // cut short
    }
    out.ok = rc == Z_STREAM_END && s.avail_in == 0 && !out.too_large;
    inflateEnd(&s);
    if (!out.ok)
        out.bytes.clear();
    return out;
}

}  // namespace kev::ops::layouts
