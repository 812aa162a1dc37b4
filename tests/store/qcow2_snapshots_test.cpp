/*
 * Tests reading the snapshot table of a qcow2 image in two ways. The first test lets qemu-img,
 * which must be installed, build a real image and reads it back from disk. The second feeds the
 * parser tables assembled in memory by entry(), where lengths and counts can be made wrong on
 * purpose.
 */
#include "store/qcow2_snapshots.h"

#include <gtest/gtest.h>

#include "sys/run.h"
#include "temp_dir_test.h"

namespace korvel {
namespace {

using Qcow2SnapshotsTest = TempDirTest;

// The table as qemu-img writes it: tags, dates and the disk's size at each snapshot.
TEST_F(Qcow2SnapshotsTest, ReadsTheTableQemuImgWrites) {
  const std::string disk = dir_ + "/disk.qcow2";
  ASSERT_TRUE(run({"qemu-img", "create", "-q", "-f", "qcow2", disk, "1G"}).succeeded());
  auto none = readQcow2Snapshots(disk);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(run({"qemu-img", "snapshot", "-c", "first", disk}).succeeded());
  // Resizing between the two snapshots gives them different disk sizes, which shows that the size
  // comes from each entry and not from the image's current size.
  ASSERT_TRUE(run({"qemu-img", "resize", "-q", disk, "3G"}).succeeded());
  ASSERT_TRUE(run({"qemu-img", "snapshot", "-c", "a-longer-tag.2", disk}).succeeded());
  auto snapshots = readQcow2Snapshots(disk);
  ASSERT_TRUE(snapshots.has_value());
  ASSERT_EQ(snapshots->size(), 2u);
  EXPECT_EQ((*snapshots)[0].name, "first");
  EXPECT_EQ((*snapshots)[0].id, "1");
  EXPECT_EQ((*snapshots)[0].diskSize, uint64_t{1} << 30);
  EXPECT_EQ((*snapshots)[1].name, "a-longer-tag.2");
  EXPECT_EQ((*snapshots)[1].diskSize, uint64_t{3} << 30);
  EXPECT_GT((*snapshots)[1].dateSeconds, 1700000000u);
  // No value means the path could not be read as qcow2; an image without snapshots gives an empty
  // list instead.
  EXPECT_FALSE(readQcow2Snapshots(put("raw", std::string(4096, 'x'))).has_value());
  EXPECT_FALSE(readQcow2Snapshots(dir_).has_value());
}

// Builds one table entry: a 40-byte fixed part with big-endian lengths, then extra data, id and
// name, padded to a multiple of 8. The outer remainder keeps an entry that is already aligned from
// gaining 8 more bytes.
std::string entry(const std::string& id, const std::string& name, uint32_t extra) {
  std::string e(40, '\0');
  e[12] = static_cast<char>(id.size() >> 8);
  e[13] = static_cast<char>(id.size());
  e[14] = static_cast<char>(name.size() >> 8);
  e[15] = static_cast<char>(name.size());
  for (int i = 0; i < 4; ++i) e[36 + i] = static_cast<char>(extra >> (24 - 8 * i));
  e += std::string(extra, '\0') + id + name;
  return e + std::string((8 - e.size() % 8) % 8, '\0');
}

TEST(Qcow2SnapshotTableTest, RefusesATableThatDoesNotHoldItsEntries) {
  // The entries take 64 bytes (40 + 16 + 1 + 1, padded by 6) and 48 bytes (40 + 1 + 2, padded by
  // 5). The second has no extra data, where the disk size is kept, so its diskSize stays empty.
  const std::string two = entry("1", "a", 16) + entry("2", "bb", 0);
  ASSERT_TRUE(parseQcow2Snapshots(two, 2).has_value());
  EXPECT_EQ(parseQcow2Snapshots(two, 2)->at(1).name, "bb");
  EXPECT_FALSE(parseQcow2Snapshots(two, 2)->at(1).diskSize.has_value());
  struct Case {
    const char* what;
    std::string table;
    uint64_t count;
  };
  for (const Case& c : {Case{"one more than there is", two, 3},
                        Case{"cut in a name", two.substr(0, two.size() - 7), 2},
                        Case{"cut in the fixed part", two.substr(0, 20), 1},
                        Case{"extra data over 1 KiB", entry("1", "a", 1025), 1},
                        Case{"a count over 65536", two, 65537}}) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(parseQcow2Snapshots(c.table, c.count).has_value());
  }
}

}  // namespace
}  // namespace korvel
