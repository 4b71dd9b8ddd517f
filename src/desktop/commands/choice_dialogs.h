// Typed facades over the catalog-restore choice (ui/CatalogRestoreDialog.qml) and the
// photo-source choice (ui/PhotoSourceDialog.qml).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QPointer>
#include <QQuickWindow>

#include "util/result.h"

// A forward declaration is enough, because the header uses the engine only by reference.
class QQmlEngine;

namespace kev::desktop::commands {

// The view does not own its window: destroying the view leaves the window open, which lets a
// caller drop the view once the handler is connected.
class CatalogRestoreDialogView {
  public:
    static Result<std::unique_ptr<CatalogRestoreDialogView>, std::string> create(
        QQmlEngine& engine);
    QQuickWindow* window() const { return window_.data(); }
    void set_title(const std::string& v);
    void set_text(const std::string& v);
    std::string title() const;
    std::string text() const;
    // chosen(choice): -1 cancel, 0 merge, 1 overwrite.
    void on_chosen(std::function<void(int)> h);

  private:
    // Private, so outside code obtains a view only through create, after the window has loaded.
    explicit CatalogRestoreDialogView(QQuickWindow* w) : window_(w) {}
    // Becomes null by itself when Qt destroys the window.
    QPointer<QQuickWindow> window_;
};

class PhotoSourceDialogView {
  public:
    static Result<std::unique_ptr<PhotoSourceDialogView>, std::string> create(QQmlEngine& engine);
    QQuickWindow* window() const { return window_.data(); }
    // source_chosen(source): 0 RAW, 1 JPG.
    void on_source_chosen(std::function<void(int)> h);

  private:
    // As above, create is the only way in from outside.
    explicit PhotoSourceDialogView(QQuickWindow* w) : window_(w) {}
    QPointer<QQuickWindow> window_;
};

}  // namespace kev::desktop::commands
