// Every event of a JSON reader written down as a line of text, so that the events of the
// toolkit's streaming reader and of the JSON library's event parser compare as two texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json/event_reader.h"

namespace kev::json::test {

struct EventLog {
    std::string events;
    bool refused = false;  // a syntax error was reported

    bool null() { return add("null"); }
    bool boolean(bool b) { return add(b ? "true" : "false"); }
    bool number_integer(std::int64_t i) { return add("int " + std::to_string(i)); }
    bool number_unsigned(std::uint64_t u) { return add("uint " + std::to_string(u)); }
    bool number_float(double d, const std::string& text) {
        char exact[64];
        std::snprintf(exact, sizeof exact, "%a", d);
        return add("float " + text + " " + exact);
    }
    bool string(std::string& s) { return add("string " + std::to_string(s.size()) + " " + s); }
    bool key(std::string& s) { return add("key " + std::to_string(s.size()) + " " + s); }
    bool binary(nlohmann::json::binary_t&) { return add("binary"); }
    bool start_object(std::size_t) { return add("{"); }
    bool end_object() { return add("}"); }
    bool start_array(std::size_t) { return add("["); }
    bool end_array() { return add("]"); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
        refused = true;
        return false;
    }
    void syntax_error(std::size_t, const char*) { refused = true; }

  private:
    bool add(const std::string& event) {
        events += event;
        events += '\n';
        return true;
    }
};

// The streaming reader over text, fed at most block bytes at a time.
inline EventLog read_streaming(const std::string& text, std::size_t block) {
    std::istringstream in(text);
    EventLog log;
    if (!JsonEventReader<EventLog>(*in.rdbuf(), log, block).run())
        log.refused = true;
    return log;
}

// The JSON library's event parser over text, with the one rule it lacks: a NUL byte, which it
// takes for the end of the text, leaves bytes after the value (in a string it refuses one).
inline EventLog read_with_library(const std::string& text) {
    EventLog log;
    const bool bom = text.starts_with("\xEF\xBB\xBF");  // which it would skip by itself
    if (bom || !nlohmann::json::sax_parse(text.begin(), text.end(), &log,
                                          nlohmann::json::input_format_t::json, true))
        log.refused = true;
    if (text.find('\0') != std::string::npos)
        log.refused = true;
    if (bom)
        log.events.clear();
    return log;
}

}  // namespace kev::json::test
