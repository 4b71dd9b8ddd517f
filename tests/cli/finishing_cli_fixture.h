// The command-line finishing tests' fixture: the real program against the stand-in, an order
// made active, and a home folder of the test's own for Scribus.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/cli_fixture.h"

namespace kev::cli::test {

namespace fs = std::filesystem;

inline void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

class CliFinishing : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        // Scribus keeps its preferences below HOME: one home per test.
        fs::create_directories(base_ / "home");
        ::setenv("HOME", (base_ / "home").c_str(), 1);
        order_ = make_order(21, "order");
        set_setting("active_dir", order_.string());
    }
    fs::path order_;
};

}  // namespace kev::cli::test
