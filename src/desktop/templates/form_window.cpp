#include "desktop/templates/form_window.h"

#include <QQmlEngine>
#include <QVariantMap>

#include "desktop/shell/qml_window.h"

void qml_register_types_Kevrolin_Forms();  // generated with the Kevrolin.Forms module

namespace kev::desktop::templates {

using shell::create_window_root;

Result<QQuickWindow*, std::string> create_form_window(QQmlEngine& engine, const QString& file,
                                                      QObject* form) {
    // The module's types are registered by hand: nothing else pulls its registration in from
    // the static library.
    static const bool registered = [] {
        qml_register_types_Kevrolin_Forms();
        return true;
    }();
    (void)registered;
    QQmlEngine::setObjectOwnership(form, QQmlEngine::CppOwnership);
    auto created = create_window_root(
        engine, file, QVariantMap{{QStringLiteral("form"), QVariant::fromValue(form)}});
    if (!created) {
        return created;
    }
    QQuickWindow* window = *created;
    if (window->property("form").value<QObject*>() != form) {
        delete window;
        return fail(std::string("нет свойства form"));
    }
    form->setParent(window);
    return window;
}

}  // namespace kev::desktop::templates
