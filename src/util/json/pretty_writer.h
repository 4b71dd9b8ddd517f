// The pretty layout of the program's record files (the catalog's): keys in the order given, two
// spaces per level, raw UTF-8, only ", \ and control characters escaped, "[]" and "{}" for empty
// containers, no line feed at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kev::json {

class PrettyWriter {
  public:
    PrettyWriter() = default;
    // Writes into buffer's storage (its content dropped), so that a caller encoding many
    // files grows one buffer instead of one per file.
    explicit PrettyWriter(std::string buffer) : out_(std::move(buffer)) { out_.clear(); }
    // Compares what would be written with expected instead of keeping it; see matches().
    static PrettyWriter comparing_with(std::string_view expected) {
        PrettyWriter w;
        w.expected_ = expected;
        w.comparing_ = true;
        return w;
    }
    // In comparing mode: whether everything written equals the expected bytes exactly.
    bool matches();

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
    void compare_now();
    void compare_when_full() {
        if (comparing_ && out_.size() >= COMPARE_CHUNK)
            compare_now();
    }

    static constexpr std::size_t COMPARE_CHUNK = 16384;
    std::vector<Level> stack_;
    std::string out_;
    bool after_key_ = false;
    bool comparing_ = false;
    bool differs_ = false;
    std::string_view expected_;
    std::size_t compared_ = 0;
};

// The JSON string literal of text with the escapes of the layout.
void append_quoted(std::string& out, std::string_view text);

}  // namespace kev::json
