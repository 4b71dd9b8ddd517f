// The layout-job op words through the real program against the job stand-in.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "cli/cli_fixture.h"
#include "ops/layouts/subscriber_token.h"
#include "ops/layouts/vin_template_job.h"
#include "standin/job_hub.h"
#include "support/files.h"
#include "support/images.h"
#include "support/settings_faults.h"

namespace kev::cli::test {
namespace {

namespace fs = std::filesystem;
using standin::done_event;
using standin::StreamStep;

using kev::testing::put;
using kev::testing::read_bytes;
using kev::testing::tiny_jpeg;

class CliLayoutJobs : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        // The values are raw JSON text, which is why strings carry their own quotes. The key has
        // to be the one the hub is made with below.
        svc_.write_config(base_, {{"hub_subscriber_key",
                                   std::string("\"") + kev::testing::GOOD_SUBSCRIBER_KEY + "\""},
                                  {"album_jobs_topic", R"("https://jobs.test/album")"},
                                  {"vin_jobs_topic", R"("https://jobs.test/vin")"}});
        hub_ = std::make_unique<standin::JobHub>(svc_.primary, kev::testing::GOOD_SUBSCRIBER_KEY);
        // A line starting with a colon is a comment in an event stream and must be skipped. Then
        // come one progress report and the end, which carries the name and contents of the file to
        // save.
        hub_->streams({{StreamStep::send(": hello\n\n"), StreamStep::event({{"progress", 50}}),
                        StreamStep::event(done_event({{"result.sla", "<layout/>"}}))}});
        sign_in();
        order_ = make_order(55, "order");
        set_setting("active_dir", order_.string());
        put(order_ / "album" / "albumlayouts" / "template.sla", "ALB");
        put(order_ / "album" / "albumlayouts" / "template_vin.sla", "VIN");
        put(order_ / "album" / "albumlayouts" / "template_vin_uch.sla", "UCH");
        put(order_ / "album" / "fiolist" / "5A" / "mount.json",
            R"({"photos":{"photo_add":{"vin":{"name":"v.jpg"}}}})");
        put(order_ / "album" / "fiolist" / "5A" / "v.jpg", tiny_jpeg(60, 80));
        put(order_ / "album" / "sotr_photos" / "makevins.json", "{}");
        put(order_ / "album" / "sotr_photos" / "Иванова.jpg", tiny_jpeg(30, 40));
        // One of the builds asks for the order's rights before it posts its job, so the route must
        // be there even for tests that say nothing of rights.
        svc_.site.route("GET", "/api/55/getrights",
                        standin::Reply::json(R"({"data":{"uch_make":1}})"));
    }
    // svc_ belongs to the base fixture and is destroyed after this member, so the server outlasts
    // the hub set up on it.
    std::unique_ptr<standin::JobHub> hub_;
    fs::path order_;
};

// Four words share one course: post the job, wait on the hub's stream, save the results. What
// differs is the endpoint, the topic and the closing label.
TEST_F(CliLayoutJobs, EachWordRunsItsJobToTheResultFiles) {
    // The configured topic gets the job's number added: album jobs listen on the album topic with
    // /17, the two vin builds on the vin topic.
    const struct {
        std::vector<std::string> args;
        const char* endpoint;
        const char* topic;
        const char* label;
    } words[] = {
        {{"op", "buildvins"}, "/api/jobsvin", "https://jobs.test/vin/17", "Макет виньеток собран"},
        {{"op", "buildsotrvin"},
         "/api/jobsotrvin",
         "https://jobs.test/vin/17",
         "Макет учительских разворотов собран"},
        {{"op", "buildalbums"},
         "/api/jobs",
         "https://jobs.test/album/17",
         "Макеты альбомов собраны"},
        {{"op", "tmplvin", "teacher"},
         "/api/jobsmkvintmpl",
         "https://jobs.test/album/17",
         "Шаблон сохранён"},
    };
    for (const auto& w : words) {
        SCOPED_TRACE(w.args[1]);
        // Clears the earlier word's posts, so the counts of one below belong to this run.
        svc_.primary.clear_requests();
        // Without this the previous word's result would satisfy the file check even if this run
        // saved nothing.
        fs::remove(order_ / "album" / "albumlayouts" / "result.sla");
        const auto r = run(w.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("Задача №17 на сервере, ожидание…"), std::string::npos) << r.out;
        EXPECT_NE(
            r.out.find(std::string(w.label) + ": result.sla.\nФайлы лежат в album\\albumlayouts."),
            std::string::npos)
            << r.out;
        // Progress goes to the error stream, so the output holds just the messages meant to be
        // kept.
        EXPECT_NE(r.err.find("прогресс: 50/100"), std::string::npos) << r.err;
        EXPECT_EQ(read_bytes(order_ / "album" / "albumlayouts" / "result.sla"), "<layout/>");
        const auto posts = hub_->job_posts();
        // Stops here on a wrong count, as the lines below index the first element.
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].path, w.endpoint);
        EXPECT_EQ(posts[0].header("authorization"), "Bearer tok-1");
        ASSERT_EQ(hub_->subscriptions().size(), 1u);
        EXPECT_EQ(hub_->subscriptions()[0].params.at("topic"), w.topic);
        if (w.args[1] == "tmplvin") {
            // The body is compared whole for this word, since its argument has to reach the job.
            EXPECT_EQ(posts[0].body, ops::layouts::vin_template_job("teacher").dump());
        }
    }
}

// The selection changes between days; each layout runs twice, and the album build then sends
// exactly the photos and descriptions the last layout named.
TEST_F(CliLayoutJobs, TheAlbumBuildSendsWhatTheCurrentSelectionNames) {
    // Heights run from 11 to 14, so the four photos are different images.
    for (int i = 1; i <= 4; ++i)
        put(order_ / "album" / "jpg" / ("IMG_" + std::to_string(i) + ".jpg"),
            tiny_jpeg(20, 10 + i));
    // Serves a sorting plan for one class. Frame 1 with the name Анна in 11А means copying
    // album/jpg/IMG_1, whatever its extension, to album/fiolist/11А/Анна.jpg. Each call replaces
    // the plan, as a changed selection would.
    const auto layout = [&](const std::string& klass,
                            const std::vector<std::pair<int, std::string>>& children) {
        const std::string folder = "album/fiolist/" + klass;
        nlohmann::json photos = nlohmann::json::array();
        for (const auto& [frame, child] : children)
            photos.push_back({{"src", "album/jpg/IMG_" + std::to_string(frame) + ".*"},
                              {"dst", folder + "/" + child + ".jpg"}});
        svc_.site.route("GET", "/api/55/copysort",
                        standin::Reply::json(nlohmann::json{
                            {"mkdir", nlohmann::json::array({folder})},
                            {"mount", {{folder + "/mount.json", "{}"}}},
                            {"photos", photos}}.dump()));
    };
    struct Day {
        const char* what;
        std::function<void()> change;
        std::set<std::string> files;  // the album job's photos
        std::string mount;            // and its one description
    };
    // The days share one order folder, so each starts with the files of the day before. On the
    // second, Иван and Пётр must drop out though they were laid out earlier; on the third, the
    // whole 11А folder must.
    const std::vector<Day> days = {
        {"the first selection",
         [&] {
             layout("11А", {{1, "Анна"}, {2, "Иван"}, {3, "Пётр"}});
         },
         {"11А/Анна.jpg", "11А/Иван.jpg", "11А/Пётр.jpg"},
         "11А/mount.json"},
        {"one deselected, one renamed, one added",
         [&] {
             layout("11А", {{1, "Анна"}, {3, "Петя"}, {4, "Олег"}});
         },
         {"11А/Анна.jpg", "11А/Петя.jpg", "11А/Олег.jpg"},
         "11А/mount.json"},
        {"the class renamed",
         [&] {
             layout("11Б", {{1, "Анна"}, {3, "Петя"}});
         },
         {"11Б/Анна.jpg", "11Б/Петя.jpg"},
         "11Б/mount.json"},
    };
    for (const auto& day : days) {
        SCOPED_TRACE(day.what);
        day.change();
        // The second run meets files already in place and must leave the same layout, without
        // doubles or errors.
        for (int again = 0; again < 2; ++again) {
            const auto r = run({"op", "copysort"});
            ASSERT_EQ(r.exit_code, 0) << r.err;
        }
        // Posts add up over the days, so the new one is found by the growth of the count.
        const std::size_t posts = hub_->job_posts().size();
        const auto r = run({"op", "buildalbums"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(hub_->job_posts().size(), posts + 1);
        const auto body = nlohmann::json::parse(hub_->job_posts().back().body);
        std::set<std::string> files;
        // The keys are the photo names relative to fiolist. A set ignores their order but still
        // fails on an extra name, such as the fixture's own 5A/v.jpg.
        for (const auto& [key, size] : body.at("files").items())
            files.insert(key);
        EXPECT_EQ(files, day.files);
        // One description alone: the fixture's 5A/mount.json and those of dropped classes must not
        // be sent.
        ASSERT_EQ(body.at("mounts").size(), 1u);
        EXPECT_TRUE(body.at("mounts").contains(day.mount));
    }
}

TEST_F(CliLayoutJobs, AFailedJobIsTheCommandsError) {
    // Replaces the fixture's stream with one that ends in a failure; the reason in its error field
    // is shown to the user as it came.
    hub_->streams({{StreamStep::event({{"status", "failed"}, {"error", "нет места"}})}});
    const auto r = run({"op", "buildalbums"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("ОШИБКА: Генерация не удалась: нет места"), std::string::npos) << r.err;
}

// A kevrolin.json the program refused is what every layout word reports, in the words of the
// service client's own commands: not a key it would seem to lack, the file being set aside.
// Nothing reaches the service meanwhile.
TEST_F(CliLayoutJobs, EveryWordReportsTheSettingsOwnFault) {
    const fs::path file = base_ / "kevrolin.json";
    // The last two rows are not layout words. They set the wording the layout words have to share.
    const std::vector<std::vector<std::string>> words = {
        {"op", "tmplvin"},
        {"op", "tmplvin", "teacher"},
        {"op", "buildvins"},
        {"op", "buildalbums"},
        {"op", "buildsotrvin"},
        {"albums"},
        {"login", "studio", "secret"},
    };
    for (const auto& c : kev::testing::settings_faults(file, svc_.site_base(), svc_.primary_base(),
                                                       svc_.reserve_base())) {
        SCOPED_TRACE(c.text);
        kev::testing::write_settings(file, c);
        // Cleared for each fault, so a request found after the loop points to the settings in this
        // trace.
        svc_.site.clear_requests();
        svc_.primary.clear_requests();
        for (const auto& args : words) {
            SCOPED_TRACE(args.back());
            const auto r = run(args);
            EXPECT_NE(r.exit_code, 0);
            // The build that asks the order's rights first says so before the fault.
            EXPECT_TRUE(r.err.starts_with("ОШИБКА: ")) << r.err;
            // Two forms pass: the refusal alone, or the refusal after a few words on what was
            // being asked. Either way it closes the text, so no second error may follow it.
            EXPECT_TRUE(r.err.ends_with(": " + c.refusal + "\n") ||
                        r.err == "ОШИБКА: " + c.refusal + "\n")
                << r.err;
        }
        EXPECT_TRUE(svc_.site.requests().empty());
        EXPECT_TRUE(svc_.primary.requests().empty());
        EXPECT_TRUE(svc_.reserve.requests().empty());
    }
}

// The control of the table above: the same addresses and the key, pasted with a line end,
// blanks and a no-break space at their ends, sign in and run a job to its end; the hub takes
// the token signed with the key as the service gave it.
TEST_F(CliLayoutJobs, AKeyAndAddressesPastedWithBlanksAtTheirEndsRunTheJob) {
    kev::testing::write_settings(
        base_ / "kevrolin.json",
        kev::testing::good_settings(svc_.site_base(), svc_.primary_base(), svc_.reserve_base()),
        0600);
    // The login must work through the pasted address as well, and it replaces the fixture's token
    // before the job is posted.
    svc_.site.route("POST", "/api/login", standin::Reply::json(R"({"token":"tok-2"})"));
    EXPECT_EQ(run({"login", "studio", "secret"}).exit_code, 0);
    const auto r = run({"op", "tmplvin"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(hub_->job_posts().size(), 1u);
    ASSERT_EQ(hub_->subscriptions().size(), 1u);
    // The token is worked out again here from the full topic and the clean key. A blank left on
    // the key would change the signature, and one left on the topic the signed contents.
    EXPECT_EQ(hub_->subscriptions()[0].header("authorization"),
              "Bearer " + ops::layouts::mercure_subscriber_token(
                              "https://srv2.vistrel.invalid/jobs/album/17",
                              kev::testing::GOOD_SUBSCRIBER_KEY));
}

// An address pasted with a slash at its end is the same address: the password, the lists and
// the jobs go to the paths the service knows, none of them with "//".
TEST_F(CliLayoutJobs, AnAddressEndingInASlashReachesTheServicesOwnPaths) {
    // The reserve address gets two slashes, so removing just one would not be enough. The hub key
    // and topic are written again because this replaces the fixture's settings.
    svc_.write_config(base_, {{"site_base", "\"" + svc_.site_base() + "/\""},
                              {"primary_base", "\"" + svc_.primary_base() + "/\""},
                              {"reserve_base", "\"" + svc_.reserve_base() + "//\""},
                              {"hub_subscriber_key",
                               std::string("\"") + kev::testing::GOOD_SUBSCRIBER_KEY + "\""},
                              {"album_jobs_topic", R"("https://jobs.test/album")"}});
    svc_.site.route("GET", "/api/albums", standin::Reply::json(R"({"data":[]})"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"login", "studio", "secret"}, {"albums"}, {"op", "tmplvin"}}) {
        SCOPED_TRACE(args[0]);
        const auto r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    // Counted by exact path, so a request that went to a slightly different address would be
    // missed here and caught below.
    EXPECT_EQ(svc_.site.requests_to("/api/login").size(), 1u);
    EXPECT_EQ(svc_.site.requests_to("/api/albums").size(), 1u);
    EXPECT_EQ(hub_->job_posts().size(), 1u);
    for (const auto* server : {&svc_.site, &svc_.primary, &svc_.reserve}) {
        for (const auto& request : server->requests())
            EXPECT_EQ(request.path.find("//"), std::string::npos) << request.path;
    }
}

// The defaults name hosts under the reserved domain: a command that would reach one says the
// addresses are not set yet, in Russian, rather than what a name lookup answers.
TEST_F(CliLayoutJobs, APlaceholderAddressIsNamedAsNotSet) {
    // An empty object is a valid file with no keys, so the built-in addresses apply.
    kev::testing::write_settings(base_ / "kevrolin.json", "{}", 0600);
    const auto not_set = [&](const std::string& url) {
        return "ОШИБКА: Адреса сервиса не заданы: " + url +
               " — заготовка по умолчанию, такого сервера нет. Впишите адреса, которые дал "
               "сервис (site_base, primary_base, reserve_base и другие), в kevrolin.json рядом "
               "с программой: " +
               (base_ / "kevrolin.json").string() + "\n";
    };
    // The first two go to the site and the job goes to the primary server, so the message has to
    // name the address the command really needed. The fixture has signed in, so a missing session
    // is not the cause.
    const struct {
        std::vector<std::string> args;
        std::string url;
    } cases[] = {
        {{"albums"}, "https://vistrel.invalid/api"},
        {{"api", "GET", "albums"}, "https://vistrel.invalid/api"},
        {{"op", "tmplvin"}, "https://srv2.vistrel.invalid/api"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, not_set(c.url));
    }
}

}  // namespace
}  // namespace kev::cli::test
