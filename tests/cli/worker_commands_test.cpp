// op, the teachers' catalog commands and webp2jpg through the real program.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <webp/encode.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csetjmp>
#include <fstream>
#include <thread>

#include "cli/cli_fixture.h"
#include "support/files.h"
#include "support/images.h"
#include "util/file_io.h"

extern char** environ;

namespace kev::cli::test {
namespace {

// Compared as the whole error output, prefix and newline included, so op and the catalog commands
// must word this refusal identically.
constexpr const char* kNoCatalog =
    "ОШИБКА: Каталог учителей не указан (в окне — команда «Где каталог учителей»).\n";

class CliOp : public CliTest {
  protected:
    // The folder is called "order" whatever the id; active_dir is the setting from which `op`
    // learns the active order.
    void activate_order(std::uint64_t id) {
        order_ = make_order(id, "order");
        set_setting("active_dir", order_.string());
    }
    std::filesystem::path order_;
};

// Goes through the refusals in turn: no settings file, an empty one, one without active_dir, and
// one whose active_dir names an absent folder. Each step builds on the state left by the one
// before, so they cannot be reordered.
TEST_F(CliOp, ActiveOrderPreconditionsStopBeforeAnyWork) {
    // The refusal tells a command-line user where the active order is chosen.
    const std::string how =
        "активный заказ выбирают в окне программы: запустите kevrolin-client без аргументов, "
        "Файл → «Выбрать активный альбом» (activate только проверяет и показывает заказ)\n";
    auto r = run({"op", "copysort"});
    EXPECT_EQ(r.err, "ОШИБКА: setup-файл не читается — " + how);
    // One that is there but does not read is named for what became of it.
    std::ofstream(base_ / "setup.dat", std::ios::binary) << "";
    r = run({"op", "copysort"});
    EXPECT_EQ(r.err, "ОШИБКА: файл настроек окна " + (base_ / "setup.dat").string() +
                         " не читается (файл пуст): сохранённый в нём активный заказ потерян — " +
                         how);
    std::filesystem::remove(base_ / "setup.dat");
    // The value is not under test: any other setting gives a file that reads but has no
    // active_dir.
    set_setting("cat_sotr_path", "/nowhere");
    r = run({"op", "copysort"});
    EXPECT_EQ(r.err, "ОШИБКА: в setup-файле нет active_dir — " + how);
    set_setting("active_dir", (base_ / "missing").string());
    r = run({"op", "copysort"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ОШИБКА: Ничего не сделано: папки заказа " + (base_ / "missing").string() +
                         " больше нет на месте — заказ переименован или перемещён. Выберите "
                         "заказ заново на его новом месте (Файл → «Выбрать активный альбом»).\n");
    // Covers all the runs above: each refusal is decided locally, before the service is asked.
    EXPECT_TRUE(svc_.site.requests().empty());
}

TEST_F(CliOp, UnknownAndNotYetAvailableWordsFail) {
    // An order is active here, so the word itself is what gets refused and not a missing order.
    activate_order(55);
    auto r = run({"op", "Retouch"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ОШИБКА: Неизвестная op-команда «Retouch».\n");
    r = run({"op", ""});
    EXPECT_EQ(r.err, "ОШИБКА: Неизвестная op-команда «».\n");
}

// A failed request is named by the step, as the window's log names it, never by its path.
TEST_F(CliOp, AFailedRequestIsNamedByItsStep) {
    sign_in();
    activate_order(55);
    // The body "{}" comes back at the end of the expected message, while "copyfilessotr" from the
    // path must not appear in it.
    svc_.site.route("GET", "/api/55/copyfilessotr", standin::Reply::json("{}", 500));
    auto r = run({"op", "copyteachers"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ОШИБКА: Копирование выбранных — фото учителей: сервер ответил 500: {}\n");
}

TEST_F(CliOp, CopysotrNeedsTheCatalogFolder) {
    sign_in();
    activate_order(55);
    auto r = run({"op", "copysotr"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, kNoCatalog);
    // Empty standard output shows that no progress was printed before the refusal.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(svc_.site.requests().empty());
    EXPECT_TRUE(svc_.primary.requests().empty());
}

using CliCatalog = CliOp;

TEST_F(CliCatalog, RestoreAndSyncNeedTheCatalogFolder) {
    EXPECT_EQ(run({"catalog-restore"}).err, kNoCatalog);
    // Surplus arguments and flags do not change the refusal: the missing folder is still what is
    // reported.
    EXPECT_EQ(run({"catalog-restore", "x", "--over"}).err, kNoCatalog);
    EXPECT_EQ(run({"catalog-sync", "a", "b", "c", "d"}).err, kNoCatalog);
    set_setting("cat_sotr_path", "");  // an empty folder text still counts as set
    // With the folder set the restore runs and asks the service for its catalog.
    auto r = run({"catalog-restore", "--over"});
    EXPECT_EQ(r.exit_code, 1);
    // The step is named as the window's log names it, not by the request's path.
    EXPECT_EQ(r.err, "ОШИБКА: Восстановление каталога с сервера: сервер ответил 404: not found\n");
    // One request in total: the refused runs above sent none, and the 404 was not retried.
    EXPECT_EQ(svc_.site.requests_to("/api/getcat").size(), 1u);
    // A broken active order does not stop the synchronisation.
    set_setting("active_dir", (base_ / "broken").string());
    std::filesystem::create_directories(base_ / "broken");
    std::ofstream(base_ / "broken" / "album.info") << "{oops";
    EXPECT_EQ(run({"catalog-sync"}).err,
              "ОШИБКА: Синхронизация каталога с сервером: сервер ответил 404: not found\n");
}

TEST_F(CliCatalog, RefillChecksTheOrderBeforeTheCatalog) {
    sign_in();
    // The id is parsed first, so "5x" is refused although neither an active order nor a catalog
    // folder is set yet.
    EXPECT_EQ(run({"catalog-refill", "5x"}).err, "ОШИБКА: ID должен быть числом, получили «5x»\n");

    // Order 44 is active while 55 is asked for; with a different id the order's folder has to come
    // from --album-root.
    activate_order(44);
    auto r = run({"catalog-refill", "55"});
    EXPECT_EQ(r.err, "ОШИБКА: заказ №55 не активен — укажите --album-root <папка заказа>\n");
    // "--album-root" in the last place has no value and falls back to the active order.
    r = run({"catalog-refill", "55", "--album-root"});
    EXPECT_EQ(r.err, "ОШИБКА: заказ №55 не активен — укажите --album-root <папка заказа>\n");
    // The order list is asked for only once a folder is known, so both refusals above sent
    // nothing.
    EXPECT_TRUE(svc_.site.requests_to("/api/albums").empty());

    // Searched on every page when the service lists nothing.
    svc_.site.route("GET", "/api/albums", standin::Reply::json(R"({"data":[]})"));
    r = run({"catalog-refill", "55", "--album-root", (base_ / "other").string()});
    EXPECT_EQ(r.err, "ОШИБКА: заказ №55 не найден среди ваших заказов\n");
    // An empty page does not end the search: it goes on for 30 pages, one request each, before the
    // order counts as not found.
    EXPECT_EQ(svc_.site.requests_to("/api/albums").size(), 30u);

    // Order 55 is listed on page 2 alone, so finding it means reading past an empty first page.
    svc_.site.route("GET", "/api/albums", [](const standin::RecordedRequest& req) {
        const bool second = req.params.at("page") == "2";
        return standin::Reply::json(second ? R"({"data":[{"id":55}]})" : R"({"data":[]})");
    });
    // "#55" is read as 55, and neither the stray "x" nor a repeated --album-root stops the
    // command, which gets as far as the catalog check.
    r = run({"catalog-refill", "#55", "x", "--album-root", "a", "--album-root", "b"});
    EXPECT_EQ(r.err, kNoCatalog);
    set_setting("cat_sotr_path", (base_ / "catalog").string());
    r = run({"catalog-refill", "55", "--album-root", (base_ / "other").string()});
    EXPECT_EQ(r.exit_code, 1);
    // A 404 under the step's name shows that the id, the order and the catalog folder were all
    // accepted and the operation itself had started.
    EXPECT_EQ(r.err, "ОШИБКА: Пополнение каталога из заказа: сервер ответил 404: not found\n");
}

TEST_F(CliCatalog, RefillStopsAtTheFirstFailedPage) {
    sign_in();
    set_setting("cat_sotr_path", (base_ / "catalog").string());
    // With the server stopped the first page cannot be fetched, and the command answers in the
    // same words as for an order that is not listed.
    svc_.site.stop();
    auto r = run({"catalog-refill", "55", "--album-root", (base_ / "other").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ОШИБКА: заказ №55 не найден среди ваших заказов\n");
}

// Reads a JPEG back: width, height and colour components.
struct JpegInfo {
    int width = 0, height = 0, components = 0;
    // Both flags start as true, so an info that was never filled in fails the expectations of a
    // baseline JPEG with full colour resolution.
    bool progressive = true;
    bool subsampled = true;
    // Rows from top to bottom without padding, `components` bytes for each pixel.
    std::vector<unsigned char> pixels;
};

// Returns false for a file under 4 bytes or on a fatal libjpeg error; info may then be partly
// filled and must not be used.
bool read_jpeg(const std::filesystem::path& path, JpegInfo& info) {
    const std::string bytes = kev::testing::read_bytes(path);
    if (bytes.size() < 4)
        return false;
    jpeg_decompress_struct cinfo;
    struct Err {
        // Must stay the first member: error_exit receives only a pointer to mgr and casts it back
        // to Err to reach the jump buffer.
        jpeg_error_mgr mgr;
        jmp_buf jump;
    } err;
    // Set before jpeg_create_decompress, which can already report an error through it.
    cinfo.err = jpeg_std_error(&err.mgr);
    // libjpeg's own error_exit ends the process, and a replacement must not return to the library,
    // hence the jump.
    err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<Err*>(c->err)->jump, 1); };
    // Errors in the calls below land here a second time with 1. Objects with destructors must not
    // be created in this function after this point, since longjmp would skip their destruction.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // The source reads straight from `bytes` without copying, so that string has to outlive the
    // decoding.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    info.progressive = cinfo.progressive_mode;
    info.subsampled = false;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const auto& comp = cinfo.comp_info[c];
        // Factors of 1 × 1 in every component mean full colour resolution. In common 4:2:0 files
        // the brightness component has 2 × 2, which sets the flag.
        if (comp.h_samp_factor != 1 || comp.v_samp_factor != 1)
            info.subsampled = true;
    }
    jpeg_start_decompress(&cinfo);
    // The output sizes are final only after jpeg_start_decompress. A 40 × 30 colour picture needs
    // 40 * 30 * 3 = 3600 bytes.
    info.width = static_cast<int>(cinfo.output_width);
    info.height = static_cast<int>(cinfo.output_height);
    info.components = cinfo.output_components;
    info.pixels.resize(static_cast<std::size_t>(info.width * info.height * info.components));
    // jpeg_read_scanlines advances output_scanline itself. For a width of 40 and 3 components, row
    // 2 starts at byte 2 * 40 * 3 = 240.
    while (cinfo.output_scanline < cinfo.output_height) {
        unsigned char* row = info.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) *
                                                      info.width * info.components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

using CliWebp2Jpg = CliTest;

TEST_F(CliWebp2Jpg, ConvertsByContentIntoANewFolder) {
    // A flat orange 40 × 30 picture, saved under a misleading name.
    const int w = 40, h = 30;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w * h * 3));
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 240;
        rgb[i + 1] = 120;
        rgb[i + 2] = 20;
    }
    uint8_t* webp = nullptr;
    // The stride is 40 * 3 = 120 bytes, as rows have no padding. Lossless coding keeps the exact
    // colour, so a deviation found later comes from the JPEG step. The encoder allocates the
    // buffer, which WebPFree releases.
    const size_t size = WebPEncodeLosslessRGB(rgb.data(), w, h, w * 3, &webp);
    ASSERT_GT(size, 0u);
    const auto src = base_ / "photo.png";
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(webp), size);
    WebPFree(webp);

    // Neither "out" nor "deep" exists yet, so the command has to create both.
    const auto dst = base_ / "out" / "deep" / "photo.jpg";
    auto r = run({"webp2jpg", src.string(), dst.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, src.string() + " → " + dst.string() + "\n");
    JpegInfo info;
    ASSERT_TRUE(read_jpeg(dst, info));
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(info.height, h);
    EXPECT_EQ(info.components, 3);
    EXPECT_FALSE(info.progressive);
    EXPECT_FALSE(info.subsampled);
    // JPEG rounds values even in a flat picture, so each channel may be off by 6: red passes from
    // 234 to 246.
    EXPECT_NEAR(info.pixels[0], 240, 6);
    EXPECT_NEAR(info.pixels[1], 120, 6);
    EXPECT_NEAR(info.pixels[2], 20, 6);
}

TEST_F(CliWebp2Jpg, UnreadableInputNamesIt) {
    const auto src = base_ / "not-an-image.webp";
    std::ofstream(src) << "hello";
    auto r = run({"webp2jpg", src.string(), (base_ / "o.jpg").string()});
    EXPECT_EQ(r.exit_code, 1);
    // rfind from position 0 tests for a prefix; the reason after the path is left open.
    EXPECT_EQ(r.err.rfind("ОШИБКА: " + src.string() + ": ", 0), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(base_ / "o.jpg"));
    r = run({"webp2jpg", (base_ / "absent.webp").string(), (base_ / "o.jpg").string()});
    EXPECT_EQ(r.err.rfind("ОШИБКА: " + (base_ / "absent.webp").string() + ": ", 0), 0u) << r.err;
}

// A conversion killed part way leaves nothing under the output's name, and an earlier output
// whole; the next run writes the JPEG.
TEST_F(CliWebp2Jpg, KilledPartWayLeavesNoOutputOfItsOwn) {
    namespace fs = std::filesystem;
    const auto src = base_ / "large.jpg";
    // 36 million pixels keep the conversion busy long enough to be caught while writing. The input
    // is a JPEG, which the command also accepts.
    kev::testing::put(src, kev::testing::tiny_jpeg(6000, 6000));
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "an earlier output" : "no output yet");
        const auto folder = base_ / (earlier ? "kept" : "fresh");
        const auto dst = folder / "large-out.jpg";
        fs::create_directories(folder);
        if (earlier)
            kev::testing::put(dst, "the earlier JPEG");

        SpawnArgs args(exe_, {"webp2jpg", src.string(), dst.string()});
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Drops the child's standard output; its error output still shows in the test log.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // posix_spawn returns the error number itself. A failure must stop the test here, because
        // pid could still be 0 and kill(0, SIGKILL) would hit the test's own process group.
        ASSERT_EQ(posix_spawn(&pid, exe_.c_str(), &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The JPEG is being written once its temporary file has bytes.
        bool writing = false;
        // Limits the wait if no temporary file ever appears: the loop then ends with `writing`
        // false, and the child is still killed and reaped.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!writing && std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder, ec)) {
                std::error_code size_ec;
                if (fileio::is_temporary_name(e.path().filename().native()) &&
                    fs::file_size(e.path(), size_ec) > 0)
                    writing = true;
            }
            if (!writing)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Asserted only after kill and waitpid, so a failure here leaves no running child behind.
        ASSERT_TRUE(writing);
        // A normal exit means the conversion beat the signal, and the checks below would then say
        // nothing about an interrupted one.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the conversion ended before it was stopped";
        // The output's own name must be untouched: the earlier bytes are still there, or nothing
        // is. symlink_status makes even a dangling link count as present.
        if (earlier)
            EXPECT_EQ(kev::testing::read_bytes(dst), "the earlier JPEG");
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(dst)));

        // Runs over what the killed process left, and in the second round it also has to replace
        // the earlier output.
        auto r = run({"webp2jpg", src.string(), dst.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string jpeg = kev::testing::read_bytes(dst);
        // Guards the substr calls below: on an empty file size() - 2 would wrap round.
        ASSERT_GT(jpeg.size(), 4u);
        // FF D8 opens a JPEG and FF D9 closes it, so finding both shows that the file was written
        // to its end.
        EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
        EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
        // The killed run's temporary went with the next run.
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_FALSE(fileio::is_temporary_name(e.path().filename().native())) << e.path();
    }
}

}  // namespace
}  // namespace kev::cli::test
