#include "desktop/run_gui.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <QApplication>
#include <QQuickStyle>
#include <QtGlobal>

#include "desktop/commands/command_table.h"
#include "desktop/desk.h"
#include "desktop/shell/startup.h"
#include "platform/child_group.h"
#include "platform/process.h"
#include "platform/qt/ui_language.h"

namespace kev::desktop {

using shell::ShellPtr;
using shell::start_desktop;
using shell::StartupOptions;

namespace {

// Without it Qt aborts with its own English advice to reinstall the program.
constexpr const char* NO_DISPLAY =
    "Нет дисплея: окну программы негде открыться. Командная строка работает и без дисплея — "
    "список команд: kevrolin-client help 2>&1";

[[noreturn]] void stop_without_display() {
    std::fputs(NO_DISPLAY, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

// While the application is being made: a display that is named but cannot be reached ends in
// Qt's fatal message about its platform plugin. Qt's own lines about the display are left out,
// so the last line the studio sees is the Russian one.
void platform_start_messages(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    if (type == QtFatalMsg)
        stop_without_display();
    const std::string_view category = context.category ? context.category : "";
    if (category.starts_with("qt.qpa"))
        return;
    std::fputs(qFormatLogMessage(type, context, message).toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace

int run_gui(const std::filesystem::path& base_folder) {
    static int argc = 1;
    static char arg0[] = "kevrolin-client";
    static char* argv[] = {arg0, nullptr};
    // Leaked on purpose with everything below: detached workers may still use shared state,
    // so the process ends without running destructors.
    if (!platform::display_available())
        stop_without_display();
    const QtMessageHandler previous = qInstallMessageHandler(platform_start_messages);
    auto* app = new QApplication(argc, argv);
    qInstallMessageHandler(previous);
    app->setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    platform::install_russian_qt_texts(*app);

    StartupOptions options;
    options.command_rows = commands::build_command_rows();
    options.install_hooks = install_default_desk;
    auto* ctx = new ShellPtr(start_desktop(base_folder, options));

    (*ctx)->main->window()->show();
    int rc = app->exec();
    // An export still running when the window is quit: Scribus and whatever it started go too.
    platform::end_child_groups();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc == 0 ? 0 : 1);
}

}  // namespace kev::desktop
