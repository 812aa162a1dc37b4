#include "provision/mac.h"

#include <gtest/gtest.h>

#include <set>

namespace korvel {
namespace {

TEST(MACTest, DrawsUnicastLocallyAdministeredAddresses) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string mac = generateLocallyAdministeredMAC();
    SCOPED_TRACE(mac);
    ASSERT_EQ(mac.size(), 17u);
    for (size_t k = 0; k < mac.size(); ++k) {
      if (k % 3 == 2) {
        ASSERT_EQ(mac[k], ':');
      } else {
        ASSERT_TRUE((mac[k] >= '0' && mac[k] <= '9') || (mac[k] >= 'a' && mac[k] <= 'f'));
      }
    }
    unsigned first = std::stoul(mac.substr(0, 2), nullptr, 16);
    EXPECT_EQ(first & 0x01, 0u);
    EXPECT_EQ(first & 0x02, 0x02u);
    seen.insert(mac);
  }
  // 46 random bits: a repeat among 2000 draws would point at a broken source.
  EXPECT_EQ(seen.size(), 2000u);
  std::set<char> second;
  for (const std::string& mac : seen) second.insert(mac[1]);
  EXPECT_EQ(second, (std::set<char>{'2', '6', 'a', 'e'}));
}

}  // namespace
}  // namespace korvel
