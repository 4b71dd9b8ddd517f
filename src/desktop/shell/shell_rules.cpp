/*
 * Computes the shell's decisions from plain values, with no window or shared state, so the results
 * depend on the arguments alone. Log text is split into timed entries and trimmed from the front,
 * while service replies and finished operations become a verdict or a line of text. The geometry
 * functions cap a size first and derive the position from the capped size. Float results pass a
 * range check before they become int.
 */
#include "desktop/shell/shell_rules.h"

#include <algorithm>

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kev::desktop::shell {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx: 0x9E matches, while the lead byte 0xD0 does
// not.
bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

std::string trim_ws(std::string_view s) {
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && ws(s[b])) {
        ++b;
    }
    while (e > b && ws(s[e - 1])) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

}  // namespace

std::string append_log_entries(std::string log, std::string_view text, std::string_view time,
                               std::size_t cap) {
    append_log_entries_to(log, text, time, cap);
    return log;
}

void append_log_entries_to(std::string& log, std::string_view text, std::string_view time,
                           std::size_t cap) {
    // Empty text adds nothing, but an empty line inside the text still gets its own entry:
    // "a\n\nb" makes three. After a final line feed pos equals the size, which ends the loop.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!log.empty()) {
            log.push_back('\n');
        }
        log.append(time);
        log.append("  ");
        log.append(line);
        if (nl == std::string_view::npos) {
            break;
        }
        pos = nl + 1;
    }
    if (log.size() > cap) {
        // With a cap of 10 and a log of 14 bytes, s is 4; a line feed at 6 removes bytes 0 to 6
        // and leaves 7, so the log starts on a whole entry.
        std::size_t s = log.size() - cap;
        std::size_t nl = log.find('\n', s);
        if (nl != std::string::npos) {
            log.erase(0, nl + 1);
        } else {
            // No line feed remains when the last entry alone fills the cap. Skipping continuation
            // bytes keeps the log from starting in the middle of a character.
            while (s < log.size() && is_continuation(static_cast<unsigned char>(log[s]))) {
                ++s;
            }
            log.erase(0, s);
        }
    }
}

std::optional<std::string> paste_text(std::string clipboard) {
    while (!clipboard.empty() && (clipboard.back() == '\r' || clipboard.back() == '\n')) {
        clipboard.pop_back();
    }
    if (clipboard.empty()) {
        return std::nullopt;
    }
    return clipboard;
}

int progress_percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) {
        return 0;
    }
    // Converting before multiplying keeps a large done from overflowing 64 bits. Nothing caps the
    // result at 100: 3 of 2 gives 150.
    double p = static_cast<double>(done) * 100.0 / static_cast<double>(total);
    float f = static_cast<float>(p);
    if (!(f < static_cast<float>(std::numeric_limits<int>::max()))) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(std::trunc(f));
}

std::string operation_result_line(const std::string& title, const ops::OpMessage& done) {
    if (const auto* err = std::get_if<ops::DoneErr>(&done)) {
        return fmt::format("ОШИБКА: {}", step_error_text(title, err->text));
    }
    if (const auto* ok = std::get_if<ops::DoneOk>(&done); ok != nullptr && !ok->text.empty()) {
        return ok->text;
    }
    // Reached by a DoneOk without text, and by any message that is not a Done.
    return fmt::format("{}: выполнено.", title);
}

bool checktoken_confirms(const nlohmann::json& reply) {
    if (!reply.is_object()) {
        return false;
    }
    auto it = reply.find("res");
    if (it == reply.end()) {
        return false;
    }
    // A JSON true or 1.0 is not an integer here, so neither confirms the session.
    if (it->is_number_integer()) {
        return it->get<std::int64_t>() == 1;
    }
    if (it->is_string()) {
        return trim_ws(it->get<std::string>()) == "1";
    }
    return false;
}

int scaled_trunc(int value, float factor) {
    float f = static_cast<float>(value) * factor;
    if (std::isnan(f)) {
        return 0;
    }
    // As a float the int maximum rounds up to 2^31, which no int can hold, so equality must
    // saturate too; the cast below would otherwise be undefined.
    if (f >= static_cast<float>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (f <= static_cast<float>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(std::trunc(f));
}

std::optional<IntRect> dialog_placement(int w, int h, const IntRect& ref) {
    if (w < 50 || h < 50) {
        return std::nullopt;
    }
    // A 1000 × 700 dialog over a 1000 × 800 window at (100, 50) is capped to 920 × 700 and lands
    // at (140, 100). The minimum caps may exceed a small window, and the dialog then overhangs it
    // evenly.
    int max_w = std::max(480, scaled_trunc(ref.w, 0.92f));
    int max_h = std::max(360, scaled_trunc(ref.h, 0.92f));
    int nw = w;
    int nh = h;
    if (w > max_w || h > max_h) {
        nw = std::min(w, max_w);
        nh = std::min(h, max_h);
    }
    return IntRect{ref.x + (ref.w - nw) / 2, ref.y + (ref.h - nh) / 2, nw, nh};
}

IntRect keep_within(const IntRect& rect, const WorkArea& area) {
    IntRect r = rect;
    // Shrinking comes before moving: it keeps the upper bounds below from falling under the lower
    // ones, which std::clamp requires. In an area from 0 to 1920, a width of 500 at x 1700 moves
    // to 1420.
    r.w = std::min(r.w, area.right - area.left);
    r.h = std::min(r.h, area.bottom - area.top);
    r.x = std::clamp(r.x, area.left, area.right - r.w);
    r.y = std::clamp(r.y, area.top, area.bottom - r.h);
    return r;
}

std::optional<FitResult> fit_to_work_area(const WorkArea& area, int w, int h) {
    if (area.right < 101) {
        return std::nullopt;
    }
    if (w < 50 || h < 50) {
        return std::nullopt;
    }
    int aw = area.right - area.left;
    int ah = area.bottom - area.top;
    int tw = scaled_trunc(aw, 0.9f);
    if (tw < 481) {
        tw = 480;
    }
    int th = scaled_trunc(ah, 0.9f);
    if (th < 361) {
        th = 360;
    }
    int nw = std::min(tw, w);
    int nh = std::min(th, h);
    FitResult r;
    // For a 1920 × 1040 area at the origin and a 2000 × 900 window, the limits are 1728 × 936:
    // resize is true and the rectangle is 1728 × 900 at (96, 70). The centred position is filled
    // in even when resize is false.
    r.resize = w > tw || h > th;
    r.rect = {area.left + (aw - nw) / 2, area.top + (ah - nh) / 2, nw, nh};
    return r;
}

PointF progress_window_position(float s, int x, int y, int w, int h) {
    // Written as a negation so that NaN also falls back to 1, along with zero and negative scales;
    // s is a divisor below.
    if (!(s > 0.0f)) {
        s = 1.0f;
    }
    // The logical size is scaled up to centre it in physical pixels, then the sum is scaled back.
    // With s = 2, x = 100 and w = 1400 this gives (100 + 200) / 2 = 150.
    float px = (static_cast<float>(x) + (static_cast<float>(w) - 500.0f * s) / 2.0f) / s;
    float py = (static_cast<float>(y) + (static_cast<float>(h) - 190.0f * s) / 2.0f) / s;
    return {px, py};
}

}  // namespace kev::desktop::shell
