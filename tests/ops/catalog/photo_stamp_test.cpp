// A photo record's stamp: the file's size and its last modification in nanoseconds since
// 1970-01-01 UTC. A stamp an earlier version wrote (the C++ library's own file clock, wrapped to
// unsigned) matches no file: the photo is compared by its bytes once, and sent only when they
// changed.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "service_fixture.h"

namespace kev::ops::catalog::test {
namespace {

// Sets the file's modification time to this count of nanoseconds since 1970.
void set_mtime_ns(const fs::path& file, std::int64_t ns) {
    const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// The stamp as an earlier version wrote it.
std::uint64_t file_clock_stamp(const fs::path& file) {
    const auto at = fs::last_write_time(file);
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

class PhotoStamp : public ServiceFixture {};

TEST_F(PhotoStamp, CountsNanosecondsSince1970) {
    const fs::path file = tmp.path() / "p.jpg";
    put(file, photo_at(1, 48, 64));
    // 2026-12-18 00:00:00.25 UTC.
    const std::int64_t at = 1'797'552'000'250'000'000;
    set_mtime_ns(file, at);
    PhotoRec rec;
    stamp_photo(rec, file);
    EXPECT_EQ(rec.mtime.value, std::uint64_t(at));
    EXPECT_EQ(rec.size.value, fs::file_size(file));
    EXPECT_FALSE(differs_from_stamp(rec, file));
    set_mtime_ns(file, at + 1);
    EXPECT_TRUE(differs_from_stamp(rec, file));
}

TEST_F(PhotoStamp, AnEarlierVersionsStampIsComparedByTheBytesOnceAndRenewed) {
    const fs::path folder = school_dir / "Старый Учитель";
    standin::CatalogServiceStandin service(catalog, service_push);
    start_catalog();
    put(folder / "p0.jpg", photo_at(70, 48, 64));
    ASSERT_TRUE(sync());
    const std::size_t sent_before = service_push.uploaded_files().size();

    Manifest m = manifest_at(school_dir);
    ASSERT_EQ(m.teachers.size(), 1u);
    ASSERT_EQ(m.teachers[0].photos.size(), 1u);
    m.teachers[0].photos[0].mtime.value = file_clock_stamp(folder / "p0.jpg");
    ASSERT_TRUE(write_manifest(school_dir, m));

    PhotoRec now;
    stamp_photo(now, folder / "p0.jpg");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto r = sync();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(service_push.uploaded_files().size(), sent_before);
        const TeacherRec* t = teacher_rec(school_dir, "Старый Учитель");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->photos.size(), 1u);
        EXPECT_EQ(t->photos[0].state, STATE_SYNCED);
        EXPECT_EQ(t->photos[0].mtime.value, now.mtime.value);
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
