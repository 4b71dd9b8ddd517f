#include "desktop/desk.h"

#include <unistd.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QWindow>

#include "desktop/commands/availability.h"
#include "desktop/commands/command_dispatch.h"
#include "desktop/orders/orders_flow.h"
#include "desktop/shell/picker_start.h"
#include "desktop/shell/qml_window.h"
#include "desktop/shell/shell_context.h"
#include "desktop/templates/album_template_glue.h"
#include "desktop/templates/command_windows.h"
#include "desktop/update/update_controller.h"
#include "platform/process.h"
#include "platform/qt/file_dialog_texts.h"

namespace kev::desktop {

using commands::apply_command_availability;
using commands::handle_run_command;
using commands::unfinished_commands;
using shell::append_log;
using shell::ConfirmRequest;
using shell::DeferredStart;
using shell::DeskPtr;
using shell::DeskState;
using shell::handle_quit;
using shell::live_main;
using shell::MainWindowView;
using shell::open_confirm_dialog;
using shell::qs;
using shell::ShellContext;
using shell::ShellWeak;

namespace {

// The folder that the name field of Qt's own folder dialog names, when it names one. The
// dialog keeps folders that earlier texts in the field selected ("~/Заказы" typed key by key
// leaves the home folder selected) and gives the first of them; what the field says at the
// click is what the user meant. Absent for a native dialog, an empty field or no such folder.
std::optional<QString> typed_folder(const QFileDialog& dialog) {
    const auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (field == nullptr || field->text().isEmpty())
        return std::nullopt;
    QString text = field->text();
    if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/")))
        text = QDir::homePath() + text.mid(1);
    const QString path = QDir::cleanPath(dialog.directory().absoluteFilePath(text));
    if (!QFileInfo(path).isDir())
        return std::nullopt;
    return path;
}

// Runs the set-up dialog over parent; the chosen path in the file system's own bytes, or
// nothing when the user cancels.
std::optional<std::filesystem::path> run_file_dialog(QFileDialog& dialog, QWindow* parent) {
    platform::show_russian_file_list(dialog);
    dialog.winId();
    if (parent != nullptr && dialog.windowHandle() != nullptr) {
        dialog.windowHandle()->setTransientParent(parent);
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    QStringList chosen = dialog.selectedFiles();
    if (dialog.fileMode() == QFileDialog::Directory) {
        if (auto typed = typed_folder(dialog))
            chosen = QStringList{*typed};
    }
    if (chosen.isEmpty())
        return std::nullopt;
    const QByteArray bytes = QFile::encodeName(chosen.front());
    return std::filesystem::path(std::string(bytes.constData(), std::size_t(bytes.size())));
}

// The folder a dialog opens in: start when it is a folder, else home.
QString start_folder(const std::filesystem::path& start) {
    std::error_code ec;
    const std::filesystem::path folder =
        !start.empty() && std::filesystem::is_directory(start, ec) ? start : shell::home_folder();
    const std::string& native = folder.native();
    return QFile::decodeName(QByteArray(native.data(), qsizetype(native.size())));
}

}  // namespace

std::optional<std::filesystem::path> native_folder_dialog(QWindow* parent, const std::string& title,
                                                          const std::filesystem::path& start) {
    QFileDialog dialog(nullptr, qs(title), start_folder(start));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    return run_file_dialog(dialog, parent);
}

std::optional<std::filesystem::path> native_file_dialog(QWindow* parent, const std::string& title,
                                                        const std::filesystem::path& start,
                                                        const std::string& filter_name,
                                                        const std::string& extension) {
    QFileDialog dialog(nullptr, qs(title), start_folder(start));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(qs(filter_name + " (*." + extension + ")"));
    return run_file_dialog(dialog, parent);
}

DeskOptions default_desk_options() {
    DeskOptions options;
    options.pickers.folder = &native_folder_dialog;
    options.pickers.file = &native_file_dialog;
    return options;
}

DeskPtr install_desk(ShellContext& ctx, DeskOptions options) {
    auto desk = std::make_shared<DeskState>();
    desk->options = options;
    if (!desk->options.pickers.folder)
        desk->options.pickers.folder = &native_folder_dialog;
    if (!desk->options.pickers.file)
        desk->options.pickers.file = &native_file_dialog;

    std::uint64_t max_bytes = options.update_source.max_bytes;
    if (max_bytes == 0) {
        std::optional<std::uint64_t> own_size;
        if (const auto exe = platform::executable_path()) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(*exe, ec);
            if (!ec)
                own_size = size;
        }
        max_bytes = ops::update::download_limit(own_size);
    }
    update::SourceNow source_now;
    if (options.update_source.location.empty() && ctx.client && ctx.client->client) {
        // The settings as kevrolin.json gives them when each check starts: a file mended while
        // the window stays open counts without a restart. This never waits for the client,
        // which an operation may hold for hours.
        source_now = [client = ctx.client, base = ctx.base_folder, max_bytes]() {
            const auto settings = api::settings_now(client);
            auto source = ops::update::update_source_of(settings.config, settings.refusal, base);
            if (source)
                source->max_bytes = max_bytes;
            return source;
        };
    } else {
        update::UpdateSource fixed = options.update_source;
        fixed.max_bytes = max_bytes;
        source_now = [fixed]() { return Result<update::UpdateSource, std::string>(fixed); };
    }
    ShellWeak weak = ctx.weak_from_this();
    update::UpdateHooks hooks = options.update_overrides;
    hooks.log = [weak](const std::string& text) {
        if (auto shell = weak.lock())
            append_log(*shell, text);
    };
    hooks.window_alive = [weak]() {
        auto shell = weak.lock();
        return shell && live_main(*shell) != nullptr;
    };
    hooks.busy = [weak]() {
        auto shell = weak.lock();
        MainWindowView* main_view = shell ? live_main(*shell) : nullptr;
        return main_view != nullptr && main_view->busy();
    };
    hooks.confirm = [weak](const std::string& title, const std::string& text,
                           const std::string& cancel, const std::string& ok,
                           std::function<void(bool)> answered) {
        auto shell = weak.lock();
        if (!shell)
            return;
        ConfirmRequest request;
        request.title = title;
        request.text = text;
        request.cancel_text = cancel;
        request.ok_text = ok;
        request.on_answer = std::move(answered);
        open_confirm_dialog(*shell, std::move(request));
    };
    hooks.quit = [weak]() {
        if (auto shell = weak.lock())
            handle_quit(*shell);
    };
    if (!hooks.own_pid)
        hooks.own_pid = []() { return static_cast<long>(::getpid()); };
    auto updates = update::UpdateController::create(ctx.base_folder, std::move(source_now),
                                                    std::move(hooks), options.update_timings);

