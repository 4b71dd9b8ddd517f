// Runs the real kevrolin-client from a base folder of its own against in-process stand-in
// services.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/records.h"
#include "standin/standin.h"
#include "support/temp_dir.h"

namespace kev::cli::test {

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The argument vector posix_spawn takes: exe, then args, then a null pointer. The pointers
// lead into `text`, so the object must outlive the spawn.
struct SpawnArgs {
    SpawnArgs(const std::filesystem::path& exe, const std::vector<std::string>& args);
    SpawnArgs(const SpawnArgs&) = delete;
    SpawnArgs& operator=(const SpawnArgs&) = delete;
    char* const* data() { return pointers.data(); }

    std::vector<std::string> text;
    std::vector<char*> pointers;
};

// Runs exe with args; stdin_text is fed to standard input, then it is closed.
ProcessResult run_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                          const std::string& stdin_text = {},
                          const std::filesystem::path& cwd = {});

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override;

    ProcessResult run(const std::vector<std::string>& args, const std::string& stdin_text = {});
    ProcessResult run_in(const std::filesystem::path& cwd, const std::vector<std::string>& args);

    // Signs in through the program itself, so token.dat is the real thing.
    void sign_in();
    // What the desktop would have saved.
    void set_setting(const std::string& key, const std::string& value);
    // An order folder under the base folder with its album.info.
    std::filesystem::path make_order(std::uint64_t id, const std::string& name);

    kev::testing::TempDir temp_{"kev-cli"};
    std::filesystem::path base_ = temp_.path();
    std::filesystem::path exe_;
    standin::ServiceStandin svc_;
};

std::string help_error();

}  // namespace kev::cli::test
