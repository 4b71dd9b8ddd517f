// Typed facade over the order-choice window (ui/OrdersWindow.qml).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QQuickWindow>

#include "desktop/orders/order_list.h"
#include "util/result.h"

class QQmlEngine;

namespace kev::desktop::orders {

class OrderListModel;

class OrdersWindowView {
  public:
    // Creates the window hidden, loading false and an empty list.
    static Result<std::unique_ptr<OrdersWindowView>, std::string> create(QQmlEngine& engine);
    ~OrdersWindowView();

    QQuickWindow* window() const { return window_.data(); }
    bool alive() const { return !window_.isNull(); }

    bool loading() const;
    void set_loading(bool v);
    // OrdersWindow.error_text: why the list could not be fetched, shown in place of the list.
    void set_error_text(const std::string& text);
    // Replaces OrdersWindow.orders as a whole.
    void set_orders(std::vector<OrderRow> rows);
    // Row `index` of the current orders model, if any.
    const OrderRow* row(int index) const;
    int row_count() const;

    void on_search_changed(std::function<void(const std::string&)> h);
    void on_order_chosen(std::function<void(int)> h);

  private:
    explicit OrdersWindowView(QQuickWindow* window);
    QPointer<QQuickWindow> window_;
    QPointer<OrderListModel> model_;
};

}  // namespace kev::desktop::orders
