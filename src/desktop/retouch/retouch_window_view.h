// Typed facade over the AI-retouch window (ui/RetouchWindow.qml), with the window's own names:
// 8 switches and 9 strengths, the send flags, five status texts and three callbacks.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QPointer>
#include <QQuickWindow>

#include "util/result.h"

class QQmlEngine;

namespace kev::desktop::retouch {

class RetouchWindowView {
  public:
    // Creates the window hidden, every property at its default.
    static Result<std::unique_ptr<RetouchWindowView>, std::string> create(QQmlEngine& engine);

    QQuickWindow* window() const { return window_.data(); }
    bool alive() const { return !window_.isNull(); }

    // An option by its window property name (bd_on … vol_v).
    bool flag(const char* name) const;
    void set_flag(const char* name, bool v);
    // The strengths are single precision, as the window holds them.
    float value(const char* name) const;
    void set_value(const char* name, float v);

    bool can_send() const;
    void set_can_send(bool v);
    bool checking() const;
    void set_checking(bool v);

    std::string frames_text() const;
    void set_frames_text(const std::string& v);
    std::string notice_text() const;
    void set_notice_text(const std::string& v);
    std::string server_status_text() const;
    void set_server_status_text(const std::string& v);
    std::string queue_text() const;
    void set_queue_text(const std::string& v);
    std::string price_text() const;
    void set_price_text(const std::string& v);

    void on_options_changed(std::function<void()> h);
    void on_send(std::function<void()> h);
    void on_save_options(std::function<void()> h);

  private:
    explicit RetouchWindowView(QQuickWindow* w) : window_(w) {}
    std::string text(const char* name) const;
    void set_text(const char* name, const std::string& v);

    QPointer<QQuickWindow> window_;
};

}  // namespace kev::desktop::retouch
