// A run killed at any step of a download round, then a service that has let its results go:
// no frame is retouched twice, no paid result is lost, nothing half-written stays behind.
#include "session_fixture.h"

#include "ops/retouch/pending_store.h"
#include "ops/retouch/resume.h"

#include <mutex>
#include <set>

namespace kev::ops::retouch::test {
namespace {

using standin::RetouchService;
namespace fs = std::filesystem;

class RetouchKill : public RetouchTest {
  protected:
    struct Snapshot {
        std::string step;
        fs::path dir;
    };

    // A copy that keeps every file's modification time, as a kill leaves the files.
    static void copy_tree(const fs::path& from, const fs::path& to) {
        // The target must not exist yet, since a plain recursive copy fails on a file already
        // there. The times are set in a second pass because the copy itself does not promise to
        // keep them.
        fs::copy(from, to, fs::copy_options::recursive);
        for (const auto& e : fs::recursive_directory_iterator(from)) {
            if (e.is_regular_file()) {
                fs::last_write_time(to / fs::relative(e.path(), from), e.last_write_time());
            }
        }
    }
    // What a kill at this instant would leave on disk.
    void snapshot(std::string_view step) {
        // Numbered rather than named by step, because the steps repeat from round to round: the
        // second "placed" of three rounds goes to folder 8.
        const fs::path dir = base_dir_.path() / "snapshots" / std::to_string(snapshots_.size());
        fs::create_directories(dir);
        copy_tree(base_, dir / "base");
        copy_tree(order_.folder, dir / "order");
        snapshots_.push_back({std::string(step), dir});
    }
    void put_back(const Snapshot& s) {
        // Both folders go first, or files made after the snapshot, or by the session run on the
        // previous one, would survive beside the restored ones.
        fs::remove_all(base_);
        fs::remove_all(order_.folder);
        copy_tree(s.dir / "base", base_);
        copy_tree(s.dir / "order", order_.folder);
    }
    std::vector<std::string> names_in(const fs::path& dir) const {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error code a missing folder gives an empty list instead of an exception.
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<Snapshot> snapshots_;
};

TEST_F(RetouchKill, AKillAtEveryStepOfADownloadRoundNeverRetouchesAFrameTwice) {
    const std::vector<std::string> names = {"k0.jpg", "k1.jpg", "k2.jpg"};
    std::map<std::string, std::string> originals;
    for (std::size_t i = 0; i < names.size(); ++i) {
        originals[names[i]] = add_frame(names[i]);
        // One result a round, so each round's steps are the only writes at their moment.
        std::vector<std::string> script(i, "processing");
        // k0.jpg is done at the first ask, k1.jpg at the second and k2.jpg at the third, after two
        // answers of "processing".
        script.push_back("done");
        retouch_->set_script(imagehash(77, jpg() / names[i]), script);
    }
    timings_.on_step = [this](std::string_view step) { snapshot(step); };
    auto first = run();
    ASSERT_TRUE(first.done_ok) << first.done_err.value_or("");
    // A step reported during the sessions below would add to snapshots_ while the loop is walking
    // it.
    timings_.on_step = nullptr;
    std::vector<std::string> steps;
    for (const auto& s : snapshots_) {
        steps.push_back(s.step);
    }
    const std::vector<std::string> round = {"opened", "written", "noted", "placed", "saved"};
    std::vector<std::string> expected;
    for (int r = 0; r < 3; ++r) {
        expected.insert(expected.end(), round.begin(), round.end());
    }
    // Three rounds of five steps make 15 snapshots. A step added to the download stops the test
    // here until it is listed in round, so no step goes untried.
    ASSERT_EQ(steps, expected);

    for (const auto& s : snapshots_) {
        SCOPED_TRACE(s.dir.filename().string() + " after " + s.step);
        put_back(s);
        std::set<std::string> placed;
        for (const auto& name : names) {
            // What was placed is read from the restored files, not concluded from the step's name,
            // so the expectations below hold wherever in the round the move happens.
            if (read(jpg() / name) == RetouchService::result_of(originals[name])) {
                placed.insert(name);
            }
        }
        // The service has let every fetched result go.
        reset_service();
        retouch_->expire_results(true);
        if (auto store = load_pending_retouch(base_)) {
            for (auto it = store->begin(); it != store->end(); ++it) {
                // The service again reports these jobs as done, yet their results cannot be
                // fetched, so a frame not placed before the kill has to fall back to its original.
                retouch_->add_done_job(it.key(), originals[it->at("name").get<std::string>()]);
            }
        }
        auto next = next_session(*this);

        for (const auto& sub : retouch_->submissions()) {
            for (const auto& file : sub.files) {
                for (const auto& name : names) {
                    // Sending an original again is allowed here, as its result is gone. What must
                    // not go out is a file that is already a result.
                    EXPECT_NE(file.content, RetouchService::result_of(originals[name]))
                        << "retouched twice: " << file.file_name;
                }
            }
        }
        EXPECT_EQ(names_in(jpg()), names);  // no half-written file, no original set beside
        for (const auto& name : names) {
            if (placed.count(name) > 0) {
                EXPECT_EQ(read(jpg() / name), RetouchService::result_of(originals[name])) << name;
                EXPECT_EQ(read(bak() / name), originals[name]) << name;
            } else {
                EXPECT_EQ(read(jpg() / name), originals[name]) << name;
                // The original went back to its place, so a copy left here would wrongly mark the
                // frame as retouched or in work.
                EXPECT_FALSE(fs::exists(bak() / name)) << name;
            }
        }
        EXPECT_FALSE(fs::exists(base_ / PENDING_STORE_NAME));
    }
}

TEST_F(RetouchKill, AKillAfterAFailedDownloadPutTheOriginalBackStillFetchesTheResultInItsPlace) {
    struct Case {
        std::string what;
        standin::Reply reply;
    };
    standin::Reply cut = standin::Reply::text(RetouchService::result_of("x"), 200, "image/jpeg");
    // The status is 200 and the body starts well, so this failure shows only after part of the
    // file has come in, unlike the 500.
    cut.fault = standin::Fault::CloseMidBody;
    const std::vector<Case> cases = {{"HTTP 500", standin::Reply::html(500)}, {"a cut body", cut}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(order_.folder);
        fs::remove_all(base_ / PENDING_STORE_NAME);
        fs::remove_all(base_dir_.path() / "snapshots");
        // Cleared together with the folder above: numbering starts again from 0, and a copy into a
        // leftover folder 0 would fail.
        snapshots_.clear();
        const auto original = add_frame("K05.jpg");
        const standin::Reply reply = k.reply;
        retouch_->server.route_prefix("GET", "/results/",
                                      [reply](const standin::RecordedRequest&) { return reply; });
        timings_.on_step = [this](std::string_view step) {
            if (step == "returned") {
                snapshot(step);
            }
        };
        auto first = run();
        timings_.on_step = nullptr;
        // One download failed, so the original was put back once. The index below relies on it.
        ASSERT_EQ(snapshots_.size(), 1u);

        // Killed before the round's store write: the store still names the job as it was.
        put_back(snapshots_[0]);
        EXPECT_EQ(read(jpg() / "K05.jpg"), original);
        reset_service();
        for (const auto& [id, item] : album_pending_items(*load_pending_retouch(base_), 77)) {
            retouch_->add_done_job(id, original);
        }
        auto next = next_session(*this);
        EXPECT_EQ(names_in(jpg()), (std::vector<std::string>{"K05.jpg"}));
        EXPECT_EQ(read(jpg() / "K05.jpg"), RetouchService::result_of(original));
        EXPECT_EQ(read(bak() / "K05.jpg"), original);
        // The result comes from the job of the first session, so the frame is not paid for again.
        // A name never sent reads as 0.
        EXPECT_EQ(times_sent(*retouch_)["K05.jpg"], 0);
        EXPECT_FALSE(fs::exists(base_ / PENDING_STORE_NAME));
        reset_service();
    }
}

TEST_F(RetouchKill, AKillWhileAPacketGoesToTheServiceNeitherSendsItTwiceNorSaysItWasNotSent) {
    const std::vector<std::string> names = {"s0.jpg", "s1.jpg", "s2.jpg"};
    std::map<std::string, std::string> originals;
    for (const auto& name : names) {
        originals[name] = add_frame(name);
    }
    // Before the request leaves, while the service takes it, once its answer is in.
    timings_.on_submit_step = [this](std::string_view step) { snapshot(step); };
    retouch_->server.on_request([this](const standin::RecordedRequest& r) {
        if (r.path == "/retouch/submit") {
            snapshot("received");
        }
    });
    auto first = run();
    ASSERT_TRUE(first.done_ok) << first.done_err.value_or("");
    timings_.on_submit_step = nullptr;
    // The next sessions submit too, and their requests must not add snapshots during the loop.
    retouch_->server.on_request(nullptr);
    std::vector<std::string> steps;
    for (const auto& s : snapshots_) {
        steps.push_back(s.step);
    }
    // One of each, as the three frames travel in a single packet.
    ASSERT_EQ(steps, (std::vector<std::string>{"submitting", "received", "answered"}));

    for (const auto& s : snapshots_) {
        SCOPED_TRACE("a kill at " + s.step);
        put_back(s);
        // The service of the next session has the packet's jobs only when it reached it.
        const bool arrived = s.step != "submitting";
        reset_service();
        // For "received" this needs the ids on disk before the request leaves: they are all the
        // next session has to ask the service by.
        if (auto store = load_pending_retouch(base_); store && arrived) {
            for (auto it = store->begin(); it != store->end(); ++it) {
                retouch_->add_done_job(it.key(), originals[it->at("name").get<std::string>()]);
            }
        }
        auto next = next_session(*this);
        EXPECT_TRUE(next.done_ok || next.done_err) << "no Done";
        for (const auto& name : names) {
            EXPECT_EQ(read(jpg() / name), RetouchService::result_of(originals[name])) << name;
            EXPECT_EQ(read(bak() / name), originals[name]) << name;
            // After a kill at "submitting" the next session sends each frame once. After
            // "received" or "answered" it sends none and fetches the results of the jobs already
            // there.
            EXPECT_EQ(times_sent(*retouch_)[name], arrived ? 0 : 1) << name;
            // Said only of a frame that indeed never reached the service.
            EXPECT_EQ(next.logged(restored_original_line(name)), !arrived) << name;
        }
        EXPECT_FALSE(fs::exists(base_ / PENDING_STORE_NAME));
    }
}

TEST_F(RetouchKill, EveryFrameTheServiceHasIsInTheStoreBeforeTheNextPacketGoes) {
    std::vector<std::string> names;
    for (int i = 0; i < 35; ++i) {
        names.push_back(fmt::format("F{:02}.jpg", i));
        add_frame(names.back());
    }
    // A status loop that looks at its handover seldom leaves the longest window.
    timings_.idle_nap = std::chrono::milliseconds(200);
    std::mutex mutex;
    std::vector<std::string> unstored;
    // Runs while a submit request is being handled, so it sees the store as a kill at that moment
    // would leave it.
    retouch_->server.on_request([&](const standin::RecordedRequest& r) {
        if (r.path != "/retouch/submit") {
            return;
        }
        std::set<std::string> stored;
        if (auto items = load_pending_retouch(base_)) {
            for (const auto& [id, item] : album_pending_items(*items, 77)) {
                stored.insert(item.at("name").get<std::string>());
            }
        }
        std::lock_guard<std::mutex> guard(mutex);
        for (const auto& [name, n] : times_sent(*retouch_)) {
            // A frame missing from the store is no loss if its result already stands in jpg. It
            // counts only when its original waits in bak and jpg has nothing, for then no record
            // leads to its job.
            if (stored.count(name) == 0 && fs::exists(bak() / name) && !fs::exists(jpg() / name)) {
                unstored.push_back(name);
            }
        }
    });
    auto c = run();
    retouch_->server.on_request(nullptr);
    ASSERT_TRUE(c.done_ok) << c.done_err.value_or("");
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(unstored.empty()) << unstored.size() << " frames, such as " << unstored.front();
    for (const auto& [name, n] : times_sent(*retouch_)) {
        EXPECT_EQ(n, 1) << name;
    }
}

}  // namespace
}  // namespace kev::ops::retouch::test
