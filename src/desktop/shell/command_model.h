// The command list model behind MainWindow.commands: header, note and command rows built once
// from a command table (desktop/commands/command_table.h); afterwards only reason, status and
// disabled of command rows change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QAbstractListModel>

namespace kev::desktop::shell {

enum class RowKind : int { Header = 0, Command = 1, Note = 2 };

struct CommandRow {
    std::string id;
    std::string label;
    std::string reason;  // "", "debug", "тариф" or "server"
    std::string status;
    int kind = 1;
    bool disabled = false;
    bool operator==(const CommandRow&) const = default;
};

// The rows a table gives, in display order: rows with section, label, id and debug, and
// notes with section and note.
template <class Table, class Notes>
std::vector<CommandRow> build_command_rows(const Table& table, const Notes& notes);

class CommandListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        LabelRole,
        ReasonRole,
        StatusRole,
        KindRole,
        DisabledRole
    };

    explicit CommandListModel(std::vector<CommandRow> rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int size() const { return int(rows_.size()); }
    // Absent for an index outside the list.
    const CommandRow* row(int index) const;
    // Replaces a row as a whole and tells the view to redraw it.
    void set_row(int index, CommandRow row);

  private:
    std::vector<CommandRow> rows_;
};

template <class Table, class Notes>
std::vector<CommandRow> build_command_rows(const Table& table, const Notes& notes) {
    std::vector<CommandRow> rows;
    std::string_view previous;  // starts empty: a first section titled "" gets no header
    for (const auto& def : table) {
        if (def.section != previous) {
            rows.push_back({"", std::string(def.section), "", "", int(RowKind::Header), false});
            for (const auto& n : notes) {
                if (n.section == def.section) {
                    rows.push_back({"", std::string(n.note), "", "", int(RowKind::Note), true});
                    break;
                }
            }
            previous = def.section;
        }
        rows.push_back({std::string(def.id), std::string(def.label), def.debug ? "debug" : "", "",
                        int(RowKind::Command), def.debug});
    }
    return rows;
}

}  // namespace kev::desktop::shell
