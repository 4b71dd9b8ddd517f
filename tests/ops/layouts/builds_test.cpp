/*
 * Runs the three layout builds (vignettes, album, teachers' spread) against test servers and
 * checks what leaves the order folder and what comes back. A test writes photos, mount.json files
 * and templates under the order, starts a build through run_op, then compares the final message,
 * the log lines and the JSON body recorded by the hub. The hub's event stream has to be scripted
 * before a build starts; the Builds constructor scripts one that ends in a done event. Bodies are
 * mostly compared as whole text, so key order and number spelling count as much as the values.
 */
#include "ops/layouts/builds.h"

#include <fmt/format.h>

#include "api/api_client.h"
#include "layouts_support.h"
#include "ops/files/layout_record.h"
#include "ops/layouts/job_runner.h"
#include "ops/layouts/payload.h"
#include "ops/photos/convert_photo.h"
#include "ops/photos/fixtures.h"
#include "ops/photos/webp_codec.h"
#include "platform/operation_lock.h"
#include "util/base64.h"

namespace kev::ops::layouts::test {
namespace {

namespace fs = std::filesystem;
using photos::test::jpeg_of;
using photos::test::make_pattern;
using photos::test::png_of;
using standin::done_event;
using standin::StreamStep;

// The options exactly as they must stand in the posted body: keys sorted, ai_face and
// portrait_books as numbers, face_height_mult as a string. The vignette and teachers' spread tests
// both match this text, so a changed default or value type fails both.
const char* const CLI_OPTIONS =
    R"({"ai_face":0,"face_height_mult":"2.2","portrait_books":0,"vin_mask":"img_1_*"})";

// Mounts and templates are expected in the body as base64 of their file bytes, so a build that
// parsed and rewrote the JSON would not match.
std::string b64(const std::string& s) {
    return base64::encode(s);
}

std::string path_text(const fs::path& p) {
    return photos::path_text(p);
}

// Shared ground for the vignette and album tests, and the base of the teachers' fixture. The order
// folder, hub and server come from JobServerFixture, which is constructed first, so the
// constructor here can already use them.
class Builds : public JobServerFixture {
  protected:
    // The scripted stream reports success with one result file, vin.sla, whose content a test can
    // look for in the layouts folder afterwards. It covers a single build; a test that runs
    // several has to script more.
    Builds() {
        hub.streams({{StreamStep::event(done_event({{"vin.sla", "<layout/>"}}))}});
        fiolist = order / "album" / "fiolist";
    }
    // The one job body posted, as sent.
    std::string posted_body() const {
        // A wrong number of posts is recorded as a failure, and an empty string is returned when
        // there is none, so the caller's comparison fails as well instead of reading past the end.
        const auto posts = hub.job_posts();
        EXPECT_EQ(posts.size(), 1u);
        return posts.empty() ? std::string() : posts[0].body;
    }
    // Encodes the photo again to get the expected text, which works only while encoding the same
    // file gives the same bytes. The scale is written by the JSON library's own dump(), so its
    // digits match those in the body. A photo that cannot be encoded fails the test and yields an
    // empty string.
    std::string payload_json(const fs::path& photo) const {
        const auto p = encode_webp_payload(photo, VIN_PHOTO_MAX_SIDE);
        EXPECT_TRUE(p) << photo;
        return p ? fmt::format(R"({{"data":"{}","scale":{}}})", p->data,
                               nlohmann::json(p->scale).dump())
                 : "";
    }
    fs::path fiolist;
};

// Each folder tests one rule for picking mounts. T is left out because is_sotr is the integer 1,
// while U, with 1.0, stays in. W has no file named exactly mount.json, and the one directly in
// fiolist belongs to no spread. A mount lying in a "!vins" folder itself is dropped, but one in a
// subfolder of "!vins" is kept.
TEST_F(Builds, VignetteBodyTakesEachAlbumsMountAndVignettePhoto) {
    const std::string mount_5a = R"({"photos":{"photo_add":{"vin":{"name":"v.jpg"}}},"x":1})";
    const std::string mount_5b = R"({"photos":{"photo_add":{"vin":{"name":"nope.jpg"}}}})";
    // Valid JSON that is not an object names no vignette photo, yet the mount is still sent and
    // nothing is logged about it.
    const std::string mount_5c = R"([1,2])";
    const std::string mount_u = R"({"is_sotr":1.0})";
    // The name climbs out of folder Y to a photo that does exist in 5A. It must be reported as
    // missing all the same, so a mount cannot pull in a file from outside its own folder.
    const std::string mount_y = R"({"photos":{"photo_add":{"vin":{"name":"../5A/v.jpg"}}}})";
    write_bytes(fiolist / "5A" / "mount.json", mount_5a);
    write_bytes(fiolist / "5A" / "v.jpg", jpeg_of(make_pattern(1200, 1600), 90));
    write_bytes(fiolist / "5A" / "!vins" / "mount.json", mount_5a);  // a "!vins" folder itself
    write_bytes(fiolist / "5B" / "mount.json", mount_5b);
    write_bytes(fiolist / "!vins" / "5C" / "mount.json", mount_5c);  // "!vins" higher up
    write_bytes(fiolist / "T" / "mount.json", R"({"is_sotr":1})");
    write_bytes(fiolist / "U" / "mount.json", mount_u);
    write_bytes(fiolist / "W" / "Mount.json", mount_5a);
    write_bytes(fiolist / "W" / "other.json", mount_5a);
    write_bytes(fiolist / "X" / "mount.json", "{");
    write_bytes(fiolist / "Y" / "mount.json", mount_y);
    write_bytes(fiolist / "mount.json", mount_5a);
    write_bytes(layouts() / "template_vin.sla", "TPL");

    const Sent sent = run_op([&](const OpSender& sender) {
        build_vignette_layouts(server(), cli_vin_job_options(), order, sender, "session-1");
    });
    EXPECT_EQ(sent.text(), "Макет виньеток собран: vin.sla.\nФайлы лежат в album\\albumlayouts.");
    // Three files count as skipped: the photos named by 5B and Y, and the damaged mount of X. 5B
    // and Y lose only their photo, so the mounts sent are !vins/5C, 5A, 5B, U and Y, which makes
    // the five spreads of the next line.
    EXPECT_EQ(sent.logs(),
              (std::vector<std::string>{
                  "Нет виньетки (пропускаю): " + path_text(fiolist / "5B" / "nope.jpg"),
                  "mount.json повреждён, пропускаю: " + path_text(fiolist / "X" / "mount.json"),
                  "Нет виньетки (пропускаю): " + path_text(fiolist / "Y" / "../5A/v.jpg"),
                  "Пропущено файлов: 3.", "Отправляю на сборку виньетов: 5 разворотов.",
                  "Задача №17 на сервере, ожидание…"}));
    // Keys are in byte order, which puts "!vins/5C" before "5A". The single photo is keyed by its
    // path relative to fiolist with forward slashes, whatever the platform's separator is.
    EXPECT_EQ(posted_body(),
              fmt::format(R"({{"files":{{"5A/v.jpg":{}}},"job":"makevins","mounts":{{)"
                          R"("!vins/5C/mount.json":"{}","5A/mount.json":"{}","5B/mount.json":"{}",)"
                          R"("U/mount.json":"{}","Y/mount.json":"{}"}},"options":{},)"
                          R"("templates_vin":{{"template_vin.sla":"{}"}}}})",
                          payload_json(fiolist / "5A" / "v.jpg"), b64(mount_5c), b64(mount_5a),
                          b64(mount_5b), b64(mount_u), b64(mount_y), CLI_OPTIONS, b64("TPL")));
    // The expected payload comes from the encoder itself, so the scale is pinned separately here:
    // the longer side of 1600 shrinks to 800, and 800 / 1600 = 0.5.
    EXPECT_NE(posted_body().find(R"("scale":0.5)"), std::string::npos);
    EXPECT_EQ(read_bytes(layouts() / "vin.sla"), "<layout/>");
}

// Walks through the checks in the order they run: the fiolist folder, then the template, then the
// mounts. Each step repairs just what the previous message complained about, so reordering the
// checks changes which message appears.
TEST_F(Builds, VignetteChecksStopBeforeAnyJob) {
    const std::string no_mounts =
        "В album\\fiolist нет mount.json — сначала выполните «Выбранные фотографии».";
    const std::string no_template =
        "Нет шаблона виньеток (album\\albumlayouts\\template_vin.sla) — создайте его командой "
        "«Шаблон виньетки».";
    const auto build = [&] {
        return run_op([&](const OpSender& sender) {
            build_vignette_layouts(server(), cli_vin_job_options(), order, sender, "t");
        });
    };
    EXPECT_EQ(build().text(),
              "Нет каталога album\\fiolist — сначала выполните «Выбранные фотографии».");
    fs::create_directories(fiolist);
    // A folder with the template's name must count as no template, so the same message is expected
    // before and after it is removed. It is empty, which is why fs::remove can delete it.
    fs::create_directories(layouts() / "template_vin.sla");  // a folder of that name
    EXPECT_EQ(build().text(), no_template);
    fs::remove(layouts() / "template_vin.sla");
    EXPECT_EQ(build().text(), no_template);
    write_bytes(layouts() / "template_vin.sla", "TPL");
    // Both files are called mount.json, but neither is a vignette mount: one has is_sotr set to 1,
    // the other lies directly in fiolist. The build therefore has to answer as if there were none.
    write_bytes(fiolist / "T" / "mount.json", R"({"is_sotr":1})");
    write_bytes(fiolist / "mount.json", "{}");
    EXPECT_EQ(build().text(), no_mounts);
    EXPECT_TRUE(hub.job_posts().empty());
}

TEST_F(Builds, ABuildRefusedByTheOrderLockNeverSaysItStarts) {
    // The inputs for both builds are complete, so the lock is the one thing left that can refuse
    // them.
    write_bytes(fiolist / "5A" / "mount.json",
                R"({"photos":{"photo_add":{"vin":{"name":"v.jpg"}}}})");
    write_bytes(fiolist / "5A" / "v.jpg", jpeg_of(make_pattern(120, 160), 90));
    write_bytes(layouts() / "template_vin.sla", "TPL");
    write_bytes(layouts() / "template.sla", "ALB");
    // Holds the order's job lock until the test ends. The label given here is what the refused
    // builds must quote in their message. Without the lock both builds would really run, hence the
    // ASSERT on the next line.
    const auto held =
        platform::OperationLock::try_take(order / LAYOUT_JOB_LOCK_FILE, "Шаблон виньетки");
    ASSERT_TRUE(held.held());
    const std::vector<std::pair<std::string, std::function<void(const OpSender&)>>> builds = {
        {"vignettes",
         [&](const OpSender& sender) {
             build_vignette_layouts(server(), cli_vin_job_options(), order, sender, "t");
         }},
        {"album",
         [&](const OpSender& sender) { build_album_layouts(server(), order, sender, "t"); }},
    };
    for (const auto& [what, build] : builds) {
        SCOPED_TRACE(what);
        const Sent sent = run_op(build);
        EXPECT_EQ(sent.text(),
                  "По этому заказу уже выполняется задача «Шаблон виньетки» — дождитесь её "
                  "окончания.");
        // The "sending" line may be logged only once the lock has been taken; otherwise the user
        // would read that a build started and then that it was refused.
        for (const auto& line : sent.logs())
            EXPECT_EQ(line.find("Отправляю на сборку"), std::string::npos) << line;
    }
    EXPECT_TRUE(hub.job_posts().empty());
}

// Adds what the teachers' spread needs beyond the other builds: a site server that answers the
// rights question and a logged-in API client. The client asks the site for rights and posts jobs
// to the primary server, so the two can fail independently.
class TeacherSpread : public Builds {
  protected:
    TeacherSpread() {
        site.start();
        api::Config config;
        config.site_base = site.url() + "/api";
        config.primary_base = primary.url() + "/api";
        config.album_jobs_topic = "https://jobs.test/album";
        config.vin_jobs_topic = "https://jobs.test/vin";
        config.hub_subscriber_key = HUB_KEY;
        client = api::ApiClient::create(scratch.path(), config);
        client->set_token("session-9");
        portraits = order / "album" / "sotr_photos";
    }
    // Sets the answer to the rights request; a later call replaces the earlier one. The 55 in the
    // path has to stay equal to the order id that build() passes, or the request finds no route.
    void rights(const std::string& reply) {
        site.route("GET", "/api/55/getrights", standin::Reply::json(reply));
    }
    Sent build() {
        return run_op([&](const OpSender& sender) {
            build_teacher_spread_layouts(*client, cli_vin_job_options(), ActiveOrder{order, 55},
                                         sender);
        });
    }
    standin::Server site;
    std::unique_ptr<api::ApiClient> client;
    fs::path portraits;
};

// The files probe which portraits are taken. Of two with the stem "Петров" the larger goes, the
// PNG with 50x20 = 1000 pixels against 40x20 = 800. The extension may be in capitals, the
// unreadable file is logged and skipped, and the one in a subfolder is not looked at. That leaves
// three.
TEST_F(TeacherSpread, BodyKeysEachPortraitByItsStem) {
    rights(R"({"data":{"uch_make":1}})");
    write_bytes(portraits / "makevins.json", R"({"teachers":[]})");
    write_bytes(portraits / "Иванова А.Б.jpg", jpeg_of(make_pattern(3000, 4000), 85));
    write_bytes(portraits / "Петров.jpg", jpeg_of(make_pattern(40, 20), 90));
    write_bytes(portraits / "Петров.png", png_of(make_pattern(50, 20)));
    write_bytes(portraits / "a.JPG", jpeg_of(make_pattern(20, 20), 90));
    write_bytes(portraits / "broken.jpg", "не фото");
    write_bytes(portraits / "sub" / "deep.jpg", jpeg_of(make_pattern(20, 20), 90));
    write_bytes(layouts() / "template_vin_uch.sla", "UCH");

    const Sent sent = build();
    EXPECT_TRUE(sent.ok()) << sent.text();
    EXPECT_EQ(sent.logs(),
              (std::vector<std::string>{
                  "Портрет не читается (пропускаю): " + path_text(portraits / "broken.jpg"),
                  "Отправляю на сборку: 3 портрета.", "Задача №17 на сервере, ожидание…"}));
    // Unlike the vignette body, templates_vin is a plain base64 string here and not a map by file
    // name, and files are keyed by stem without folder or extension.
    EXPECT_EQ(
        posted_body(),
        fmt::format(R"({{"album_id":55,"files":{{"a":{},"Иванова А.Б":{},"Петров":{}}},)"
                    R"("job":"makeuchvins","makevins":"{}","options":{},"templates_vin":"{}"}})",
                    payload_json(portraits / "a.JPG"), payload_json(portraits / "Иванова А.Б.jpg"),
                    payload_json(portraits / "Петров.png"), b64(R"({"teachers":[]})"), CLI_OPTIONS,
                    b64("UCH")));
    // Pins the scale apart from the encoder's own answer: the 3000x4000 portrait is brought down
    // to a longer side of 800, and 800 / 4000 = 0.2.
    EXPECT_NE(posted_body().find(R"("scale":0.2)"), std::string::npos);
    EXPECT_EQ(hub.job_posts()[0].path, "/api/jobsotrvin");
    // The token set on the client must reach the job server as a bearer header.
    EXPECT_EQ(hub.job_posts()[0].header("authorization"), "Bearer session-9");
    EXPECT_EQ(hub.subscriptions().at(0).params.at("topic"), "https://jobs.test/vin/17");
}

// The order of checks is rights, makevins.json, template, then photos. Rights come first, so an
// order whose tariff lacks the spread is not told to prepare files it could not use.
TEST_F(TeacherSpread, ChecksStopBeforeAnyJob) {
    const std::string no_rights = "Тариф этого заказа не включает сборку учительских разворотов.";
    // Only the value 1 grants the build: 0, 2 and a missing uch_make are all refused with the same
    // message.
    for (const char* reply : {R"({"data":{"uch_make":0}})", R"({"data":{"uch_make":2}})",
                              R"({"data":{"title":"Базовый"}})"}) {
        rights(reply);
        EXPECT_EQ(build().text(), no_rights) << reply;
    }
    // With the site down the message must speak of the connection and not of the tariff. The
    // client keeps the address it was given at construction, so the later start() has to bring the
    // server back at that same address.
    site.stop();
    EXPECT_EQ(build().text(), "Не удалось проверить права заказа: нет связи с сервером");
    site.start();
    rights(R"({"data":{"uch_make":1}})");
    EXPECT_EQ(build().text(),
              "Не найден album\\sotr_photos\\makevins.json — сначала выполните "
              "«Портреты учителей».");
    write_bytes(portraits / "makevins.json", "{}");
    EXPECT_EQ(build().text(),
              "Нет шаблона учительского разворота (album\\albumlayouts\\template_vin_uch.sla) — "
              "создайте его командой «Шаблон виньетки» в режиме «Учительский разворот».");
    write_bytes(layouts() / "template_vin_uch.sla", "UCH");
    write_bytes(portraits / "only.jpg", "не фото");
    const Sent sent = build();
    EXPECT_EQ(sent.text(), "В album\\sotr_photos нет фото учителей.");
    // The one line is the notice about the unreadable photo; nothing is logged about sending.
    EXPECT_EQ(sent.logs().size(), 1u);
    EXPECT_TRUE(hub.job_posts().empty());
}

// The album build picks files differently from the vignette build. Mounts with is_sotr and the one
// directly in fiolist are sent, even when the content is not JSON. Anything with "!vins" in its
// relative path is left out silently, including the file a!vinsb.jpg, where it is just part of the
// name. Two mounts and three photos remain.
TEST_F(Builds, AlbumBodyHoldsStoredSizesAndEveryMount) {
    write_bytes(fiolist / "5A" / "IMG_1.JPG", jpeg_of(make_pattern(547, 364), 80));
    write_bytes(fiolist / "5A" / "IMG_2.png", png_of(make_pattern(30, 40)));
    write_bytes(fiolist / "5A" / "mount.json", R"({"is_sotr":1})");
    write_bytes(fiolist / "5A" / "!vins" / "v.jpg", jpeg_of(make_pattern(10, 10), 80));
    write_bytes(fiolist / "!vins" / "5A" / "mount.json", "{}");
    write_bytes(fiolist / "a!vinsb.jpg", jpeg_of(make_pattern(10, 10), 80));
    write_bytes(fiolist / "text.jpg", "не фото");
    write_bytes(fiolist / "mount.json", "not json");
    write_bytes(fiolist / "B" / "other.json", "{}");
    write_bytes(layouts() / "template.sla", "ALB");
    // Sideways by its Exif tag: still the stored size.
    write_bytes(
        fiolist / "B" / "side.jpg",
        photos::test::with_app1(jpeg_of(make_pattern(64, 32), 80), photos::test::exif_block(6)));

    const Sent sent = run_op([&](const OpSender& sender) {
        build_album_layouts(server(), order, sender, std::nullopt);
    });
    EXPECT_TRUE(sent.ok()) << sent.text();
    EXPECT_EQ(sent.logs(),
              (std::vector<std::string>{
                  "Фото не читается (пропускаю): " + path_text(fiolist / "text.jpg"),
                  "Отправляю на сборку: 3 фото, 2 макета.", "Задача №17 на сервере, ожидание…"}));
    // Photos go as width and height only, without image data. side.jpg has an Exif orientation
    // that turns it by 90 degrees, so a viewer shows 32x64, but the body must carry the stored 64
    // wide and 32 high.
    EXPECT_EQ(posted_body(),
              fmt::format(R"({{"files":{{"5A/IMG_1.JPG":{{"height":364,"width":547}},)"
                          R"("5A/IMG_2.png":{{"height":40,"width":30}},)"
                          R"("B/side.jpg":{{"height":32,"width":64}}}},"job":"makealbums",)"
                          R"("mounts":{{"5A/mount.json":"{}","mount.json":"{}"}},)"
                          R"("templates":{{"template.sla":"{}"}}}})",
                          b64(R"({"is_sotr":1})"), b64("not json"), b64("ALB")));
    EXPECT_EQ(hub.job_posts()[0].path, "/api/jobs");
    // This build was started with std::nullopt for the token, so the header must be absent, not
    // present and empty.
    EXPECT_EQ(hub.job_posts()[0].headers.count("authorization"), 0u);
}

// The sizes once came from the file headers, so the first part of a photo went out as if it
// were whole. Each photo is now decoded as strictly as photo preparation decodes.
TEST_F(Builds, AlbumBodyLeavesOutCutAndDamagedPhotos) {
    // Noise compresses badly, which keeps the image data long, so cuts at a third or a half of the
    // file lose real picture data and not just a trailer.
    const std::string jpeg = jpeg_of(photos::test::make_noise(400, 300, 3, 9), 90);
    const std::string png = png_of(photos::test::make_noise(120, 90, 3, 4));
    const auto webp =
        photos::encode_webp_rgb(photos::test::make_noise(160, 120, 3, 2), 60.0f).value();
    std::string flipped = jpeg;  // entropy-coded data damaged in the middle
    // Inverts 64 bytes from the midpoint on. The length, the headers and the end of the file stay
    // intact, so only decoding the whole picture can reveal the damage.
    for (std::size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 64; ++i)
        flipped[i] = static_cast<char>(~flipped[i]);
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"cut.jpg", jpeg.substr(0, jpeg.size() / 3)}, {"damaged.jpg", flipped},
        {"cut.png", png.substr(0, png.size() / 2)},   {"cut.webp", webp.substr(0, webp.size() / 2)},
        {"header-only.jpeg", jpeg.substr(0, 700)},
    };
    for (const auto& [name, bytes] : bad)
        write_bytes(fiolist / "5A" / name, bytes);
    write_bytes(fiolist / "5A" / "good.jpg", jpeg);
    write_bytes(fiolist / "5A" / "good.png", png);
    write_bytes(fiolist / "5A" / "good.webp", webp);
    write_bytes(fiolist / "5A" / "mount.json", "{}");
    write_bytes(layouts() / "template.sla", "ALB");

