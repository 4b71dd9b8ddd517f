/*
 * Takes an order away by renaming it, its parent folder or its album.info to a name alongside, so
 * the bytes survive and can be renamed back. take_order_away and put_order_back need the same
 * order path and the same OrderGone, and the path the first returns is the second's now_at.
 * expect_old_path_gone belongs between the two calls, since putting back fills the old path again.
 */
#include "support/order_gone.h"

namespace kev::testing {

namespace fs = std::filesystem;

namespace {

fs::path renamed_path(const fs::path& order) {
    return order.parent_path() / (order.filename().string() + " renamed");
}

// Where the deleted album.info waits to be put back: beside the order, not in it.
fs::path info_aside(const fs::path& order) {
    return order.parent_path() / (order.filename().string() + " album.info");
}

// For an order a/b/c the folder a/b becomes "a/b unplugged", so whatever lies beside c goes with
// it.
fs::path unplugged_path(const fs::path& order) {
    const fs::path holder = order.parent_path();
    return holder.parent_path() / (holder.filename().string() + " unplugged");
}

}  // namespace

std::string order_gone_name(const ::testing::TestParamInfo<OrderGone>& param) {
    switch (param.param) {
        case OrderGone::Renamed:
            return "Renamed";
        case OrderGone::Unplugged:
            return "Unplugged";
        case OrderGone::InfoRemoved:
            return "InfoRemoved";
    }
    return "";
}

fs::path take_order_away(const fs::path& order, OrderGone gone) {
    switch (gone) {
        case OrderGone::Renamed:
            fs::rename(order, renamed_path(order));
            return renamed_path(order);
        case OrderGone::Unplugged:
            fs::rename(order.parent_path(), unplugged_path(order));
            return unplugged_path(order) / order.filename();
        case OrderGone::InfoRemoved:
            fs::rename(order / "album.info", info_aside(order));
            return order;
    }
    return order;
}

void put_order_back(const fs::path& order, OrderGone gone, const fs::path& now_at) {
    switch (gone) {
        case OrderGone::Renamed:
            fs::rename(now_at, order);
            break;
        case OrderGone::Unplugged:
            fs::rename(now_at.parent_path(), order.parent_path());
            break;
        case OrderGone::InfoRemoved:
            // now_at is the order itself here, so the place of the file is worked out from order
            // again.
            fs::rename(info_aside(order), order / "album.info");
            break;
    }
}

// InfoRemoved checks nothing: the order folder stays at its path then.
void expect_old_path_gone(const fs::path& order, OrderGone gone) {
    if (gone == OrderGone::Renamed) {
        EXPECT_FALSE(fs::exists(order)) << "the order folder was made again";
    } else if (gone == OrderGone::Unplugged) {
        EXPECT_FALSE(fs::exists(order.parent_path())) << "the order's parent was made again";
    }
}

std::set<std::string> entries_below(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    // With ec no error throws: a missing dir gives an empty set, and a failure midway ends the
    // walk with what was gathered.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path().lexically_relative(dir).generic_string());
    return out;
}

}  // namespace kev::testing
