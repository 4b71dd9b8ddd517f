#include "ops/layouts/job_reply.h"

#include <limits>
#include <vector>

#include "ops/layouts/utf8_cut.h"
#include "util/json.h"
#include "util/json/event_reader.h"
#include "util/json/text_streambuf.h"

namespace kev::ops::layouts {

namespace {

using json = nlohmann::json;

// Up to this size the reply is written from its parsed document, keys in sorted order; a
// larger one in its own order, without a document.
constexpr std::size_t WHOLE_REPLY_BYTES = 64 * 1024;
// Every character takes at most four bytes: this many bytes always hold the shown characters.
constexpr std::size_t SHOWN_BYTES = JOB_REPLY_SHOWN_CHARS * 4;

// The compact text of a document, kept only up to `limit` bytes. The whole text is still read,
// so that a reply broken near its end is seen as broken.
class CompactStart {
  public:
    explicit CompactStart(std::size_t limit) : limit_(limit) {}

    std::string text;
    bool cut = false;

    bool null() { return value("null"); }
    bool boolean(bool v) { return value(v ? "true" : "false"); }
    bool number_integer(std::int64_t v) { return value(std::to_string(v)); }
    bool number_unsigned(std::uint64_t v) { return value(std::to_string(v)); }
    bool number_float(double v, const std::string&) {
        return value(room() ? kev::json::dump_compact(json(v)) : " ");
    }
    bool string(std::string& v) { return value(quoted_start(v)); }
    bool start_object(std::size_t) { return open("{"); }
    bool key(std::string& k) {
        separate();
        write(quoted_start(k));
        write(":");
        after_key_ = true;
        return true;
    }
    bool end_object() { return close("}"); }
    bool start_array(std::size_t) { return open("["); }
    bool end_array() { return close("]"); }
    void syntax_error(std::size_t, const char*) {}

  private:
    bool room() const { return text.size() < limit_; }
    void write(std::string_view piece) {
        if (piece.empty())
            return;
        if (!room()) {
            cut = true;
            return;
        }
        text.append(piece);
    }
    // Only as much of a long text as can still be shown is escaped: its closing quote then
    // falls past the limit, so no cut text looks whole.
    std::string quoted_start(std::string_view v) const {
        if (!room())
            return " ";  // past the limit: anything non-empty marks the cut
        return kev::json::quote(v.substr(0, limit_ - text.size()));
    }
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_.empty()) {
            if (!first_.back())
                write(",");
            first_.back() = false;
        }
    }
    bool value(std::string_view piece) {
        separate();
        write(piece);
        return true;
    }
    bool open(std::string_view bracket) {
        value(bracket);
        first_.push_back(true);
        return first_.size() <= kev::json::MAX_DEPTH;
    }
    bool close(std::string_view bracket) {
        first_.pop_back();
        write(bracket);
        return true;
    }

    std::size_t limit_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool after_key_ = false;
};

std::string shown_cut(const std::string& text, bool cut) {
    std::string shown = first_chars(text, JOB_REPLY_SHOWN_CHARS);
    if (cut || shown.size() < text.size())
        shown += "…";
    return shown;
}

}  // namespace

std::optional<std::string> job_id_of(const json& reply) {
    if (!reply.is_object())
        return std::nullopt;
    const auto it = reply.find("id");
    if (it == reply.end())
        return std::nullopt;
    if (it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        return text.empty() ? std::nullopt : std::optional(text);
    }
    if (it->is_number_integer() && !it->is_number_unsigned())
        return std::to_string(it->get<std::int64_t>());
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::to_string(v);
    }
    return std::nullopt;
}

std::optional<std::string> job_id_in_reply(std::string_view body) {
    const auto members = kev::json::read_top_members(body, {"id"});
    return members ? job_id_of(*members) : std::nullopt;
}

std::string shown_job_reply(std::string_view body) {
    if (body.size() <= WHOLE_REPLY_BYTES) {
        auto parsed = kev::json::parse(body);
        return parsed ? shown_cut(kev::json::dump_compact(*parsed), false) : "{}";
    }
    CompactStart writer(SHOWN_BYTES);
    kev::json::TextStreamBuf buf(body);
    if (!kev::json::JsonEventReader<CompactStart>(buf, writer).run())
        return "{}";
    return shown_cut(writer.text, writer.cut);
}

}  // namespace kev::ops::layouts
