/*
 * Collects written characters and passes them to the target in whole lines, each batch going
 * through shown_text; a flush also releases an unfinished line.
 */
#include "cli/shown_output.h"

#include "util/shown_text.h"

namespace kev::cli {

ShownBuffer::int_type ShownBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    pending_.push_back(traits_type::to_char_type(c));
    if (pending_.back() == '\n')
        pass_on(false);
    return c;
}

std::streamsize ShownBuffer::xsputn(const char* s, std::streamsize n) {
    pending_.append(s, static_cast<std::size_t>(n));
    if (pending_.find('\n') != std::string::npos)
        pass_on(false);
    return n;
}

int ShownBuffer::sync() {
    pass_on(true);
    target_.flush();
    return target_ ? 0 : -1;
}

void ShownBuffer::pass_on(bool partial) {
    // Without a line feed rfind gives npos, and npos + 1 wraps to 0, so nothing is written; for
    // "ab\ncd" whole is 3 and "cd" stays held.
    const std::size_t whole = partial ? pending_.size() : pending_.rfind('\n') + 1;
    if (whole == 0)
        return;
    target_ << text::shown_text(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
}

}  // namespace kev::cli
