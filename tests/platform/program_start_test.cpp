// What an outside program is started from and under: the program found in the search path
// before its run, and a UTF-8 locale that exists here whatever the environment names.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/child_locale.h"
#include "platform/child_process.h"
#include "platform/program_path.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kev::platform {
namespace {

namespace fs = std::filesystem;

void program_file(const fs::path& file, fs::perms perms) {
    kev::testing::put(file, "#!/bin/sh\necho ran\n");
    fs::permissions(file, perms);
}

TEST(FindProgram, TakesTheFirstRunnableFileOfTheSearchPath) {
    kev::testing::TempDir dir;
    const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
    fs::create_directories(a / "tool");               // a folder of that name
    program_file(b / "tool", fs::perms::owner_read);  // not runnable
    program_file(c / "tool", fs::perms::owner_read | fs::perms::owner_exec);
    program_file(c / "locked", fs::perms::owner_read);
    kev::testing::ScopedEnv env;

    struct Case {
        std::string path;
        std::string program;
        std::optional<fs::path> found;
        int error;
    };
    const std::vector<Case> cases = {
        {a.string() + ":" + b.string() + ":" + c.string(), "tool", c / "tool", 0},
        {a.string() + ":" + b.string(), "tool", std::nullopt, EACCES},
        {c.string(), "locked", std::nullopt, EACCES},
        {c.string(), "missing", std::nullopt, ENOENT},
        {"", "tool", std::nullopt, ENOENT},
        // A name with a folder part is taken as it is, whatever PATH holds.
        {a.string(), (c / "tool").string(), c / "tool", 0},
        {c.string(), (b / "tool").string(), std::nullopt, EACCES},
    };
    for (const auto& k : cases) {
        env.set("PATH", k.path);
        const auto found = find_program(k.program);
        if (k.found) {
            ASSERT_TRUE(found) << k.path << " " << k.program << ": " << found.error().message();
            EXPECT_EQ(*found, *k.found) << k.path << " " << k.program;
        } else {
            ASSERT_FALSE(found) << k.path << " " << k.program << ": " << *found;
            EXPECT_EQ(found.error().value(), k.error) << k.path << " " << k.program;
        }
    }
}

TEST(FindProgram, AnEmptyEntryIsTheWorkingFolderGivenBackAbsolute) {
    kev::testing::TempDir dir;
    program_file(dir.path() / "tool", fs::perms::owner_all);
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    kev::testing::ScopedEnv env;
    env.set("PATH", "/nonexistent-kev:");
    const auto found = find_program("tool");
    fs::current_path(before);
    ASSERT_TRUE(found) << found.error().message();
    // A child started in another working folder still reaches it.
    EXPECT_EQ(*found, fs::canonical(dir.path()) / "tool");
}

TEST(Utf8LocaleEnv, SetsAnInstalledUtf8LocaleOnlyWhenTheEnvironmentHasNone) {
    ASSERT_TRUE(loads_as_utf8("C.UTF-8")) << "this machine has no C.UTF-8";
    const std::string missing = kev::testing::uninstalled_locale();
    using Setting = std::optional<std::string>;
    struct Case {
        const char* name;
        Setting lc_all, lc_ctype, lc_time, lang;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"installed UTF-8 LANG", {}, {}, {}, "C.UTF-8", false},
        {"installed UTF-8 LC_ALL over a missing LANG", "C.UTF-8", {}, {}, missing, false},
        {"missing LANG", {}, {}, {}, missing, true},
        {"missing LC_ALL over an installed LANG", missing, {}, {}, "C.UTF-8", true},
        // One category that cannot load makes the child's whole locale fall back to C.
        {"missing LC_TIME beside an installed LANG", {}, {}, missing, "C.UTF-8", true},
        {"installed locale that is not UTF-8", {}, "C", {}, "C.UTF-8", true},
        {"nothing set", {}, {}, {}, {}, true},
    };
    for (const auto& c : cases) {
        kev::testing::ScopedEnv env;
        env.set("LC_ALL", c.lc_all);
        env.set("LC_CTYPE", c.lc_ctype);
        env.set("LC_TIME", c.lc_time);
        env.set("LANG", c.lang);
        const auto settings = utf8_locale_env();
        if (!c.changed) {
            EXPECT_TRUE(settings.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(settings.size(), 1u) << c.name;
        EXPECT_EQ(settings[0].first, "LC_ALL") << c.name;
        EXPECT_TRUE(loads_as_utf8(settings[0].second)) << c.name << ": " << settings[0].second;

        // The child sees a UTF-8 character set with what was added.
        ChildCommand probe{"locale", {"charmap"}, {}, settings, {}};
        const auto run = run_child(probe);
        ASSERT_TRUE(run) << c.name;
        EXPECT_EQ(run->out, "UTF-8\n") << c.name << ": " << run->err;
    }
}

}  // namespace
}  // namespace kev::platform
