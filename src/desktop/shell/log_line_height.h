// One line height for every line of the operations log.
#pragma once

class QQuickItem;

namespace kev::desktop::shell {

// Gives every line of the text edit's document the line spacing of the edit's own font. A
// glyph its font lacks (▶, ⛏) is drawn from another face whose taller metrics would otherwise
// make that one line taller than the rest. Does nothing without an edit or its document.
void keep_line_height(QQuickItem* text_edit);

}  // namespace kev::desktop::shell
