// Not a check: shows the album template dialog in its three sections, so that screenshots.sh
// can capture them under Xvfb. Run only on request. With KEV_SHOT_DIR set, each section is
// announced by a file <name>.ready there once the window has drawn it, and stays until
// <name>.png appears; without it, each section stays three seconds.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include "desktop/templates/album_template_glue.h"

using namespace kev::desktop::templates;

namespace {

// Waits for a frame drawn after the last change, then for the capture.
void hold(QQuickWindow* window, int& frames, const char* name) {
    const int before = frames;
    window->requestUpdate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames > before; }, 10000)) << name;
    QTest::qWait(300);  // a second frame, for the layout that the first one settled
    const char* dir = std::getenv("KEV_SHOT_DIR");
    if (dir == nullptr) {
        QTest::qWait(3000);
        return;
    }
    const std::filesystem::path base = std::filesystem::path(dir) / name;
    std::ofstream(base.string() + ".ready") << "\n";
    const std::filesystem::path png = base.string() + ".png";
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(png); }, 30000)) << name;
    QTest::qWait(200);
}

}  // namespace

TEST(Screens, DISABLED_AlbumTemplateSections) {
    auto engine = std::make_unique<QQmlEngine>();
    AlbumTemplateDialog* dialog = create_album_template_dialog(*engine);
    QQuickWindow* window = dialog->window();
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; });
    window->setPosition(40, 40);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    hold(window, frames, "album-template-standard");  // with the cover-photo row
    dialog->set_type(1);
    dialog->set_teacher_n(1);
    dialog->set_error_text("Цвет обводки должен быть в виде #RRGGBB");
    hold(window, frames, "album-template-normal");  // the left-only row and the error line
    window->resize(window->minimumWidth(), window->height());
    hold(window, frames, "album-template-normal-min");
    window->resize(580, window->height());
    dialog->set_type(2);
    dialog->set_error_text("");
    dialog->set_papka_cover(true);
    hold(window, frames, "album-template-folder");
    delete window;
}
