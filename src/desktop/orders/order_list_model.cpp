/*
 * Serves a fixed set of order rows to QML as a flat, read-only list. The view asks for the row
 * count, maps role names to role numbers through roleNames, and fetches each text through data.
 */
#include "desktop/orders/order_list_model.h"

#include "desktop/shell/qml_window.h"

namespace kev::desktop::orders {

using shell::qs;

OrderListModel::OrderListModel(std::vector<OrderRow> rows, QObject* parent)
    : QAbstractListModel(parent), rows_(std::move(rows)) {}

int OrderListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant OrderListModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1, which row() answers with null.
    const OrderRow* r = row(index.row());
    if (r == nullptr || index.parent().isValid())
        return {};
    switch (role) {
        case IdRole:
            return qs(r->id);
        case OrgNameRole:
            return qs(r->org_name);
        case StatusRole:
            return qs(r->status);
        case TitleRole:
            return qs(r->title);
        default:
            return {};
    }
}

QHash<int, QByteArray> OrderListModel::roleNames() const {
    // QML delegates refer to these names, so renaming one here breaks their bindings.
    return {
        {IdRole, "id"}, {OrgNameRole, "org_name"}, {StatusRole, "status"}, {TitleRole, "title"}};
}

const OrderRow* OrderListModel::row(int index) const {
    if (index < 0 || index >= int(rows_.size()))
        return nullptr;
    return &rows_[std::size_t(index)];
}

}  // namespace kev::desktop::orders
