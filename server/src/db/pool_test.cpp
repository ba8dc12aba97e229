#include "server/src/db/pool.h"

#include <gtest/gtest.h>

#include <future>

namespace quelma::server {
namespace {

// Work that never touches its connection needs no database.
TEST(DbPool, BoundedPostsRefuseWorkPastTheLimit) {
  DbPool pool("host=/nonexistent dbname=none", 1);
  pool.start();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  ASSERT_TRUE(pool.tryPost(
      [&, released](PgConnection&) {
        started.set_value();
        released.wait();
      },
      2));
  started.get_future().wait();
  int ran = 0;
  EXPECT_TRUE(pool.tryPost([&](PgConnection&) { ++ran; }, 2));
  EXPECT_TRUE(pool.tryPost([&](PgConnection&) { ++ran; }, 2));
  EXPECT_FALSE(pool.tryPost([&](PgConnection&) { ++ran; }, 2));
  release.set_value();
  pool.stop();
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace quelma::server
