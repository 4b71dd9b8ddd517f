// The active order's folder renamed, or its album.info deleted, between two steps of one
// command-line session: every step that works in the order folder refuses, names the move,
// sends nothing to the service and makes nothing at the old path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "cli/cli_fixture.h"
#include "ops/engine/order_folder.h"
#include "ops/registry/operations.h"

namespace kev::cli::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> paths_below(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

class CliOrderMoved : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        sign_in();
        order_ = make_order(4101, "4101 11А выпуск 2027");
        set_setting("active_dir", order_.string());
        fs::create_directories(base_ / "catalog");
        set_setting("cat_sotr_path", (base_ / "catalog").string());
    }
    std::size_t requests() const {
        return svc_.site.requests().size() + svc_.primary.requests().size() +
               svc_.reserve.requests().size();
    }
    fs::path order_;
};

TEST_F(CliOrderMoved, EveryStepOfTheOrderFolderRefusesOnceTheFolderMoved) {
    // The first step finds the folder where the window left it and reaches its operation.
    auto first = run({"op", "prepareprint"});
    EXPECT_EQ(first.err,
              "ОШИБКА: Нет mount.json в album\\fiolist — сначала выполните «Выбранные "
              "фотографии».\n");

    const fs::path renamed = base_ / "4101 11А выпуск 2027 (переименован)";
    struct Case {
        const char* label;
        std::function<void()> change;
        fs::path left;  // what the steps must leave as it is
    };
    const Case cases[] = {
        {"renamed", [&] { fs::rename(order_, renamed); }, renamed},
        {"album.info deleted",
         [&] {
             fs::rename(renamed, order_);
             fs::remove(order_ / "album.info");
         },
         order_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.change();
        const auto expected = ops::order_folder_moved_text(order_);
        ASSERT_TRUE(expected.has_value());
        const auto left = paths_below(c.left);
        svc_.site.clear_requests();
        svc_.primary.clear_requests();
        svc_.reserve.clear_requests();
        int steps = 0;
        for (const std::string& word : ops::operations().cli_words()) {
            SCOPED_TRACE(word);
            ASSERT_TRUE(ops::operations().find(word)->in_order_folder);
            const auto r = run({"op", word});
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, "ОШИБКА: " + *expected + "\n");
            EXPECT_NE(r.err.find("переименован или перемещён"), std::string::npos);
            EXPECT_EQ(fs::exists(order_), c.left == order_);
            ++steps;
        }
        EXPECT_EQ(steps, 12);
        EXPECT_EQ(requests(), 0u);
        EXPECT_EQ(paths_below(c.left), left);
        EXPECT_FALSE(fs::exists(order_ / "album.info"));
    }
}

}  // namespace
}  // namespace kev::cli::test
