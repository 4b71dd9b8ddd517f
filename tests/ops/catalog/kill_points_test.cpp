// A synchronisation killed before any of its renames and removals (each file it writes lands by
// one), at the sync that settles a reply lost on the way back: whatever the kill left on disk, the
// next synchronisations send no replacement the service already shows, and no photo twice. And
// «Поверх» killed before any of its renames, removals and fsyncs, after the service removed a
// photo and a batch whose reply was lost: nothing the service removed comes back, and nothing
// the killed run was writing stays at the catalog's root.
#include <dlfcn.h>

#include <functional>

#include "ops/catalog/catalog_operations.h"
#include "service_fixture.h"

namespace {

// Called before each rename and removal of the test process while set: the state a kill at that
// instant leaves is the state the disk is in now.
std::function<void(const char* to)>* before_rename = nullptr;

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    if (before_rename != nullptr)
        (*before_rename)(to);
    return real(from, to);
}

extern "C" int unlink(const char* path) {
    using Unlink = int (*)(const char*);
    static const Unlink real = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlink"));
    if (before_rename != nullptr)
        (*before_rename)(path);
    return real(path);
}

// A file's fsync names no path: the hook is called with none.
extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    if (before_rename != nullptr)
        (*before_rename)(nullptr);
    return real(fd);
}

extern "C" int remove(const char* path) {
    using Remove = int (*)(const char*);
    static const Remove real = reinterpret_cast<Remove>(dlsym(RTLD_NEXT, "remove"));
    if (before_rename != nullptr)
        (*before_rename)(path);
    return real(path);
}

namespace kev::ops::catalog::test {
namespace {

using standin::CatalogCall;
using standin::ReplyLoss;

class KillPoints : public ServiceFixture {
  protected:
    struct Snapshot {
        fs::path dir;
        std::shared_ptr<const standin::CatalogServiceStandin::Saved> service;
        std::size_t uploads = 0;
    };

    // Runs op, keeping what a kill before each rename and removal below the root (and, asked
    // for, each fsync) would leave.
    template <class Op>
    void with_kill_points(standin::CatalogServiceStandin& service, Op op, bool at_fsync = false) {
        const std::string below = root.string() + "/";
        std::function<void(const char*)> snap = [&](const char* to) {
            if (to == nullptr ? !at_fsync : std::string_view(to).rfind(below, 0) != 0)
                return;
            const fs::path dir = tmp.path() / "kills" / std::to_string(snapshots.size());
            copy_tree(root, dir);
            snapshots.push_back(
                Snapshot{dir, service.save(), service_push.uploaded_files().size()});
        };
        before_rename = &snap;
        op();
        before_rename = nullptr;
    }

    void put_back(standin::CatalogServiceStandin& service, const Snapshot& s) {
        fs::remove_all(root);
        copy_tree(s.dir, root);
        service.put_back(*s.service);
    }

