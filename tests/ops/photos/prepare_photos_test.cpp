/*
 * Runs the photo preparation on throwaway order folders and checks both the messages it sends and
 * the files it leaves on disk. A typical test lays out shoots with shoot(), calls run(), which
 * passes prepare_photos one end of a message channel and gathers what arrives into an Outcome, and
 * then compares logs, progress and the final result with exact texts. Later tests change the
 * conditions around a run: another holder of the lock, output folders that cannot be used, an
 * order that goes away halfway. The worker count comes from an environment variable shared by the
 * whole process, so the fixture clears it around each test. The value table for that variable
 * needs no files and is tested without the fixture.
 */
#include "ops/photos/prepare_photos.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "ops/engine/order_folder.h"
#include "ops/photos/fixtures.h"
#include "ops/photos/photos_lock.h"
#include "support/order_gone.h"

namespace kev::ops::photos {
namespace {

namespace fs = std::filesystem;

// Encoded once, on the first call; later calls return a reference to the same string, so a test
// can write dozens of photos for the price of one encoding.
const std::string& tiny_jpeg() {
    // Already 3500 wide: converted without resampling, so the runs stay fast.
    static const std::string j = test::jpeg_of(test::make_pattern(3500, 4), 80);
    return j;
}

// What one run sent, in order of arrival. The order matters: tests index into logs() and compare
// progress() as a whole sequence.
struct Outcome {
    std::vector<OpMessage> messages;

    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& m : messages) {
            if (const auto* l = std::get_if<LogMsg>(&m))
                out.push_back(l->text);
        }
        return out;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() const {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const auto& m : messages) {
            if (const auto* p = std::get_if<ProgressMsg>(&m))
                out.emplace_back(p->done, p->total);
        }
        return out;
    }
    // The one Done: (true, text) for success.
    std::pair<bool, std::string> done() const {
        // Counts the final messages of both kinds, so a run that reports success and then failure,
        // or never finishes, fails here instead of passing on whichever came last.
        int n = 0;
        std::pair<bool, std::string> d;
        for (const auto& m : messages) {
            if (const auto* ok = std::get_if<DoneOk>(&m))
                d = {true, ok->text}, ++n;
            if (const auto* err = std::get_if<DoneErr>(&m))
                d = {false, err->text}, ++n;
        }
        EXPECT_EQ(n, 1);
        // The final message must also be the last one: a log line or progress sent after it fails
        // this check.
        EXPECT_TRUE(is_done(messages.back()));
        return d;
    }
};

// The preparation runs to its end on the calling thread before anything is read, so the channel
// has to hold all of its messages. Hooks are empty unless a test needs to step in during the run.
Outcome run(const fs::path& order, PhotoSource source, const PrepareHooks& hooks = {}) {
    auto [sender, receiver] = make_op_channel();
    prepare_photos(order, sender, source, hooks);
    // Gives up this side's sender before draining, so that the loop below comes to the end of the
    // channel rather than waiting for further messages.
    sender.reset();
    Outcome r;
    while (auto m = receiver.recv())
        r.messages.push_back(std::move(*m));
    return r;
}

// The expected closing text. The first number is the sum of the next two, and errors stand outside
// it: four RAW files with one new, two already there and one failed give summary(3, 1, 2, 1).
std::string summary(int all, int fresh, int already, int errors) {
    return "Подготовка завершена: webp на выходе — " + std::to_string(all) + " (новых " +
           std::to_string(fresh) + ", уже было " + std::to_string(already) + "), с ошибками " +
           std::to_string(errors) +
           ".\nПроверьте to_site/photos и переместите «только для учителей» в to_site/photos.hide";
}

