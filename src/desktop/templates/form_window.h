// Creating a dialog window whose interface lives on a C++ object: the window gets the object
// as its `form` property before any binding runs, and the object dies with the window.
// Shared by the template and build-option dialogs.
#pragma once

#include <string>

#include <QObject>
#include <QQuickWindow>
#include <QString>

#include "util/result.h"

class QQmlEngine;

namespace kev::desktop::templates {

// qrc:/Kevrolin/<file>; on success the form is re-parented to the window. On failure the form
// is left to the caller.
Result<QQuickWindow*, std::string> create_form_window(QQmlEngine& engine, const QString& file,
                                                      QObject* form);

}  // namespace kev::desktop::templates
