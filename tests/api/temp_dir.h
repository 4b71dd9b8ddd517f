// A fresh folder per test, and a private key folder for the data protection.
#pragma once

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kev::testing {

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("KEVROLIN_KEY_DIR", (dir / "keys").c_str(), 1); }
    void TearDown() override { unsetenv("KEVROLIN_KEY_DIR"); }
    TempDir temp{"kev-api"};
    std::filesystem::path dir = temp.path();
};

}  // namespace kev::testing
