#include "desktop/templates/form_window.h"

#include <QQmlEngine>
#include <QVariantMap>

#include "desktop/shell/qml_window.h"

namespace kev::desktop::templates {

using shell::create_window_root;

Result<QQuickWindow*, std::string> create_form_window(QQmlEngine& engine, const QString& file,
                                                      QObject* form) {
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
