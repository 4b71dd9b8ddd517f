// Notes every window shown while it lives and whether, at that moment, it already was a
// dialog owned by the main window: an X11 window manager reads the owner as the window
// appears, and a dialog shown without one can open, or later fall, behind the main window.
#pragma once

#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace kev::desktop::testing {

class ShownWindows : public QObject {
  public:
    explicit ShownWindows(QWindow* main) : main_(main) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~ShownWindows() override { QCoreApplication::instance()->removeEventFilter(this); }
    ShownWindows(const ShownWindows&) = delete;
    ShownWindows& operator=(const ShownWindows&) = delete;

    // Titles of the windows shown, other than the main window.
    const std::vector<std::string>& shown() const { return shown_; }
    // Titles of those among them that were shown before they were owned.
    const std::vector<std::string>& unowned() const { return unowned_; }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        // The show event comes before the window reaches the window system.
        auto* window = qobject_cast<QWindow*>(object);
        if (event->type() == QEvent::Show && window != nullptr && window != main_.data()) {
            const std::string title = window->title().toStdString();
            shown_.push_back(title);
            if (main_.isNull() || window->transientParent() != main_.data() ||
                window->type() != Qt::Dialog) {
                unowned_.push_back(title);
            }
        }
        return false;
    }

  private:
    QPointer<QWindow> main_;
    std::vector<std::string> shown_;
    std::vector<std::string> unowned_;
};

}  // namespace kev::desktop::testing
