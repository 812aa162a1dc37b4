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
    EXPECT_TRUE(isGuestMAC(mac));
    seen.insert(mac);
  }
  // 46 random bits: a repeat among 2000 draws would point at a broken source.
  EXPECT_EQ(seen.size(), 2000u);
  std::set<char> second;
  for (const std::string& mac : seen) second.insert(mac[1]);
  EXPECT_EQ(second, (std::set<char>{'2', '6', 'a', 'e'}));
}

// start hands vm.mac to QEMU inside a device option: only the form create writes may pass.
TEST(MACTest, TakesOnlyTheFormItMakes) {
  for (const char* ok : {"0a:1b:2c:3d:4e:5f", "02:00:00:00:00:00", "fe:ff:ff:ff:ff:ff"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(isGuestMAC(ok));
  }
  for (const char* bad :
       {"", "0a:1b:2c:3d:4e", "0a:1b:2c:3d:4e:5f:", "0A:1B:2C:3D:4E:5F", "0a-1b-2c-3d-4e-5f",
        "0a:1b:2c:3d:4e:5f,romfile=/etc/shadow", "0a:1b:2c:3d:4e,5", "00:1b:2c:3d:4e:5f",
        "0b:1b:2c:3d:4e:5f", "0a:1b:2c:3d:4e:5g", " 0a:1b:2c:3d:4e:5", "0a:1b:2c:3d:4e:5\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(isGuestMAC(bad));
  }
}

}  // namespace
}  // namespace korvel