    // The hooks hold the state; it holds the shell only weakly, so nothing cycles.
    auto with_desk = [desk](auto fn) {
        return [desk, fn](auto&&... args) { fn(desk, std::forward<decltype(args)>(args)...); };
    };
    ctx.hooks.run_command = with_desk(
        [](const DeskPtr& d, ShellContext& c, int index) { handle_run_command(c, d, index); });
    ctx.hooks.take_deferred_starts = [desk](ShellContext&) {
        std::vector<std::string> titles;
        for (const DeferredStart& start : desk->deferred)
            titles.push_back(start.title);
        desk->deferred.clear();
        return titles;
    };
    ctx.hooks.choose_order_folder = with_desk(
        [](const DeskPtr& d, ShellContext& c) { orders::handle_choose_order_folder(c, d); });
    ctx.hooks.new_order =
        with_desk([](const DeskPtr& d, ShellContext& c) { orders::open_orders_window(c, d); });
    ctx.hooks.check_updates = [updates](ShellContext&) { updates->check_manual(); };
    ctx.hooks.check_updates_at_startup = [updates](ShellContext& c) {
        c.startup_update_check_done = true;
        updates->check_at_startup();
    };
    ctx.hooks.activate_order =
        with_desk([](const DeskPtr& d, ShellContext& c, const std::filesystem::path& f) {
            orders::activate_order(c, d, f);
        });
    ctx.hooks.apply_command_availability = [desk](ShellContext& c, bool server_down) {
        apply_command_availability(c, server_down, unfinished_commands(desk));
    };
    ctx.hooks.rights_recheck =
        with_desk([](const DeskPtr& d, ShellContext& c, const std::filesystem::path&) {
            orders::start_rights_recheck(c, d);
        });
    ctx.hooks.open_album_template_dialog = [](ShellContext& c, const ops::ActiveOrder& order) {
        templates::open_album_template_dialog(c, order);
    };
    // Each window's glue registers the commands it opens.
    templates::install_command_windows(*desk);
    retouch::install_retouch(ctx, desk, options.retouch);
    // Commands whose operation is not built start disabled as unfinished, like a table row
    // with its debug flag.
    apply_command_availability(ctx, false, unfinished_commands(desk));
    return desk;
}

void install_default_desk(ShellContext& ctx) {
    install_desk(ctx);
}

}  // namespace kev::desktop
