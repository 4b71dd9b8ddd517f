// Server-sent events as the event hub writes them: lines end in LF, CR LF or CR (also when
// a line end falls between two reads), a blank line ends an event, each "data" line is a
// payload of its own (the lines of one event are not joined), comments and the other fields
// are ignored. A CR inside a data line's JSON value that is still open (within an object, an
// array or a text) is white space of that value, not a line end: a hub that ends its lines
// with LF may write JSON that holds CRs. The data is handed on as it arrives, so an event far
// larger than memory can still be read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kev::ops::layouts {

inline constexpr std::size_t EVENT_BUFFER_LIMIT = std::size_t{64} << 20;

class EventStreamParser {
  public:
    // limit: the longest line other than a data line, and (for the collecting feed) the
    // longest event.
    explicit EventStreamParser(std::size_t limit = EVENT_BUFFER_LIMIT) : limit_(limit) {}

    enum class Fed {
        More,      // every byte was handled; waiting for more
        Stopped,   // the receiver asked to stop; the rest of the bytes was not looked at
        TooLarge,  // a line, or the receiver's share of an event, outgrew its limit
    };

    // Receives the events: the value of each data line piece by piece (none for an empty
    // value), the end of that line, and at last the end of the event. Events without data
    // lines are not reported.
    class Sink {
      public:
        virtual ~Sink() = default;
        virtual Fed data(std::string_view piece) = 0;  // More to go on
        virtual Fed line_end() = 0;
        virtual Fed end() = 0;
    };
    Fed feed(std::string_view bytes, Sink& sink);

    // The same with the payloads collected whole (at most `limit` bytes for one event) and
    // handed over in order once their event is complete; the handler may move the text away;
    // returning false stops the reading.
    using EventHandler = std::function<bool(std::string& payload)>;
    Fed feed(std::string_view bytes, const EventHandler& on_event);

  private:
    // How far the JSON value of a data line is open, as its bytes go by: the nesting of its
    // objects and arrays and whether a text is being read (its content skipped fast).
    class JsonNesting {
      public:
        void reset() { *this = {}; }
        bool open() const { return depth_ > 0 || in_text_; }
        void scan(std::string_view bytes);

      private:
        std::size_t depth_ = 0;
        bool in_text_ = false;
        bool escape_ = false;
    };

    enum class LineMode { Head, Data, Ignore };
    Fed end_line(Sink& sink);
    Fed start_data(Sink& sink, std::string_view first);

    std::size_t limit_;
    std::string head_;  // the line read so far, until its field is known
    LineMode mode_ = LineMode::Head;
    bool space_pending_ = false;  // a data value has not begun yet: a leading space is dropped
    bool has_data_ = false;       // the current event has a data line
    bool after_cr_ = false;       // the last line ended with CR: an LF right after belongs to it
    bool stream_start_ = true;
    JsonNesting nesting_;  // of the data line being read

  public:
    // For the collecting feed: the payloads of the event being read.
    struct Collected {
        std::vector<std::string> payloads;
        std::size_t held = 0;    // bytes of the payloads whose line has ended
        bool line_open = false;  // the last payload's line has not ended yet
    };

  private:
    Collected collected_;
};

}  // namespace kev::ops::layouts
