/*
 * Loads QML windows from the program's resources, verifies them and joins their signals to C++
 * handlers through relay objects created on the window. Creation goes in stages, from compiling
 * the component to the root's type and then its interface; a stage that fails returns an error
 * text and leaves no half-made window behind. A signal missing at wiring time ends the process
 * instead. The last functions move work between threads: spawn_worker takes a task off the UI
 * thread, and post_to_ui brings its result back.
 */
#include "desktop/shell/qml_window.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QIcon>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "desktop/shell/signal_relay.h"
#include "platform/worker_thread.h"

namespace kev::desktop::shell {

namespace {

// The program's logo (64 × 64, or 32 × 32 for the small icon), given to every window here so
// that none is left with the window system's generic icon.
void set_logo_icon(QWindow* window) {
    QIcon icon;
    icon.addFile(QStringLiteral(":/Kevrolin/images/logo64.png"), QSize(64, 64));
    icon.addFile(QStringLiteral(":/Kevrolin/images/logo32.png"), QSize(32, 32));
    window->setIcon(icon);
}

// Searches from the highest index down: a meta-object numbers inherited methods first, so a signal
// declared in the QML file is found before one of the same name in a base class. Gives -1 when
// there is none.
int find_signal(const QMetaObject* meta, const char* name) {
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
        QMetaMethod m = meta->method(i);
        if (m.methodType() == QMetaMethod::Signal && m.name() == name) {
            return i;
        }
    }
    return -1;
}

// The signal is known only by name at run time, so both ends are looked up in the meta-objects and
// joined as QMetaMethods. A null window is skipped quietly, while an unknown signal name is fatal.
template <class Fn>
void connect_relay(QObject* window, const char* name, const char* slot_signature, Fn handler) {
    if (window == nullptr) {
        return;
    }
    const QMetaObject* meta = window->metaObject();
    int index = find_signal(meta, name);
    if (index < 0) {
        fatal_stop(std::string("нет сигнала окна: ") + name);
    }
    auto* relay = new SignalRelay(window);
    relay->set(std::move(handler));
    // The lookup compares text, so the signature must be in Qt's normalized form:
    // "fire_string(QString)", with no const, reference or spaces.
    int slot = relay->metaObject()->indexOfSlot(slot_signature);
    QObject::connect(window, meta->method(index), relay, relay->metaObject()->method(slot));
}

}  // namespace

// Stops at the first name not found, properties before signals, so the error names one missing
// part at a time.
Result<void, std::string> check_window_interface(const QObject& window,
                                                 const WindowInterface& iface) {
    const QMetaObject* meta = window.metaObject();
    for (const char* p : iface.properties) {
        if (meta->indexOfProperty(p) < 0) {
            return fail(std::string("нет свойства ") + p);
        }
    }
    for (const char* s : iface.signal_names) {
        if (find_signal(meta, s) < 0) {
            return fail(std::string("нет сигнала ") + s);
        }
    }
    return {};
}

Result<QQuickWindow*, std::string> create_window_root(QQmlEngine& engine, const QString& file,
                                                      const QVariantMap& initial_properties) {
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Kevrolin/") + file));
    if (component.isError() || !component.isReady()) {
        // A component can be not ready and still have no error text, hence the fallback wording.
        const std::string why = us(component.errorString());
        return fail(why.empty() ? std::string("компонент не готов") : why);
    }
    QObject* object = initial_properties.isEmpty()
                          ? component.create()
                          : component.createWithInitialProperties(initial_properties);
    if (object == nullptr) {
        return fail(us(component.errorString()));
    }
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (window == nullptr) {
        // Nothing else owns the object yet, so a root of the wrong type must be deleted here or it
        // would leak.
        delete object;
        return fail(std::string("корень не окно"));
    }
    // C++ code keeps plain pointers to the window, so the QML engine's garbage collector must not
    // be free to destroy it.
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    set_logo_icon(window);
    return window;
}

Result<QQuickWindow*, std::string> create_qml_window(QQmlEngine& engine, const QString& file,
                                                     const WindowInterface& iface) {
    auto created = create_window_root(engine, file, {});
    if (!created) {
        return created;
    }
    QQuickWindow* window = *created;
    if (auto checked = check_window_interface(*window, iface); !checked) {
        // The caller receives only the error, so this is the last place that can free the rejected
        // window.
        delete window;
        return fail(checked.error());
    }
    return window;
}

void fatal_stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    // _Exit runs no destructors or exit handlers and need not flush streams, so buffered output
    // has to be pushed out first.
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(1);
}

// In this family the slot signature selects the relay slot, and its argument types must agree with
// the handler's parameters; a new signal shape needs a matching relay slot as well.
void on_signal(QObject* window, const char* name, std::function<void()> handler) {
    connect_relay(window, name, "fire()", std::move(handler));
}
void on_signal_int(QObject* window, const char* name, std::function<void(int)> handler) {
    connect_relay(window, name, "fire_int(int)", std::move(handler));
}
void on_signal_bool(QObject* window, const char* name, std::function<void(bool)> handler) {
    connect_relay(window, name, "fire_bool(bool)", std::move(handler));
}
void on_signal_string(QObject* window, const char* name,
                      std::function<void(const QString&)> handler) {
    connect_relay(window, name, "fire_string(QString)", std::move(handler));
}
void on_signal_strings(QObject* window, const char* name,
                       std::function<void(const QString&, const QString&)> handler) {
    connect_relay(window, name, "fire_strings(QString,QString)", std::move(handler));
}
void on_signal_reals(QObject* window, const char* name,
                     std::function<void(double, double)> handler) {
    connect_relay(window, name, "fire_reals(double,double)", std::move(handler));
}

void on_close_request(QQuickWindow* window, std::function<void()> handler) {
    if (window == nullptr) {
        return;
    }
    // Deleting the earlier relay also drops its connection, which is how a later call replaces the
    // handler; on the first call the pointer is null and the delete does nothing.
    auto* old = window->findChild<CloseRelay*>(QString(), Qt::FindDirectChildrenOnly);
    delete old;
    auto* relay = new CloseRelay(window, std::move(handler));
    // By name: the signal's event type is private to Qt Quick.
    QObject::connect(window, SIGNAL(closing(QQuickCloseEvent*)), relay, SLOT(fire()));
}

bool on_ui_thread() {
    auto* app = QCoreApplication::instance();
    // Gives false while no application object exists, even on the main thread.
    return app != nullptr && QThread::currentThread() == app->thread();
}

void post_to_ui(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    // Queued even when called on the UI thread itself: fn runs on a later loop turn, never inside
    // this call, so the caller can finish its own work first.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Nobody joins the thread, so fn must own or share whatever it uses, as the sign-in worker does by
// capturing its client and a weak shell pointer.
void spawn_worker(std::function<void()> fn) {
    auto started = platform::WorkerThread::start(std::move(fn));
    if (!started)
        fatal_stop("не удалось запустить рабочий поток");
    (*started)->detach();
}

}  // namespace kev::desktop::shell
