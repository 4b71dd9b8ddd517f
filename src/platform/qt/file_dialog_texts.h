// The file list of Qt's own file dialog in Russian whatever the system locale: Qt writes the
// list's dates and sizes in the system's locale (under C: "16 Dec 2026 11:22:17", cut off
// in its column) and names a folder's type in English ("Folder"), which its Russian catalog
// does not translate.
#pragma once

class QFileDialog;

namespace kev::platform {

// Shows the dialog's files through a list that gives every folder the type "Папка" and
// dates and sizes in Russian. The dialog owns the list. A native dialog of the platform
// shows its own texts and is not changed.
void show_russian_file_list(QFileDialog& dialog);

}  // namespace kev::platform
