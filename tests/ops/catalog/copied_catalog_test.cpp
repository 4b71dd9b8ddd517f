// A catalog copied without its files' times (a new disk, a backup put back, `cp -r`): the first
// synchronisation after it reads each photo once to see that its bytes are its record's, and the
// ones after it read none.
#include <fcntl.h>

#include <dlfcn.h>
#include <atomic>
#include <cstdarg>

#include "service_fixture.h"

namespace {

// The photo files opened by the test process, while counting.
std::atomic<bool> counting{false};
std::atomic<std::size_t> photos_opened{0};

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    using Open = int (*)(const char*, int, ...);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (counting && std::string_view(path).ends_with(".jpg"))
        ++photos_opened;
    return real(path, flags, mode);
}

namespace kev::ops::catalog::test {
namespace {

class CopiedCatalog : public ServiceFixture {};

TEST_F(CopiedCatalog, TheSyncsAfterTheFirstReadNoPhoto) {
    standin::CatalogServiceStandin service(catalog, service_push);
    start_catalog();
    put_photos(school_dir / "Старый Учитель", 200, 4);
    ASSERT_TRUE(sync());
    const std::size_t uploads = service_push.uploaded_files().size();
    ASSERT_EQ(uploads, 4u);

    // Copied away and back, each file getting the time of its copy.
    const fs::path away = tmp.path() / "away";
    fs::copy(root, away, fs::copy_options::recursive);
    fs::remove_all(root);
    fs::copy(away, root, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && e.path().extension() == ".jpg")
            fs::last_write_time(e.path(), fs::file_time_type::clock::now() + std::chrono::hours(1));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        photos_opened = 0;
        counting = true;
        auto r = sync();
        counting = false;
        ASSERT_TRUE(r) << r.error() << ::testing::PrintToString(sent.logs());
        EXPECT_EQ(service_push.uploaded_files().size(), uploads);
        if (round == 0)
            EXPECT_LE(photos_opened.load(), 4u);
        else
            EXPECT_EQ(photos_opened.load(), 0u) << ::testing::PrintToString(sent.logs());
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
