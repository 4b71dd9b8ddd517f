#include "ops/layouts/job_event.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "util/json/event_reader.h"
#include "util/json/text_streambuf.h"
#include "util/text.h"

namespace kev::ops::layouts {

namespace {

// Shared walk of the document: depth and the key that the next value at depth 1 belongs to.
class EventWalker {
  public:
    bool failed = false;
    bool top_is_object = false;

    virtual ~EventWalker() = default;

    bool null() { return scalar(Scalar{}); }
    bool boolean(bool) { return scalar(Scalar{}); }
    bool number_integer(std::int64_t v) {
        Scalar s;
        s.number = true;
        s.progress = v < 0 ? 0 : static_cast<std::uint64_t>(v);
        return scalar(s);
    }
    bool number_unsigned(std::uint64_t v) {
        Scalar s;
        s.number = true;
        s.progress = v;
        return scalar(s);
    }
    bool number_float(double v, const std::string&) {
        Scalar s;
        s.number = true;
        constexpr double past_max = 18446744073709551616.0;  // 2^64
        if (std::isnan(v) || v <= 0)
            s.progress = 0;
        else if (v >= past_max)
            s.progress = std::numeric_limits<std::uint64_t>::max();
        else
            s.progress = static_cast<std::uint64_t>(v);
        return scalar(s);
    }
    bool string(std::string& v) {
        Scalar s;
        s.text = &v;
        return scalar(s);
    }
    bool start_object(std::size_t) {
        if (depth_ == 0)
            top_is_object = true;
        else
            open_container();
        ++depth_;
        return true;
    }
    bool key(std::string& k) {
        if (depth_ == 1)
            key_ = k;
        else
            nested_key(k);
        return true;
    }
    bool end_object() { return close_container(); }
    bool start_array(std::size_t) {
        if (depth_ > 0)
            open_container();
        ++depth_;
        return true;
    }
    bool end_array() { return close_container(); }
    void syntax_error(std::size_t, const char*) { failed = true; }

  protected:
    struct Scalar {
        bool number = false;
        std::uint64_t progress = 0;
        std::string* text = nullptr;
    };
    // A scalar value directly under a top-level key.
    virtual void top_member(const std::string& key, Scalar value) = 0;
    // A container starting directly under a top-level key.
    virtual void top_container(const std::string&) {}
    virtual void nested_key(const std::string&) {}
    virtual void nested_scalar(Scalar) {}
    // A container starting at depth 2 or deeper (depth() is still that of its parent).
    virtual void nested_container() {}
    virtual void leaving(int) {}

    int depth() const { return depth_; }
    const std::string& current_key() const { return key_; }

  private:
    bool scalar(Scalar s) {
        if (depth_ == 0)
            return true;  // a top-level scalar: not an object
        if (depth_ == 1)
            top_member(key_, s);
        else
            nested_scalar(s);
        return true;
    }
    void open_container() {
        if (depth_ == 1)
            top_container(key_);
        else
            nested_container();
    }
    bool close_container() {
        --depth_;
        leaving(depth_);
        return true;
    }

    int depth_ = 0;
    std::string key_;
};

class SummaryWalker final : public EventWalker {
  public:
    JobEventSummary summary;

  private:
    void top_member(const std::string& key, Scalar value) override {
        if (key == "progress")
            summary.progress = value.number ? std::optional(value.progress) : std::nullopt;
        else if (key == "status")
            summary.status = value.text ? std::optional(*value.text) : std::nullopt;
        else if (key == "error")
            summary.error = value.text ? std::optional(*value.text) : std::nullopt;
    }
    void top_container(const std::string& key) override { top_member(key, Scalar{}); }
};

class ResultWalker final : public EventWalker {
  public:
    explicit ResultWalker(const ResultEntryHandler& on_entry) : on_entry_(on_entry) {}

  private:
    void top_member(const std::string&, Scalar) override {}
    void top_container(const std::string& key) override { in_result_ = key == "result"; }
    void nested_key(const std::string& key) override {
        if (in_result_ && depth() == 2)
            entry_ = key;
    }
    void nested_scalar(Scalar value) override {
        if (!in_result_ || depth() != 2)
            return;
        if (value.text) {
            // The text is the reader's own buffer and is not needed after this call.
            std::optional<std::string> text(std::move(*value.text));
            on_entry_(entry_, text);
        } else {
            on_entry_(entry_, std::nullopt);
        }
    }
    void nested_container() override {
        if (in_result_ && depth() == 2)
            on_entry_(entry_, std::nullopt);
    }
    void leaving(int depth) override {
        if (depth == 1)
            in_result_ = false;
    }

    const ResultEntryHandler& on_entry_;
    bool in_result_ = false;
    std::string entry_;
};

// The payloads are read as they always were: a NUL byte ends one, and a byte order mark at
// its start is passed over, so a hub that pads its lines or writes the mark still reports.
bool walk(std::string_view payload, EventWalker& walker) {
    payload = payload.substr(0, payload.find('\0'));
    if (payload.starts_with("\xEF\xBB\xBF"))
        payload.remove_prefix(3);
    kev::json::TextStreamBuf in(payload);
    // Most payloads are a few bytes once the result files are taken out: no larger block.
    constexpr std::size_t most_block = 64 * 1024;
    return kev::json::JsonEventReader<EventWalker>(in, walker, std::min(payload.size(), most_block))
        .run();
}

}  // namespace

std::optional<JobEventSummary> summarise_job_event(std::string_view payload) {
    // A hub that writes another code page (a CP1251 error text) still says "failed": its
    // bytes become U+FFFD rather than a payload that fails to parse and is passed over.
    const std::string text = text::trim(text::utf8_lossy(payload));
    SummaryWalker walker;
    if (!walk(text, walker) || walker.failed || !walker.top_is_object)
        return std::nullopt;
    return walker.summary;
}

void for_each_result_entry(std::string_view payload, const ResultEntryHandler& on_entry) {
    ResultWalker walker(on_entry);
    (void)walk(payload, walker);
}

}  // namespace kev::ops::layouts
