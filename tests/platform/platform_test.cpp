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
    EXPECT_EQ(base_dir_for(std::nullopt), fs::path());
    EXPECT_EQ(base_dir_for(fs::path("/")), fs::path("."));
    EXPECT_EQ(base_dir_for(fs::path("kevrolin-client")), fs::path("."));
    auto exe = kev::platform::executable_path();
    ASSERT_TRUE(exe.has_value());
    EXPECT_EQ(exe->filename(), "test_platform");
    EXPECT_EQ(kev::platform::base_dir(), exe->parent_path());
}

class Protect : public ::testing::Test {
  protected:
    void SetUp() override { setenv("KEVROLIN_KEY_DIR", key_dir.c_str(), 1); }
    void TearDown() override { unsetenv("KEVROLIN_KEY_DIR"); }
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
    kev::testing::TempDir temp{"kev-protect"};
    fs::path root = temp.path();
    fs::path key_dir = root / "cfg" / "kevrolin-client";
};

TEST_F(Protect, RoundTripWithPrivateKeyFile) {
    const std::string secret = "пароль-123\0x";
    auto sealed = kev::platform::protect(secret);
    ASSERT_TRUE(sealed.ok()) << sealed.error().full();
    EXPECT_EQ(sealed->substr(0, 3), "KP1");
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
    for (std::size_t i : {0ul, 3ul, 15ul, sealed->size() - 1}) {
        std::string bad = *sealed;
        bad[i] ^= 0x01;
        EXPECT_FALSE(kev::platform::unprotect(bad).ok()) << i;
    }
    EXPECT_FALSE(kev::platform::unprotect("").ok());
    EXPECT_FALSE(kev::platform::unprotect("token").ok());
    EXPECT_FALSE(kev::platform::unprotect(sealed->substr(0, 30)).ok());

    // Another user's key (here: a new key) cannot open it.
    fs::remove(key_dir / "protect.key");
    EXPECT_FALSE(kev::platform::unprotect(*sealed).ok());
}

TEST_F(Protect, RefusesKeyOthersCanRead) {
    ASSERT_TRUE(kev::platform::protect("x").ok());
    chmod((key_dir / "protect.key").c_str(), 0644);
    EXPECT_FALSE(kev::platform::protect("x").ok());
    chmod((key_dir / "protect.key").c_str(), 0600);
    EXPECT_TRUE(kev::platform::protect("x").ok());

    // A key file of the wrong size is damaged, not silently replaced.
    { std::ofstream(key_dir / "protect.key", std::ios::trunc) << "short"; }
    EXPECT_FALSE(kev::platform::protect("x").ok());
}

TEST_F(Protect, KeyFolderFromEnvironment) {
    unsetenv("KEVROLIN_KEY_DIR");
    setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
    EXPECT_EQ(kev::platform::protect_key_path(), root / "xdg" / "kevrolin-client" / "protect.key");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", (root / "home").c_str(), 1);
    EXPECT_EQ(kev::platform::protect_key_path(),
              root / "home" / ".config" / "kevrolin-client" / "protect.key");
}

}  // namespace
