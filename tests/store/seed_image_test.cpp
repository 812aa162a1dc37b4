/*
 * Checks how the instance id of a guest's seed is found, from the whole image down to single
 * directory records. The first test builds a seed with genisoimage and reads it back; the others
 * feed the metadata parser and the directory search directly. Whatever cannot be read gives
 * nullopt.
 */
#include "store/seed_image.h"

#include <gtest/gtest.h>

#include <string>

#include "sys/file_io.h"
#include "sys/run.h"
#include "temp_dir_test.h"

namespace korvel {
namespace {

using SeedImageTest = TempDirTest;

// The seed as genisoimage builds it, read back without a tool.
TEST_F(SeedImageTest, ReadsTheInstanceIdOfARealSeed) {
  RunResult probe = run({"genisoimage", "-version"});
  if (!probe.started) GTEST_SKIP() << "genisoimage is not installed";
  writeFile(dir_ + "/meta-data", "instance-id: web1-1797000000\nlocal-hostname: web1\n");
  writeFile(dir_ + "/user-data", "#cloud-config\n");
  writeFile(dir_ + "/network-config", "version: 2\n");
  RunResult made =
      run({"genisoimage", "-quiet", "-output", dir_ + "/seed.iso", "-volid", "cidata", "-joliet",
           "-rock", dir_ + "/user-data", dir_ + "/meta-data", dir_ + "/network-config"});
  ASSERT_TRUE(made.succeeded()) << made.output;
  time_t built = 0;
  EXPECT_EQ(seedInstanceID(dir_ + "/seed.iso", &built), "web1-1797000000");
  EXPECT_NE(built, 0);
  EXPECT_EQ(seedInstanceID(dir_ + "/meta-data"), std::nullopt);  // no ISO image
  // The first call left a time in built, so the zero expected next shows that a failed read resets
  // it.
  EXPECT_EQ(seedInstanceID(dir_ + "/none.iso", &built), std::nullopt);
  EXPECT_EQ(built, 0);
}

TEST(MetaDataTest, TakesTheInstanceIdFromItsOwnLine) {
  EXPECT_EQ(instanceIDFromMetaData("instance-id: a-1\nlocal-hostname: a\n"), "a-1");
  EXPECT_EQ(instanceIDFromMetaData("local-hostname: a\ninstance-id: a-2"), "a-2");
  // The key counts only at the start of a line; here it stands inside the value of local-hostname.
  EXPECT_EQ(instanceIDFromMetaData("local-hostname: instance-id: x\n"), std::nullopt);
  EXPECT_EQ(instanceIDFromMetaData("instance-id: \n"), std::nullopt);
  EXPECT_EQ(instanceIDFromMetaData(""), std::nullopt);
}

TEST(ISODirectoryTest, RefusesRecordsThatDoNotFit) {
  EXPECT_EQ(isoRootDirectory(std::string(2048, '\0')), std::nullopt);
  std::string record(34, '\0');
  record[0] = 100;  // longer than the directory holds
  EXPECT_EQ(isoFindFile(record, "meta-data", "META_DAT.;1"), std::nullopt);
  // With nothing but zero length bytes no record says where the next one starts, and the search
  // must still end.
  EXPECT_EQ(isoFindFile(std::string(4096, '\0'), "meta-data", "META_DAT.;1"), std::nullopt);
}

}  // namespace
}  // namespace korvel
