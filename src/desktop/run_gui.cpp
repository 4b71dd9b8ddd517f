#include "desktop/run_gui.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QQuickStyle>

#include "desktop/commands/command_table.h"
#include "desktop/desk.h"
#include "desktop/shell/startup.h"
#include "platform/qt/ui_language.h"

namespace kev::desktop {

using shell::ShellPtr;
using shell::start_desktop;
using shell::StartupOptions;

int run_gui(const std::filesystem::path& base_folder) {
    static int argc = 1;
    static char arg0[] = "kevrolin-client";
    static char* argv[] = {arg0, nullptr};
    // Leaked on purpose with everything below: detached workers may still use shared state,
    // so the process ends without running destructors.
    auto* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    platform::install_russian_qt_texts(*app);

    StartupOptions options;
    options.command_rows = commands::build_command_rows();
    options.install_hooks = install_default_desk;
    auto* ctx = new ShellPtr(start_desktop(base_folder, options));

    (*ctx)->main->window()->show();
    int rc = app->exec();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc == 0 ? 0 : 1);
}

}  // namespace kev::desktop