class PhotosPrepare : public ::testing::Test {
  protected:
    // A value set in the developer's shell would change the number of workers. Clearing it again
    // in TearDown keeps a test that sets it from affecting the next, even when that test stops at
    // a failed assertion.
    void SetUp() override { unsetenv("KEVROLIN_PREP_THREADS"); }
    void TearDown() override { unsetenv("KEVROLIN_PREP_THREADS"); }
    // Makes a shoot with an empty cr3 folder and returns the shoot's own path, not that of cr3.
    // The cr3 folder is what marks a shoot: a folder without one is passed over, as
    // NothingToDoTexts shows.
    fs::path shoot(const std::string& name) {
        const fs::path p = dir.path() / "capturedphotos" / name;
        fs::create_directories(p / "cr3");
        return p;
    }
    test::TempDir dir;
};

TEST_F(PhotosPrepare, MissingCapturedPhotosIsAnError) {
    const Outcome r = run(dir.path(), PhotoSource::Raw);
    // The refusal is the sole message: no log line or progress comes before it.
    EXPECT_EQ(r.done(), std::make_pair(false, "Не найден каталог " +
                                                  (dir.path() / "capturedphotos").string()));
    EXPECT_EQ(r.messages.size(), 1u);
}

TEST_F(PhotosPrepare, NothingToDoTexts) {
    const fs::path s = shoot("A");
    // A JPEG inside cr3 counts for neither source: it is not a RAW file, and the Jpg source looks
    // in the folders beside cr3, not in it.
    test::write_file(s / "cr3" / "only.jpg", tiny_jpeg());
    // This folder does hold a photo but has no cr3 beside it, so it is neither converted nor
    // mentioned in the log checked below.
    test::write_file(dir.path() / "capturedphotos" / "NoCr3" / "jpg" / "x.jpg", tiny_jpeg());
    EXPECT_EQ(run(dir.path(), PhotoSource::Raw).done(),
              std::make_pair(true, std::string("RAW-файлы не найдены")));

    const Outcome jpg = run(dir.path(), PhotoSource::Jpg);
    EXPECT_EQ(jpg.done(), std::make_pair(true, std::string("Файлы jpg/jpeg/png в соседних с "
                                                           "cr3 папках не найдены")));
    EXPECT_EQ(jpg.logs(), std::vector<std::string>{"В " + s.string() +
                                                   " нет соседней с cr3 папки с jpg/jpeg/png — "
                                                   "пропущен"});
}

TEST_F(PhotosPrepare, JpgSourceTakesTheFirstFolderWithImages) {
    const fs::path one = shoot("1");
    fs::create_directories(one / "a");
    // Folder "a" comes first by name but holds no image, so the choice moves on to "b". In the
    // second shoot "a" does have one, and "b" with q.jpg is left alone.
    test::write_file(one / "a" / "notes.txt", "x");
    // The upper-case extension must be recognised like the lower-case one.
    test::write_file(one / "b" / "x.JPEG", tiny_jpeg());
    test::write_file(one / "b" / "y.png", test::png_of(test::make_flat(3500, 3, 3, 50)));
    const fs::path two = shoot("2");
    test::write_file(two / "a" / "p.jpg", tiny_jpeg());
    test::write_file(two / "b" / "q.jpg", tiny_jpeg());

    const Outcome r = run(dir.path(), PhotoSource::Jpg);
    EXPECT_EQ(r.done(), std::make_pair(true, summary(3, 3, 0, 0)));
    const auto logs = r.logs();
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0], "Источник " + one.string() + ": " + (one / "b").string() + " (2 файла)");
    EXPECT_EQ(logs[1], "Источник " + two.string() + ": " + (two / "a").string() + " (1 файл)");
    EXPECT_EQ(logs[2], "Подготовка (jpg/jpeg/png): 3 файла → webp (3500px, качество 20)");
    EXPECT_TRUE(fs::exists(one / "to_site" / "photos" / "x.webp"));
    EXPECT_TRUE(fs::exists(one / "to_site" / "photos" / "y.webp"));
    EXPECT_TRUE(fs::exists(two / "to_site" / "photos" / "p.webp"));
    EXPECT_FALSE(fs::exists(two / "to_site" / "photos" / "q.webp"));
    // The folder for hidden photos is made along with the output folder, although nothing is put
    // in it.
    EXPECT_TRUE(fs::is_directory(two / "to_site" / "photos.hide"));
    EXPECT_EQ(r.progress().front(), std::make_pair(std::uint64_t{0}, std::uint64_t{3}));
    EXPECT_EQ(r.progress().back(), std::make_pair(std::uint64_t{3}, std::uint64_t{3}));
}

