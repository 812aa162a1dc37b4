/*
 * Tests the checks on a qcow2 header and the reading of its snapshot table. Header builds the
 * bytes of a sound header, and each test spoils single fields before passing the bytes and a file
 * size to qcow2HeaderRefusal, where an empty answer means accepted. The snapshot tests read an
 * image made by qemu-img, which must be installed, and then tables assembled by entry() with wrong
 * counts or cuts.
 */
#include "store/qcow2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sys/run.h"
#include "temp_dir_test.h"

namespace korvel {
namespace {

// A qcow2 header of `version` as qemu-img writes it, with fields to spoil.
struct Header {
  // The defaults describe a version 3 header that is accepted, so a test sets only the field it is
  // about.
  uint32_t version = 3;
  uint64_t backingOffset = 0;
  uint32_t clusterBits = 16;
  uint32_t cryptMethod = 0;
  uint64_t incompatible = 0;
  // Written to the header as a claim of its own; bytes() does not change its size to match, so a
  // test can make the two disagree.
  uint32_t headerLength = 112;

  std::string bytes() const {
    // Version 2 headers end at byte 72. Other values, including the unknown versions 1 and 4, get
    // the 112-byte form.
    std::string h(version == 2 ? 72 : 112, '\0');
    auto put = [&h](size_t at, size_t size, uint64_t value) {
      // Qcow2 numbers are big-endian, so the lowest byte goes last: put(4, 4, 3) sets h[7] to 3
      // and leaves h[4] to h[6] zero.
      for (size_t i = 0; i < size; ++i) h[at + size - 1 - i] = static_cast<char>(value >> (8 * i));
    };
    h.replace(0, 4, "QFI\xfb", 4);
    put(4, 4, version);
    put(8, 8, backingOffset);
    put(20, 4, clusterBits);
    put(24, 8, 64ULL << 20);
    put(32, 4, cryptMethod);
    // These fields lie past the end of a version 2 header, so writing them there would run outside
    // the string.
    if (version != 2) {
      put(72, 8, incompatible);
      put(96, 4, 4);
      put(100, 4, headerLength);
    }
    return h;
  }
};

TEST(Qcow2HeaderTest, AcceptsHeadersThatStandAlone) {
  Header v2;
  v2.version = 2;
  EXPECT_EQ(qcow2HeaderRefusal(v2.bytes(), 196608), "");
  EXPECT_EQ(qcow2HeaderRefusal(Header{}.bytes(), 196608), "");
  Header dirtyCompressed;
  // Three known incompatible features set together, 25 in all, must not cause a refusal.
  dirtyCompressed.incompatible = 1 | 8 | 16;  // dirty, compression type, extended L2
  EXPECT_EQ(qcow2HeaderRefusal(dirtyCompressed.bytes(), 196608), "");
}

TEST(Qcow2HeaderTest, RefusesWhatWouldMakeAGuestReadAnotherFileOrNothingWhole) {
  struct Case {
    const char* what;
    Header header;
    uint64_t fileSize;
    const char* refusal;
  };
  Header backing;
  backing.backingOffset = 0x200;
  Header dataFile;
  dataFile.incompatible = 4;
  // Bit 5 is the first above the known ones, and bit 63 shows that the whole 64-bit field is
  // examined.
  Header unknownBit;
  unknownBit.incompatible = 1ULL << 5;
  Header farBit;
  farBit.incompatible = 1ULL << 63;
  Header corrupt;
  corrupt.incompatible = 2;
  Header v1;
  v1.version = 1;
  Header v4;
  v4.version = 4;
  Header encrypted;
  encrypted.cryptMethod = 2;
  Header hugeClusters;
  hugeClusters.clusterBits = 40;
  Header longHeader;
  // 2^20 is 1048576 bytes, more than the 196608-byte file used in the table, so the claimed length
  // cannot be true.
  longHeader.headerLength = 1 << 20;
  Header shortLength;
  shortLength.headerLength = 72;
  Header v2backing;
  v2backing.version = 2;
  // Offset 72 is the first byte after a version 2 header.
  v2backing.backingOffset = 72;
  // The messages are compared in full, so a row also fails if a different check answers first. The
  // file size is passed separately from the bytes, which lets the last row pair a sound 112-byte
  // header with a file of 100 bytes.
  const Case cases[] = {
      {"backing file", backing, 196608, "its header names a backing file"},
      {"v2 backing file", v2backing, 196608, "its header names a backing file"},
      {"external data file", dataFile, 196608, "it names an external data file"},
      {"unknown incompatible bit", unknownBit, 196608,
       "its header sets incompatible features this program does not know (0x20)"},
      {"top incompatible bit", farBit, 196608,
       "its header sets incompatible features this program does not know (0x8000000000000000)"},
      {"corrupt", corrupt, 196608, "its header marks it corrupt"},
      {"version 1", v1, 196608, "its qcow2 version is 1 (only 2 and 3 are known)"},
      {"version 4", v4, 196608, "its qcow2 version is 4 (only 2 and 3 are known)"},
      {"encrypted", encrypted, 196608, "it is encrypted"},
      {"cluster size", hugeClusters, 196608, "its cluster size (2^40 bytes) is out of range"},
      {"header longer than the file", longHeader, 196608,
       "its header (1048576 bytes) is longer than the file (196608 bytes)"},
      {"header length below version 3's", shortLength, 196608,
       "its header (72 bytes) is longer than the file (196608 bytes)"},
      {"file shorter than its header", Header{}, 100,
       "its header (112 bytes) is longer than the file (100 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qcow2HeaderRefusal(c.header.bytes(), c.fileSize), c.refusal);
  }
}

TEST(Qcow2HeaderTest, RefusesBytesThatAreNoHeader) {
  EXPECT_EQ(qcow2HeaderRefusal("", 0), "it does not begin with the qcow2 magic bytes");
  EXPECT_EQ(qcow2HeaderRefusal("QFI", 3), "it does not begin with the qcow2 magic bytes");
  // After the magic bytes, the letters "shor" stand where the version belongs, yet the answer is
  // about length: a header that is too short is reported before its version is judged.
  EXPECT_EQ(qcow2HeaderRefusal(std::string("QFI\xfb", 4) + "short", 9),
            "its header is longer than the file");
  // 90 bytes end before the header length field at byte 100, so the answer carries no sizes,
  // unlike the rows above.
  EXPECT_EQ(qcow2HeaderRefusal(Header{}.bytes().substr(0, 90), 90),
            "its header is longer than the file");
}

using Qcow2SnapshotsTest = TempDirTest;

// The table as qemu-img writes it: tags, dates and the disk's size at each snapshot.
TEST_F(Qcow2SnapshotsTest, ReadsTheTableQemuImgWrites) {
  const std::string disk = dir_ + "/disk.qcow2";
  ASSERT_TRUE(run({"qemu-img", "create", "-q", "-f", "qcow2", disk, "1G"}).succeeded());
  auto none = readQcow2Snapshots(disk);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(run({"qemu-img", "snapshot", "-c", "first", disk}).succeeded());
  // The first snapshot must keep 1 GiB after the disk has grown to 3 GiB.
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
  // The date is taken from the clock when the snapshot is made, so only a lower bound can be
  // tested.
  EXPECT_GT((*snapshots)[1].dateSeconds, 1700000000u);
  EXPECT_FALSE(readQcow2Snapshots(put("raw", std::string(4096, 'x'))).has_value());
  EXPECT_FALSE(readQcow2Snapshots(dir_).has_value());
}

// The two-byte id and name lengths sit at 12 and 14, and the four-byte extra data length at 36;
// the fields not set here stay zero.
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
  const std::string two = entry("1", "a", 16) + entry("2", "bb", 0);
  // The unspoiled table must parse first, so that the refusals below come from the change made in
  // each row.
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
