#include "server/src/http/server.h"

#include <gtest/gtest.h>

namespace quelma::server {
namespace {

TEST(ConnectionGroup, Ipv6CountsPerSlash64AndIpv4PerAddress) {
  struct Case {
    const char* address;
    const char* group;
  };
  const Case cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"::ffff:203.0.113.7", "203.0.113.7"},  // IPv4 through a dual-stack socket
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connectionGroup(boost::asio::ip::make_address(c.address)), c.group) << c.address;
  }
}

}  // namespace
}  // namespace quelma::server
