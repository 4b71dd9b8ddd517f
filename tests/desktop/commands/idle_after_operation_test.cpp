// What an ended operation leaves running: nothing that wakes the program while it stands idle,
// and no memory that grows with each photo preparation.
#include <algorithm>
#include <fstream>
#include <string>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include "desktop/shell/dialog_views.h"
#include "orders/desk_fixture.h"
#include "support/files.h"
#include "support/images.h"

namespace fs = std::filesystem;

namespace {

long resident_mib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6)) / 1024;
    }
    return -1;
}

class IdleAfterOperation : public kev::desktop::testing::DeskFixture {
  protected:
    // «Подготовка фото к загрузке» from JPG, confirmed, run to its end.
    void prepare(const fs::path& order) {
        fs::remove_all(order / "capturedphotos" / "Shoot" / "to_site");
        ctx->hooks.run_command(*ctx, row_of("prepare"));
        QQuickWindow* source = last_window();
        ASSERT_NE(source, nullptr);
        QMetaObject::invokeMethod(source, "source_chosen", Q_ARG(int, 1));
        source->close();
        QQuickWindow* confirm = last_window();
        ASSERT_NE(confirm, nullptr);
        ASSERT_TRUE(confirm->property("ok_text").isValid());
        QMetaObject::invokeMethod(confirm, "answered", Q_ARG(bool, true));
        ASSERT_TRUE(main().busy());
        ASSERT_TRUE(wait_for([&] { return !main().busy(); }, 120000));
        const auto lines = log_lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.rfind(
                                               "Подготовка завершена: webp на выходе — 4 "
                                               "(новых 4",
                                               0) == 0;
                                }),
                  ++prepared_);
        // Until the windows dropped with the operation are gone.
        QTest::qWait(300);
    }

    // Timers and animations of a window that run (the spinner's, for one).
    static int running_in(QQuickWindow* window) {
        int running = 0;
        for (QObject* o : window->findChildren<QObject*>()) {
            const QVariant r = o->property("running");
            if (r.isValid() && r.toBool())
                ++running;
        }
        return running;
    }

    // How often the main thread's event loop wakes while the program stands idle.
    static int wakeups_over(int ms) {
        QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
        int wakeups = 0;
        auto counted = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake,
                                        [&wakeups] { ++wakeups; });
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(counted);
        return wakeups;
    }

    long prepared_ = 0;
};

}  // namespace

TEST_F(IdleAfterOperation, NothingWakesTheProgramAndMemoryStaysAfterFivePreparations) {
    start_desk();
    const fs::path order = make_order(77, "4А");
    ctx->hooks.activate_order(*ctx, order);
    ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));
    // Large enough that each preparation's decode buffers are tens of MB.
    const std::string photo = kev::testing::tiny_jpeg(4800, 3200);
    fs::create_directories(order / "capturedphotos" / "Shoot" / "cr3");
    for (int i = 0; i < 4; ++i) {
        kev::testing::put(
            order / "capturedphotos" / "Shoot" / "jpg" / ("IMG_" + std::to_string(i) + ".jpg"),
            photo);
    }

    ASSERT_NO_FATAL_FAILURE(prepare(order));
    const long after_first = resident_mib();
    QQuickWindow* progress = ctx->progress->window();
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(running_in(progress), 0) << "the hidden progress window still animates";
    // Its spinner alone would wake the program about 11 times a second.
    EXPECT_LE(wakeups_over(2000), 4);

    for (int i = 2; i <= 5; ++i)
        ASSERT_NO_FATAL_FAILURE(prepare(order));
    EXPECT_LE(resident_mib() - after_first, 32)
        << "MiB after the fifth preparation, from " << after_first << " after the first";
    EXPECT_EQ(running_in(progress), 0);
    EXPECT_LE(wakeups_over(2000), 4);
}
