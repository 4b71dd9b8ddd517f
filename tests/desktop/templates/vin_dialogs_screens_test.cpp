// Not a check: draws the vignette template dialog in each kind and the build options dialog
// in each mode into KEV_SHOT_DIR, for screenshots.sh. Run only on request.
#include <cstdlib>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include "desktop/templates/build_options_glue.h"
#include "desktop/templates/vin_template_glue.h"
#include "templates/template_dialog_fixture.h"

using namespace kev::desktop::templates;
using kev::desktop::testing::settle;

namespace {

// Callers pass the name without an extension. The ASSERT macros return from this helper alone, so
// after a failed shot the test goes on to the next one. The directory must already exist, because
// saving an image does not create it.
void shoot(QQuickWindow* window, const char* name) {
    const char* dir = std::getenv("KEV_SHOT_DIR");
    ASSERT_NE(dir, nullptr) << "KEV_SHOT_DIR";
    settle(window);
    QTest::qWait(200);
    const QString path = QString::fromUtf8(dir) + "/" + name + ".png";
    ASSERT_TRUE(window->grabWindow().save(path)) << path.toStdString();
}

}  // namespace

// Google Test skips names that begin with DISABLED_ unless asked to run disabled tests. The engine
// is created first and outlives the windows made from it.
TEST(Screens, DISABLED_VinDialogs) {
    auto engine = std::make_unique<QQmlEngine>();
    {
        VinTemplateDialog* dialog = create_vin_template_dialog(*engine);
        QQuickWindow* window = dialog->window();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        shoot(window, "vin-template-standard");
        window->resize(window->minimumSize());
        shoot(window, "vin-template-standard-min");
        // Back from the minimum to 580 × 720, or the teacher shots would be taken at the small
        // size.
        window->resize(580, 720);
        dialog->set_type(1);
        shoot(window, "vin-template-teacher");
        dialog->set_klass(true);
        // The error text stays set for both remaining shots, so the line is drawn at the normal
        // and at the minimum size.
        dialog->set_error_text("Цвет обводки должен быть в виде #RRGGBB");
        shoot(window, "vin-template-teacher-class-error");
        window->resize(window->minimumSize());
        shoot(window, "vin-template-teacher-class-error-min");
        // The window goes before the next dialog is created on the same engine; the dialog pointer
        // is not used after this.
        delete window;
    }
    for (bool teachers : {false, true}) {
        BuildOptionsDialog* dialog = create_build_options_dialog(*engine);
        const BuildMode& mode = build_mode(teachers);
        dialog->set_action_text(QString::fromStdString(mode.action_label()));
        dialog->set_title_text(QString::fromUtf8(mode.title));
        dialog->set_hint_text(QString::fromUtf8(mode.hint));
        QQuickWindow* window = dialog->window();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        shoot(window, teachers ? "build-options-teachers" : "build-options-vignettes");
        window->resize(window->minimumSize());
        shoot(window, teachers ? "build-options-teachers-min" : "build-options-vignettes-min");
        delete window;
    }
}