    const Sent sent = run_op([&](const OpSender& sender) {
        build_album_layouts(server(), order, sender, std::nullopt);
    });
    EXPECT_TRUE(sent.ok()) << sent.text();
    // The skip lines are expected in order of file name, not in the order the files were written:
    // cut.png and cut.webp come before damaged.jpg.
    std::vector<std::string> want;
    for (const char* name : {"cut.jpg", "cut.png", "cut.webp", "damaged.jpg", "header-only.jpeg"})
        want.push_back("Фото не читается (пропускаю): " + path_text(fiolist / "5A" / name));
    want.push_back("Отправляю на сборку: 3 фото, 1 макет.");
    want.push_back("Задача №17 на сервере, ожидание…");
    EXPECT_EQ(sent.logs(), want);
    // Compares parsed JSON, so just the names and sizes matter. The three good files are the
    // undamaged originals of the bad ones, which shows that strict decoding does not reject sound
    // photos.
    EXPECT_EQ(nlohmann::json::parse(posted_body())["files"],
              nlohmann::json::parse(R"({"5A/good.jpg":{"height":300,"width":400},)"
                                    R"("5A/good.png":{"height":90,"width":120},)"
                                    R"("5A/good.webp":{"height":120,"width":160}})"));
}

// The template is checked before the inputs. Photos without a mount give the general message,
// while a mount without a readable photo gets its own.
TEST_F(Builds, AlbumChecksStopBeforeAnyJob) {
    const std::string no_input =
        "Нет фото или mount.json в album\\fiolist — сначала выполните «Выбранные фотографии».";
    const auto build = [&] {
        return run_op(
            [&](const OpSender& sender) { build_album_layouts(server(), order, sender, "t"); });
    };
    EXPECT_EQ(build().text(),
              "Нет шаблона альбома (album\\albumlayouts\\template.sla) — создайте или загрузите "
              "шаблон.");
    write_bytes(layouts() / "template.sla", "ALB");
    EXPECT_EQ(build().text(), no_input);  // no album/fiolist at all
    write_bytes(fiolist / "5A" / "IMG_1.jpg", jpeg_of(make_pattern(10, 10), 80));
    EXPECT_EQ(build().text(), no_input);  // photos but no description
    fs::remove(fiolist / "5A" / "IMG_1.jpg");
    // A description without photos: the selection layout ran and found nothing in album/jpg,
    // so running it again alone would not help.
    const std::string no_photos =
        "В album\\fiolist есть mount.json, но нет ни одного фото — «Выбранные фотографии» не "
        "нашла их в album\\jpg: сначала выполните «Фото детей» и «AI Ретушь», затем снова "
        "«Выбранные фотографии».";
    write_bytes(fiolist / "5A" / "mount.json", "{}");
    EXPECT_EQ(build().text(), no_photos);
    write_bytes(fiolist / "5A" / "bad.jpg", "не фото");
    EXPECT_EQ(build().text(), no_photos);  // a description but no readable photo
    EXPECT_TRUE(hub.job_posts().empty());
}

