// The pretty layout of the catalog files: keys in the order given, two spaces per level,
// raw UTF-8, only ", \ and control characters escaped, "[]" and "{}" for empty containers,
// no line feed at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kev::ops::catalog {

class PrettyWriter {
  public:
    void open_object() { open('{'); }
    void close_object() { close('}'); }
    void open_array() { open('['); }
    void close_array() { close(']'); }
    // The next member's key; its value follows.
    void key(std::string_view name);
    void string(std::string_view text);
    void number(std::uint64_t value);
    void null();

    std::string take() { return std::move(out_); }

  private:
    struct Level {
        char close;
        bool empty = true;
    };
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void line_break(std::size_t depth);

    std::vector<Level> stack_;
    std::string out_;
    bool after_key_ = false;
};

// The JSON string literal of text with the escapes of the layout.
void append_quoted(std::string& out, std::string_view text);

}  // namespace kev::ops::catalog
