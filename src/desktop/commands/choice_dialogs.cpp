/*
 * Wraps two QML choice windows in typed C++ classes. Each create function loads its QML file with
 * the list of names it relies on, and returns either a view or the loader's error text. After
 * that, text goes in through window properties and the user's choice comes back as an int through
 * a signal handler.
 */
#include "desktop/commands/choice_dialogs.h"

#include "desktop/shell/qml_window.h"

namespace kev::desktop::commands {

using shell::create_qml_window;
using shell::on_signal_int;
using shell::qs;
using shell::us;
using shell::WindowInterface;

namespace {

// Property names come first, then signal names. They are plain strings matched against the QML at
// run time, so a rename there must be repeated here and in the methods below.
const WindowInterface RESTORE_DIALOG = {{"title", "text"}, {"chosen"}};
const WindowInterface SOURCE_DIALOG = {{}, {"source_chosen"}};

}  // namespace

Result<std::unique_ptr<CatalogRestoreDialogView>, std::string> CatalogRestoreDialogView::create(
    QQmlEngine& engine) {
    auto window =
        create_qml_window(engine, QStringLiteral("CatalogRestoreDialog.qml"), RESTORE_DIALOG);
    if (!window)
        return fail(window.error());
    // The QML `title` is the heading; the frame's title is fixed.
    (*window)->setTitle(QStringLiteral("Восстановление каталога с сервера"));
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<CatalogRestoreDialogView>(new CatalogRestoreDialogView(*window));
}

// The window can be destroyed before the view; the QPointer is then null and the call does
// nothing.
void CatalogRestoreDialogView::set_title(const std::string& v) {
    if (window_)
        window_->setProperty("title", qs(v));
}

void CatalogRestoreDialogView::set_text(const std::string& v) {
    if (window_)
        window_->setProperty("text", qs(v));
}

// Reads the live property instead of a stored copy, and gives an empty string once the window is
// gone.
std::string CatalogRestoreDialogView::title() const {
    return window_ ? us(window_->property("title").toString()) : std::string();
}

std::string CatalogRestoreDialogView::text() const {
    return window_ ? us(window_->property("text").toString()) : std::string();
}

void CatalogRestoreDialogView::on_chosen(std::function<void(int)> h) {
    on_signal_int(window_.data(), "chosen", std::move(h));
}

Result<std::unique_ptr<PhotoSourceDialogView>, std::string> PhotoSourceDialogView::create(
    QQmlEngine& engine) {
    auto window = create_qml_window(engine, QStringLiteral("PhotoSourceDialog.qml"), SOURCE_DIALOG);
    if (!window)
        return fail(window.error());
    return std::unique_ptr<PhotoSourceDialogView>(new PhotoSourceDialogView(*window));
}

void PhotoSourceDialogView::on_source_chosen(std::function<void(int)> h) {
    on_signal_int(window_.data(), "source_chosen", std::move(h));
}

}  // namespace kev::desktop::commands
