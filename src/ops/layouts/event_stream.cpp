/*
 * Splits a byte stream that arrives in arbitrary pieces into server-sent events. The main feed
 * finds the next line end, collects a line's start in head_ until a colon shows its field, then
 * passes data values straight to the Sink and drops other fields. The parser's members carry the
 * position across calls, so a read may end inside a name, a value, an escape or a CR LF pair. The
 * handler version of feed runs the same loop with a Collector, which stores the payloads until a
 * blank line completes the event.
 */
#include "ops/layouts/event_stream.h"

#include "util/text.h"

#include <algorithm>
#include <cstring>

namespace kev::ops::layouts {

namespace {

using Fed = EventStreamParser::Fed;

// Lives for one feed call only. What it gathers is in the parser's collected_, held by reference,
// so an event spread over several reads goes on where it stopped.
class Collector final : public EventStreamParser::Sink {
  public:
    Collector(EventStreamParser::Collected& c, std::size_t limit,
              const EventStreamParser::EventHandler& h)
        : c_(c), limit_(limit), handler_(h) {}
    Fed data(std::string_view piece) override {
        open_line();
        // held counts the finished lines and the last payload is the open one. With limit 10, held
        // 6 and 3 bytes open, a piece of 1 still fits, while a piece of 2 makes 11 and is refused
        // before anything is appended.
        if (c_.held + c_.payloads.back().size() + piece.size() > limit_)
            return Fed::TooLarge;
        c_.payloads.back().append(piece);
        return Fed::More;
    }
    Fed line_end() override {
        // A data line with an empty value had no data() call; opening it here still gives the
        // handler an empty payload.
        open_line();
        c_.held += c_.payloads.back().size();
        c_.line_open = false;
        return Fed::More;
    }
    Fed end() override {
        bool go_on = true;
        for (auto& p : c_.payloads) {
            if (go_on)
                go_on = handler_(p);
        }
        // Reset also when the handler stopped midway: the payloads after the refused one are
        // dropped, and the next event starts empty.
        c_ = {};
        return go_on ? Fed::More : Fed::Stopped;
    }

  private:
    void open_line() {
        if (c_.line_open)
            return;
        c_.payloads.emplace_back();
        c_.line_open = true;
    }

    EventStreamParser::Collected& c_;
    std::size_t limit_;
    const EventStreamParser::EventHandler& handler_;
};

// Where byte c is in bytes[from, to), or `to`.
}  // namespace

// Follows quotes, escapes and brackets without checking the JSON. Its state lasts over calls, so a
// backslash at the end of one piece still covers the first byte of the next.
void EventStreamParser::JsonNesting::scan(std::string_view bytes) {
    // The next quote, once looked for: the escapes of a long text do not each search to it.
    std::size_t quote = 0;
    bool quote_known = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (escape_) {
            escape_ = false;
            continue;
        }
        if (in_text_) {
            // The found quote holds until i has passed it. In "a\"b" with its outer quotes, the
            // quote at 3 is found first, the backslash at 2 makes the loop skip it, and at i = 4 a
            // new search gives 5, the real end.
            if (!quote_known || quote < i) {
                quote = text::find_byte(bytes, '"', i, bytes.size());
                quote_known = true;
            }
            i = text::find_byte(bytes, '\\', i, quote);
            if (i == bytes.size())
                return;
            if (bytes[i] == '\\')
                escape_ = true;
            else
                in_text_ = false;
            continue;
        }
        switch (bytes[i]) {
            case '"':
                in_text_ = true;
                break;
            case '{':
            case '[':
                ++depth_;
                break;
            case '}':
            case ']':
                // A stray closing bracket in a value that is not JSON must not wrap the unsigned
                // depth, which would make the value look open.
                if (depth_ > 0)
                    --depth_;
                break;
            default:
                break;
        }
    }
}

Fed EventStreamParser::feed(std::string_view bytes, const EventHandler& on_event) {
    Collector collector(collected_, limit_, on_event);
    return feed(bytes, collector);
}

// Begins a data value with what followed the colon in the same read. If that is empty,
// space_pending_ stays set and the next read drops the space, so "data:" then " x" gives "x" just
// as "data: x" does. Only one space goes.
Fed EventStreamParser::start_data(Sink& sink, std::string_view first) {
    mode_ = LineMode::Data;
    space_pending_ = true;
    has_data_ = true;
    nesting_.reset();
    if (first.empty())
        return Fed::More;
    if (first.front() == ' ')
        first.remove_prefix(1);
    space_pending_ = false;
    nesting_.scan(first);
    return first.empty() ? Fed::More : sink.data(first);
}

