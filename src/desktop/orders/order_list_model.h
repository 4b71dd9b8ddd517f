// The list model behind OrdersWindow.orders: rows of four texts (id, org_name, status, title).
#pragma once

#include <vector>

#include <QAbstractListModel>

#include "desktop/orders/order_list.h"

namespace kev::desktop::orders {

// The rows are set once in the constructor and have no setter, so the model emits no change
// signals; a different list needs a new model.
class OrderListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    // Starts above Qt::UserRole to stay clear of Qt's built-in roles.
    enum Role { IdRole = Qt::UserRole + 1, OrgNameRole, StatusRole, TitleRole };

    explicit OrderListModel(std::vector<OrderRow> rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<OrderRow>& rows() const { return rows_; }
    // Null when the index is out of range; otherwise the pointer lives as long as the model.
    const OrderRow* row(int index) const;

  private:
    std::vector<OrderRow> rows_;
};

}  // namespace kev::desktop::orders
