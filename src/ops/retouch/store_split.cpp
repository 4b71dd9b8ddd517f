/*
 * Splits one JSON store into a store file per album while reading it in chunks. A small
 * character-level scanner follows strings, escapes and nesting depth, collects the raw text of the
 * entry at hand and notes its album number. At the end of each entry that text goes to the buffer
 * of its album's file. feed() must see the chunks in file order, then finish() is called once: it
 * closes off the files and names the outcome. Files of a split that did not end in Done are
 * removed by the destructor.
 */
#include "ops/retouch/store_split.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

#include "ops/engine/journal_file.h"
#include "util/file_io.h"

namespace kev::ops::retouch::store_detail {

namespace {

// Each group keeps its file open until finish(), so this also bounds the open descriptors: an
// entry for a 257th folder ends the split with Fallback.
constexpr std::size_t MAX_GROUPS = 256;
// Checked after an entry is appended, so a buffer may exceed this by the length of one entry.
constexpr std::size_t FLUSH_BYTES = 64 * 1024;
constexpr std::size_t KEY_MAX = 16;  // longer keys are neither "items" nor "album_id"

// One output file: first tells whether a comma must precede the next entry, buffer holds text not
// yet written.
struct Group {
    int fd = -1;
    bool first = true;
    std::string buffer;
};

// The scanner's state lives in the members, so a key, a number or an escape may be cut anywhere
// between two chunks. The text is not fully validated as JSON: only what the split needs is
// followed.
class Splitter {
  public:
    explicit Splitter(std::filesystem::path stores_dir) : dir_(std::move(stores_dir)) {}
    ~Splitter() {
        for (auto& [name, g] : groups_) {
            if (g.fd >= 0) {
                ::close(g.fd);
            }
            // Covers every early end, a failed flush in finish() included; done_ is set only once
            // all files are complete.
            if (!done_) {
                ::unlink(split_path(name).c_str());
            }
        }
    }
    Splitter(const Splitter&) = delete;
    Splitter& operator=(const Splitter&) = delete;

    // False once the text cannot be a store or the split cannot go on.
    bool feed(const char* p, std::size_t n) {
        // The fast run needs key_long_, because until then the characters may still spell one of
        // the wanted keys. It stops at a quote or a backslash, which step() has to see.
        for (std::size_t i = 0; i < n && ok_;) {
            // Most of a store is the text of long strings (paths): it is taken in runs.
            if (in_string_ && key_long_ && !escape_) {
                std::size_t j = i;
                while (j < n && p[j] != '"' && p[j] != '\\') {
                    ++j;
                }
                if (items_open_ && depth_ >= 2) {
                    piece_.append(p + i, j - i);
                }
                // The string goes on in the next chunk, and nothing is left here for step().
                if (j == n) {
                    break;
                }
                i = j;
            }
            step(p[i]);
            ++i;
        }
        return ok_;
    }

    StreamSplit finish(std::vector<std::string>& names) {
        // Asked first, since a fallback clears ok_ too and would otherwise pass for NotStore.
        if (fallback_) {
            return StreamSplit::Fallback;
        }
        // A nonzero depth means the text broke off early; without items_done_ there was no
        // complete "items" object.
        if (!ok_ || depth_ != 0 || !items_done_) {
            return StreamSplit::NotStore;
        }
        for (auto& [name, g] : groups_) {
            // Closes the two braces opened by the header that end_piece() writes for a new group.
            g.buffer += "\n  }\n}";
            if (!flush(g, true)) {
                return StreamSplit::Fallback;
            }
            ::close(g.fd);
            g.fd = -1;
        }
        // Set after every file is written and synced; from here on the destructor leaves the files
        // in place.
        done_ = true;
        for (const auto& [name, g] : groups_) {
            names.push_back(name);
        }
        return StreamSplit::Done;
    }

  private:
    std::filesystem::path split_path(const std::string& group) const {
        return dir_ / group / (std::string("retouch_pending.json") + SPLIT_SUFFIX);
    }

    bool flush(Group& g, bool sync) {
        const bool written = fileio::write_all(g.fd, g.buffer) && (!sync || ::fsync(g.fd) == 0);
        g.buffer.clear();
        return written;
    }

    // Stops the scan. A fallback once noted stays noted, whatever fails later.
    void fail(bool fallback) {
        ok_ = false;
        fallback_ = fallback_ || fallback;
    }

    // Hands the collected entry to its group, opening the group's file at its first entry. Entries
    // keep their text and their order within a group. With albums 7, 9, 7 the folder "7" gets the
    // first and third entries joined by a comma, and "9" gets the second.
    void end_piece() {
        if (piece_.find_first_not_of(" \t\r\n") == std::string::npos) {
            piece_.clear();
            return;  // an empty "items" object
        }
        // An entry whose "album_id" is absent, null or no plain number goes to "none".
        const std::string name = album_ ? std::to_string(*album_) : std::string("none");
        auto it = groups_.find(name);
        if (it == groups_.end()) {
            if (groups_.size() >= MAX_GROUPS) {
                fail(true);
                return;
            }
            std::error_code ec;
            std::filesystem::create_directories(dir_ / name, ec);
            Group g;
            g.fd = ec ? -1 : create_journal_file(split_path(name));
            if (g.fd < 0) {
                fail(true);
                return;
            }
            g.buffer = "{\n  \"items\": {";
            it = groups_.emplace(name, std::move(g)).first;
        }
        Group& g = it->second;
        if (!g.first) {
            g.buffer += ',';
        }
        g.first = false;
        g.buffer += piece_;
        piece_.clear();
        // Without the reset, a following entry with no album of its own would land in this one's
        // folder.
        album_.reset();
        if (g.buffer.size() > FLUSH_BYTES && !flush(g, false)) {
            fail(true);
        }
    }

