#include "desktop/shell/signal_relay.h"

namespace kev::desktop::shell {

namespace {

template <class F, class... Args>
void call(const SignalRelay::Handler& h, Args&&... args) {
    if (auto* f = std::get_if<F>(&h); f != nullptr && *f) {
        F copy = *f;  // the handler may drop the window that owns this relay
        copy(std::forward<Args>(args)...);
    }
}

}  // namespace

void SignalRelay::fire() {
    call<std::function<void()>>(handler_);
}
void SignalRelay::fire_int(int v) {
    call<std::function<void(int)>>(handler_, v);
}
void SignalRelay::fire_bool(bool v) {
    call<std::function<void(bool)>>(handler_, v);
}
void SignalRelay::fire_string(const QString& v) {
    call<std::function<void(const QString&)>>(handler_, v);
}
void SignalRelay::fire_strings(const QString& a, const QString& b) {
    call<std::function<void(const QString&, const QString&)>>(handler_, a, b);
}
void SignalRelay::fire_reals(double a, double b) {
    call<std::function<void(double, double)>>(handler_, a, b);
}

void CloseRelay::fire() {
    if (handler_) {
        // Copy first: the handler may replace or delete this relay.
        auto h = handler_;
        h();
    }
}

}  // namespace kev::desktop::shell
