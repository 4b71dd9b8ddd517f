/*
 * Carries the main window's state and events between C++ and MainWindow.qml. Accessors read and
 * write QML properties by name through get and put, and the on_ methods attach handlers to the
 * window, except that run_command passes through a stored handler. The log takes its own path:
 * edits change log_ at once, one zero-delay timer gathers them, and flush_log writes the whole
 * text and evens its lines. The object owns the window, but its accessors also cope with the
 * window having gone first.
 */
#include "desktop/shell/main_window_view.h"

#include <QAbstractItemModel>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>

#include "desktop/shell/log_line_height.h"
#include "desktop/shell/qml_window.h"

namespace kev::desktop::shell {

namespace {

// The names are plain strings here and again in the accessors and on_ methods, so a rename must be
// made in all these places and in the QML; the compiler will not notice a miss.
const WindowInterface& main_window_interface() {
    static const WindowInterface iface{
        {"dialog_open", "login_busy", "busy", "commands", "log_text", "logged_in", "login_error",
         "login_name", "password", "order_title", "order_details", "order_tariff", "server_down",
         "account_name"},
        {"show_about", "check_updates", "run_command", "login", "logout", "paste_clipboard",
         "choose_order_folder", "new_order", "move_window", "quit", "toggle_maximize", "minimize",
         "blocked_click"}};
    return iface;
}

}  // namespace

Result<std::unique_ptr<MainWindowView>, std::string> MainWindowView::create(QQmlEngine& engine) {
    auto window =
        create_qml_window(engine, QStringLiteral("MainWindow.qml"), main_window_interface());
    if (!window) {
        return fail(window.error());
    }
    return std::unique_ptr<MainWindowView>(new MainWindowView(*window));
}

MainWindowView::MainWindowView(QQuickWindow* window) : window_(window) {
    // Connected once here, so that on_run_command can swap the handler at any time without a new
    // connection. Until a handler is set, the signal does nothing.
    on_signal_int(window, "run_command", [this](int index) {
        if (run_command_) {
            // Runs a copy, so a handler that replaces run_command_ while running does not destroy
            // itself.
            auto h = run_command_;
            h(index);
        }
    });
}

// Also drops a pending log flush: the timer has the window as its context, so its lambda cannot
// run later on a destroyed view.
MainWindowView::~MainWindowView() {
    delete window_.data();
}

// With the window gone this gives an invalid QVariant, which the getters turn into false or an
// empty string.
QVariant MainWindowView::get(const char* name) const {
    return window_ ? window_->property(name) : QVariant();
}

void MainWindowView::put(const char* name, const QVariant& v) {
    if (window_) {
        window_->setProperty(name, v);
    }
}

void MainWindowView::set_commands(QAbstractItemModel* model) {
    // The variant has to hold a QObject*, a type QML can use. Ownership does not pass here: the
    // caller keeps the model alive while the window shows it.
    put("commands", QVariant::fromValue(static_cast<QObject*>(model)));
}

bool MainWindowView::dialog_open() const {
    return get("dialog_open").toBool();
}
void MainWindowView::set_dialog_open(bool v) {
    put("dialog_open", v);
}
bool MainWindowView::login_busy() const {
    return get("login_busy").toBool();
}
void MainWindowView::set_login_busy(bool v) {
    put("login_busy", v);
}
bool MainWindowView::busy() const {
    return get("busy").toBool();
}
void MainWindowView::set_busy(bool v) {
    put("busy", v);
}
bool MainWindowView::logged_in() const {
    return get("logged_in").toBool();
}
void MainWindowView::set_logged_in(bool v) {
    put("logged_in", v);
    // Signing in makes the log's view anew, with the whole log in it.
    even_log_lines();
}
std::string MainWindowView::login_error() const {
    return us(get("login_error").toString());
}
void MainWindowView::set_login_error(const std::string& v) {
    put("login_error", qs(v));
}
std::string MainWindowView::login_name() const {
    return us(get("login_name").toString());
}
void MainWindowView::set_login_name(const std::string& v) {
    put("login_name", qs_verbatim(v));
}
std::string MainWindowView::password() const {
    return us(get("password").toString());
}
void MainWindowView::set_password(const std::string& v) {
    put("password", qs_verbatim(v));
}
std::string MainWindowView::order_title() const {
    return us(get("order_title").toString());
}
void MainWindowView::set_order_title(const std::string& v) {
    put("order_title", qs(v));
}
std::string MainWindowView::order_details() const {
    return us(get("order_details").toString());
}
void MainWindowView::set_order_details(const std::string& v) {
    put("order_details", qs(v));
}
std::string MainWindowView::order_tariff() const {
    return us(get("order_tariff").toString());
}
void MainWindowView::set_order_tariff(const std::string& v) {
    put("order_tariff", qs(v));
}
bool MainWindowView::server_down() const {
    return get("server_down").toBool();
}
void MainWindowView::set_server_down(bool v) {
    put("server_down", v);
}
std::string MainWindowView::account_name() const {
    return us(get("account_name").toString());
}
void MainWindowView::set_account_name(const std::string& v) {
    put("account_name", qs(v));
}

void MainWindowView::set_log_text(std::string text) {
    edit_log([&text](std::string& log) { log = std::move(text); });
}

// Applies the edit to log_ right away but leaves the property to a single timer: ten edits in a
// row set log_text one time. Without a window the text is still kept in log_.
void MainWindowView::edit_log(const std::function<void(std::string&)>& edit) {
    edit(log_);
    if (log_pending_ || !window_) {
        return;
    }
    log_pending_ = true;
    QTimer::singleShot(0, window_.data(), [this] { flush_log(); });
}

void MainWindowView::flush_log() {
    // A direct call writes early; the timer that fires later finds nothing pending and stops here.
    if (!log_pending_) {
        return;
    }
    // Cleared before the write, so an edit made during it schedules another flush instead of being
    // left unwritten.
    log_pending_ = false;
    put("log_text", qs_verbatim(log_));
    even_log_lines();
}

void MainWindowView::even_log_lines() {
    // The view replaces its whole text with each change, lines formatted as new.
    if (window_) {
        // findChild gives null while the window has no item named logText, and keep_line_height
        // accepts that.
        keep_line_height(window_->findChild<QQuickItem*>(QStringLiteral("logText")));
    }
}

void MainWindowView::on_show_about(std::function<void()> h) {
    on_signal(window_, "show_about", std::move(h));
}
void MainWindowView::on_check_updates(std::function<void()> h) {
    on_signal(window_, "check_updates", std::move(h));
}
void MainWindowView::on_run_command(std::function<void(int)> h) {
    run_command_ = std::move(h);
}
void MainWindowView::on_login(std::function<void(const std::string&, const std::string&)> h) {
    on_signal_strings(window_, "login",
                      [h = std::move(h)](const QString& a, const QString& b) { h(us(a), us(b)); });
}
void MainWindowView::on_logout(std::function<void()> h) {
    on_signal(window_, "logout", std::move(h));
}
void MainWindowView::on_paste_clipboard(std::function<void(int)> h) {
    on_signal_int(window_, "paste_clipboard", std::move(h));
}
void MainWindowView::on_choose_order_folder(std::function<void()> h) {
    on_signal(window_, "choose_order_folder", std::move(h));
}
void MainWindowView::on_new_order(std::function<void()> h) {
    on_signal(window_, "new_order", std::move(h));
}
void MainWindowView::on_move_window(std::function<void(double, double)> h) {
    on_signal_reals(window_, "move_window", std::move(h));
}
void MainWindowView::on_quit(std::function<void()> h) {
    on_signal(window_, "quit", std::move(h));
}
void MainWindowView::on_toggle_maximize(std::function<void()> h) {
    on_signal(window_, "toggle_maximize", std::move(h));
}
void MainWindowView::on_minimize(std::function<void()> h) {
    on_signal(window_, "minimize", std::move(h));
}
void MainWindowView::on_blocked_click(std::function<void()> h) {
    on_signal(window_, "blocked_click", std::move(h));
}
void MainWindowView::on_close_requested(std::function<void()> h) {
    on_close_request(window_, std::move(h));
}

// Goes through the window's run_command instead of calling the stored handler, so it takes the
// same path as one raised in QML.
void MainWindowView::invoke_run_command(int index) {
    if (window_) {
        QMetaObject::invokeMethod(window_.data(), "run_command", Q_ARG(int, index));
    }
}

}  // namespace kev::desktop::shell
