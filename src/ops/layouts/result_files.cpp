/*
 * Splits the JSON of a job event in two as it arrives: the text of each entry in the top-level
 * "result" object goes to a writer, and everything else is kept in rest. The parser keeps its
 * position between calls to feed, so a chunk may end inside a key, an escape or a value. Readers
 * of one event can share a batch state, which counts entries and creates the folder and the worker
 * pool when first needed. After feeding, a caller commits or discards, as write_result_files does
 * for data held whole. gunzip_limited stands apart and unpacks a gzip buffer in memory.
 */
#include "ops/layouts/result_files.h"
#include "ops/layouts/counted_texts.h"

#include <sys/statvfs.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ops/layouts/job_event.h"
#include "ops/layouts/result_names.h"
#include "ops/layouts/result_state.h"
#include "util/real_folder.h"
#include "util/text.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// Where byte c is in bytes[from, to), or `to`.
// A key as the summary reads it: invalid UTF-8 (a name in another code page) becomes U+FFFD,
// so the file is still written, under a name that is valid text.
std::string decode_json_string(const std::string& raw) {
    // nlohmann's parser rejects invalid UTF-8, so the bytes are made valid first. Parsing then
    // only resolves escapes: the raw key a\/b comes back as a/b. A key with a bad escape does not
    // parse and is used as spelled.
    const std::string valid = text::utf8_lossy(raw);
    auto v = nlohmann::json::parse("\"" + valid + "\"", nullptr, false);
    return v.is_string() ? v.get<std::string>() : valid;
}

}  // namespace

std::optional<std::uint64_t> folder_free_space(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0)
        return std::nullopt;
    // f_bavail counts in units of f_frsize, so 1000 free blocks of 4096 bytes give 4096000. Both
    // are widened before multiplying.
    return std::uint64_t{st.f_bavail} * std::uint64_t{st.f_frsize};
}

void ResultBatch::State::make_folder() {
    if (folder_made)
        return;
    // Set before the attempt, so a failure is not tried again for each later entry.
    folder_made = true;
    // Below the order folder only: one renamed meanwhile is not made again at its old path.
    (void)fileio::make_dirs_below(order_folder, folder);  // a failure shows in the writes
}

// The first entry that passes the name checks creates the pool, and its byte budget is fixed from
// then on. With 100 MiB free and 64 MiB kept back, usable is 36 MiB, which replaces a larger event
// limit; with 64 MiB or less free it is 0. When the free space is unknown, the event limit alone
// applies.
UnpackPool& ResultBatch::State::writing_pool() {
    if (!pool) {
        std::uint64_t disk = limits.event_bytes;
        if (const auto free = limits.free_space ? limits.free_space(folder) : std::nullopt) {
            const std::uint64_t usable =
                *free > FREE_SPACE_RESERVE ? *free - FREE_SPACE_RESERVE : 0;
            if (usable < disk) {
                disk = usable;
                // Kept only when the disk is the tighter bound; refusal_of chooses its message by
                // this.
                free_space = *free;
            }
        }
        pool = std::make_unique<UnpackPool>(0, 0, UnpackPool::WHOLE_SHARE, disk);
    }
    return *pool;
}

// With a limit of 10000 the 10001st entry sets too_many, and feed then returns false for each
// reader sharing the batch.
bool ResultBatch::State::count_entry() {
    if (++entries > limits.entries)
        too_many = true;
    return !too_many;
}

ResultBatch::ResultBatch(fs::path order_folder, ResultLimits limits)
    : state_(std::make_unique<State>()) {
    state_->order_folder = std::move(order_folder);
    state_->folder = state_->order_folder / "album" / "albumlayouts";
    state_->limits = std::move(limits);
}

ResultBatch::~ResultBatch() = default;