TEST_F(PhotosPrepare, RawSourceSkipsWhatExistsAndReportsFailures) {
    const fs::path s = shoot("S");
    // Stands in for a camera file: the embedded JPEG starts 2000 bytes in and is followed by other
    // data, so it has to be searched for, and its end found too.
    const std::string raw = test::quiet_noise(2000, 1) + tiny_jpeg() + test::quiet_noise(500, 2);
    test::write_file(s / "cr3" / "IMG_1.CR3", raw);
    test::write_file(s / "cr3" / "IMG_2.nef", raw);
    test::write_file(s / "cr3" / "IMG_3.dng", raw);
    // Noise alone, with no JPEG inside: the one file that has to fail.
    test::write_file(s / "cr3" / "IMG_4.arw", test::quiet_noise(20000, 3));
    test::write_file(s / "cr3" / "notes.txt", "x");
    // Neither existing output is a real WebP. The name is enough to skip the source, and the
    // unchanged text proves later that the file was not rewritten.
    test::write_file(s / "to_site" / "photos" / "IMG_2.webp", "done before");
    test::write_file(s / "to_site" / "photos.hide" / "IMG_3.webp", "teachers only");

    const Outcome r = run(dir.path(), PhotoSource::Raw);
    // IMG_1 is new, IMG_2 and IMG_3 were there already, and IMG_4 is the error, which is left out
    // of the three. Two conversions were therefore tried, which is why the progress total falls
    // from 4 to 2.
    EXPECT_EQ(r.done(), std::make_pair(true, summary(3, 1, 2, 1)));
    const auto logs = r.logs();
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[1], "Подготовка (RAW): 4 файла → webp (3500px, качество 20)");
    EXPECT_EQ(logs[2], "Пропущен IMG_4.arw: в RAW не найдено встроенное JPEG-изображение");
    EXPECT_TRUE(fs::exists(s / "to_site" / "photos" / "IMG_1.webp"));
    EXPECT_EQ(test::read_all(s / "to_site" / "photos" / "IMG_2.webp"), "done before");
    // A photo already moved to photos.hide must not come back into photos, or a repeated run would
    // undo the sorting done by hand.
    EXPECT_FALSE(fs::exists(s / "to_site" / "photos" / "IMG_3.webp"));
    // Progress counts the conversions that ran.
    EXPECT_EQ(r.progress(),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 4}, {1, 2}, {2, 2}}));
}

// A killed run leaves half-written WebP files under temporary names; the next run removes
// them, and only them.
TEST_F(PhotosPrepare, LeftoverTemporariesOfAKilledRunAreRemoved) {
    const fs::path one = shoot("1");
    test::write_file(one / "b" / "x.jpg", tiny_jpeg());
    const fs::path photos = one / "to_site" / "photos";
    // The two forms of temporary name: a fixed prefix, or a dot and the target's name, each
    // followed by sixteen lower-case hex digits and ".tmp".
    const std::string ours[] = {".kev-0123456789abcdef.tmp", ".x.webp.fedcba9876543210.tmp"};
    // Near misses: a tail that is not sixteen hex digits, an ordinary finished photo, and hex
    // digits in upper case.
    const std::string theirs[] = {".kev-notes.tmp", "old.webp", ".kev-0123456789ABCDEF.tmp"};
    for (const auto& name : ours)
        test::write_file(photos / name, "half a webp");
    for (const auto& name : theirs)
        test::write_file(photos / name, "keep");
    fs::create_directories(photos / ".kev-00000000000000aa.tmp");  // a folder is not ours

    const Outcome r = run(dir.path(), PhotoSource::Jpg);
    EXPECT_TRUE(r.done().first);
    for (const auto& name : ours)
        EXPECT_FALSE(fs::exists(photos / name)) << name;
    for (const auto& name : theirs)
        EXPECT_EQ(test::read_all(photos / name), "keep") << name;
    EXPECT_TRUE(fs::is_directory(photos / ".kev-00000000000000aa.tmp"));
    EXPECT_TRUE(fs::exists(photos / "x.webp"));
}