    std::vector<Snapshot> snapshots;
};

TEST_F(KillPoints, AReplacementTheServiceShowsIsNeverSentAgainAfterAKill) {
    for (const ReplyLoss loss : {ReplyLoss::Dropped, ReplyLoss::BadGateway}) {
        for (const bool with_new : {false, true}) {
            // With a second photo in the batch, the service lists the preview's photo under the
            // original's MD5 (the picture it was sent from once).
            const bool listed_as_original = with_new;
            SCOPED_TRACE(fmt::format("{} {}", int(loss), with_new));
            snapshots.clear();
            fs::remove_all(tmp.path() / "kills");
            standin::CatalogServiceStandin service(catalog, service_push);
            fs::remove_all(root);
            fs::create_directories(root);
            const std::string preview = photo_at(180, 30, 40);
            const std::string original = photo_at(180, 96, 128);
            catalog.put_file("p/500.webp", preview);
            put(tmp.path() / "original.jpg", original);
            const std::string ihash = hashes_of(tmp.path() / "original.jpg").ihash;
            catalog.set_cities(nlohmann::json::array({standin::cat_city(
                1, "Город",
                nlohmann::json::array({standin::cat_org(
                    2, "Школа №1",
                    nlohmann::json::array({standin::cat_teacher(
                        3, "Старый Учитель",
                        nlohmann::json::array({standin::cat_photo(
                            500, digest::md5_hex(listed_as_original ? original : preview), 30, 40,
                            "/cat/p/500.webp", false, ihash)}))}))}))}));
            ASSERT_TRUE(restore(true));
            const fs::path folder = school_dir / "Старый Учитель";
            put(folder / "orig.jpg", original);
            if (with_new)
                put(folder / "new.jpg", photo_at(185, 48, 64));
            service.lose(CatalogCall::Upload, 1, loss,
                         kev::testing::scaled(std::chrono::seconds(2)));
            ASSERT_FALSE(sync());
            const std::size_t sent_once = service_push.uploaded_files().size();

            with_kill_points(service, [&] { ASSERT_TRUE(sync()); });
            ASSERT_GE(snapshots.size(), 3u);
            const std::string md5 = digest::md5_hex(original);
            for (std::size_t i = 0; i < snapshots.size(); ++i) {
                SCOPED_TRACE(fmt::format("killed before rename {} of {}", i + 1, snapshots.size()));
                put_back(service, snapshots[i]);
                for (int round = 0; round < 2; ++round) {
                    SCOPED_TRACE(round);
                    auto r = sync();
                    ASSERT_TRUE(r) << r.error() << ::testing::PrintToString(sent.logs());
                    EXPECT_EQ(service_push.uploaded_files().size(), snapshots[i].uploads)
                        << ::testing::PrintToString(sent.logs());
                    auto held = service_photos(service, "Старый Учитель");
                    EXPECT_EQ(held.size(), with_new ? 2u : 1u);
                    EXPECT_NE(std::find(held.begin(), held.end(), md5), held.end());
                }
                EXPECT_EQ(get(folder / "orig.jpg"), original);
            }
            EXPECT_EQ(sent_once, snapshots.front().uploads);
        }
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test

namespace kev::ops::catalog::test {
namespace {

TEST_F(KillPoints, NothingTheServiceRemovedComesBackAfterAKilledOverwrite) {
    standin::CatalogServiceStandin service(catalog, service_push);
    start_catalog();
    const fs::path folder = school_dir / "Старый Учитель";
    const std::string orig = photo_at(190, 48, 64);
    const std::string keep = photo_at(191, 48, 64);
    const std::string new0 = photo_at(192, 48, 64);
    put(folder / "orig.jpg", orig);
    put(folder / "keep.jpg", keep);
    ASSERT_TRUE(sync());
    // The service removes one photo, and the next sync learns it.
    ASSERT_TRUE(service.drop_photo(digest::md5_hex(orig)));
    ASSERT_TRUE(sync());
    // A new photo goes in a batch the service takes, but whose reply is lost; the service then
    // removes that photo too, before any sync.
    put(folder / "new0.jpg", new0);
    service.lose(CatalogCall::Upload, 1, ReplyLoss::Dropped);
    ASSERT_FALSE(sync());
    ASSERT_TRUE(service.drop_photo(digest::md5_hex(new0)));

    with_kill_points(
        service, [&] { ASSERT_TRUE(restore(false)); }, true);
    ASSERT_GE(snapshots.size(), 4u);
    // And the overwrite that ran to its end.
    const fs::path done = tmp.path() / "kills" / "done";
    copy_tree(root, done);
    snapshots.push_back(Snapshot{done, service.save(), service_push.uploaded_files().size()});
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        SCOPED_TRACE(i + 1 == snapshots.size()
                         ? std::string("not killed")
                         : fmt::format("killed at step {} of {}", i + 1, snapshots.size() - 1));
        put_back(service, snapshots[i]);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            // As the command line and the desktop run it, under the catalog's lock.
            auto r = run([&](const OpSender& s) {
                return run_sync_catalog(*client, root, std::nullopt, s);
            });
            ASSERT_TRUE(r) << r.error() << ::testing::PrintToString(sent.logs());
            EXPECT_EQ(service_photos(service, "Старый Учитель"),
                      std::vector<std::string>{digest::md5_hex(keep)})
                << ::testing::PrintToString(sent.logs());
            no_twin_records();
        }
        EXPECT_EQ(get(folder / "orig.jpg"), orig);
        EXPECT_EQ(get(folder / "new0.jpg"), new0);
        // Nothing the killed run was writing stays at the root.
        for (const auto& e : fs::directory_iterator(root)) {
            EXPECT_FALSE(fileio::is_temporary_name(e.path().filename().native()) ||
                         e.path().extension() == ".tmp")
                << e.path();
        }
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
