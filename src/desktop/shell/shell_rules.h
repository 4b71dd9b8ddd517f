// The shell's rules that need no window: log entries and their cap, the paste text, the
// progress percentage, the result line of an operation, the session check's verdict, and the
// geometry of dialog placement and of fitting the main window to the work area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ops/engine/op_message.h"
#include "util/shown_text.h"

namespace kev::desktop::shell {

inline constexpr std::size_t LOG_CAP_BYTES = 400000;
inline constexpr const char* SESSION_EXPIRED_MARK = "сессия истекла";
// Why the window shows its login view after an expired session: logged, and under the form.
inline constexpr const char* SESSION_ENDED_TEXT =
    "Введите логин и пароль — сохранённая сессия больше не действует.";

// Appends one entry "{time}  {line}" per line of text (line feeds split, a carriage return
// before a line feed dropped, a final line feed gives no empty line), then keeps the newest
// cap bytes: after the first line feed at or past the cut, else from a character boundary.
std::string append_log_entries(std::string log, std::string_view text, std::string_view time,
                               std::size_t cap = LOG_CAP_BYTES);
// The same on the log in place (no copy of a full log per call).
void append_log_entries_to(std::string& log, std::string_view text, std::string_view time,
                           std::size_t cap = LOG_CAP_BYTES);

// The clipboard text without its trailing carriage returns and line feeds; absent when
// nothing is left.
std::optional<std::string> paste_text(std::string clipboard);

// done × 100 / total, truncated; 0 when total is 0; saturates at the int range.
int progress_percent(std::uint64_t done, std::uint64_t total);

// The log line of an operation's Done; an error names its step as step_error_text does.
std::string operation_result_line(const std::string& title, const ops::OpMessage& done);

// The command line names its steps the same way (util/shown_text.h).
using text::step_error_text;

// The checktoken reply confirms the session when its "res" is the integer 1 or a text that
// reads "1" once trimmed.
bool checktoken_confirms(const nlohmann::json& reply);

struct IntRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const IntRect&) const = default;
};

// Where a dialog of w × h goes over the reference rectangle: its size capped at 92 % of the
// reference (never below 480 × 360) and centred. Absent for dialogs under 50 × 50.
std::optional<IntRect> dialog_placement(int w, int h, const IntRect& ref);

// The main window's size (capped at 90 % of the work area, never below 480 × 360) and centred
// position. Absent when the work area's right edge is below 101 or the window is under 50.
struct WorkArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
struct FitResult {
    bool resize = false;
    IntRect rect;
};
std::optional<FitResult> fit_to_work_area(const WorkArea& area, int w, int h);

// A dialog's place moved, and if need be shrunk, into the work area: a main window the user
// dragged half off the screen must not take its dialog's buttons along.
IntRect keep_within(const IntRect& rect, const WorkArea& area);

// trunc(factor × value) in single precision, saturated to the int range, NaN giving 0.
int scaled_trunc(int value, float factor);

// The progress window's top-left corner in logical pixels, centring 500 × 190 over the main
// window at physical (x, y, w, h) with scale s.
struct PointF {
    float x = 0;
    float y = 0;
};
PointF progress_window_position(float s, int x, int y, int w, int h);

}  // namespace kev::desktop::shell
