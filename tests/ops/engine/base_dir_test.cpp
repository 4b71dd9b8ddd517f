// The process-wide base folder cell.
#include <gtest/gtest.h>

#include "ops/engine/base_dir.h"

namespace kev::ops {
namespace {

TEST(BaseDir, IsSetOnce) {
    BaseDirCell cell;
    EXPECT_FALSE(cell.get().has_value());
    EXPECT_TRUE(cell.set("/a"));
    EXPECT_FALSE(cell.set("/b"));
    EXPECT_EQ(cell.get(), std::filesystem::path("/a"));
}

}  // namespace
}  // namespace kev::ops
