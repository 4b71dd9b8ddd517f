/*
 * Wraps the order-choice QML window so that callers work with C++ strings and OrderRow values.
 * Setters write QML properties, the two handlers receive QML signals, and the rows live in a model
 * object that is replaced whole. Window and model are held by guarded pointers, so after the
 * window is destroyed setters do nothing and getters return false, null or 0.
 */
#include "desktop/orders/orders_window_view.h"

#include "desktop/orders/order_list_model.h"
#include "desktop/shell/qml_window.h"

namespace kev::desktop::orders {

using shell::create_qml_window;
using shell::on_signal_int;
using shell::on_signal_string;
using shell::us;
using shell::WindowInterface;

namespace {

// Property names first, then signal names; they must match the strings used in the methods below.
const WindowInterface ORDERS_WINDOW = {{"orders", "loading", "error_text"},
                                       {"search_changed", "order_chosen"}};

}  // namespace

Result<std::unique_ptr<OrdersWindowView>, std::string> OrdersWindowView::create(
    QQmlEngine& engine) {
    auto window = create_qml_window(engine, QStringLiteral("OrdersWindow.qml"), ORDERS_WINDOW);
    if (!window)
        return fail(window.error());
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<OrdersWindowView> view(new OrdersWindowView(*window));
    view->set_loading(false);
    view->set_orders({});
    return view;
}

OrdersWindowView::OrdersWindowView(QQuickWindow* window) : window_(window) {}

// Does not close or delete the window, because neither guarded pointer owns its object.
OrdersWindowView::~OrdersWindowView() = default;

bool OrdersWindowView::loading() const {
    return window_ && window_->property("loading").toBool();
}

void OrdersWindowView::set_loading(bool v) {
    if (window_)
        window_->setProperty("loading", v);
}

void OrdersWindowView::set_error_text(const std::string& text) {
    if (window_)
        window_->setProperty("error_text", shell::qs(text));
}

void OrdersWindowView::set_orders(std::vector<OrderRow> rows) {
    if (!window_)
        return;
    // The window is the model's parent, so the last model is freed along with it.
    auto* model = new OrderListModel(std::move(rows), window_.data());
    window_->setProperty("orders", QVariant::fromValue(static_cast<QObject*>(model)));
    // The old model goes only after the property points to the new one, and deferred, since a
    // handler may still be running on it. Pointers from row() must not be kept across this call.
    if (model_)
        model_->deleteLater();
    model_ = model;
}

// The guarded model is read once: two reads may differ, as far as the compiler knows.
const OrderRow* OrdersWindowView::row(int index) const {
    const OrderListModel* model = model_.data();
    return model != nullptr ? model->row(index) : nullptr;
}

int OrdersWindowView::row_count() const {
    const OrderListModel* model = model_.data();
    return model != nullptr ? model->rowCount() : 0;
}

void OrdersWindowView::on_search_changed(std::function<void(const std::string&)> h) {
    on_signal_string(window_.data(), "search_changed",
                     [h = std::move(h)](const QString& text) { h(us(text)); });
}

void OrdersWindowView::on_order_chosen(std::function<void(int)> h) {
    on_signal_int(window_.data(), "order_chosen", std::move(h));
}

}  // namespace kev::desktop::orders
