// Receivers that carry QML signals to C++ handlers (QML signals cannot take lambdas directly).
#pragma once

#include <functional>
#include <variant>

#include <QObject>
#include <QString>

namespace kev::desktop::shell {

// Holds one handler at a time: a later set replaces the earlier handler, even one of another
// signature. A non-null parent owns the relay and deletes it with itself.
class SignalRelay : public QObject {
    Q_OBJECT
  public:
    using Handler = std::variant<std::function<void()>, std::function<void(int)>,
                                 std::function<void(bool)>, std::function<void(const QString&)>,
                                 std::function<void(const QString&, const QString&)>,
                                 std::function<void(double, double)>>;
    explicit SignalRelay(QObject* parent) : QObject(parent) {}
    template <class F>
    void set(F f) {
        // The type must match one alternative best. A bare lambda taking int also accepts bool, so
        // it fits two alternatives and does not compile; a ready std::function<void(int)> matches
        // its own exactly.
        handler_ = Handler(std::move(f));
    }

  public slots:
    void fire();
    void fire_int(int v);
    void fire_bool(bool v);
    void fire_string(const QString& v);
    void fire_strings(const QString& a, const QString& b);
    void fire_reals(double a, double b);

  private:
    // Until set is called this is the first alternative, an empty std::function<void()>.
    Handler handler_;
};

class CloseRelay : public QObject {
    Q_OBJECT
  public:
    CloseRelay(QObject* parent, std::function<void()> handler)
        : QObject(parent), handler_(std::move(handler)) {}

  public slots:
    void fire();

  private:
    std::function<void()> handler_;
};

}  // namespace kev::desktop::shell