// While another preparation or an upload of the order runs (another window, another install),
// a preparation refuses at once: it would convert everything a second time and remove the
// other run's files being written.
TEST_F(PhotosPrepare, AnotherRunOnTheOrderKeepsItOut) {
    const fs::path one = shoot("1");
    test::write_file(one / "b" / "x.jpg", tiny_jpeg());
    // The name fits the pattern of leftovers, so a run that got past the lock would delete this
    // file. That it survives shows the refusal comes before the clean-up.
    const fs::path live = one / "to_site" / "photos" / ".kev-0123456789abcdef.tmp";
    for (const char* holder : {LOCK_PREPARE, LOCK_UPLOAD}) {
        SCOPED_TRACE(holder);
        // Clears the output of the previous holder's round; otherwise x.webp would already exist
        // and the check that nothing was converted would fail.
        fs::remove_all(one / "to_site");
        test::write_file(live, "the other run's half a webp");
        {
            // Held until the end of the inner block. The two runs after the block need it
            // released: the first converts the photo, the second finds it done.
            const auto other = take_photos_lock(dir.path(), holder);
            ASSERT_TRUE(other.held());
            const Outcome r = run(dir.path(), PhotoSource::Jpg);
            EXPECT_EQ(r.done(),
                      std::make_pair(false, "По этому заказу уже идёт " + std::string(holder) +
                                                " — дождитесь окончания."));
            EXPECT_EQ(r.messages.size(), 1u);
            EXPECT_TRUE(fs::exists(live));
            EXPECT_FALSE(fs::exists(one / "to_site" / "photos" / "x.webp"));
        }
        EXPECT_EQ(run(dir.path(), PhotoSource::Jpg).done(),
                  std::make_pair(true, summary(1, 1, 0, 0)));
        EXPECT_EQ(run(dir.path(), PhotoSource::Jpg).done(),
                  std::make_pair(true, summary(1, 0, 1, 0)));
    }
}

TEST_F(PhotosPrepare, AllDoneAlready) {
    const fs::path s = shoot("S");
    fs::create_directories(s / "jpg");
    for (const char* n : {"a", "b"}) {
        test::write_file(s / "jpg" / (std::string(n) + ".jpg"), tiny_jpeg());
        test::write_file(s / "to_site" / "photos" / (std::string(n) + ".webp"), "x");
    }
    const Outcome r = run(dir.path(), PhotoSource::Jpg);
    EXPECT_EQ(r.done(), std::make_pair(true, summary(2, 0, 2, 0)));
    // The opening report still counts both photos, and no other follows because no conversion ran.
    EXPECT_EQ(r.progress(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}}));
}

// Two sources of one stem would race for one file: the first in path order is converted.
TEST_F(PhotosPrepare, SameStemIsConvertedOnce) {
    const fs::path s = shoot("S");
    test::write_file(s / "jpg" / "IMG_1.jpg", tiny_jpeg());
    test::write_file(s / "jpg" / "IMG_1.png", test::png_of(test::make_flat(3500, 3, 3, 50)));
    const Outcome r = run(dir.path(), PhotoSource::Jpg);
    // The second source is neither an error nor an "already there": it shows up in the log alone,
    // and the summary counts one output.
    EXPECT_EQ(r.done(), std::make_pair(true, summary(1, 1, 0, 0)));
    const auto logs = r.logs();
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[2], "Пропущен IMG_1.png: webp с тем же именем уже делается из IMG_1.jpg");
    EXPECT_EQ(test::read_all(s / "to_site" / "photos" / "IMG_1.webp").size() > 0, true);
}

