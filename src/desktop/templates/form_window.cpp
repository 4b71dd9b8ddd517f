#include "desktop/templates/form_window.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>

#include "desktop/shell/qml_window.h"

namespace kev::desktop::templates {

Result<QQuickWindow*, std::string> create_form_window(QQmlEngine& engine, const QString& file,
                                                      QObject* form) {
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Kevrolin/") + file));
    if (component.isError() || !component.isReady()) {
        const std::string why = us(component.errorString());
        return fail(why.empty() ? std::string("компонент не готов") : why);
    }
    QQmlEngine::setObjectOwnership(form, QQmlEngine::CppOwnership);
    QObject* object = component.createWithInitialProperties(
        QVariantMap{{QStringLiteral("form"), QVariant::fromValue(form)}});
    if (object == nullptr) {
        return fail(us(component.errorString()));
    }
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (window == nullptr) {
        delete object;
        return fail(std::string("корень не окно"));
    }
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    if (window->property("form").value<QObject*>() != form) {
        delete window;
        return fail(std::string("нет свойства form"));
    }
    form->setParent(window);
    return window;
}

}  // namespace kev::desktop::templates
