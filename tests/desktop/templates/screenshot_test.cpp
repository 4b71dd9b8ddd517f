// Not a check: shows the album template dialog in its three sections for a few seconds each,
// so that screenshots.sh can capture them under Xvfb. Run only on request.
#include <memory>

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include "desktop/templates/album_template_glue.h"

using namespace kev::desktop::templates;

TEST(Screens, DISABLED_AlbumTemplateSections) {
    auto engine = std::make_unique<QQmlEngine>();
    AlbumTemplateDialog* dialog = create_album_template_dialog(*engine);
    QQuickWindow* window = dialog->window();
    window->setPosition(40, 40);
    window->show();
    QTest::qWait(3000);  // standard, with the cover-photo row
    dialog->set_type(1);
    dialog->set_teacher_n(1);
    dialog->set_error_text("Цвет обводки должен быть в виде #RRGGBB");
    QTest::qWait(3000);  // normal, with the left-only row and the error line
    dialog->set_type(2);
    dialog->set_error_text("");
    dialog->set_papka_cover(true);
    QTest::qWait(3000);  // folder
    delete window;
}
