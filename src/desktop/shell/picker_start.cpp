/*
 * Picks the folder a file dialog opens in by trying candidates from the most specific to the least
 * and taking the first that exists, so a stale setting or a deleted order falls through to the
 * home folder.
 */
#include "desktop/shell/picker_start.h"

#include <system_error>

#include <QDir>
#include <QFile>

#include "api/state_files.h"

namespace kev::desktop::shell {

namespace {

bool is_folder(const std::filesystem::path& p) {
    // The error_code overload makes a missing or unreadable path answer false instead of throwing.
    std::error_code ec;
    return !p.empty() && std::filesystem::is_directory(p, ec);
}

}  // namespace

std::filesystem::path home_folder() {
    const QByteArray bytes = QFile::encodeName(QDir::homePath());
    return std::filesystem::path(std::string(bytes.constData(), std::size_t(bytes.size())));
}

std::filesystem::path order_picker_start(const std::filesystem::path& base_folder) {
    if (auto last = api::settings_get(base_folder, "active_dir"); last && !last->empty()) {
        const std::filesystem::path order(*last);
        // Only the parent is tested: for active_dir /work/a/order7 the dialog opens in /work/a
        // even if order7 itself is gone.
        if (is_folder(order.parent_path()))
            return order.parent_path();
    }
    return home_folder();
}

std::filesystem::path template_picker_start(const ops::ActiveOrder& order) {
    const std::filesystem::path layouts = order.folder / "album" / "albumlayouts";
    if (is_folder(layouts))
        return layouts;
    if (is_folder(order.folder))
        return order.folder;
    return home_folder();
}

}  // namespace kev::desktop::shell