// Ignored lines return before the blank-line test, so a comment line does not end an event. In
// Head mode the line had no colon: an empty one closes the event if it had data, and does nothing
// otherwise.
Fed EventStreamParser::end_line(Sink& sink) {
    const LineMode mode = mode_;
    mode_ = LineMode::Head;
    if (mode == LineMode::Data)
        return sink.line_end();
    if (mode == LineMode::Ignore)
        return Fed::More;
    std::string line;
    line.swap(head_);
    if (line.empty()) {
        if (!has_data_)
            return Fed::More;
        has_data_ = false;
        return sink.end();
    }
    if (line == "data") {  // a field without a colon has an empty value
        has_data_ = true;
        return sink.line_end();
    }
    return Fed::More;
}

Fed EventStreamParser::feed(std::string_view bytes, Sink& sink) {
    // The next LF of the bytes left, once looked for (a stream of CR line ends does not make
    // every line search to it again).
    std::size_t lf_at = 0;
    bool lf_known = false;
    while (!bytes.empty()) {
        if (after_cr_) {
            after_cr_ = false;
            // Second half of a CR LF, possibly from the next read. Taken as a line end of its own,
            // it would be a blank line and end the event too early.
            if (bytes.front() == '\n') {
                bytes.remove_prefix(1);
                lf_known = false;
                continue;
            }
        }
        if (!lf_known) {
            const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
            lf_at = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data())
                       : std::string_view::npos;
            lf_known = true;
        }
        // The CR is looked for only before the next LF, so end is whichever comes first, or npos
        // when neither is there.
        const std::size_t scan = std::min(lf_at, bytes.size());
        const void* cr = std::memchr(bytes.data(), '\r', scan);
        const std::size_t end =
            cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data()) : lf_at;
        std::string_view part = bytes.substr(0, end);
        switch (mode_) {
            case LineMode::Head: {
                // The colon search starts at the bytes just added, since the earlier ones were
                // searched already. The UTF-8 byte order mark is tested only once three bytes are
                // there, and removing it shifts this position.
                std::size_t before = head_.size();
                head_.append(part);
                if (stream_start_ && head_.size() >= 3) {
                    stream_start_ = false;
                    if (head_.starts_with("\xEF\xBB\xBF")) {
                        head_.erase(0, 3);
                        before = before >= 3 ? before - 3 : 0;
                    }
                }
                const auto colon = head_.find(':', before);
                if (colon == std::string::npos) {
                    if (head_.size() > limit_)
                        return Fed::TooLarge;
                    break;
                }
                if (colon > limit_)
                    return Fed::TooLarge;  // as it would be had the name come in pieces
                if (head_.compare(0, colon, "data") != 0) {
                    mode_ = LineMode::Ignore;  // a comment, the hub's keep-alive, another field
                    head_.clear();
                    break;
                }
                const std::string rest = head_.substr(colon + 1);
                head_.clear();
                if (const Fed f = start_data(sink, rest); f != Fed::More)
                    return f;
                break;
            }
            case LineMode::Data:
                if (space_pending_ && !part.empty()) {
                    space_pending_ = false;
                    if (part.front() == ' ')
                        part.remove_prefix(1);
                }
                if (!part.empty()) {
                    nesting_.scan(part);
                    if (const Fed f = sink.data(part); f != Fed::More)
                        return f;
                }
                break;
            case LineMode::Ignore:
                break;
        }
        // The read ended inside a line: mode_, head_ and nesting_ keep the place for the next
        // call.
        if (end == std::string_view::npos)
            return Fed::More;
        stream_start_ = false;
        // A CR within an open JSON value belongs to the value; an LF after it still ends the
        // line (the CR is then trailing white space).
        const bool cr_in_value = bytes[end] == '\r' && mode_ == LineMode::Data && nesting_.open();
        // A CR kept in the value does not set after_cr_, so an LF right after it still ends the
        // line. After data: {} the depth is 0, so there a CR ends the line and a following LF is
        // swallowed.
        after_cr_ = bytes[end] == '\r' && !cr_in_value;
        bytes.remove_prefix(end + 1);
        // Keeps the cached LF position relative to the shortened view: with lf_at 10 and a CR at
        // 4, five bytes go and the LF is at 5.
        if (lf_at == end)
            lf_known = false;
        else if (lf_at != std::string_view::npos)
            lf_at -= end + 1;
        if (cr_in_value) {
            if (const Fed f = sink.data("\r"); f != Fed::More)
                return f;
            continue;
        }
        if (const Fed f = end_line(sink); f != Fed::More)
            return f;
    }
    return Fed::More;
}

}  // namespace kev::ops::layouts
