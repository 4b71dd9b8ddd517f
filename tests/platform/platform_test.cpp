/*
 * Checks how the program finds its own folder and how it seals short secrets with a key file of
 * the user. The Protect fixture points KEVROLIN_KEY_DIR at a folder that does not exist yet; the
 * first protect() creates the folder and the key, and unprotect() needs that same key to open the
 * result. Later tests damage the sealed text, the key's mode or the key itself and expect a
 * refusal.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/protect.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(BaseDir, FromExecutablePath) {
    using kev::platform::base_dir_for;
    EXPECT_EQ(base_dir_for(fs::path("/opt/kev/kevrolin-client")), fs::path("/opt/kev"));
    // An unknown executable path gives an empty folder, while a path without a usable parent gives
    // ".", so callers can tell the two apart.
    EXPECT_EQ(base_dir_for(std::nullopt), fs::path());
    EXPECT_EQ(base_dir_for(fs::path("/")), fs::path("."));
    EXPECT_EQ(base_dir_for(fs::path("kevrolin-client")), fs::path("."));
    auto exe = kev::platform::executable_path();
    ASSERT_TRUE(exe.has_value());
    // This is the name of the test binary, so renaming its build target breaks the check.
    EXPECT_EQ(exe->filename(), "test_platform");
    EXPECT_EQ(kev::platform::base_dir(), exe->parent_path());
}

class Protect : public ::testing::Test {
  protected:
    // The environment belongs to the whole process, so the override is set anew for each test and
    // dropped after it.
    void SetUp() override { setenv("KEVROLIN_KEY_DIR", key_dir.c_str(), 1); }
    void TearDown() override { unsetenv("KEVROLIN_KEY_DIR"); }
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        // A file that is missing gives 0, which matches none of the expected modes; the file type
        // bits are masked off.
        return stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
    kev::testing::TempDir temp{"kev-protect"};
    fs::path root = temp.path();
    // Built from root, which is built from temp, so the three must keep this order. Only the path
    // is made here, not the folder.
    fs::path key_dir = root / "cfg" / "kevrolin-client";
};

TEST_F(Protect, RoundTripWithPrivateKeyFile) {
    const std::string secret = "пароль-123\0x";
    auto sealed = kev::platform::protect(secret);
    ASSERT_TRUE(sealed.ok()) << sealed.error().full();
    EXPECT_EQ(sealed->substr(0, 3), "KP1");
    // Sealing adds a fixed 31 bytes to the text, three of them the "KP1" prefix.
    EXPECT_EQ(sealed->size(), 3 + 12 + secret.size() + 16);
    EXPECT_EQ(sealed->find(secret), std::string::npos);
    EXPECT_EQ(kev::platform::unprotect(*sealed).value_or("?"), secret);
    // A fresh nonce each time.
    EXPECT_NE(*sealed, kev::platform::protect(secret).value_or(""));

    EXPECT_EQ(mode_of(key_dir), 0700u);
    EXPECT_EQ(mode_of(key_dir / "protect.key"), 0600u);
    EXPECT_EQ(fs::file_size(key_dir / "protect.key"), 32u);
}

TEST_F(Protect, TamperedOrForeignFormsFail) {
    auto sealed = kev::platform::protect("token");
    ASSERT_TRUE(sealed.ok());
    // One bit is flipped in the prefix, in the first byte after it, in the byte at 3 + 12 = 15 and
    // in the last byte, so a change in any of these parts must be noticed.
    for (std::size_t i : {0ul, 3ul, 15ul, sealed->size() - 1}) {
        std::string bad = *sealed;
        bad[i] ^= 0x01;
        EXPECT_FALSE(kev::platform::unprotect(bad).ok()) << i;
    }
    EXPECT_FALSE(kev::platform::unprotect("").ok());
    EXPECT_FALSE(kev::platform::unprotect("token").ok());
    // "token" seals to 3 + 12 + 5 + 16 = 36 bytes; 30 is less than even an empty text needs, which
    // is 31.
    EXPECT_FALSE(kev::platform::unprotect(sealed->substr(0, 30)).ok());

    // Another user's key (here: a new key) cannot open it.
    fs::remove(key_dir / "protect.key");
    EXPECT_FALSE(kev::platform::unprotect(*sealed).ok());
}

// A key others may read is refused by every call with its mode and the fix, in the words of
// the kevrolin.json refusal; made private again, the same key opens what it sealed.
TEST_F(Protect, RefusesKeyOthersCanRead) {
    const auto sealed = kev::platform::protect("x");
    ASSERT_TRUE(sealed.ok());
    const std::string key = (key_dir / "protect.key").string();
    // Reading by group and others, by group alone and by others alone, then group writing as well:
    // either class of reader is enough for a refusal.
    const std::pair<::mode_t, const char*> modes[] = {
        {0644, "0644"}, {0640, "0640"}, {0604, "0604"}, {0660, "0660"}};
    for (const auto& [mode, shown] : modes) {
        SCOPED_TRACE(shown);
        ASSERT_EQ(chmod(key.c_str(), mode), 0);
        const std::string refusal =
            "защита данных пользователя недоступна: " + key +
            " доступен другим пользователям компьютера (права " + shown +
            "): этим ключом защищены токен сессии и сохранённый пароль — дайте файлу права 0600 "
            "(chmod 600 " +
            key + ")";
        EXPECT_EQ(kev::platform::protect("x").error().full(), refusal);
        EXPECT_EQ(kev::platform::unprotect(*sealed).error().full(), refusal);
        // This check needs no data to seal or open, yet must report the same refusal.
        EXPECT_EQ(kev::platform::check_protection().error().full(), refusal);
    }
    chmod(key.c_str(), 0600);
    EXPECT_TRUE(kev::platform::protect("x").ok());
    EXPECT_TRUE(kev::platform::check_protection().ok());
    EXPECT_EQ(kev::platform::unprotect(*sealed).value_or("?"), "x");

    // A key file of the wrong size is damaged, not silently replaced.
    { std::ofstream(key_dir / "protect.key", std::ios::trunc) << "short"; }
    EXPECT_FALSE(kev::platform::protect("x").ok());
}

TEST_F(Protect, KeyFolderFromEnvironment) {
    // Without the override the folder comes from XDG_CONFIG_HOME, or from .config under HOME when
    // that is unset too. Both get "kevrolin-client" appended, whereas the override is used as it
    // stands.
    unsetenv("KEVROLIN_KEY_DIR");
    setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
    EXPECT_EQ(kev::platform::protect_key_path(), root / "xdg" / "kevrolin-client" / "protect.key");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", (root / "home").c_str(), 1);
    EXPECT_EQ(kev::platform::protect_key_path(),
              root / "home" / ".config" / "kevrolin-client" / "protect.key");
}

}  // namespace
