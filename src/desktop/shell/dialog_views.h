// Typed facades over the small windows of the shell: the confirm dialog, the About window and
// the progress window. Each wraps its QQuickWindow and carries the window's own names.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QPointer>
#include <QQuickWindow>

#include "util/result.h"

class QQmlEngine;

namespace kev::desktop::shell {

// A light handle that can be copied: the copies share one window, and destroying them leaves it
// alive. The window must be ended separately, as close_dialog does with deleteLater.
class ConfirmDialogView {
  public:
    static Result<ConfirmDialogView, std::string> create(QQmlEngine& engine);
    QQuickWindow* window() const { return window_.data(); }

    void set_title(const std::string& v);
    void set_text(const std::string& v);
    void set_cancel_text(const std::string& v);
    void set_ok_text(const std::string& v);
    std::string title() const;
    std::string text() const;
    void on_answered(std::function<void(bool ok)> h);

  private:
    explicit ConfirmDialogView(QQuickWindow* w) : window_(w) {}
    // Becomes null by itself when the window is deleted, which is why window() may return null.
    QPointer<QQuickWindow> window_;
};

// Like the confirm view it does not own its window: letting go of the view neither hides nor
// deletes it.
class AboutWindowView {
  public:
    static Result<AboutWindowView, std::string> create(QQmlEngine& engine);
    QQuickWindow* window() const { return window_.data(); }
    void set_version(const std::string& v);
    void set_site_host(const std::string& v);
    void on_close(std::function<void()> h);

  private:
    explicit AboutWindowView(QQuickWindow* w) : window_(w) {}
    QPointer<QQuickWindow> window_;
};

// Unlike the other two views this one owns its window and deletes it in the destructor, so the
// window lives no longer than the view held by the unique_ptr from create.
class ProgressModalView {
  public:
    static Result<std::unique_ptr<ProgressModalView>, std::string> create(QQmlEngine& engine);
    ~ProgressModalView();
    QQuickWindow* window() const { return window_.data(); }

    void set_title(const std::string& v);
    void set_progress_text(const std::string& v);
    void set_percent(int v);
    std::string title() const;
    std::string progress_text() const;
    int percent() const;

  private:
    explicit ProgressModalView(QQuickWindow* w) : window_(w) {}
    QPointer<QQuickWindow> window_;
};

}  // namespace kev::desktop::shell
