// A text in memory as a stream buffer, without a copy: the streaming reader then reads a reply
// already received as it would read one still arriving. The text must outlive the buffer.
#pragma once

#include <streambuf>
#include <string_view>

namespace kev::json {

class TextStreamBuf final : public std::streambuf {
  public:
    explicit TextStreamBuf(std::string_view text) {
        // The get area is only read from, never written through.
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

}  // namespace kev::json