// The entry count is checked first, so an event past both limits reports that one.
std::optional<std::string> refusal_of(const ResultBatch::State& b) {
    if (b.too_many)
        return too_many_results_text(b.limits.entries);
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

std::optional<std::string> ResultBatch::refusal() const {
    return refusal_of(*state_);
}

// Called at the opening quote of an entry's text. A bad name does not stop the event: the entry is
// kept with its reason and no writer, and its text is read past without being stored. Only the
// entry count makes this return false.
bool EventDataReader::State::begin_entry_value() {
    if (!batch->count_entry())
        return false;
    batch->make_folder();
    ResultEntry e;
    e.name = entry_name;
    e.file = entry_name;
    // The name checks look for "/" only, so backslashes are turned first: sub\a.xml is checked and
    // written as sub/a.xml, while name keeps the received spelling.
    std::replace(e.file.begin(), e.file.end(), '\\', '/');
    if (auto why = unsafe_result_name(e.file))
        e.refused = *why;
    else if (auto bad = unusable_result_parents(batch->folder, e.file))
        e.refused = *bad;
    else
        e.writer = std::make_unique<ResultEntryWriter>(
            batch->writing_pool(), batch->folder / e.file, batch->limits.file_bytes);
    entries.push_back(std::move(e));
    // Taken after push_back, which may move the entries as the vector grows; end_entry_value
    // clears it before another entry can be added.
    current = &entries.back();
    return true;
}

void EventDataReader::State::end_entry_value() {
    if (current && current->writer)
        current->writer->close();  // the workers finish the file
    current = nullptr;
}

// For a number, object, array or literal where a text belongs. The value itself then goes through
// feed as ordinary JSON and lands in rest, counted against rest_limit.
bool EventDataReader::State::refuse_non_text() {
    if (!batch->count_entry())
        return false;
    ResultEntry e;
    e.name = entry_name;
    e.file = entry_name;
    e.refused = "содержимое не текст";
    entries.push_back(std::move(e));
    return true;
}

// For {"result":{"a":"QUJD"}} the writer of a gets QUJD, and rest ends as {"result":{"a":""}}.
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
                    // An offset found earlier serves until i has passed it. In ab\"cd" the first
                    // search stops at the escaped quote, offset 3; at offset 4 that one is behind,
                    // and a new search finds the closing quote at 6.
                    if (!quote_known || quote_at < i) {
                        quote_at = text::find_byte(bytes, '"', i, bytes.size());
                        quote_known = true;
                    }
                    const std::size_t run_end = text::find_byte(bytes, '\\', i, quote_at);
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
            // A key is gathered raw, escapes and closing quote included; the quote is taken off
            // again before decoding.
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
                // Both quotes go in at once, because the closing one is consumed by the entry
                // branch above and does not reach rest.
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
                // A string is a key only after "{" or after a comma inside an object. Depth 1 is
                // the top object, and depth 2 with in_result is its "result" object, so a "result"
                // member deeper down is plain data.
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
                // An object nested in an entry closes back to depth 2 and leaves in_result set;
                // only the end of a top-level member's value returns to depth 1.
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

std::size_t EventDataReader::entry_count() const {
    return state_->entries.size();
}

// The pool is cancelled before the writers are destroyed, as its workers may still be busy with
// their data.
void EventDataReader::discard() {
    if (state_->batch->pool)
        state_->batch->pool->cancel();
    state_->current = nullptr;
    state_->entries.clear();  // the writers remove their files
}

// Only a batch refusal is returned as an error. Data that outgrows EVENT_BUFFER_LIMIT or cannot be
// summarised gives an empty list instead.
Result<std::vector<std::string>, std::string> write_result_files(const fs::path& order_folder,
                                                                 std::string_view payload,
                                                                 const OpSender& sender,
                                                                 ResultLimits limits) {
    EventDataReader reader(order_folder, EVENT_BUFFER_LIMIT, std::move(limits));
    if (!reader.feed(payload) || !summarise_job_event(reader.rest())) {
        // Read before discard, which cancels the pool this answer may come from.
        auto why = reader.refusal();
        reader.discard();
        if (why)
            return fail(*why);
        return std::vector<std::string>{};
    }
    return reader.commit(sender);
}

// Unpacks in pieces of at most 64 KiB and checks the total before appending each, so bytes does
// not grow past limit; exactly limit bytes are accepted. Success needs the member's end with no
// input left over: cut-short data, trailing bytes and empty input all fail, and a failure returns
// no partial bytes.
Gunzipped gunzip_limited(std::string_view data, std::size_t limit) {
    Gunzipped out;
    z_stream s{};
    // 15 is the largest window; adding 16 makes zlib expect a gzip header and trailer.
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