// Every finished photo is counted at once, whichever of the eight workers finished it.
TEST_F(PhotosPrepare, ProgressAfterEveryPhoto) {
    // Read by the preparation when it runs, so it has to be set before run(). The leading plus is
    // accepted on purpose, as the table in EnvironmentValue shows.
    setenv("KEVROLIN_PREP_THREADS", "+8", 1);
    const fs::path s = shoot("S");
    for (int i = 0; i < 25; ++i) {
        test::write_file(s / "jpg" / ("p" + std::to_string(100 + i) + ".jpg"), tiny_jpeg());
    }
    const Outcome r = run(dir.path(), PhotoSource::Jpg);
    EXPECT_EQ(r.done(), std::make_pair(true, summary(25, 25, 0, 0)));
    // From 0 of 25 up to 25 of 25 in steps of one. The comparison is exact, so counting a photo
    // and sending the count must not interleave between workers: 7 arriving before 6 would fail.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{{0, 25}};
    for (std::uint64_t done = 1; done <= 25; ++done)
        expected.emplace_back(done, 25);
    EXPECT_EQ(r.progress(), expected);
}

// An output folder that cannot be made (a read-only order folder, a file in its place) is
// named once with its cause, its shoot's photos are not tried, and the run ends with an error;
// the other shoots are converted. A second run says the same and undoes nothing.
TEST_F(PhotosPrepare, OutputFolderThatCannotBeMadeEndsTheRunWithAnError) {
    const fs::path blocked = shoot("A");
    for (const char* n : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"})
        test::write_file(blocked / "jpg" / n, tiny_jpeg());
    // A plain file where the folder should be stops its creation whatever rights the user has, so
    // unlike the read-only case below this test also works for the superuser.
    test::write_file(blocked / "to_site", "not a folder");
    const std::string folder_text =
        "Не удалось создать папку " + (blocked / "to_site" / "photos").string() + ": ";

    // Checks shared by the runs with and without a second shoot. The folder may appear in the
    // final text alone: no log line mentions the blocked shoot, no photo name is given, and the
    // second search, begun one character past the first hit, finds no repeat.
    auto named_once = [&](const Outcome& r) {
        int named = 0;
        for (const auto& line : r.logs())
            named += line.find(blocked.string()) != std::string::npos;
        const auto [ok, text] = r.done();
        EXPECT_FALSE(ok);
        EXPECT_EQ(named, 0);
        EXPECT_EQ(text.find("IMG_"), std::string::npos) << text;
        const auto at = text.find(folder_text);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find(folder_text, at + 1), std::string::npos) << text;
        // The cause is the system's own, not that of a missing file.
        const std::string cause = text.substr(at + folder_text.size());
        EXPECT_FALSE(cause.empty());
        EXPECT_EQ(cause.find("не существует"), std::string::npos) << cause;
    };

    // The second pass shows that the first left the blocking file as it was and that the outcome
    // does not depend on an earlier attempt.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const Outcome r = run(dir.path(), PhotoSource::Jpg);
        named_once(r);
        EXPECT_TRUE(r.progress().empty());
        // With nothing converted the text opens with the folder's failure. Once shoot B is added
        // below, the summary comes first and the failure follows on the next line.
        EXPECT_EQ(r.done().second.rfind(folder_text, 0), 0u);
        EXPECT_EQ(test::read_all(blocked / "to_site"), "not a folder");
    }

    const fs::path open = shoot("B");
    test::write_file(open / "jpg" / "p.jpg", tiny_jpeg());
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const Outcome r = run(dir.path(), PhotoSource::Jpg);
        named_once(r);
        // Pass 0 gives one new and none already there, pass 1 the reverse. The error count stays 0
        // because the three blocked photos were never tried.
        EXPECT_EQ(
            r.done().second.rfind("Подготовка не завершена: webp на выходе — 1 (новых " +
                                      std::to_string(1 - pass) + ", уже было " +
                                      std::to_string(pass) + "), с ошибками 0.\n" + folder_text,
                                  0),
            0u)
            << r.done().second;
        EXPECT_TRUE(fs::exists(open / "to_site" / "photos" / "p.webp"));
    }
}

