// Creating the QML windows of the Kevrolin module and wiring their callbacks to C++.
// Windows are checked for every property and callback their facade relies on, so a QML
// file that drifts from its interface stops the program at once with the window's name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "util/result.h"
#include "util/shown_text.h"

class QQmlEngine;

namespace kev::desktop::shell {

struct WindowInterface {
    std::vector<const char*> properties;
    std::vector<const char*> signal_names;  // callbacks by name, arguments not compared
};

// Creates qrc:/Kevrolin/<file> with the given initial properties (set before any binding runs)
// and checks that its root is a window, which the program then owns and which shows the
// program's icon; errors say what failed.
Result<QQuickWindow*, std::string> create_window_root(QQmlEngine& engine, const QString& file,
                                                      const QVariantMap& initial_properties);

// Creates the root Window of qrc:/Kevrolin/<file>; errors name the missing part.
Result<QQuickWindow*, std::string> create_qml_window(QQmlEngine& engine, const QString& file,
                                                     const WindowInterface& iface);

// Checks that every property and callback exists on the object.
Result<void, std::string> check_window_interface(const QObject& window,
                                                 const WindowInterface& iface);

// Prints the message to standard error and ends the process (a window failed).
[[noreturn]] void fatal_stop(const std::string& message);

// Connects a QML signal (by name) to a C++ handler; the connection dies with the window.
// Each call adds a handler. Handlers must drop windows with deleteLater, never delete.
void on_signal(QObject* window, const char* name, std::function<void()> handler);
void on_signal_int(QObject* window, const char* name, std::function<void(int)> handler);
void on_signal_bool(QObject* window, const char* name, std::function<void(bool)> handler);
void on_signal_string(QObject* window, const char* name,
                      std::function<void(const QString&)> handler);
void on_signal_strings(QObject* window, const char* name,
                       std::function<void(const QString&, const QString&)> handler);
void on_signal_reals(QObject* window, const char* name,
                     std::function<void(double, double)> handler);

// The window's close request (its frame's close button). The handler runs first; the window
// then hides as usual. A later call replaces the handler.
void on_close_request(QQuickWindow* window, std::function<void()> handler);

// UTF-8 bridges. Every text a window shows passes here, so control characters from the
// service are made visible and the transfer layer's and the system's English error words
// read as in the log and on the command line, in one place.
inline QString qs(const std::string& s) {
    const std::string shown = text::shown_text(s);
    return QString::fromUtf8(shown.data(), qsizetype(shown.size()));
}
// For what the studio typed (a login, a password) and for the log, whose entries were shown
// once already: control characters made visible, no word changed.
inline QString qs_verbatim(const std::string& s) {
    const std::string shown = text::escape_for_display(s);
    return QString::fromUtf8(shown.data(), qsizetype(shown.size()));
}
inline std::string us(const QString& s) {
    return s.toUtf8().toStdString();
}

// True on the thread that runs the UI event loop.
bool on_ui_thread();

// Posts fn to the UI event loop (from any thread); dropped when the loop no longer runs.
void post_to_ui(std::function<void()> fn);

// Starts fn on a new detached worker thread with a 2 MiB stack; stops the program when the
// thread cannot be created.
void spawn_worker(std::function<void()> fn);

}  // namespace kev::desktop::shell
