// An order taken away while a step runs, each way a studio does it: the folder renamed, the
// disk or share it lies on unplugged (its parent folder gone), or its album.info deleted; and
// what the step must not leave behind.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kev::testing {

enum class OrderGone { Renamed, Unplugged, InfoRemoved };

// Every way, for a table of cases or a test's parameters.
inline constexpr OrderGone EVERY_WAY_OF_GOING[] = {OrderGone::Renamed, OrderGone::Unplugged,
                                                   OrderGone::InfoRemoved};
std::string order_gone_name(const ::testing::TestParamInfo<OrderGone>& param);

// Takes the order folder away as `gone` says (unplugged: the folder that holds it goes);
// gives where its files are to be found afterwards.
std::filesystem::path take_order_away(const std::filesystem::path& order, OrderGone gone);
// Back as it was, from where take_order_away left it.
void put_order_back(const std::filesystem::path& order, OrderGone gone,
                    const std::filesystem::path& now_at);
// The order folder, or the folder above it, is not made again at its old path.
void expect_old_path_gone(const std::filesystem::path& order, OrderGone gone);

// Every entry below dir, folders included, so that a folder made again shows too.
std::set<std::string> entries_below(const std::filesystem::path& dir);

}  // namespace kev::testing
