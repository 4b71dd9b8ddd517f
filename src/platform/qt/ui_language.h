// Qt's own texts in Russian (standard dialogs, context menus, button boxes) whatever the
// system locale, and the check that the UI font stack can draw every character of a text.
#pragma once

#include <string>
#include <vector>

class QCoreApplication;
class QFont;
class QString;

namespace kev::platform {

// Makes Russian the default locale (what Qt formats for the program's own dialogs, such as
// the file types of the file dialogs) and installs Qt's Russian translations ("qtbase_ru") on
// the application: from the folder "translations" beside the executable when present (a
// Windows install ships them there), else from Qt's own translations folder. False when no
// catalog could be loaded.
bool install_russian_qt_texts(QCoreApplication& app);

// The characters of `text` that neither `font` nor any fallback font of the system can draw,
// each once, in the order of their first appearance. Line breaks and tabs are not drawn and
// are never reported.
std::vector<char32_t> characters_without_glyphs(const QString& text, const QFont& font);

}  // namespace kev::platform
