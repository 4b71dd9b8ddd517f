/*
 * Creates the shell's small QML windows and passes values between them and C++ by property and
 * signal name. Each create hands create_qml_window a list of such names and returns its error text
 * on failure. Setters and getters go through a QPointer, so once the window is deleted a set does
 * nothing and a get gives a fallback. The confirm and About views leave the window's deletion to
 * others, while the progress view deletes its own.
 */
#include "desktop/shell/dialog_views.h"

#include <QQmlEngine>

#include "desktop/shell/qml_window.h"

namespace kev::desktop::shell {

Result<ConfirmDialogView, std::string> ConfirmDialogView::create(QQmlEngine& engine) {
    // Static, so the list is built on the first call and shared by later ones.
    static const WindowInterface iface{{"title", "text", "cancel_text", "ok_text"}, {"answered"}};
    auto w = create_qml_window(engine, QStringLiteral("ConfirmDialog.qml"), iface);
    if (!w) {
        return fail(w.error());
    }
    // `title` is the heading; the frame's title is fixed.
    (*w)->QWindow::setTitle(QStringLiteral("Подтверждение операции"));
    return ConfirmDialogView(*w);
}

// Goes by name through the meta-object, so it reaches the heading property and leaves the frame's
// title from create alone.
void ConfirmDialogView::set_title(const std::string& v) {
    if (window_)
        window_->setProperty("title", qs(v));
}
void ConfirmDialogView::set_text(const std::string& v) {
    if (window_)
        window_->setProperty("text", qs(v));
}
void ConfirmDialogView::set_cancel_text(const std::string& v) {
    if (window_)
        window_->setProperty("cancel_text", qs(v));
}
void ConfirmDialogView::set_ok_text(const std::string& v) {
    if (window_)
        window_->setProperty("ok_text", qs(v));
}
std::string ConfirmDialogView::title() const {
    return window_ ? us(window_->property("title").toString()) : std::string();
}
std::string ConfirmDialogView::text() const {
    return window_ ? us(window_->property("text").toString()) : std::string();
}
void ConfirmDialogView::on_answered(std::function<void(bool)> h) {
    on_signal_bool(window_, "answered", std::move(h));
}

Result<AboutWindowView, std::string> AboutWindowView::create(QQmlEngine& engine) {
    static const WindowInterface iface{{"version"}, {"close"}};
    auto w = create_qml_window(engine, QStringLiteral("AboutWindow.qml"), iface);
    if (!w) {
        return fail(w.error());
    }
    return AboutWindowView(*w);
}
void AboutWindowView::set_version(const std::string& v) {
    if (window_)
        window_->setProperty("version", qs(v));
}
void AboutWindowView::set_site_host(const std::string& v) {
    if (window_)
        window_->setProperty("site_host", qs(v));
}
void AboutWindowView::on_close(std::function<void()> h) {
    on_signal(window_, "close", std::move(h));
}

Result<std::unique_ptr<ProgressModalView>, std::string> ProgressModalView::create(
    QQmlEngine& engine) {
    static const WindowInterface iface{{"title", "percent", "progress_text", "spinner_running"},
                                       {}};
    auto w = create_qml_window(engine, QStringLiteral("ProgressModal.qml"), iface);
    if (!w) {
        return fail(w.error());
    }
    (*w)->QWindow::setTitle(QStringLiteral("Kevrolin"));
    // make_unique cannot reach the private constructor, hence the plain new; the unique_ptr owns
    // the view at once.
    return std::unique_ptr<ProgressModalView>(new ProgressModalView(*w));
}
// The pointer is null if the window went first, and deleting null does nothing.
ProgressModalView::~ProgressModalView() {
    delete window_.data();
}
void ProgressModalView::set_title(const std::string& v) {
    if (window_)
        window_->setProperty("title", qs(v));
}
void ProgressModalView::set_progress_text(const std::string& v) {
    if (window_)
        window_->setProperty("progress_text", qs(v));
}
void ProgressModalView::set_percent(int v) {
    if (window_)
        window_->setProperty("percent", v);
}
std::string ProgressModalView::title() const {
    return window_ ? us(window_->property("title").toString()) : std::string();
}
std::string ProgressModalView::progress_text() const {
    return window_ ? us(window_->property("progress_text").toString()) : std::string();
}
int ProgressModalView::percent() const {
    // -1 marks a window that is gone, as distinct from 0, which a live window can report.
    return window_ ? window_->property("percent").toInt() : -1;
}

}  // namespace kev::desktop::shell
