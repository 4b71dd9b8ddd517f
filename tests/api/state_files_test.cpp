/*
 * Checks how the settings in setup.dat and the session token in token.dat survive writing,
 * reading, damage and concurrent writers. Text goes through scramble_json_text to become gzip
 * bytes XORed with a repeating key, and unscramble_to_text reverses both steps. The tests write
 * with settings_set or write_token_file, or plant raw bytes, then compare what the readers return
 * with what lies on disk. State is shared through the folder made for each test, including
 * keys/protect.key, so the order of chmod, write and read calls matters.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "api/state_files.h"
#include "temp_dir.h"
#include "util/file_io.h"
#include "util/gzip.h"

namespace {

using namespace kev::api;
namespace fs = std::filesystem;

class StateFiles : public kev::testing::TempDirTest {
  protected:
    // A file that cannot be read comes back as an empty string, so a comparison with expected
    // content fails instead of throwing.
    std::string bytes(const std::string& name) {
        return kev::fileio::read_file(dir / name).value_or("");
    }
    // Undoes the scrambling but not the protection of single values, so a password or token still
    // appears here in its protected form. Failure at either step gives an empty string.
    std::string plain_text(const std::string& name) {
        return unscramble_to_text(bytes(name)).value_or("");
    }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // bytes are written out before the next call reads them.
    void put(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
};

TEST_F(StateFiles, ScrambledLayoutXorsByOffsetModulo20) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += std::to_string(i * 7919 % 1000) + ",";
    const std::string file = scramble_json_text(text);
    const std::string gz = kev::gzip::compress(text).value();
    ASSERT_EQ(file.size(), gz.size());
    ASSERT_GT(file.size(), 40u);
    // Starts at 20 because the first 20 bytes would be compared with themselves. Byte 41, for
    // example, must have the same XOR difference as byte 1.
    for (std::size_t i = 20; i < file.size(); ++i) {
        EXPECT_EQ(file[i] ^ gz[i], file[i % 20] ^ gz[i % 20]) << i;
    }
    // The 20 key bytes are not all the same, so the offset really matters.
    std::set<char> key;
    for (std::size_t i = 0; i < 20; ++i)
        key.insert(static_cast<char>(file[i] ^ gz[i]));
    EXPECT_GT(key.size(), 10u);
    EXPECT_EQ(unscramble_to_text(file).value_or(""), text);
    // Plain gzip data without the XOR step must be refused, and so must a file cut to one byte.
    EXPECT_FALSE(unscramble_to_text(gz).ok());
    EXPECT_FALSE(unscramble_to_text(file.substr(0, 1)).ok());
}

TEST_F(StateFiles, SettingsKeepOtherKeysInSortedOrder) {
    settings_set(dir, "QuorLogin", "studio");
    settings_set(dir, "active_dir", "/orders/Школа 5");
    // Keys are sorted by byte value, so the capital Q comes before the small a. The Cyrillic path
    // is stored as UTF-8, not as escapes.
    EXPECT_EQ(plain_text("setup.dat"), R"({"QuorLogin":"studio","active_dir":"/orders/Школа 5"})");
    EXPECT_EQ(settings_get(dir, "QuorLogin"), "studio");
    EXPECT_EQ(settings_get(dir, "active_dir"), "/orders/Школа 5");
    EXPECT_EQ(settings_get(dir, "cat_sotr_path"), std::nullopt);
    settings_set(dir, "QuorLogin", "other");
    EXPECT_EQ(settings_get(dir, "QuorLogin"), "other");
    auto map = read_setup_dat(dir / "setup.dat");
    ASSERT_TRUE(map.ok());
    // Setting QuorLogin twice replaces its value, so two keys remain, not three.
    EXPECT_EQ(map->size(), 2u);
}

TEST_F(StateFiles, NonTextValuesAreAbsentAndReplaced) {
    // The number and the object read as absent. Setting "a" replaces the 5, while the untouched
    // object "b" must come through the rewrite unchanged.
    put("setup.dat", scramble_json_text(R"({"a":5,"b":{"x":1},"c":"t"})"));
    EXPECT_EQ(settings_get(dir, "a"), std::nullopt);
    EXPECT_EQ(settings_get(dir, "b"), std::nullopt);
    settings_set(dir, "a", "text");
    EXPECT_EQ(plain_text("setup.dat"), R"({"a":"text","b":{"x":1},"c":"t"})");
}

TEST_F(StateFiles, ReadErrors) {
    auto missing = read_setup_dat(dir / "setup.dat");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().top(), "файл не найден");
    // Covers an empty file, bytes that do not unscramble, and correctly scrambled text that is an
    // array, has trailing characters or ends early. A reader must reject them all, while
    // settings_get turns the failure into an absent value.
    for (const std::string& bad :
         {std::string(), std::string("garbage"), scramble_json_text("[1,2]"),
          scramble_json_text("{\"a\":1} x"), scramble_json_text("{\"a\":")}) {
        put("setup.dat", bad);
        EXPECT_FALSE(read_setup_dat(dir / "setup.dat").ok());
        EXPECT_EQ(settings_get(dir, "a"), std::nullopt);
    }
}

// A setup.dat that is there but gives nothing is named for what became of it, and for what it
// costs; a missing one, or one that reads, is no fault.
TEST_F(StateFiles, ASetupThatDoesNotReadIsNamedWithWhatItCosts) {
    EXPECT_EQ(setup_dat_fault(dir), std::nullopt);
    const std::string whole = scramble_json_text(R"({"active_dir":"/orders/5А","QuorLogin":"s"})");
    const struct {
        std::string bytes;
        const char* damage;
    } cases[] = {
        {"", "файл пуст"},
        {whole.substr(0, whole.size() / 2), "файл обрезан: запись в него прервалась"},
        {"\x93\x11\xfe\x02random bytes\x7f", "в нём не данные программы"},
        {R"({"active_dir":"/orders/5А"})",
         "в нём открытый текст JSON, а программа хранит этот файл в своём виде и сама его пишет "
         "— вручную его не правят"},
        {scramble_json_text("[1,2]"), "в нём не данные программы"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        put("setup.dat", c.bytes);
        EXPECT_EQ(setup_dat_fault(dir), "файл настроек окна " + (dir / "setup.dat").string() +
                                            " не читается (" + c.damage +
                                            "): сохранённый в нём активный заказ потерян");
        // The last case must not leave a file behind, or the folder of the same name below could
        // not be created.
        fs::remove(dir / "setup.dat");
    }
    fs::create_directory(dir / "setup.dat");
    EXPECT_EQ(setup_dat_fault(dir), "файл настроек окна " + (dir / "setup.dat").string() +
                                        " не читается (на месте файла папка): сохранённый в нём "
                                        "активный заказ потерян");
    fs::remove(dir / "setup.dat");
    put("setup.dat", whole);
    EXPECT_EQ(setup_dat_fault(dir), std::nullopt);
}

TEST_F(StateFiles, CorruptSetupIsKeptAsideBeforeStartingFresh) {
    // Content that was read but makes no sense is copied or moved to setup.dat.bad byte for byte,
    // and the new file starts with just the key being set.
    put("setup.dat", "not a scrambled file");
    settings_set(dir, "active_dir", "/o");
    EXPECT_EQ(bytes("setup.dat.bad"), "not a scrambled file");
    EXPECT_EQ(plain_text("setup.dat"), R"({"active_dir":"/o"})");
}

TEST_F(StateFiles, UnreadableSetupIsNotOverwritten) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    settings_set(dir, "QuorLogin", "studio");
    // Write permission without read permission: the old content cannot be merged, so the set must
    // give up. Such a file is not treated as corrupt, hence no setup.dat.bad.
    chmod((dir / "setup.dat").c_str(), 0200);
    settings_set(dir, "active_dir", "/o");
    chmod((dir / "setup.dat").c_str(), 0600);
    EXPECT_EQ(settings_get(dir, "QuorLogin"), "studio");
    EXPECT_FALSE(fs::exists(dir / "setup.dat.bad"));
}

TEST_F(StateFiles, SetupThatCannotBeOpenedAsAFileIsLeftAlone) {
    fs::create_directory(dir / "setup.dat");
    settings_set(dir, "active_dir", "/o");
    EXPECT_TRUE(fs::is_directory(dir / "setup.dat"));
    EXPECT_FALSE(fs::exists(dir / "setup.dat.bad"));
}

TEST_F(StateFiles, OverlappingSetsLoseNoChange) {
    // Each set rewrites the whole file, so two unguarded sets could each start from the same old
    // content and one key would vanish. The 8 threads write 5 distinct keys each, and all 40 must
    // be there.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 5; ++i) {
                settings_set(dir, "k" + std::to_string(t) + "_" + std::to_string(i), "v");
            }
        });
    }
    for (auto& th : threads)
        th.join();
    auto map = read_setup_dat(dir / "setup.dat");
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(map->size(), 40u);
}

// Two processes of the program once kept only about half of each other's keys.
TEST_F(StateFiles, SetsFromTwoProcessesLoseNoChange) {
    constexpr int kEach = 60;
    auto set_keys = [this](const std::string& prefix) {
        for (int i = 0; i < kEach; ++i)
            settings_set(dir, prefix + std::to_string(i), "v");
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit so that it does not go on with the rest of the test or run
    // the fixture's cleanup, which would delete the folder the parent still uses.
    if (child == 0) {
        set_keys("child");
        ::_exit(0);
    }
    set_keys("parent");
    int status = 0;
    // Both sets of 60 keys are complete only after the child has ended, so the wait must come
    // before the count of 120.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto map = read_setup_dat(dir / "setup.dat");
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(map->size(), 2u * kEach);
}

TEST_F(StateFiles, PasswordIsStoredProtected) {
    const std::string password = "Секрет-пароль-42";
    settings_set(dir, "QuorPass", password);
    EXPECT_EQ(settings_get(dir, "QuorPass"), password);
    const std::string text = plain_text("setup.dat");
    EXPECT_EQ(text.find(password), std::string::npos);
    EXPECT_EQ(bytes("setup.dat").find(password), std::string::npos);
    // The key name stays readable and the value is still a JSON string; just its content is
    // protected.
    EXPECT_EQ(text.rfind("{\"QuorPass\":\"", 0), 0u) << text;

    // A value that cannot be unprotected (here: another user's key) is absent.
    fs::remove(dir / "keys" / "protect.key");
    EXPECT_EQ(settings_get(dir, "QuorPass"), std::nullopt);
    // A stored plain value is not taken for a password either.
    put("setup.dat", scramble_json_text(R"({"QuorPass":"plain"})"));
    EXPECT_EQ(settings_get(dir, "QuorPass"), std::nullopt);
}

TEST_F(StateFiles, PasswordIsDroppedWhenProtectionIsUnavailable) {
    settings_set(dir, "QuorPass", "old");
    settings_set(dir, "QuorLogin", "studio");
    // A key file open to others makes protection unavailable. The new password must not be stored
    // in plain form, and the old one goes too, so no outdated password remains. Both sets above
    // run first so that the key file exists.
    chmod((dir / "keys" / "protect.key").c_str(), 0644);
    settings_set(dir, "QuorPass", "new-secret");
    const std::string text = plain_text("setup.dat");
    EXPECT_EQ(text, R"({"QuorLogin":"studio"})");
}

TEST_F(StateFiles, TokenFileRoundTripAndShape) {
    ASSERT_TRUE(write_token_file(dir / "token.dat", "tok-XYZ-123").ok());
    EXPECT_EQ(read_token_file(dir / "token.dat").value_or(""), "tok-XYZ-123");
    const std::string text = plain_text("token.dat");
    EXPECT_EQ(text.find("tok-XYZ-123"), std::string::npos);
    EXPECT_EQ(text.rfind("{\"token\":\"", 0), 0u) << text;

    // Rejected shapes are a missing token, a non-text token, a repeated key, an array, and a text
    // value that was not protected.
    for (const char* bad : {R"({})", R"({"token":5})", R"({"token":"a","token":"b"})", R"([])",
                            R"({"token":"not-protected"})"}) {
        put("token.dat", scramble_json_text(bad));
        EXPECT_FALSE(read_token_file(dir / "token.dat").ok()) << bad;
    }
    EXPECT_FALSE(read_token_file(dir / "none.dat").ok());
}

TEST_F(StateFiles, TokenIsNotWrittenWithoutProtection) {
    ASSERT_TRUE(write_token_file(dir / "token.dat", "first").ok());
    // Unlike the password, a token that cannot be protected is reported as an error and the
    // earlier file stays. The mode goes back to 0600 before the read because unprotecting needs
    // the key as well.
    chmod((dir / "keys" / "protect.key").c_str(), 0640);
    EXPECT_FALSE(write_token_file(dir / "token.dat", "second").ok());
    chmod((dir / "keys" / "protect.key").c_str(), 0600);
    EXPECT_EQ(read_token_file(dir / "token.dat").value_or(""), "first");
}

}  // namespace
