// Typed facade over the main window (ui/MainWindow.qml): its properties and callbacks.
// The operations log is held here as the source of truth and pushed to the window once per
// event-loop turn, since assigning a large text to the view is slow.
#pragma once

#include <functional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include "util/result.h"

class QQmlEngine;
class QAbstractItemModel;

namespace kev::desktop::shell {

class MainWindowView {
  public:
    // Creates the window (hidden). Errors name what is missing.
    static Result<std::unique_ptr<MainWindowView>, std::string> create(QQmlEngine& engine);
    ~MainWindowView();

    QQuickWindow* window() const { return window_.data(); }
    bool alive() const { return !window_.isNull(); }

    void set_commands(QAbstractItemModel* model);

    bool dialog_open() const;
    void set_dialog_open(bool v);
    bool login_busy() const;
    void set_login_busy(bool v);
    bool busy() const;
    void set_busy(bool v);
    bool logged_in() const;
    void set_logged_in(bool v);
    std::string login_error() const;
    void set_login_error(const std::string& v);
    std::string login_name() const;
    void set_login_name(const std::string& v);
    std::string password() const;
    void set_password(const std::string& v);
    std::string order_title() const;
    void set_order_title(const std::string& v);
    std::string order_details() const;
    void set_order_details(const std::string& v);
    std::string order_tariff() const;
    void set_order_tariff(const std::string& v);
    bool server_down() const;
    void set_server_down(bool v);
    std::string account_name() const;
    void set_account_name(const std::string& v);

    // The log text; set_log_text stores it now and shows it on the next loop turn.
    const std::string& log_text() const { return log_; }
    void set_log_text(std::string text);
    // Edits the log in place; the window gets it on the next loop turn.
    void edit_log(const std::function<void(std::string&)>& edit);
    // Pushes a pending log text to the window now.
    void flush_log();

    // Callbacks (each replaces the previous handler).
    void on_show_about(std::function<void()> h);
    void on_check_updates(std::function<void()> h);
    void on_run_command(std::function<void(int)> h);
    void on_login(std::function<void(const std::string&, const std::string&)> h);
    void on_logout(std::function<void()> h);
    void on_paste_clipboard(std::function<void(int)> h);
    void on_choose_order_folder(std::function<void()> h);
    void on_new_order(std::function<void()> h);
    void on_move_window(std::function<void(double, double)> h);
    void on_quit(std::function<void()> h);
    void on_toggle_maximize(std::function<void()> h);
    void on_minimize(std::function<void()> h);
    void on_blocked_click(std::function<void()> h);
    void on_close_requested(std::function<void()> h);

    // Raises MainWindow.run_command(index) as the window would (queued commands).
    void invoke_run_command(int index);

  private:
    explicit MainWindowView(QQuickWindow* window);
    QVariant get(const char* name) const;
    void put(const char* name, const QVariant& v);
    // Every line of the log's view at the height of its font's line.
    void even_log_lines();

    QPointer<QQuickWindow> window_;
    std::string log_;
    bool log_pending_ = false;
    std::function<void(int)> run_command_;
};

}  // namespace kev::desktop::shell
