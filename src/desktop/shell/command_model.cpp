/*
 * Serves a list of command rows of fixed length to a view. The number of rows stays as the
 * constructor received it, so changes are announced with dataChanged alone. An index outside the
 * list reads as an empty value and cannot be written.
 */
#include "desktop/shell/command_model.h"

#include "desktop/shell/qml_window.h"

namespace kev::desktop::shell {

CommandListModel::CommandListModel(std::vector<CommandRow> rows, QObject* parent)
    : QAbstractListModel(parent), rows_(std::move(rows)) {}

int CommandListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the invisible root has rows, and a valid parent, being a row itself,
    // has no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant CommandListModel::data(const QModelIndex& index, int role) const {
    const CommandRow* r = row(index.row());
    if (!index.isValid() || r == nullptr) {
        return {};
    }
    switch (role) {
        case IdRole:
            return qs(r->id);
        case LabelRole:
        case Qt::DisplayRole:
            return qs(r->label);
        case ReasonRole:
            return qs(r->reason);
        case StatusRole:
            return qs(r->status);
        case KindRole:
            return r->kind;
        case DisabledRole:
            return r->disabled;
        default:
            return {};
    }
}

QHash<int, QByteArray> CommandListModel::roleNames() const {
    return {{IdRole, "id"},         {LabelRole, "label"}, {ReasonRole, "reason"},
            {StatusRole, "status"}, {KindRole, "kind"},   {DisabledRole, "disabled"}};
}

const CommandRow* CommandListModel::row(int index) const {
    if (index < 0 || index >= int(rows_.size())) {
        return nullptr;
    }
    return &rows_[std::size_t(index)];
}

void CommandListModel::set_row(int index, CommandRow row) {
    if (index < 0 || index >= int(rows_.size())) {
        return;
    }
    rows_[std::size_t(index)] = std::move(row);
    // this-> is needed because the parameter hides index(). Naming no roles in dataChanged makes
    // the view read all of them again.
    QModelIndex at = this->index(index);
    emit dataChanged(at, at);
}

}  // namespace kev::desktop::shell