// An output folder there from before that takes no new files (an order folder copied to a
// read-only disk) is named once as well, before any photo is decoded.
TEST_F(PhotosPrepare, OutputFolderThatTakesNoFilesEndsTheRunWithAnError) {
    // Permission bits do not hold the superuser back, so the folder would take files and the
    // expected error would not come.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser writes into any folder";
    const fs::path s = shoot("A");
    test::write_file(s / "jpg" / "IMG_1.jpg", tiny_jpeg());
    const fs::path photos = s / "to_site" / "photos";
    fs::create_directories(photos);
    // Reading and entering stay allowed, so existing outputs can still be listed; creating a file
    // is what fails.
    fs::permissions(photos, fs::perms::owner_read | fs::perms::owner_exec);
    const Outcome r = run(dir.path(), PhotoSource::Jpg);
    // Restored before the checks, so the temporary folder can be removed whatever their result.
    fs::permissions(photos, fs::perms::owner_all);
    EXPECT_EQ(r.done(), std::make_pair(
                            false, "Нельзя записать в папку " + photos.string() + ": нет доступа"));
    EXPECT_TRUE(r.logs().empty());
}

TEST(PhotosPrepareThreads, EnvironmentValue) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> value;
    };
    // One optional plus, then digits alone, with a value of at least 1. The last two rows sit on
    // either side of the 64-bit limit: the largest value is taken, one more is refused rather than
    // wrapped round.
    const Case cases[] = {
        {"8", 8},
        {"+8", 8},
        {"0", std::nullopt},
        {"-2", std::nullopt},
        {"abc", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"++3", std::nullopt},
        {" 3", std::nullopt},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_prep_threads(c.text), c.value) << c.text;

    // The default may differ between machines, so only its range is fixed; the next check then
    // uses it to show that a refused value acts like no value.
    const std::uint64_t def = prep_thread_count(std::nullopt, 100);
    EXPECT_GE(def, 1u);
    EXPECT_LE(def, 4u);
    EXPECT_EQ(prep_thread_count("0", 100), def);
    EXPECT_EQ(prep_thread_count("+8", 100), 8u);
    // There are never more workers than photos: 8 asked for with 3 photos gives 3. With no photos
    // the count is still 1, and a very large request stops at 65535.
    EXPECT_EQ(prep_thread_count("+8", 3), 3u);
    EXPECT_EQ(prep_thread_count("8", 0), 1u);
    EXPECT_EQ(prep_thread_count("100000", 1000000), 65535u);
}

// Every word that follows a count agrees with it.
TEST_F(PhotosPrepare, CountedLinesAgreeWithTheirCounts) {
    // One count for each Russian plural form, plus 21, which takes the singular like 1 and so
    // catches a rule that tests for exactly one.
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "1 файл"}, {2, "2 файла"}, {5, "5 файлов"}, {21, "21 файл"}};
    for (const auto& [n, counted] : cases) {
        SCOPED_TRACE(counted);
        // A separate order for each count, so that the photos of one case do not add to the next.
        const fs::path order = dir.path() / std::to_string(n);
        const fs::path s = order / "capturedphotos" / "S";
        fs::create_directories(s / "cr3");
        for (int i = 0; i < n; ++i)
            test::write_file(s / "jpg" / ("IMG_" + std::to_string(i) + ".jpg"), tiny_jpeg());
        const auto logs = run(order, PhotoSource::Jpg).logs();
        ASSERT_EQ(logs.size(), 2u);
        EXPECT_EQ(logs[0],
                  "Источник " + s.string() + ": " + (s / "jpg").string() + " (" + counted + ")");
        EXPECT_EQ(logs[1],
                  "Подготовка (jpg/jpeg/png): " + counted + " → webp (3500px, качество 20)");
    }
}

