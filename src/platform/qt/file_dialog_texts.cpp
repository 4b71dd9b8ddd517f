#include "platform/qt/file_dialog_texts.h"

#include <cstdint>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

#include "util/text.h"

namespace kev::platform {

namespace {

// The columns of Qt's file system model.
constexpr int SIZE_COLUMN = 1;
constexpr int TYPE_COLUMN = 2;
constexpr int DATE_COLUMN = 3;

class RussianFileList : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
            case SIZE_COLUMN:
                // A folder has no size of its own.
                if (!files->isDir(source))
                    return size_text(files->size(source));
                break;
            case TYPE_COLUMN:
                if (files->isDir(source))
                    return QStringLiteral("Папка");
                break;
            case DATE_COLUMN:
                return russian_.toString(files->lastModified(source), QLocale::ShortFormat);
            default:
                break;
        }
        return QIdentityProxyModel::data(index, role);
    }

  private:
    // Qt's Russian catalog writes every count of bytes as "байты"; the word agrees with the
    // number here. Larger sizes in the units of 1024.
    QString size_text(qint64 bytes) const {
        if (bytes >= 0 && bytes < 1024) {
            const auto n = static_cast<std::uint64_t>(bytes);
            return QStringLiteral("%1 %2").arg(
                russian_.toString(bytes),
                QString::fromUtf8(text::count_form(n, "байт", "байта", "байт")));
        }
        return russian_.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
    }

    QLocale russian_{QLocale::Russian, QLocale::Russia};
};

}  // namespace

void show_russian_file_list(QFileDialog& dialog) {
    dialog.setProxyModel(new RussianFileList(&dialog));
}

}  // namespace kev::platform
