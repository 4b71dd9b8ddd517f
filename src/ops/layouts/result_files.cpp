#include "ops/layouts/result_files.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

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

}  // namespace

struct EventDataReader::State {
    fs::path folder;
    std::size_t rest_limit;
    std::size_t file_limit;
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
    std::unique_ptr<UnpackPool> pool;

    std::size_t depth() const { return stack.size(); }

    bool folder_made = false;
    void make_folder() {
        if (folder_made)
            return;
        folder_made = true;
        std::error_code ec;
        fs::create_directories(folder, ec);  // a failure shows in the writes
    }

    void begin_entry_value() {
        make_folder();
        Entry e;
        e.name = entry_name;
        e.file = entry_name;
        std::replace(e.file.begin(), e.file.end(), '\\', '/');
        if (auto why = unsafe_name(e.file))
            e.refused = *why;
        else if (auto bad = unusable_parents(folder, e.file))
            e.refused = *bad;
        else {
            if (!pool)
                pool = std::make_unique<UnpackPool>();
            e.writer = std::make_unique<ResultEntryWriter>(*pool, folder / e.file, file_limit);
        }
        entries.push_back(std::move(e));
        current = &entries.back();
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
    void refuse_non_text() {
        Entry e;
        e.name = entry_name;
        e.file = entry_name;
        e.refused = "содержимое не текст";
        entries.push_back(std::move(e));
    }

    bool feed(std::string_view bytes);
};

bool EventDataReader::State::feed(std::string_view bytes) {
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
                begin_entry_value();
                continue;
            }
            refuse_non_text();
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

EventDataReader::EventDataReader(fs::path order_folder, std::size_t rest_limit,
                                 std::size_t file_limit)
    : state_(std::make_unique<State>()) {
    state_->folder = std::move(order_folder) / "album" / "albumlayouts";
    state_->rest_limit = rest_limit;
    state_->file_limit = file_limit;
}

EventDataReader::~EventDataReader() = default;

bool EventDataReader::feed(std::string_view bytes) {
    return state_->feed(bytes);
}

const std::string& EventDataReader::rest() const {
    return state_->rest;
}

void EventDataReader::discard() {
    if (state_->pool)
        state_->pool->cancel();
    state_->current = nullptr;
    state_->entries.clear();  // the writers remove their files
}

std::vector<std::string> EventDataReader::commit(const OpSender& sender) {
    auto& entries = state_->entries;
    state_->make_folder();
    if (state_->current)
        state_->end_entry_value();  // an unfinished text fails as base64 or gzip
    if (state_->pool)
        state_->pool->wait_idle();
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
    std::map<std::string, std::string> written;     // entry name → file name
    std::map<std::string, std::string> written_by;  // file name → entry name
    for (auto& e : entries) {
        if (!e.refused && e.writer) {
            if (::rename(e.writer->part().c_str(), e.writer->target().c_str()) != 0) {
                e.refused = fmt::format("не записан: {}", fileio::errno_text(errno));
                ::unlink(e.writer->part().c_str());
            } else {
                e.writer->keep();
                if (const auto by = written_by.find(e.file); by != written_by.end())
                    written.erase(by->second);
                written[e.name] = e.file;
                written_by[e.file] = e.name;
            }
        }
        if (e.refused)
            sender.log(fmt::format("Файл результата «{}» пропущен: {}.", e.name, *e.refused));
    }
    std::vector<std::string> names;
    names.reserve(written.size());
    for (const auto& [entry, file] : written)
        names.push_back(file);
    entries.clear();
    return names;
}

std::vector<std::string> write_result_files(const fs::path& order_folder, std::string_view payload,
                                            const OpSender& sender, std::size_t limit) {
    EventDataReader reader(order_folder, EVENT_BUFFER_LIMIT, limit);
    if (!reader.feed(payload) || !summarise_job_event(reader.rest())) {
        reader.discard();
        return {};
    }
    return reader.commit(sender);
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