    // Takes one character. For {"items":{"a":{"album_id":42}}} the depth is 1 at "items", 2 at "a"
    // and 3 at "album_id"; 42 is gathered digit by digit and settled by the brace after it, and
    // the next brace ends the piece.
    void step(char c) {
        // Taken before the depth changes, so the brace that closes an entry still belongs to its
        // text.
        const bool capture = items_open_ && depth_ >= 2;
        if (in_string_) {
            if (capture) {
                piece_ += c;
            }
            if (escape_) {
                escape_ = false;
                key_.clear();
                key_long_ = true;  // an escaped key is none of the two we look for
            } else if (c == '\\') {
                escape_ = true;
            } else if (c == '"') {
                in_string_ = false;
                // A string that was too long or escaped is remembered as empty, so it matches no
                // key.
                last_string_ = key_long_ ? std::string() : key_;
                last_string_depth_ = depth_;
            } else if (key_.size() < KEY_MAX) {
                key_ += c;
            } else {
                key_long_ = true;
            }
            return;
        }
        if (reading_album_) {
            if (c >= '0' && c <= '9') {
                digits_ += c;
                if (capture) {
                    piece_ += c;
                }
                return;
            }
            reading_album_ = false;
            // Nineteen digits always fit 64 bits, so stoull cannot overflow. The character after
            // the digits must end the number: 12.5 or 1e3 sets no album.
            if (!digits_.empty() && digits_.size() <= 19 &&
                (c == ',' || c == '}' || c == ' ' || c == '\n' || c == '\r' || c == '\t')) {
                album_ = std::stoull(digits_);
            }
        }
        switch (c) {
            case '"':
                in_string_ = true;
                key_.clear();
                key_long_ = false;
                break;
            case ':':
                // A key at depth 1 names the top level's members; at depth 3 an entry's.
                colon_after_ = last_string_depth_ == depth_ ? last_string_ : std::string();
                if (depth_ == 1 && colon_after_ == "journal") {
                    journal_ = true;
                }
                if (depth_ == 3 && colon_after_ == "album_id") {
                    awaiting_album_ = true;
                }
                break;
            case '{':
            case '[':
                if (depth_ == 1 && c == '{' && colon_after_ == "items") {
                    if (items_done_) {
                        fail(false);  // two "items" objects
                        return;
                    }
                    items_open_ = true;
                    ++depth_;
                    colon_after_.clear();
                    return;  // the brace of "items" is no part of any entry
                }
                ++depth_;
                break;
            case '}':
            case ']':
                if (depth_ == 0) {
                    fail(false);
                    return;
                }
                // The last entry has no comma after it, so the closing brace of "items" ends its
                // piece. That brace is not captured, as finish() writes its own.
                if (items_open_ && depth_ == 2) {
                    end_piece();
                    items_open_ = false;
                    items_done_ = true;
                    --depth_;
                    return;
                }
                --depth_;
                break;
            case ',':
                // Only a comma between entries ends a piece; commas deeper inside an entry are
                // part of its text.
                if (items_open_ && depth_ == 2) {
                    end_piece();
                    return;
                }
                break;
            default:
                break;
        }
        // Blanks between the colon and the value are passed over. The first other character
        // decides: a digit starts the number, anything else (a quote, a minus, null) leaves the
        // album unset.
        if (awaiting_album_ && c != ':' && c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            awaiting_album_ = false;
            if (c >= '0' && c <= '9') {
                reading_album_ = true;
                digits_.assign(1, c);
            }
        }
        if (capture) {
            piece_ += c;
        }
        if (journal_ && depth_ <= 1) {
            // The store names a log: its changes apply on top, so the whole-store split
            // takes it.
            fail(true);
        }
    }

    std::filesystem::path dir_;
    std::map<std::string, Group> groups_;
    std::string piece_;
    std::string key_;
    std::string last_string_;
    std::string colon_after_;
    std::string digits_;
    std::optional<unsigned long long> album_;
    int last_string_depth_ = -1;
    // 0 outside, 1 in the top object, 2 in "items", 3 in an entry; arrays count like objects.
    int depth_ = 0;
    bool key_long_ = false;
    bool in_string_ = false;
    bool escape_ = false;
    bool items_open_ = false;
    bool items_done_ = false;
    bool awaiting_album_ = false;
    bool reading_album_ = false;
    bool journal_ = false;
    bool ok_ = true;
    bool fallback_ = false;
    bool done_ = false;
};

}  // namespace

StreamSplit split_store_stream(const std::filesystem::path& store,
                               const std::filesystem::path& stores_dir,
                               std::vector<std::string>& groups) {
    // A symbolic link in place of the store is not followed; it counts as NotStore, like a file
    // that cannot be opened.
    const int fd = ::open(store.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return StreamSplit::NotStore;
    }
    Splitter splitter(stores_dir);
    std::string chunk(std::size_t{1} << 20, '\0');
    bool read_failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            read_failed = true;
            break;
        }
        // A refusal by feed() also ends the loop; finish() then tells which kind of refusal it
        // was.
        if (n == 0 || !splitter.feed(chunk.data(), static_cast<std::size_t>(n))) {
            break;
        }
    }
    ::close(fd);
    if (read_failed) {
        return StreamSplit::Fallback;
    }
    return splitter.finish(groups);
}

}  // namespace kev::ops::retouch::store_detail