// What the last selection noted is what the builds send: an earlier layout's files left
// behind, the studio's own and a dropped teacher stay out, and of a preview beside its full
// portrait the larger goes.
TEST_F(TeacherSpread, TheBuildsSendOnlyWhatTheCurrentSelectionNames) {
    write_bytes(fiolist / "11Б" / "mount.json",
                R"({"photos":{"photo_add":{"vin":{"name":"Борисов Иван.jpg"}}}})");
    write_bytes(fiolist / "11Б" / "Борисов Иван.jpg", jpeg_of(make_pattern(30, 40), 80));
    write_bytes(fiolist / "11Б" / "своё.jpg", jpeg_of(make_pattern(10, 10), 80));
    write_bytes(fiolist / "11А" / "mount.json", "{}");
    write_bytes(fiolist / "11А" / "Алексеева Мария.jpg", jpeg_of(make_pattern(10, 10), 80));
    // The record lists paths relative to its folder, without extension, so "11Б/mount" stands for
    // mount.json. The other tests write no record and there everything found is sent; if this
    // write failed, the filter would not apply, hence the ASSERT.
    ASSERT_TRUE(files::write_laid_out(fiolist, {"11Б/mount", "11Б/Борисов Иван"}).ok());
    write_bytes(layouts() / "template.sla", "ALB");
    write_bytes(layouts() / "template_vin.sla", "TPL");
    write_bytes(portraits / "makevins.json", "{}");
    write_bytes(portraits / "Орлов.png", png_of(make_pattern(150, 200)));
    write_bytes(portraits / "Орлов.jpg", jpeg_of(make_pattern(600, 800), 80));
    write_bytes(portraits / "Смирнова.jpg", jpeg_of(make_pattern(60, 80), 80));
    // "Орлов" names both the 150x200 PNG and the 600x800 JPEG. The record alone cannot decide
    // between them, so the larger picture has to win.
    ASSERT_TRUE(files::write_laid_out(portraits, {"Орлов"}).ok());
    write_bytes(layouts() / "template_vin_uch.sla", "UCH");
    rights(R"({"data":{"uch_make":1}})");
    const auto left_out = [](const fs::path& p) {
        return "Нет в текущей раскладке, не отправляю: " + path_text(p);
    };
    // One build to run, with the log lines it must give, a piece its body must contain and names
    // that must not occur in it.
    struct Build {
        const char* what;
        std::function<Sent()> run;
        std::vector<std::string> logs;
        std::string body_has;
        std::vector<std::string> body_lacks;
    };
    const std::vector<Build> builds = {
        {"albums",
         [&] {
             return run_op([&](const OpSender& sender) {
                 build_album_layouts(server(), order, sender, std::nullopt);
             });
         },
         {left_out(fiolist / "11А" / "Алексеева Мария.jpg"), left_out(fiolist / "11Б" / "своё.jpg"),
          left_out(fiolist / "11А" / "mount.json"), "Отправляю на сборку: 1 фото, 1 макет."},
         R"("files":{"11Б/Борисов Иван.jpg":{"height":40,"width":30}})",
         {"11А", "своё"}},
        {"vignettes",
         [&] {
             return run_op([&](const OpSender& sender) {
                 build_vignette_layouts(server(), cli_vin_job_options(), order, sender, "t");
             });
         },
         {left_out(fiolist / "11А" / "mount.json"), "Отправляю на сборку виньетов: 1 разворот."},
         R"("mounts":{"11Б/mount.json":)",
         {"11А"}},
        {"teachers' spread",
         [&] { return build(); },
         {left_out(portraits / "Смирнова.jpg"), "Отправляю на сборку: 1 портрет."},
         R"("files":{"Орлов":)" + payload_json(portraits / "Орлов.jpg") + "}",
         {"Смирнова"}},
    };
    for (const auto& b : builds) {
        SCOPED_TRACE(b.what);
        // Each run needs a stream of its own that ends in done, and the constructor scripted just
        // one.
        hub.streams({{StreamStep::event(done_event({{"x.sla", "<layout/>"}}))}});
        // Posts pile up over the three rounds, so posted_body(), which expects exactly one, does
        // not fit here. The growth by one is asserted before back() is read.
        const std::size_t posts_before = hub.job_posts().size();
        const Sent sent = b.run();
        ASSERT_TRUE(sent.ok()) << sent.text();
        auto logs = sent.logs();
        // Drops the closing line about waiting for the job, which is the same for every build, so
        // the expected lists hold just the lines about files and sending.
        logs.pop_back();  // the job's own line
        EXPECT_EQ(logs, b.logs);
        ASSERT_EQ(hub.job_posts().size(), posts_before + 1);
        const std::string body = hub.job_posts().back().body;
        EXPECT_NE(body.find(b.body_has), std::string::npos) << body.substr(0, 300);
        for (const auto& lack : b.body_lacks)
            EXPECT_EQ(body.find(lack), std::string::npos) << lack;
    }
}

}  // namespace
}  // namespace kev::ops::layouts::test
