// The last step of every text the studio sees (command-line output, the operations log, the
// windows' texts): the system's and the transfer layer's English error words in Russian, and
// control characters that a terminal or a text field would act on made visible.
#pragma once

#include <string>
#include <string_view>

namespace kev::text {

// The operating system's error texts ("No such file or directory (os error 2)", a bare
// "No space left on device"), the JSON reader's exceptions ("[json.exception.parse_error.101]
// …") and the transfer layer's texts ("error sending request for url (…): …", "error decoding
// response body: …") in Russian; technical detail stays in brackets. Every other text is kept.
std::string russian_error_words(std::string_view text);

// C0 and C1 control characters, DEL and the bidirectional controls (text::is_bidi_control) as
// visible escapes (\r, \xHH, \u00HH, \u202e), except the line feed, a carriage return right
// before it and the tab, which lay text out and act on nothing else. Already escaped text
// comes back unchanged.
std::string escape_for_display(std::string_view text);

// An error text whose first word is one of the program's own (a request's path such as
// "copyfiles: …", a library's name) with that word replaced by the step's Russian name, or
// without it when the step is unnamed. Other texts stay as they are.
std::string step_error_text(std::string_view step, std::string_view error);

// Both steps: what reaches the studio's screen.
std::string shown_text(std::string_view text);

}  // namespace kev::text
