// A fresh folder per test, and a private key folder for the data protection.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace kev::testing {

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kev-api-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        setenv("KEVROLIN_KEY_DIR", (dir / "keys").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KEVROLIN_KEY_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

}  // namespace kev::testing
