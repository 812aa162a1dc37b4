#include "provision/ipv4.h"

#include <gtest/gtest.h>

#include "fatal_message_test.h"
#include "sys/fatal_error.h"

namespace korvel {
namespace {

TEST(ValidateStaticIPv4Test, AcceptsLANHostAddresses) {
  for (std::string ip :
       {"192.168.86.20", "192.168.86.1", "192.168.86.254", " 192.168.86.20\n", "\t192.168.86.2\r\n",
        "\302\240192.168.86.9", "::ffff:192.168.86.20", "::FFFF:c0a8:5614",
        "0:0:0:0:0:ffff:192.168.86.20", "0000:0:0::ffff:C0A8:56fe", "::ffff:192.168.86.1"}) {
    SCOPED_TRACE(testing::PrintToString(ip));
    EXPECT_NO_THROW(validateStaticIPv4(ip));
  }
}

TEST(ValidateStaticIPv4Test, RefusesWithTheFirstFailingCheck) {
  const std::string kSyntax = "invalid IP address: ";
  const std::string kNotV4 = "invalid IPv4 address: ";
  const std::string kOutside = "IP must be within 192.168.86.0/24: ";
  const std::string kEdge = "IP cannot be network or broadcast address: ";
  struct Case {
    std::string ip, prefix;
  } cases[] = {
      {"", kSyntax},
      {"   ", kSyntax},
      {"192.168.086.20", kSyntax},
      {"192.168.86.020", kSyntax},
      {"192.168.86.00", kSyntax},
      {"192.168.86.256", kSyntax},
      {"192.168.86", kSyntax},
      {"192.168.86.20.1", kSyntax},
      {"192.168.86.20/24", kSyntax},
      {"192.168.86.20:22", kSyntax},
      {"+192.168.86.20", kSyntax},
      {"192.168.86. 20", kSyntax},
      {"192..86.20", kSyntax},
      {"1921.68.86.20", kSyntax},
      {"fe80::1%br0", kSyntax},
      {"::ffff:192.168.86.20%1", kSyntax},
      {":::1", kSyntax},
      {"1::2::3", kSyntax},
      {"12345::1", kSyntax},
      {"::ffff:192.168.086.20", kSyntax},
      {"1:2:3:4:5:6:7:8:9", kSyntax},
      {"1:2:3:4:5:6:7", kSyntax},
      {"1:2:3:4:5:6:7:8::", kSyntax},
      {"192.168.86.20::", kSyntax},
      {":1:2:3:4:5:6:7", kSyntax},
      {"g::1", kSyntax},
      {"fe80::1", kNotV4},
      {"::192.168.86.20", kNotV4},
      {"::", kNotV4},
      {"::fffe:192.168.86.20", kNotV4},
      {"1::ffff:192.168.86.20", kNotV4},
      {"64:ff9b::192.168.86.20", kNotV4},
      {"192.168.87.10", kOutside},
      {"10.0.0.5", kOutside},
      {"::ffff:10.0.0.5", kOutside},
      {"0.0.0.0", kOutside},
      {"192.168.86.0", kEdge},
      {"192.168.86.255", kEdge},
      {" 192.168.86.255\n", kEdge},
      {"::ffff:c0a8:56ff", kEdge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ip));
    EXPECT_EQ(fatalMessage([&] { validateStaticIPv4(c.ip); }), c.prefix + c.ip);
  }
}

TEST(ParseIPv6Test, ExpandsTheDoubleColon) {
  auto a = parseIPv6("1:2::7:8");
  ASSERT_TRUE(a);
  std::array<uint8_t, 16> want = {0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 8};
  EXPECT_EQ(*a, want);
  EXPECT_TRUE(parseIPv6("1:2:3:4:5:6:7::"));
  EXPECT_TRUE(parseIPv6("::2:3:4:5:6:7:8"));
  EXPECT_TRUE(parseIPv6("1:2:3:4:5:6:1.2.3.4"));
  EXPECT_FALSE(parseIPv6("1:2:3:4:5:6:7:1.2.3.4"));
}

}  // namespace
}  // namespace korvel