using kev::testing::OrderGone;

class PhotosPrepareOrderGone : public PhotosPrepare,
                               public ::testing::WithParamInterface<OrderGone> {};

// The order goes while its photos convert, at the fifth of twelve, on one worker and on four:
// no conversion starts once the move is seen, none that failed for it counts as an error, the
// old path is not made again (the WebP files of the conversions in flight with it), and the
// run ends with the move named rather than «Подготовка завершена».
TEST_P(PhotosPrepareOrderGone, NoConversionStartsOnceTheOrderWent) {
    const OrderGone gone = GetParam();
    const fs::path order = dir.path() / "orders" / "order5";
    test::write_file(order / "album.info", R"({"id":5})");
    const fs::path s = order / "capturedphotos" / "Съёмка1";
    fs::create_directories(s / "cr3");
    for (int i = 0; i < 12; ++i)
        test::write_file(s / "jpg" / ("IMG_" + std::to_string(100 + i) + ".jpg"), tiny_jpeg());
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        setenv("KEVROLIN_PREP_THREADS", threads, 1);
        fs::remove_all(s / "to_site");
        // Made while the order is still where it belongs; after the run it supplies the text
        // expected for the way the order went.
        const OrderPlace place(order);
        // The hook is called from the worker threads, hence the atomic. Each increment yields a
        // different value, so exactly one call sees 5 and moves the order, and now_at is written
        // once and read after the run has returned.
        std::atomic<int> started{0};
        fs::path now_at;
        PrepareHooks hooks;
        hooks.before_conversion = [&](const PrepJob&) {
            if (++started == 5)
                now_at = kev::testing::take_order_away(order, gone);
        };
        const Outcome r = run(order, PhotoSource::Jpg, hooks);
        // If the move went unnoticed, the fallback text matches no real message and the comparison
        // fails.
        EXPECT_EQ(r.done(), std::make_pair(false, place.moved(true).value_or("(in place)")));
        for (const auto& line : r.logs()) {
            EXPECT_EQ(line.rfind("Пропущен", 0), std::string::npos) << line;
            EXPECT_EQ(line.rfind("Ошибка", 0), std::string::npos) << line;
        }
        kev::testing::expect_old_path_gone(order, gone);
        // Looks where the order is now, since after a move the finished photos went along with the
        // folder.
        const auto made = kev::testing::entries_below(now_at / "capturedphotos/Съёмка1/to_site");
        const auto webp = std::count_if(made.begin(), made.end(),
                                        [](const std::string& e) { return e.ends_with(".webp"); });
        // One worker: the four before the move, and the fifth where the folder stayed.
        if (std::string(threads) == "1") {
            // Checked for the single worker because its count is fixed. With four, other
            // conversions may be in flight when the fifth starts, and how many of them finish
            // depends on timing.
            EXPECT_EQ(webp, gone == OrderGone::InfoRemoved ? 5 : 4);
        }
        EXPECT_LT(started.load(), 12);
        // The next worker count uses the same photos, so the order has to be back at its old path
        // first.
        kev::testing::put_order_back(order, gone, now_at);
    }
}

// Runs the test once for each way an order can go, with the way named in the test's title, so a
// failure shows which one broke.
INSTANTIATE_TEST_SUITE_P(EachWayOfGoing, PhotosPrepareOrderGone,
                         ::testing::ValuesIn(kev::testing::EVERY_WAY_OF_GOING),
                         kev::testing::order_gone_name);

}  // namespace
}  // namespace kev::ops::photos
