// Server-sent events as the event hub writes them: lines end in LF, CR LF or CR (also when
// a line end falls between two reads), a blank line ends an event, the "data" lines of one
// event are joined with LF, comments and the other fields are ignored. The data is handed
// on as it arrives, so an event far larger than memory can still be read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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

    // Receives the events: the data of the current event piece by piece (with the LF between
    // two data lines), then its end. Events without data are not reported.
    class Sink {
      public:
        virtual ~Sink() = default;
        virtual Fed data(std::string_view piece) = 0;  // More to go on
        virtual Fed end() = 0;
    };
    Fed feed(std::string_view bytes, Sink& sink);

    // The same with each event's data collected whole (at most `limit` bytes); the handler
    // may move the text away; returning false stops the reading.
    using EventHandler = std::function<bool(std::string& data)>;
    Fed feed(std::string_view bytes, const EventHandler& on_event);

  private:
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
    std::string collected_;  // for the collecting feed
};

}  // namespace kev::ops::layouts
