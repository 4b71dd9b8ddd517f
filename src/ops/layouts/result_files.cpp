#include "ops/layouts/result_files.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ops/layouts/job_event.h"
#include "util/digest.h"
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

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// One result text on its way to a temporary file: base64, then gzip, then the disk.
class EntryWriter {
  public:
    EntryWriter(const fs::path& target, std::size_t limit) : target_(target), limit_(limit) {
        part_ = target.parent_path() /
                fmt::format(".{}.{:016x}.part", target.filename().string(), digest::random_u64());
        fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            fail(fmt::format("не записан: {}", fileio::errno_text(errno)));
            return;
        }
        if (inflateInit2(&z_, 15 + 16) != Z_OK) {
            fail("не записан: нет памяти");
            return;
        }
        z_ready_ = true;
    }
    ~EntryWriter() {
        if (z_ready_)
            inflateEnd(&z_);
        if (fd_ >= 0)
            ::close(fd_);
        if (!kept_)
            ::unlink(part_.c_str());
    }

    // A run of characters of the decoded text; whole groups of four plain characters are
    // decoded in one pass, the rest (padding, a group split between runs) one by one.
    void put_run(const char* p, std::size_t n) {
        static const auto table = [] {
            std::array<std::int8_t, 256> t{};
            t.fill(-1);
            for (int c = 0; c < 256; ++c)
                t[static_cast<std::size_t>(c)] =
                    static_cast<std::int8_t>(base64_value(static_cast<char>(c)));
            return t;
        }();
        while (n > 0 && (quad_len_ != 0 || padding_ > 0)) {
            put(*p++);
            --n;
        }
        while (n >= 4 && !failed_) {
            const int a = table[static_cast<unsigned char>(p[0])];
            const int b = table[static_cast<unsigned char>(p[1])];
            const int c = table[static_cast<unsigned char>(p[2])];
            const int d = table[static_cast<unsigned char>(p[3])];
            if ((a | b | c | d) < 0)
                break;  // padding or a fault: one by one
            const unsigned bits =
                (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
            packed_ += static_cast<char>(bits >> 16);
            packed_ += static_cast<char>((bits >> 8) & 0xFF);
            packed_ += static_cast<char>(bits & 0xFF);
            p += 4;
            n -= 4;
            if (packed_.size() >= 48 * 1024)
                unpack();
        }
        for (; n > 0; --n)
            put(*p++);
    }

    // One character of the decoded text.
    void put(char c) {
        if (failed_)
            return;
        if (c == '=') {
            if (quad_len_ < 2) {
                fail("содержимое не в base64");
                return;
            }
            ++padding_;
            quad_[quad_len_++] = 0;
        } else {
            const int v = base64_value(c);
            if (v < 0 || padding_ > 0) {
                fail("содержимое не в base64");
                return;
            }
            quad_[quad_len_++] = static_cast<std::uint8_t>(v);
        }
        if (quad_len_ < 4)
            return;
        const unsigned bits = (unsigned{quad_[0]} << 18) | (unsigned{quad_[1]} << 12) |
                              (unsigned{quad_[2]} << 6) | quad_[3];
        quad_len_ = 0;
        char bytes[3] = {static_cast<char>(bits >> 16), static_cast<char>((bits >> 8) & 0xFF),
                         static_cast<char>(bits & 0xFF)};
        packed_.append(bytes, 3 - static_cast<std::size_t>(padding_));
        if (padding_ > 0)
            padding_done_ = true;
        if (packed_.size() >= 48 * 1024)
            unpack();
    }

    // The end of the text: the file is complete, or the reason it is not.
    std::optional<std::string> finish() {
        if (!failed_ && quad_len_ != 0)
            fail("содержимое не в base64");
        if (!failed_)
            unpack();
        if (!failed_ && !stream_end_)
            fail("содержимое не в gzip");
        if (fd_ >= 0) {
            if (::close(fd_) != 0 && !failed_)
                fail(fmt::format("не записан: {}", fileio::errno_text(errno)));
            fd_ = -1;
        }
        if (failed_)
            return reason_;
        return std::nullopt;
    }
    // The file has its name now; it stays.
    void keep() { kept_ = true; }
    const fs::path& part() const { return part_; }
    const fs::path& target() const { return target_; }

  private:
    void fail(std::string reason) {
        if (failed_)
            return;
        failed_ = true;
        reason_ = std::move(reason);
    }
    void unpack() {
        if (packed_.empty() || failed_)
            return;
        if (stream_end_) {
            fail("содержимое не в gzip");  // bytes after the gzip member
            return;
        }
        z_.next_in = reinterpret_cast<Bytef*>(packed_.data());
        z_.avail_in = static_cast<uInt>(packed_.size());
        char out[1 << 16];
        while (z_.avail_in > 0 && !stream_end_) {
            z_.next_out = reinterpret_cast<Bytef*>(out);
            z_.avail_out = sizeof out;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            const std::size_t got = sizeof out - z_.avail_out;
            if (rc == Z_STREAM_END)
                stream_end_ = true;
            else if (rc != Z_OK && !(rc == Z_BUF_ERROR && got > 0)) {
                fail("содержимое не в gzip");
                return;
            }
            written_ += got;
            if (written_ > limit_) {
                fail(fmt::format("распакованный файл больше {} МиБ", limit_ >> 20));
                return;
            }
            if (!write_all(out, got))
                return;
            if (got == 0 && z_.avail_in > 0 && rc != Z_OK)
                break;
        }
        if (stream_end_ && z_.avail_in > 0) {
            fail("содержимое не в gzip");
            return;
        }
        packed_.clear();
    }
    bool write_all(const char* data, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd_, data, n);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                fail(fmt::format("не записан: {}", fileio::errno_text(errno)));
                return false;
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    fs::path target_;
    fs::path part_;
    std::size_t limit_;
    int fd_ = -1;
    z_stream z_{};
    bool z_ready_ = false;
    bool stream_end_ = false;
    bool failed_ = false;
    bool kept_ = false;
    std::string reason_;
    std::uint8_t quad_[4] = {};
    int quad_len_ = 0;
    int padding_ = 0;
    bool padding_done_ = false;
    std::string packed_;
    std::size_t written_ = 0;
};

struct Entry {
    std::string name;  // as received
    std::string file;  // "/" form
    std::optional<std::string> refused;
    std::unique_ptr<EntryWriter> writer;  // kept once finished without a fault
};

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
        else
            e.writer = std::make_unique<EntryWriter>(folder / e.file, file_limit);
        entries.push_back(std::move(e));
        current = &entries.back();
    }
    void end_entry_value() {
        if (current && current->writer) {
            if (auto why = current->writer->finish()) {
                current->refused = *why;
                current->writer.reset();
            }
        }
        current = nullptr;
    }
    void value_char(char c) {
        if (current && current->writer)
            current->writer->put(c);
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
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (in_string) {
            if (role == Role::EntryValue) {
                // A result text is long: take the plain run up to the next quote or escape.
                if (!escape && !in_unicode) {
                    const auto stop = bytes.find_first_of("\"\\", i);
                    const std::size_t run_end =
                        stop == std::string_view::npos ? bytes.size() : stop;
                    if (current && current->writer)
                        current->writer->put_run(bytes.data() + i, run_end - i);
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
    state_->current = nullptr;
    state_->entries.clear();  // the writers remove their files
}

std::vector<std::string> EventDataReader::commit(const OpSender& sender) {
    auto& entries = state_->entries;
    state_->make_folder();
    if (state_->current)
        state_->end_entry_value();  // an unfinished text fails as base64 or gzip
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
