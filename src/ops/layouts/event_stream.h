// Server-sent events as the event hub writes them: lines end in LF, CR LF or CR (also when
// a line end falls between two reads), a blank line ends an event, the "data" lines of one
// event are joined with LF, comments and the other fields are ignored.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kev::ops::layouts {

inline constexpr std::size_t EVENT_BUFFER_LIMIT = std::size_t{64} << 20;

class EventStreamParser {
  public:
    explicit EventStreamParser(std::size_t limit = EVENT_BUFFER_LIMIT) : limit_(limit) {}

    enum class Fed {
        More,      // every complete event was handed over; waiting for more bytes
        Stopped,   // the handler asked to stop; the rest of the bytes was not looked at
        TooLarge,  // one event (or one line) outgrew the limit
    };
    // Hands each complete event that carries data to on_event, in order. The handler may
    // move the text away; returning false stops the reading.
    using EventHandler = std::function<bool(std::string& data)>;
    Fed feed(std::string_view bytes, const EventHandler& on_event);

  private:
    // The finished line is line_; false when the handler asked to stop.
    bool end_line(const EventHandler& on_event);

    std::size_t limit_;
    std::string line_;  // the line being read
    std::string data_;  // the data of the event being read, each line followed by LF
    bool has_data_ = false;
    bool after_cr_ = false;  // the last line ended with CR: an LF right after belongs to it
    bool first_line_ = true;
};

}  // namespace kev::ops::layouts
