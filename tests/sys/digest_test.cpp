#include "sys/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <iterator>
#include <string>

#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "temp_dir_test.h"

namespace korvel {
namespace {

class BackgroundDigestTest : public TempDirTest {
 protected:
  Fd openPart() {
    return Fd(::open((dir_ + "/part").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  }
};

// The digest reads the bytes back from the file as the writer says they were written: in
// pieces of every size, across its own read size, it must be the digest of the whole.
TEST_F(BackgroundDigestTest, IsTheDigestOfEveryByteWrittenInAnyPieces) {
  std::string body;
  for (size_t i = 0; body.size() < 3 * 1024 * 1024 + 17; ++i) {
    body += static_cast<char>((i * 2654435761U) >> 13);
  }
  for (const char* algorithm : {"sha256", "sha512"}) {
    SCOPED_TRACE(algorithm);
    removeTree(dir_ + "/part");
    Fd part = openPart();
    ASSERT_TRUE(part.valid());
    BackgroundDigest digest(algorithm, "test");
    const size_t pieces[] = {1, 4095, 262144, 262145, 7, 100000};
    for (size_t at = 0, i = 0; at < body.size(); ++i) {
      std::string_view piece = std::string_view(body).substr(at, pieces[i % std::size(pieces)]);
      ASSERT_TRUE(writeFully(part.get(), piece));
      ASSERT_TRUE(digest.wrote(part.get(), piece.size()));
      at += piece.size();
    }
    EXPECT_EQ(digest.hex(), bytesDigest(body, algorithm, "test"));
  }
}

// Bytes said to be written that the file does not hold cannot be digested: a failure, never
// the digest of less; and a digest never asked for ends its thread without reading on.
TEST_F(BackgroundDigestTest, FailsForBytesTheFileDoesNotHold) {
  Fd part = openPart();
  ASSERT_TRUE(part.valid());
  ASSERT_TRUE(writeFully(part.get(), "ten bytes!"));
  {
    BackgroundDigest digest("sha256", "test");
    ASSERT_TRUE(digest.wrote(part.get(), 20));
    EXPECT_THROW(digest.hex(), FatalError);
  }
  BackgroundDigest abandoned("sha256", "test");
  EXPECT_TRUE(abandoned.wrote(part.get(), 10));
}

}  // namespace
}  // namespace korvel
