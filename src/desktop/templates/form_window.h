// Creating a dialog window whose interface lives on a C++ object: the window gets the object
// as its `form` property before any binding runs, and the object dies with the window.
// Shared by the template and build-option dialogs.
#pragma once

#include <string>

#include <QObject>
#include <QQuickWindow>
#include <QString>

#include "desktop/shell/qml_window.h"
#include "util/result.h"

class QQmlEngine;

namespace kev::desktop::templates {

// qrc:/Kevrolin/<file>; on success the form is re-parented to the window. On failure the form
// is left to the caller.
Result<QQuickWindow*, std::string> create_form_window(QQmlEngine& engine, const QString& file,
                                                      QObject* form);

// A new Form in its window (which holds it); stops the program with
// "{what}: {why}" when the window cannot be made.
template <class Form>
Form* create_form_dialog(QQmlEngine& engine, const QString& file, const std::string& what) {
    auto* form = new Form();
    auto window = create_form_window(engine, file, form);
    if (!window) {
        delete form;
        shell::fatal_stop(what + ": " + window.error());
    }
    form->set_window(*window);
    return form;
}

}  // namespace kev::desktop::templates
