/*
 * Reads and writes the retouch window's QML properties by name and connects handlers to its
 * signals. The named accessors all go through flag, value or text and their setters, and no value
 * is cached here, so the window itself holds the state. The window is held by a QPointer that
 * turns null when Qt destroys it: from then on reads give false, 0 or an empty string and writes
 * do nothing. Handlers have to be connected while the window is alive, as the on_ methods do not
 * check for that.
 */
#include "desktop/retouch/retouch_window_view.h"

#include "desktop/shell/qml_window.h"

namespace kev::desktop::retouch {

using shell::create_qml_window;
using shell::on_signal;
using shell::qs;
using shell::us;
using shell::WindowInterface;

namespace {

// The names must match RetouchWindow.qml and the strings used below and in the option tables. Qt
// reports no error for a misspelt property: reading it gives an invalid value that converts to
// false or 0, and writing it adds a dynamic property that the QML never sees.
const WindowInterface RETOUCH_WINDOW = {{"bd_on",       "bd_v",
                                         "heal_on",     "heal_v",
                                         "skin_on",     "skin_v",
                                         "matt_on",     "matt_v",
                                         "dnb_on",      "dnb_v",
                                         "teeth_on",    "teeth_b",
                                         "teeth_h",     "eyes_on",
                                         "eyes_v",      "vol_on",
                                         "vol_v",       "can_send",
                                         "checking",    "frames_text",
                                         "notice_text", "server_status_text",
                                         "queue_text",  "price_text"},
                                        {"options_changed", "send", "save_options"}};

}  // namespace

Result<std::unique_ptr<RetouchWindowView>, std::string> RetouchWindowView::create(
    QQmlEngine& engine) {
    auto w = create_qml_window(engine, QStringLiteral("RetouchWindow.qml"), RETOUCH_WINDOW);
    if (!w)
        return fail(w.error());
    // The constructor is private, so std::make_unique cannot reach it. The view does not own the
    // window: destroying the view leaves the window open.
    return std::unique_ptr<RetouchWindowView>(new RetouchWindowView(*w));
}

bool RetouchWindowView::flag(const char* name) const {
    return window_ && window_->property(name).toBool();
}
void RetouchWindowView::set_flag(const char* name, bool v) {
    if (window_)
        window_->setProperty(name, v);
}
float RetouchWindowView::value(const char* name) const {
    return window_ ? static_cast<float>(window_->property(name).toDouble()) : 0.0f;
}
// Widened to double for the property and narrowed again in value(), which loses nothing: 0.35f is
// stored as 0.3499999940395355 and comes back as the same float.
void RetouchWindowView::set_value(const char* name, float v) {
    if (window_)
        window_->setProperty(name, static_cast<double>(v));
}

bool RetouchWindowView::can_send() const {
    return flag("can_send");
}
void RetouchWindowView::set_can_send(bool v) {
    set_flag("can_send", v);
}
bool RetouchWindowView::checking() const {
    return flag("checking");
}
// Set before the rights worker starts, and it makes handle_retouch_send ignore further clicks. A
// refusal or an ended session must reset it, or the window could not send again.
void RetouchWindowView::set_checking(bool v) {
    set_flag("checking", v);
}

std::string RetouchWindowView::text(const char* name) const {
    return window_ ? us(window_->property(name).toString()) : std::string();
}
void RetouchWindowView::set_text(const char* name, const std::string& v) {
    if (window_)
        window_->setProperty(name, qs(v));
}
std::string RetouchWindowView::frames_text() const {
    return text("frames_text");
}
void RetouchWindowView::set_frames_text(const std::string& v) {
    set_text("frames_text", v);
}
std::string RetouchWindowView::notice_text() const {
    return text("notice_text");
}
// One line with several writers: the opening, the status answer and the send flow. Each replaces
// the text before it.
void RetouchWindowView::set_notice_text(const std::string& v) {
    set_text("notice_text", v);
}
std::string RetouchWindowView::server_status_text() const {
    return text("server_status_text");
}
void RetouchWindowView::set_server_status_text(const std::string& v) {
    set_text("server_status_text", v);
}
std::string RetouchWindowView::queue_text() const {
    return text("queue_text");
}
void RetouchWindowView::set_queue_text(const std::string& v) {
    set_text("queue_text", v);
}
std::string RetouchWindowView::price_text() const {
    return text("price_text");
}
void RetouchWindowView::set_price_text(const std::string& v) {
    set_text("price_text", v);
}

void RetouchWindowView::on_options_changed(std::function<void()> h) {
    on_signal(window_.data(), "options_changed", std::move(h));
}
void RetouchWindowView::on_send(std::function<void()> h) {
    on_signal(window_.data(), "send", std::move(h));
}
void RetouchWindowView::on_save_options(std::function<void()> h) {
    on_signal(window_.data(), "save_options", std::move(h));
}

}  // namespace kev::desktop::retouch
