#include "ops/layouts/event_stream.h"

namespace kev::ops::layouts {

EventStreamParser::Fed EventStreamParser::feed(std::string_view bytes,
                                               const EventHandler& on_event) {
    while (!bytes.empty()) {
        if (after_cr_) {
            after_cr_ = false;
            if (bytes.front() == '\n') {
                bytes.remove_prefix(1);
                continue;
            }
        }
        const auto end = bytes.find_first_of("\r\n");
        const std::string_view part = bytes.substr(0, end);
        if (line_.size() + data_.size() + part.size() > limit_)
            return Fed::TooLarge;
        line_.append(part);
        if (end == std::string_view::npos)
            return Fed::More;
        after_cr_ = bytes[end] == '\r';
        bytes.remove_prefix(end + 1);
        if (!end_line(on_event))
            return Fed::Stopped;
    }
    return Fed::More;
}

bool EventStreamParser::end_line(const EventHandler& on_event) {
    if (first_line_) {
        first_line_ = false;
        if (line_.starts_with("\xEF\xBB\xBF"))
            line_.erase(0, 3);
    }
    if (line_.empty()) {
        if (!has_data_)
            return true;
        data_.pop_back();  // the LF after the last data line
        has_data_ = false;
        const bool go_on = on_event(data_);
        data_.clear();
        return go_on;
    }
    if (line_.front() == ':') {  // a comment, also the hub's keep-alive
        line_.clear();
        return true;
    }
    const auto colon = line_.find(':');
    const std::string_view field = std::string_view(line_).substr(0, colon);
    if (field != "data") {
        line_.clear();
        return true;
    }
    std::size_t value_at = colon == std::string::npos ? line_.size() : colon + 1;
    if (value_at < line_.size() && line_[value_at] == ' ')
        ++value_at;
    if (!has_data_ && data_.empty()) {
        // A large payload usually is one line: keep its bytes instead of copying them.
        line_.erase(0, value_at);
        data_.swap(line_);
    } else {
        data_.append(line_, value_at);
    }
    data_ += '\n';
    has_data_ = true;
    line_.clear();
    return true;
}

}  // namespace kev::ops::layouts
