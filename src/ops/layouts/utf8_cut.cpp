#include "ops/layouts/utf8_cut.h"
#include "util/text.h"

namespace kev::ops::layouts {

std::string first_chars(std::string_view text, std::size_t max_chars) {
    std::string valid = text::utf8_lossy(text);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // Every byte that is not a continuation byte starts a character.
        if ((static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80) {
            if (chars == max_chars) {
                valid.resize(i);
                break;
            }
            ++chars;
        }
    }
    return valid;
}

}  // namespace kev::ops::layouts
